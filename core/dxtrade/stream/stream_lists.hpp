#pragma once
// StreamLists: the positions and orders the stream delivered last, per account, and the account
// it names current, shared by the stream thread and the broker. The broker answers a refresh
// from the lists, so that a refresh never wipes what the stream has already said, and sends an
// order only for the account the stream (and so the page) shows.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/broker_event/broker_event.hpp"
#include "core/state/app_state.hpp"

namespace morvalen::dxtrade {

class StreamLists {
 public:
  StreamLists() : state_(std::make_shared<State>()) {}

  // What the connect's state already holds: the current account's lists and the buffered ones.
  void seed(const core::AppState& state);
  // Keeps the list of a Positions or Orders event, and follows the current account through
  // Accounts and AccountSwitched events as the trading state does; other events change nothing.
  void note(const core::BrokerEvent& event);
  // A switch the server accepted over REST: the stream's current account becomes that one, as
  // the page's does, whether or not the stream ever announces it.
  void follow_switch(const std::string& account) const;

  // The account the stream names current (none: it names none); unknown (nullopt outside)
  // until the lists are seeded or the stream sends its accounts.
  std::optional<std::optional<std::string>> current_account() const;

  // The last lists for the account (none: the lists sent without an account); empty when the
  // stream has sent none.
  std::vector<core::Position> positions(const std::optional<std::string>& account) const;
  std::vector<core::Order> orders(const std::optional<std::string>& account) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::map<std::string, std::vector<core::Position>> positions;
    std::map<std::string, std::vector<core::Order>> orders;
    bool account_known = false;
    std::optional<std::string> current;
    std::vector<std::string> accounts;  // the ids of the last account list
  };
  std::shared_ptr<State> state_;  // copies share one set of lists
};

}  // namespace morvalen::dxtrade
