#pragma once
// The market-data fixture with an in-memory credential store, settings chosen by the test,
// and depth-service clients that trust the test CA and retry quickly.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/market_data/tests/market_fixture.hpp"
#include "brellix/quic_client/quic_client.hpp"
#include "brellix/ws_client/ws_client.hpp"
#include "core/credentials/credentials.hpp"
#include "core/credentials/memory_store.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::app::market_data {

inline BackendSeams::StartDepthClientFn test_depth_clients() {
  return
      [](bool quic, std::string url, std::string symbol, std::optional<std::string> key, bool luld,
         bool is_l1, ShutdownReceiver shutdown) -> Result<brellix::DepthClientHandle, std::string> {
        if (quic) {
          brellix::QuicDepthOptions o;
          o.ca_file = testing::test_ca_file();
          o.reconnect_pause = std::chrono::milliseconds(50);
          return brellix::start_quic_depth_client(std::move(url), std::move(symbol), std::move(key),
                                                  luld, is_l1, std::move(shutdown), o);
        }
        brellix::WsDepthOptions o;
        o.reconnect_pause = std::chrono::milliseconds(50);
        o.handshake_timeout = std::chrono::milliseconds(3000);
        return brellix::start_ws_depth_client(std::move(url), std::move(symbol), std::move(key),
                                              luld, is_l1, std::move(shutdown), o);
      };
}

struct ConnectFixture : MarketFixture {
  core::MemoryCredentialStore store;

  ConnectFixture() {
    state->seams.credentials = &store;
    state->seams.start_depth_client = test_depth_clients();
  }
  // The tasks end before the credential store they read goes.
  ~ConnectFixture() { runtime.shutdown(); }
  void set_key(const std::string& key) { ASSERT_TRUE(core::save_api_key(key, store)); }
  template <class F>
  void settings(F change) {
    auto g = state->settings.blocking_lock();
    change(g->l2);
  }
  void use_broker_source() {
    settings([](core::L2Config& l2) { l2.market_data_source = "broker"; });
  }
  std::optional<std::string> symbol() const { return *state->l2_symbol.blocking_lock(); }
  bool live() const { return *state->l2_stream_live.blocking_lock(); }
  std::uint64_t depth() const { return *state->l2_depth.blocking_lock(); }
  std::vector<std::string> statuses() const { return json_of("l2-connection-status"); }
  void teardown();
};

}  // namespace morvalen::app::market_data
