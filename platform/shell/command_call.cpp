#include "platform/shell/command_call.hpp"

#include <atomic>
#include <utility>

#include "platform/shell/app_handle.hpp"

namespace morvalen::shell {

struct Responder::Shared {
  explicit Shared(Sink s) : sink(std::move(s)) {}
  ~Shared() {
    if (!done.exchange(true) && sink)
      sink(err("Command dropped without an answer"));
  }
  Sink sink;
  std::atomic<bool> done{false};
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

void Responder::answer(CommandAnswer a) const {
  if (!shared_ || shared_->done.exchange(true))
    return;
  if (shared_->sink)
    shared_->sink(std::move(a));
}

void Responder::resolve(std::string json_text) const {
  answer(CommandAnswer(std::move(json_text)));
}

void Responder::reject(std::string error) const {
  answer(err(std::move(error)));
}

bool Responder::answered() const {
  return !shared_ || shared_->done.load();
}

std::string window_not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

}  // namespace morvalen::shell
