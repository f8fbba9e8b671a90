#pragma once
// A fake TWS with an account book, settings pointing at it and short waits, for the adapter's
// socket tests on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/ibkr/ibkr_connect.hpp"
#include "testing/fake_tws/fake_account.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::ibkr::test {

using namespace std::chrono_literals;
using testing::FakeTws;
using testing::FakeTwsAccount;
using testing::FakeTwsOptions;

inline IbkrConnectOptions fast_options() {
  IbkrConnectOptions o;
  o.tws.handshake_timeout = 30s;
  o.tws.reply_timeout = 30s;
  o.timings.poll_tick = 10ms;
  o.timings.poll_ticks = 5;
  o.timings.order_idle = 5ms;
  o.timings.cancel_confirm = 1s;  // the unconfirmed cases wait it out
  o.timings.fetch_answer = 30s;
  return o;
}

inline FakeTwsOptions fake_with_accounts(std::vector<std::string> accounts) {
  FakeTwsOptions o;
  o.accounts = std::move(accounts);
  return o;
}

inline core::Config settings_for(const FakeTws& fake, std::optional<std::string> account = {},
                                 bool allow_live = false) {
  core::Config c;
  c.broker.broker_type = core::BrokerType::Ibkr;
  c.broker.gateway_address = fake.address();
  c.account.id = std::move(account);
  c.account.allow_live = allow_live;
  return c;
}

// The client id the fake saw on its last connection.
inline int last_client_id(const FakeTws& fake) {
  auto all = fake.requests();
  return all.empty() ? -1 : all.back().client_id;
}

}  // namespace morvalen::ibkr::test
