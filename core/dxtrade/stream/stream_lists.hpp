#pragma once
// StreamLists: the positions and orders the stream delivered last, per account, and the account
// it names current, shared by the stream thread and the broker. The broker answers a refresh
// from the lists, so that a refresh never wipes what the stream has already said, and sends an
// order only for the account the stream (and so the page) shows. While the stream thread is
// attached, a switch accepted over REST goes into the stream's channel behind every event read
// before it, so the trading state meets it in the same order as the stream's own events.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/broker/event_stream_starter.hpp"
#include "core/broker_event/broker_event.hpp"
#include "core/state/app_state.hpp"

namespace morvalen::dxtrade {

class StreamLists {
  struct State;

 public:
  StreamLists() : state_(std::make_shared<State>()) {}

  // The stream thread's sending end, reachable by the lists while this lives. Detaches on
  // destruction, before the sender goes.
  class Attachment {
   public:
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment();

   private:
    friend class StreamLists;
    explicit Attachment(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  [[nodiscard]] Attachment attach(const core::BrokerEventSender& sender) const;

  // Notes the event and sends it on the attached sender in one step, so that no switch falls
  // between the two. False when the receiver is gone (or nothing is attached).
  bool forward(core::BrokerEvent event) const;

  // What the connect's state already holds: the current account's lists and the buffered ones.
  void seed(const core::AppState& state);
  // Keeps the list of a Positions or Orders event, and follows the current account through
  // Accounts and AccountSwitched events as the trading state does; other events change nothing.
  void note(const core::BrokerEvent& event);
  // A switch the server accepted over REST: the stream's current account becomes that one,
  // whether or not the stream ever announces it, and an AccountSwitched for it goes to the
  // attached sender. An account the last account list does not hold moves nothing (false).
  bool follow_switch(const std::string& account) const;
  // Whether the last account list holds the account; true while no list is known.
  bool holds_account(const std::string& account) const;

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
    bool list_known = false;
    std::vector<std::string> accounts;                // the ids of the last account list
    const core::BrokerEventSender* sender = nullptr;  // the stream thread's, while attached
  };
  static void note_locked(State& s, const core::BrokerEvent& event);
  std::shared_ptr<State> state_;  // copies share one set of lists
};

}  // namespace morvalen::dxtrade
