/*
 * Supplies what the connect tests share: builders for the JSON messages a fake server sends or
 * expects, and a fixture that resets process-wide state and hands out matching options and
 * settings. SetUp runs before each test and stores the credentials, options() then points the
 * connect at that store, and broker() points it at the fake world. The saved session outlives a
 * single connect, so it is cleared both before and after a test.
 */
#pragma once
// A DXtrade world, credentials and tunables for connect tests.

#include <gtest/gtest.h>

#include "core/credentials/credentials.hpp"
#include "core/credentials/memory_store.hpp"
#include "core/dxtrade/broker/connect.hpp"
#include "core/dxtrade/session/persisted_session.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/stream/tests/stream_fixture.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::dxtrade::test {

inline std::string routes_message(const std::string& account, const std::string& route) {
  return R"({"type":"DORU_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{")" + account +
         R"(":{"STOCK":")" + route + R"("}}}})";
}
inline std::string settings_message(const std::string& key, const std::string& value) {
  return R"({"type":"USER_SETTINGS","body":{"settings":{")" + key + R"(":")" + value + R"("}}})";
}
inline std::string destinations_message(const std::string& code) {
  return R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":[")" + code + R"("]}})";
}
// The exact text the connect must write to the stream, including the member order, since the tests
// compare it as a string.
inline std::string save_route(const std::string& account, const std::string& route) {
  return R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_)" + account + R"( STOCK":")" + route +
         R"("}},"type":"SAVE_USER_SETTINGS"})";
}

class ConnectTest : public ::testing::Test {
 protected:
  // These setters change state shared by the whole process, so each test states the values it
  // relies on. Both reuse switches are on because the reconnect tests depend on them.
  void SetUp() override {
    set_wire_log_enabled(false);
    set_keepalive_secs(0);
    set_http_refresh_secs(0);
    set_periodic_log_secs(0);
    set_reuse_http_session(true);
    set_reuse_tracking_id(true);
    clear_persisted_session();
    set_user("trader");
  }
  void TearDown() override { clear_persisted_session(); }

  void set_user(const std::string& name) {
    store.put(core::credential_entry(core::kUsernameUser).value(), name);
    // The quote inside the password makes the login body need JSON escaping: pw"1 must arrive as
    // pw\"1.
    store.put(core::credential_entry(core::kPasswordUser).value(), "pw\"1");
  }

  // The options hold a plain pointer to the fixture's store, so they must not outlive the test. A
  // later set_user therefore also changes what options made earlier will read.
  DxTradeConnectOptions options() {
    DxTradeConnectOptions o;
    o.credentials = &store;
    o.ca_file = morvalen::testing::test_ca_file();
    o.timings = short_timings();
    return o;
  }

  static core::BrokerConfig broker(const morvalen::testing::FakeDxtradeWorld& world) {
    core::BrokerConfig b;
    // The two extra slashes make each connect through this helper depend on the trimming of the
    // base URL.
    b.base_url = world.base_url() + "//";
    return b;
  }

  static core::AccountConfig account(std::optional<std::string> id = std::nullopt,
                                     bool allow_live = false) {
    core::AccountConfig a;
    a.id = std::move(id);
    a.allow_live = allow_live;
    return a;
  }

  core::MemoryCredentialStore store;
};

}  // namespace morvalen::dxtrade::test
