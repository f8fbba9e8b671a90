#include "app/main/console_log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "platform/rt/log_sink.hpp"
#include "platform/rt/utf8.hpp"

namespace morvalen::app {

namespace {

// "%*": the level in upper case, right-aligned in five characters.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string label = console_level_label(static_cast<int>(msg.level));
    dest.append(label.data(), label.data() + label.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

}  // namespace

std::string console_level_label(int level) {
  switch (static_cast<spdlog::level::level_enum>(level)) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return " INFO";
    case spdlog::level::warn:
      return " WARN";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "ERROR";
    default:
      return "  OFF";
  }
}

bool console_colour_wanted() {
  const char* v = std::getenv("NO_COLOR");
  if (!v)
    return true;
  std::string_view text(v);
  return text.empty() || !rt::is_valid_utf8(text);
}

void install_console_log(bool colour) {
  spdlog::sink_ptr sink;
  if (colour) {
    auto s = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
    sink = s;
  } else {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*');
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  auto logger = std::make_shared<spdlog::logger>("morvalen2", rt::safe_text_sink(std::move(sink)));
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::drop("morvalen2");
  spdlog::set_default_logger(logger);
}

}  // namespace morvalen::app
