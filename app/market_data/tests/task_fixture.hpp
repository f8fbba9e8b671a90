#pragma once
// A runtime, a recording emitter, a fresh back-end state, a fake source and a manual clock for
// the forwarding-task tests.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/backend/backend_state.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/watch.hpp"
#include "testing/fake_market_data/fake_market_source.hpp"
#include "testing/fake_market_data/manual_clock.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"

namespace morvalen::app::market_data {

struct TaskFixture {
  rt::Runtime runtime{rt::RuntimeOptions{2}};
  std::shared_ptr<testing::RecordingEmitter> emitter =
      std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<BackendState> state = make_backend_state(core::Morvalen2Config{});
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  testing::FakeMarketSource source;
  rt::Watch<bool> stop{false};

  // The tasks end before the source, the clock and the signal they use go.
  ~TaskFixture() { runtime.shutdown(); }

  std::size_t count(const std::string& event) const { return emitter->of_event(event).size(); }
  std::vector<nlohmann::json> payloads(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : emitter->of_event(event))
      out.push_back(nlohmann::json::parse(e.json));
    return out;
  }
  // Advances one period and waits until every task that waited for a tick has taken it (a
  // quiet task waits for none).
  void tick_once() {
    const std::size_t taken = clock->ticks_taken();
    const std::size_t due = clock->advance(std::chrono::milliseconds(100));
    clock->wait_ticks_taken(taken + due, std::chrono::milliseconds(30'000));
  }
  // One period taken, then a moment for the tasks that start to wait for the next.
  void paced_tick() {
    tick_once();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Lets `n` periods go by, one at a time, each taken by the tasks waiting for it and with a
  // moment after it for the tasks that start to wait.
  void periods(int n) {
    for (int k = 0; k < n; ++k)
      paced_tick();
  }
  // Advances the clock as periods() does until `done()` holds.
  bool ticked_until(const std::function<bool()>& done, int max_ticks = 200) {
    for (int k = 0; k < max_ticks; ++k) {
      if (done())
        return true;
      paced_tick();
    }
    return testing::eventually(done);
  }
};

inline bool finished(const rt::JoinHandle<void>& h,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) {
  return testing::eventually([&] { return h.is_finished(); }, timeout);
}

}  // namespace morvalen::app::market_data
