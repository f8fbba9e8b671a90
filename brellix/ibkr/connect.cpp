/*
 * Builds the TWS address from the settings and opens the connection, moving to the next client id
 * while the failure looks like a busy id. The small functions supply the address and judge the
 * failure; ibkr_connect_with_retry combines them in its loop.
 */
#include "brellix/ibkr/connect.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <spdlog/spdlog.h>

#include "brellix/ibkr/log.hpp"

namespace brellix {

namespace tws = morvalen::tws;
using morvalen::err;
using morvalen::Result;

std::string ibkr_host_or_default(const DepthToolConfig& config) {
  return config.ibkr_host ? *config.ibkr_host : std::string("127.0.0.1");
}

std::string ibkr_address(const DepthToolConfig& config) {
  return ibkr_host_or_default(config) + ":" + std::to_string(config.ibkr_port.value_or(4001));
}

bool client_id_in_use(const tws::Error& error) {
  return (error.kind == tws::Error::Kind::Tws && error.code == 326) || error.closed_by_peer;
}

boost::asio::awaitable<Result<SharedTwsClient, tws::Error>> ibkr_connect_with_retry(
    DepthToolConfig config, tws::ConnectOptions options) {
  const std::string address = ibkr_address(config);
  // Client ids are signed 32-bit at TWS; keep the last attempt's id within that range.
  const int base = static_cast<int>(std::min<std::uint32_t>(
      config.client_id, std::numeric_limits<std::int32_t>::max() - (kClientIdAttempts - 1)));
  for (int i = 0;; ++i) {
    const int id = base + i;
    const std::string suffix =
        i == 0 ? std::string()
               : ", retry " + std::to_string(i + 1) + "/" + std::to_string(kClientIdAttempts);
    ibkr_log()->info("Connecting to IBKR at {} (client_id={}{})", address, id, suffix);
    auto connected = co_await tws::AsyncClient::connect(address, id, options);
    if (connected) {
      if (i == 0)
        ibkr_log()->info("Connected to IBKR at {}", address);
      else
        ibkr_log()->warn("Connected with alternate client_id={} (original {} was in use)", id,
                         base);
      co_return std::move(*connected);
    }
    // The tenth attempt has i = 9, so it skips this branch and returns its error even for a busy
    // id. That is what bounds the loop, which has no condition of its own.
    if (i + 1 < kClientIdAttempts && client_id_in_use(connected.error())) {
      ibkr_log()->warn("Client ID {} in use, trying {}", id, id + 1);
      continue;
    }
    co_return err(std::move(connected).error());
  }
}

}  // namespace brellix
