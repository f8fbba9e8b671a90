#pragma once
// RecordingEmitter: an Emitter for tests. Keeps every emit as (target, event, JSON), delivers
// it to a set of pretend windows by label, and can be told to fail or to throw.

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/emitter.hpp"

namespace morvalen::testing {

class RecordingEmitter : public shell::Emitter {
 public:
  // Target recorded for emit_all.
  static constexpr const char* kAllWindows = "*";

  struct Emission {
    std::string target;  // the label, or kAllWindows
    std::string event;
    std::string json;
    friend bool operator==(const Emission&, const Emission&) = default;
  };

  // The pretend windows, by label; one "main" window unless told otherwise.
  explicit RecordingEmitter(std::vector<std::string> window_labels = {"main"});

  // Every later emit fails with `error` (and is not recorded) until clear_failure().
  void fail_with(std::string error);
  void clear_failure();
  // Every later emit of `event` throws `error` (and is not recorded), as a failing send
  // would deep inside a front; clear_failure() ends it too.
  void throw_on(std::string event, std::exception_ptr error);
  void set_windows(std::vector<std::string> window_labels);

  std::vector<Emission> emissions() const;
  // Events (in emit order) that reached the window with this label.
  std::vector<Emission> received_by(const std::string& label) const;
  // The emissions of one event name.
  std::vector<Emission> of_event(const std::string& event) const;
  void clear();

  std::size_t window_count() const override;

 protected:
  Result<void, std::string> deliver_to(std::string_view label, std::string_view event,
                                       std::string_view json) override;
  Result<void, std::string> deliver_all(std::string_view event, std::string_view json) override;

 private:
  Result<void, std::string> record(std::string target, std::string_view event,
                                   std::string_view json);

  mutable std::mutex mutex_;
  std::vector<std::string> windows_;
  std::vector<Emission> emissions_;
  std::optional<std::string> failure_;
  std::optional<std::pair<std::string, std::exception_ptr>> throw_on_;
};

}  // namespace morvalen::testing
