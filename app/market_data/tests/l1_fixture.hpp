/*
 * Code under test that starts a depth client through the state's seam reaches the lambda set here
 * instead of a network client. Each start is recorded and served from a source of its own, while
 * the fixture keeps the link flag and the receiving end of the command channel for the test to
 * use. The small readers lock one part of the state at a time. The environment is shared by the
 * whole process, so two of these fixtures should not live at once.
 */
#pragma once
// The market-data fixture with a depth-client start that hands out the fake source's streams
// and records how it was called, an in-memory credential store, and helpers that look at the
// connection the state holds.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/market_data/tests/market_fixture.hpp"
#include "brellix/items/client_handle.hpp"
#include "core/credentials/credentials.hpp"
#include "core/credentials/memory_store.hpp"

namespace morvalen::app::market_data {

// Filled by position from the seam's arguments, so the field order must match the braced list
// there. Swapping `url` and `symbol`, or `luld` and `is_l1`, would still compile.
struct ClientStart {
  bool quic = false;
  std::string url;
  std::string symbol;
  std::optional<std::string> api_key;
  bool luld = false;
  bool is_l1 = false;
};

// HOME and XDG_CONFIG_HOME point into a fresh folder while it lives, so saves stay there.
class TempConfigHome {
 public:
  TempConfigHome() {
    // A writable array, because mkdtemp puts the final name over the X's in place.
    char templ[] = "/tmp/morvalen-md-cmds-XXXXXX";
    if (::mkdtemp(templ))
      root_ = templ;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      // Copied, since a later setenv may invalidate what getenv returned. An unset variable is
      // kept as nullopt, apart from an empty one, so the destructor can unset it again.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~TempConfigHome() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path settings_file() const {
    return root_ / "config" / "morvalen2" / "config.toml";
  }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct L1Fixture : MarketFixture {
  TempConfigHome home;
  core::MemoryCredentialStore store;
  std::mutex starts_mutex;
  std::vector<ClientStart> starts;
  // The streams of the second and later starts; the first start takes `source`.
  std::vector<std::unique_ptr<testing::FakeMarketSource>> later_sources;
  // The started client's other ends.
  std::shared_ptr<rt::Flag> link = std::make_shared<rt::Flag>(false);
  // Empty until the first start. Each later start replaces it, which drops the former receiver, so
  // it belongs to the newest client.
  std::optional<brellix::ItemReceiver<brellix::DepthCommand>> commands;

  static constexpr const char* kQuicUrl = "quic://depth.example.test:4433";
  static constexpr const char* kWsUrl = "wss://depth.example.test/api/ws/l2";
  static constexpr const char* kTunnelUrl = "quic://tunnel.example.test:4433";

  L1Fixture() {
    // The defaults name a placeholder host that every connect refuses.
    set_l2([](core::L2Config& l2) {
      l2.quic_url = kQuicUrl;
      l2.remote = kWsUrl;
      l2.tunnel_quic_url = kTunnelUrl;
    });
    state->seams.credentials = &store;
    // The lambda holds `this` and the state holds the store's address, so the fixture must stay
    // where it was built.
    state->seams.start_depth_client = [this](bool quic, std::string url, std::string symbol,
                                             std::optional<std::string> key, bool luld, bool is_l1,
                                             ShutdownReceiver) {
      std::lock_guard lock(starts_mutex);
      starts.push_back({quic, std::move(url), std::move(symbol), std::move(key), luld, is_l1});
      // The call is already recorded here, so a size of 1 means the first start. Sources are held
      // by pointer, so references to them stay valid when the vector grows.
      testing::FakeMarketSource& s =
          starts.size() == 1
              ? source
              : *later_sources.emplace_back(std::make_unique<testing::FakeMarketSource>());
      auto command = brellix::new_depth_command_channel();
      commands.emplace(std::move(command.rx));
      brellix::DepthClientHandle h{s.take_depth(),
                                   s.take_trades(),
                                   s.take_volume(),
                                   s.take_company_info(),
                                   s.take_depth_status(),
                                   s.take_luld(),
                                   link,
                                   std::move(command.tx)};
      return Result<brellix::DepthClientHandle, std::string>(std::move(h));
    };
  }

  // The tasks end before the sources and the credential store they use go.
  ~L1Fixture() { runtime.shutdown(); }

  // Counts from 0: start 0 is `source` and start 2 is `later_sources[1]`. Asking for a start that
  // has not happened throws from `at`.
  testing::FakeMarketSource& source_of_start(std::size_t n) {
    std::lock_guard lock(starts_mutex);
    return n == 0 ? source : *later_sources.at(n - 1);
  }

  void set_l2(const std::function<void(core::L2Config&)>& edit) {
    edit(state->settings.blocking_lock()->l2);
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void store_key(const std::string& key) { ASSERT_TRUE(core::save_api_key(key, store)); }

  std::vector<std::string> statuses() const { return json_of("l2-connection-status"); }
  std::optional<std::string> symbol() { return *state->l2_symbol.blocking_lock(); }
  bool live() { return *state->l2_stream_live.blocking_lock(); }
  bool has_shutdown() { return state->l2_shutdown.blocking_lock()->has_value(); }
  // Tells whether a handle is held, not whether the task still runs: a finished task left in place
  // counts.
  bool has_depth_task() { return state->depth_task.blocking_lock()->has_value(); }
  bool has_command_tx() { return state->depth_command_tx.blocking_lock()->has_value(); }
  // An empty slot and a finished task both give false.
  bool slot_running(std::size_t k) {
    auto g = state->l2_task_handles.blocking_lock();
    return (*g)[k].has_value() && !(*g)[k]->is_finished();
  }
  bool luld_running() {
    auto g = state->luld_task.blocking_lock();
    return g->has_value() && !(*g)->is_finished();
  }
};

}  // namespace morvalen::app::market_data
