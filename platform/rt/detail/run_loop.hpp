#pragma once
// The loop of a runtime thread: runs an io_context until it is stopped, so that a handler's
// exception is logged and the thread goes on rather than ending the process.

#include <boost/asio/io_context.hpp>

namespace morvalen::rt::detail {

void run_until_stopped(boost::asio::io_context& io);

}  // namespace morvalen::rt::detail
