#pragma once
// A back-end state for the command tests: a private settings folder, the in-memory credential
// store, the recording emitter, a fake broker that a test may connect, and record builders.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/backend_state.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "core/credentials/memory_store.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "testing/fake_broker/fake_broker.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"
#include "testing/temp_home/temp_home.hpp"

namespace morvalen::app::trading_cmds::test {

namespace fs = std::filesystem;
using morvalen::testing::BrokerCall;
using morvalen::testing::FakeBroker;
using morvalen::testing::RecordingEmitter;

inline core::Position position(std::optional<std::string> symbol, std::optional<double> quantity,
                               std::optional<std::string> code = std::nullopt) {
  core::Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  if (code) {
    p.position_key = core::PositionKey{};
    p.position_key->position_code = std::move(code);
  }
  return p;
}

inline core::Instrument instrument(
    std::optional<std::string> symbol, std::optional<std::string> id = std::nullopt,
    std::optional<std::string> description = std::nullopt,
    std::optional<std::map<std::string, std::string>> fields = std::nullopt) {
  core::Instrument i;
  i.symbol = std::move(symbol);
  i.id = std::move(id);
  i.description = std::move(description);
  i.additional_fields = std::move(fields);
  return i;
}

inline core::Account account(std::string id, std::optional<bool> paper) {
  core::Account a;
  a.id = std::move(id);
  a.paper_money = paper;
  return a;
}

class CmdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BackendSeams seams;
    seams.credentials = &store;
    state = make_backend_state(core::Morvalen2Config{}, std::move(seams));
    ctx = CommandContext{state, emitter, "main"};
  }
  // Connects a fake broker named `name`.
  std::shared_ptr<FakeBroker> connect(std::string name = "fake") {
    auto broker = std::make_shared<FakeBroker>(std::move(name));
    *state->broker.blocking_lock() = broker;
    *state->broker_connected.blocking_lock() = true;
    return broker;
  }
  // The trading state, created empty on first use.
  core::AppState& app() {
    auto guard = state->trading_state.blocking_lock();
    if (!*guard)
      *guard = core::AppState::new_state();
    return **guard;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return rt::testing::run(runtime, std::move(task));
  }

  fs::path settings_file() const { return root / "config" / "morvalen2" / "config.toml"; }

  morvalen::testing::TempHome home_{"morvalen-cmds"};
  const fs::path root = home_.root();
  core::MemoryCredentialStore store;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  rt::Runtime runtime{{.worker_threads = 2}};
  std::shared_ptr<BackendState> state;
  CommandContext ctx;
};

}  // namespace morvalen::app::trading_cmds::test
