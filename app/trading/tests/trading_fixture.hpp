/*
 * Runs the real BackendState with its outside edges replaced. make_state fills the seams with the
 * in-memory store, a connect function that takes the next entry of connections, and a tunnel
 * listener that only records its call. Tests queue connections with script_connection, set
 * connect_error or tunnel_error to make a step fail, run commands on runtime through run() and
 * read the results from the emitter. TearDown asks a remaining streamer to stop and waits for it
 * before the scripted connections are dropped.
 */
#pragma once
// A back-end state for the lifecycle tests: a private settings folder, the in-memory credential
// store, the recording emitter, and broker connects that hand out scripted fake connections.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/backend/backend_state.hpp"
#include "core/credentials/memory_store.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "testing/fake_broker/fake_broker.hpp"
#include "testing/fake_broker/fake_event_stream.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"
#include "testing/temp_home/temp_home.hpp"

namespace morvalen::app::trading::test {

namespace fs = std::filesystem;
using morvalen::testing::FakeBroker;
using morvalen::testing::FakeEventStream;
using morvalen::testing::RecordingEmitter;

// Waits up to `limit` for `done`; true when it came true.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // The condition is tested before the clock, so it is called at least once, even with a limit of
  // zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One scripted broker connection.
struct FakeConnection {
  std::shared_ptr<FakeBroker> broker;
  // Shared because the script, the copy in used and the connect result may all refer to the same
  // stream.
  std::shared_ptr<FakeEventStream> stream = std::make_shared<FakeEventStream>();
  core::AppState seeded;
};

class TradingTest : public ::testing::Test {
 protected:
  void SetUp() override { make_state(core::Morvalen2Config{}); }
  void TearDown() override {
    if (state) {
      // Ends whatever streamer is left before the fakes go.
      *state->disconnect_requested.blocking_lock() = true;
      // The handle is taken out in one statement, so the lock is already free during the wait and
      // a streamer that needs it can finish.
      auto handle = std::exchange(*state->streamer_handle.blocking_lock(), std::nullopt);
      if (handle)
        (void)handle->wait_for(std::chrono::seconds(30));
    }
    connections.clear();
  }

  void make_state(core::Morvalen2Config config) {
    BackendSeams seams;
    seams.credentials = &store;
    auto connect =
        [this](core::Config config) -> Result<core::BrokerConnectResult, core::BrokerError> {
      // Guards the script and the records, since a connect may run on another thread than the
      // test.
      std::lock_guard lock(mutex_);
      // Recorded before any failure is decided, so configs also lists the attempts that failed.
      configs.push_back(config);
      // connect_error comes first and uses up no scripted connection; it stays in force until the
      // test resets it.
      if (connect_error)
        return err(*connect_error);
      if (connections.empty())
        return err(core::BrokerError::config("no scripted connection"));
      FakeConnection& c = connections.front();
      // The copy shares broker and stream with the original, so a test can still reach both after
      // the entry is popped.
      used.push_back(c);
      core::BrokerConnectResult result{c.seeded, c.broker, c.stream->starter()};
      connections.pop_front();
      return result;
    };
    // Both broker types draw from the same queue, so the order of connects decides who gets which
    // connection.
    seams.connect_dxtrade = connect;
    seams.connect_ibkr = connect;
    seams.bind_tunnel_listener =
        [this](
            std::string url, std::string key, std::string service,
            ShutdownReceiver stop) -> boost::asio::awaitable<Result<TunnelEndpoint, std::string>> {
      // Kept as "url key service" and recorded even when tunnel_error makes the call fail.
      tunnel_calls.push_back(url + " " + key + " " + service);
      tunnel_stop = stop;
      if (tunnel_error)
        co_return err(*tunnel_error);
      co_return TunnelEndpoint{"127.0.0.1", 53017};
    };
    state = make_backend_state(std::move(config), std::move(seams));
    // Short, so that a streamer without events soon looks at its stop flag again.
    state->timings.event_wait = std::chrono::milliseconds(40);
    // Waits a busy machine may need; a test about a bound sets its own.
    state->timings.streamer_stop_wait = std::chrono::seconds(30);
    state->timings.journal_join_wait = std::chrono::seconds(30);
    ctx = CommandContext{state, emitter, "main"};
  }

  // The reference stays valid while further connections are queued, because a deque keeps its
  // elements in place at push_back. It ends when a connect pops the entry.
  FakeConnection& script_connection(std::string broker_name = "fake") {
    FakeConnection c;
    c.broker = std::make_shared<FakeBroker>(std::move(broker_name));
    connections.push_back(std::move(c));
    return connections.back();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return rt::testing::run(runtime, std::move(task));
  }

  // "target event" of every emission so far.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->emissions())
      out.push_back(e.target + " " + e.event);
    return out;
  }

  fs::path journal_path() const { return root / "config" / "morvalen2" / "orders.db"; }

  // First member, so the folder goes last: after the journal thread has closed its files.
  morvalen::testing::TempHome home_{"morvalen-trading"};
  const fs::path root = home_.root();
  // The state holds a plain pointer to this store, so it has to be declared before state and
  // destroyed after it.
  core::MemoryCredentialStore store;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  rt::Runtime runtime{{.worker_threads = 2}};
  std::shared_ptr<BackendState> state;
  CommandContext ctx;

  std::mutex mutex_;
  std::deque<FakeConnection> connections;
  std::vector<FakeConnection> used;
  std::vector<core::Config> configs;
  std::optional<core::BrokerError> connect_error;
  std::vector<std::string> tunnel_calls;
  std::optional<std::string> tunnel_error;
  ShutdownReceiver tunnel_stop;
};

}  // namespace morvalen::app::trading::test
