#pragma once
// Runs a long-lived task to its end and hands back what it threw as text, so that the task's
// owner can log the cause and take the task's usual end path instead of the task vanishing.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <optional>
#include <string>
#include <utility>

#include "platform/rt/exception_text.hpp"

namespace morvalen::rt {

// The text of what `task` threw, or nothing when it ended by itself. An abort is passed on,
// so the task's handle can still stop it.
inline boost::asio::awaitable<std::optional<std::string>> failure_of(
    boost::asio::awaitable<void> task) {
  std::optional<std::string> failure;
  try {
    co_await std::move(task);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted)
      throw;
    failure = e.what();
  } catch (...) {
    failure = current_exception_text();
  }
  co_return failure;
}

}  // namespace morvalen::rt
