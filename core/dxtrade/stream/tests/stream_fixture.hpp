/*
 * Builds the JSON texts a fake server sends and the timings a client under test runs with. The
 * message builders each return one complete envelope, and frame() packs such envelopes, or a bare
 * tracking id, into one Atmosphere frame. Arguments are pasted in unescaped, so they must hold no
 * quotes or backslashes.
 */
#pragma once
// Stream messages and short timings shared by the stream and connect tests.

#include <string>
#include <vector>

#include "core/dxtrade/stream/timings.hpp"
#include "testing/fake_dxtrade/fake_dxtrade_world.hpp"

namespace morvalen::dxtrade::test {

using namespace std::chrono_literals;

inline const std::string kTid1 = "11111111-2222-3333-4444-555555555555";
inline const std::string kTid2 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// `current` and `current_paper` shape only currentAccount; the available list stays A1 (paper) and
// L1 (not paper), so another id gives a current account outside that list.
inline std::string accounts_message(const std::string& current, bool current_paper = true) {
  return R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":")" + current +
         R"(","accountCode":"C-)" + current + R"(","paperMoney":)" +
         (current_paper ? "true" : "false") +
         R"(},"availableAccounts":[{"id":"A1","accountCode":"C-A1","paperMoney":true},)"
         R"({"id":"L1","accountCode":"C-L1","paperMoney":false}]}})";
}

inline std::string positions_message(const std::string& account, const std::string& symbol,
                                     int quantity) {
  return R"({"type":"POSITIONS","accountId":")" + account + R"(","body":[{"symbol":")" + symbol +
         R"(","quantity":)" + std::to_string(quantity) + "}]}";
}

inline std::string frame(const std::vector<std::string>& parts) {
  return morvalen::testing::atmosphere_frame(parts);
}

inline DxTradeTimings short_timings() {
  // Fields not set below keep their defaults, such as the 15 s refresh_head_start.
  DxTradeTimings t;
  t.http_timeout = 30s;
  t.ws_connect_timeout = 30s;
  t.handshake_read_timeout = 250ms;
  t.sync_phase_one = 2s;
  t.sync_phase_two = 250ms;
  t.switch_settle = 20ms;
  t.drain = 250ms;
  t.drain_read_timeout = 50ms;
  t.route_settle = 20ms;
  t.stream_read_timeout = 150ms;
  t.refresh_timeout = 5s;
  t.precheck_timeout = 500ms;
  return t;
}

}  // namespace morvalen::dxtrade::test
