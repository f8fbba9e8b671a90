#pragma once
// Makes the first log call that writes a line holding some text throw, on one log target: a
// fault put into a task at a known step, for tests of how the task ends on an exception.
// Construct it after the target's logger is registered (LogCapture) and before the task
// starts; it stays in force while that logger is registered.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace morvalen::testing {

class LogLineFault {
 public:
  LogLineFault(const std::string& target, std::string part, std::string what) {
    auto logger = spdlog::get(target);
    if (!logger)
      throw std::logic_error("no logger registered for " + target);
    logger->sinks().push_back(std::make_shared<Sink>(std::move(part), std::move(what)));
    // The logger reports a sink's failure to this handler; thrown from here it leaves the
    // log call.
    logger->set_error_handler([](const std::string& text) { throw std::runtime_error(text); });
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    Sink(std::string part, std::string what) : part_(std::move(part)), what_(std::move(what)) {}

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (fired_ || std::string_view(msg.payload.data(), msg.payload.size()).find(part_) ==
                        std::string_view::npos)
        return;
      fired_ = true;
      throw std::runtime_error(what_);
    }
    void flush_() override {}

   private:
    std::string part_;
    std::string what_;
    bool fired_ = false;
  };
};

}  // namespace morvalen::testing
