#pragma once
// contract_details_task: fetches the company information of a symbol once per feed.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "brellix/ibkr/connect.hpp"
#include "brellix/ibkr/task_wait.hpp"
#include "brellix/items/channels.hpp"

namespace brellix {

// Sends the long name, industry and category of the first matching stock contract; when TWS
// knows no such contract or the request fails, it sends nothing and drops its sender, so the
// receiver sees the end of the channel: no company information. Never retries; gives up the
// wait for TWS's answer when the receiver is gone or the session shuts down.
boost::asio::awaitable<void> contract_details_task(std::string symbol, SharedTwsClient client,
                                                   ItemSender<CompanyInfoData> company_info_tx,
                                                   SessionShutdown shutdown);

}  // namespace brellix
