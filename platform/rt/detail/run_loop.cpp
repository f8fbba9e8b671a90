#include "platform/rt/detail/run_loop.hpp"

#include <exception>

#include "platform/rt/stderr_line.hpp"

namespace morvalen::rt::detail {

void run_until_stopped(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      stderr_line({"[rt] task handler threw: ", e.what()});
    } catch (...) {
      stderr_line("[rt] task handler threw");
    }
  }
}

}  // namespace morvalen::rt::detail
