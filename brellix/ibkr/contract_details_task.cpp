/*
 * Asks TWS for the contract details of one symbol and sends three texts of the first match to the
 * company-info channel. The coroutine waits, reads and feeds each answer to a gatherer until that
 * reports completion, then takes the collected list. A failed request, a failed gather or an empty
 * list logs a warning and returns without sending.
 */
#include "brellix/ibkr/contract_details_task.hpp"

#include <utility>

#include <spdlog/spdlog.h>

#include "brellix/ibkr/log.hpp"
#include "platform/tws/types.hpp"

namespace brellix {

namespace tws = morvalen::tws;

boost::asio::awaitable<void> contract_details_task(std::string symbol, SharedTwsClient client,
                                                   ItemSender<CompanyInfoData> company_info_tx,
                                                   SessionShutdown shutdown) {
  tws::Contract contract = tws::stock_contract(symbol);
  auto sub = co_await client.request_contract_details(std::move(contract));
  if (!sub) {
    ibkr_log()->warn("Failed to fetch contract details for {}: {}", symbol, sub.error().display());
    co_return;
  }
  tws::ContractDetailsGather gather;
  for (bool done = false; !done;) {
    const Woken woken = co_await wait_answer(*sub, company_info_tx, shutdown);
    if (woken != Woken::Ready) {
      sub->release();
      co_return;  // nobody wants the answer any more
    }
    tws::TryRead read = sub->try_next();
    std::optional<tws::Message> answer;
    if (read.state == tws::ReadState::Item)
      answer = std::move(read.item);
    // A read without an item passes an empty optional, so the gatherer, not this loop, decides
    // whether that ends the answer.
    done = gather.feed(std::move(answer));
  }
  auto details = gather.take();
  if (!details) {
    ibkr_log()->warn("Failed to fetch contract details for {}: {}", symbol,
                     details.error().display());
    co_return;
  }
  // An empty list is a successful answer without a match, and calling front() on it would be
  // undefined.
  if (details->empty()) {
    ibkr_log()->warn("No contract details found for {}", symbol);
    co_return;
  }
  const tws::ContractDetails& first = details->front();
  ibkr_log()->info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
  CompanyInfoData info{first.long_name, first.industry, first.category};
  (void)co_await company_info_tx.send(std::move(info));  // a gone receiver wants none
}

}  // namespace brellix
