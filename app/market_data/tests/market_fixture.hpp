#pragma once
// A runtime, a recording emitter and a back-end state with a scripted broker for the
// market-data command tests, and a way to run one command on the runtime from the test thread.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/backend/command_context.hpp"
#include "app/market_data/tests/task_fixture.hpp"
#include "testing/fake_broker/fake_broker.hpp"

namespace morvalen::app::market_data {

template <class T>
bool ended(const rt::JoinHandle<T>& h,
           std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) {
  return testing::eventually([&] { return h.is_finished(); }, timeout);
}

struct MarketFixture : TaskFixture {
  std::shared_ptr<testing::FakeBroker> broker = std::make_shared<testing::FakeBroker>();

  MarketFixture() { state->seams.market_data_clock = clock; }
  // The tasks end before the fakes they use: members go before the runtime would.
  ~MarketFixture() { runtime.shutdown(); }

  CommandContext ctx() const { return CommandContext{state, emitter, "main"}; }

  void connect_broker() {
    *state->broker.blocking_lock() = broker;
    *state->broker_connected.blocking_lock() = true;
  }

  // Runs `make()` (returning an awaitable) as a task and waits for its value.
  template <class F>
  auto run(F make, std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) {
    auto h = rt::spawn(runtime, std::move(make));
    auto r = h.wait_for(timeout);
    if (!r || !*r)
      throw std::runtime_error("the task did not finish");
    if constexpr (requires { **r; })
      return std::move(**r);
  }
  template <class F>
  auto start(F make) {
    return rt::spawn(runtime, std::move(make));
  }

  std::vector<std::string> json_of(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& e : emitter->of_event(event))
      out.push_back(e.json);
    return out;
  }
};

}  // namespace morvalen::app::market_data
