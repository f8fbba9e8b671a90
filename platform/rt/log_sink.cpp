#include "platform/rt/log_sink.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

namespace morvalen::rt {

namespace {

class SafeTextSink final : public spdlog::sinks::sink {
 public:
  SafeTextSink(std::shared_ptr<spdlog::sinks::sink> inner, std::size_t limit)
      : inner_(std::move(inner)), limit_(limit) {}

  void log(const spdlog::details::log_msg& msg) override {
    if (!inner_->should_log(msg.level))
      return;
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (log_text_is_plain(text, limit_)) {
      inner_->log(msg);
      return;
    }
    std::string safe;
    append_log_text(safe, text, limit_);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(safe.data(), safe.size());
    inner_->log(copy);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  std::size_t limit_;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> safe_text_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                    std::size_t limit) {
  return std::make_shared<SafeTextSink>(std::move(inner), limit);
}

}  // namespace morvalen::rt
