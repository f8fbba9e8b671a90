#pragma once
// Emitter: how the back end hands a named event with its JSON payload to the page's windows.
// Implementations only enqueue the delivery and never block on the user interface, so any
// thread (async workers, blocking pool, plain threads) may call it at any time.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace morvalen::shell {

// Event names are non-empty and made of ASCII letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

class Emitter {
 public:
  virtual ~Emitter() = default;

  // Delivers `json` as event `event`, addressed to the window labelled `label`; a front may
  // hand it to other windows too (the desktop front hands it to all, as the page's listeners
  // carry no window filter). Fails with the reason when the name is invalid or a delivery
  // could not be enqueued.
  Result<void, std::string> emit_to(std::string_view label, std::string_view event,
                                    std::string_view json);
  // Delivers `json` as event `event` to every window of the application.
  Result<void, std::string> emit_all(std::string_view event, std::string_view json);
  // Number of windows the application has open right now.
  virtual std::size_t window_count() const = 0;

 protected:
  // Called only with a valid event name.
  virtual Result<void, std::string> deliver_to(std::string_view label, std::string_view event,
                                               std::string_view json) = 0;
  virtual Result<void, std::string> deliver_all(std::string_view event, std::string_view json) = 0;
};

}  // namespace morvalen::shell
