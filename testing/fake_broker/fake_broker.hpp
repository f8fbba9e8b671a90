#pragma once
// FakeBroker: a scripted Broker for command tests. Records every call with its arguments,
// answers each operation from its script (queued results first, then a fallback), can hold an
// operation on a latch until the test releases it, and can throw from an operation.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/broker/broker.hpp"

namespace morvalen::testing {

// One recorded call: the operation's name and its arguments rendered as text, in order.
// Optional arguments are "None" or the value itself; lists are joined with ",".
struct BrokerCall {
  std::string op;
  std::vector<std::string> args;
  friend bool operator==(const BrokerCall&, const BrokerCall&) = default;
};

// What an operation does on one call.
template <class T>
class OpScript {
 public:
  using Outcome = core::BrokerResult<T>;

  // Answers of the next calls, in order; once used up the fallback answers.
  OpScript& then(Outcome outcome) {
    std::lock_guard lock(mutex_);
    queued_.push_back(Step{std::move(outcome), {}});
    return *this;
  }
  // The next call throws std::runtime_error(what).
  OpScript& then_throw(std::string what) {
    std::lock_guard lock(mutex_);
    queued_.push_back(Step{std::nullopt, std::move(what)});
    return *this;
  }
  // The answer once the queue is empty (a default success unless set).
  OpScript& always(Outcome outcome) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(outcome);
    return *this;
  }

  Outcome next() {
    std::unique_lock lock(mutex_);
    if (queued_.empty()) {
      if (fallback_) {
        return *fallback_;
      }
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return T{};
      }
    }
    Step step = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    if (step.throw_what) {
      throw std::runtime_error(*step.throw_what);
    }
    return std::move(*step.outcome);
  }

 private:
  struct Step {
    std::optional<Outcome> outcome;
    std::optional<std::string> throw_what;  // set: throw instead of answering
  };
  std::mutex mutex_;
  std::deque<Step> queued_;
  std::optional<Outcome> fallback_;
};

class FakeBroker : public core::Broker {
 public:
  explicit FakeBroker(std::string name = "fake") : name_(std::move(name)) {}

  struct Scripts {
    OpScript<std::string> place_order;
    OpScript<std::string> cancel_order;
    OpScript<std::string> close_position;
    OpScript<std::vector<core::DxTradeSuggest>> search_symbol;
    OpScript<core::Instrument> get_instrument_info;
    OpScript<void> switch_account;
    OpScript<void> subscribe_quotes;
    OpScript<void> subscribe_depth;
    OpScript<void> subscribe_time_and_sales;
    OpScript<std::vector<core::Position>> get_positions;
    OpScript<std::vector<core::Order>> get_orders;
    OpScript<void> request_order_history;
    OpScript<void> request_short_locate;
    OpScript<void> accept_short_locate;
    OpScript<void> decline_short_locate;
  };
  Scripts script;

  // Every call of `op` from now on waits (after being recorded) until release(op).
  void hold(const std::string& op);
  void release(const std::string& op);
  // Waits until `count` calls of `op` were recorded; false on time-out.
  bool wait_for_calls(const std::string& op, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  std::vector<BrokerCall> calls() const;
  std::vector<BrokerCall> calls_of(const std::string& op) const;
  std::size_t call_count(const std::string& op) const;

  core::BrokerResult<std::string> place_order(
      std::string_view symbol, std::string_view side, std::string_view order_type, double quantity,
      std::optional<double> limit_price, std::optional<double> stop_price,
      std::string_view time_in_force, std::optional<std::string_view> position_effect,
      std::optional<std::string_view> instrument_id) override;
  core::BrokerResult<std::string> cancel_order(std::string_view account_id,
                                               std::string_view order_chain_id) override;
  core::BrokerResult<std::string> close_position(std::string_view position_code,
                                                 std::string_view symbol) override;
  core::BrokerResult<std::vector<core::DxTradeSuggest>> search_symbol(
      std::string_view query) override;
  core::BrokerResult<core::Instrument> get_instrument_info(std::string_view symbol) override;
  core::BrokerResult<void> switch_account(std::string_view account_id) override;
  core::BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  core::BrokerResult<void> subscribe_depth(const std::vector<std::string>& add,
                                           const std::vector<std::string>& remove) override;
  core::BrokerResult<void> subscribe_time_and_sales(
      const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
  core::BrokerResult<std::vector<core::Position>> get_positions() override;
  core::BrokerResult<std::vector<core::Order>> get_orders() override;
  std::string broker_name() const override;
  core::BrokerResult<void> request_order_history(std::int64_t from, std::int64_t to) override;
  core::BrokerResult<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                                std::string_view destination) override;
  core::BrokerResult<void> accept_short_locate(std::string_view request_id) override;
  core::BrokerResult<void> decline_short_locate(std::string_view request_id) override;
  void disconnect() override;

 private:
  // Records the call, then waits while the operation is held.
  void enter(std::string op, std::vector<std::string> args);

  std::string name_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<BrokerCall> calls_;
  std::set<std::string> held_;
};

}  // namespace morvalen::testing
