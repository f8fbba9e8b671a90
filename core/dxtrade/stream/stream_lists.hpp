#pragma once
// StreamLists: the positions and orders the stream delivered last, per account, shared by the
// stream thread and the broker. The broker answers a refresh from them, so that a refresh never
// wipes what the stream has already said.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker_event.hpp"
#include "core/state/app_state.hpp"

namespace morvalen::dxtrade {

class StreamLists {
 public:
  StreamLists() : state_(std::make_shared<State>()) {}

  // What the connect's state already holds: the current account's lists and the buffered ones.
  void seed(const core::AppState& state);
  // Keeps the list of a Positions or Orders event; other events change nothing.
  void note(const core::BrokerEvent& event);

  // The last lists for the account (none: the lists sent without an account); empty when the
  // stream has sent none.
  std::vector<core::Position> positions(const std::optional<std::string>& account) const;
  std::vector<core::Order> orders(const std::optional<std::string>& account) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::map<std::string, std::vector<core::Position>> positions;
    std::map<std::string, std::vector<core::Order>> orders;
  };
  std::shared_ptr<State> state_;  // copies share one set of lists
};

}  // namespace morvalen::dxtrade
