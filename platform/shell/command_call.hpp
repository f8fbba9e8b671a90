#pragma once
// CommandCall: one named command of a page as a front hands it to the dispatch, with the
// responder that settles the page's pending call exactly once.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/rt/result.hpp"

namespace morvalen::shell {

// The answer of a command: compact JSON text on success, the error text on failure.
using CommandAnswer = Result<std::string, std::string>;

// Settles one call. The first answer wins; later ones are dropped. A call dropped unanswered
// is answered with an error, so a page never waits forever. Safe from any thread.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(std::string json_text) const;
  void reject(std::string error) const;
  void answer(CommandAnswer answer) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A page that sent raw bytes instead of a JSON argument object.
struct BytesPayload {
  std::vector<unsigned char> bytes;
};

using CommandPayload = std::variant<nlohmann::json, BytesPayload>;

struct CommandCall {
  std::string name;
  CommandPayload args = nlohmann::json::object();
  std::string window_label;
  Responder responder;
};

}  // namespace morvalen::shell
