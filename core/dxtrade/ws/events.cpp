#include "core/dxtrade/ws/events.hpp"

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/log_text.hpp"
#include "core/dxtrade/ws/value_text.hpp"

namespace morvalen::dxtrade {
namespace {

namespace ev = core::broker_event;
using Events = std::vector<core::BrokerEvent>;

std::vector<core::BrokerDepthLevel> depth_levels(std::vector<core::LadderLevelWire>& wire) {
  std::vector<core::BrokerDepthLevel> out;
  out.reserve(wire.size());
  for (auto& level : wire) {
    core::BrokerDepthLevel d;
    d.price = level.price;
    d.size = level.size;
    d.exchanges.reserve(level.market_maker_t_os.size());
    for (auto& x : level.market_maker_t_os)
      d.exchanges.emplace_back(std::move(x.exchange_code), x.size);
    out.push_back(std::move(d));
  }
  return out;
}

Events price_updates(std::vector<core::PriceQuote>& quotes) {
  Events out;
  out.reserve(quotes.size());
  for (auto& q : quotes)
    out.emplace_back(ev::PriceUpdate{std::move(q)});
  return out;
}

template <class E>
Events one(E&& event) {
  Events out;
  out.emplace_back(std::forward<E>(event));
  return out;
}

struct Convert {
  Events operator()(msg::Accounts& m) const {
    ev::Accounts e;
    if (m.body.current_account)
      e.current = account_from_dxtrade(std::move(*m.body.current_account));
    e.accounts.reserve(m.body.available_accounts.size());
    for (auto& a : m.body.available_accounts)
      e.accounts.push_back(account_from_dxtrade(std::move(a)));
    return one(std::move(e));
  }
  Events operator()(msg::AccountSwitched& m) const {
    return one(ev::AccountSwitched{std::move(m.account_id)});
  }
  Events operator()(msg::AccountMetrics& m) const {
    return one(ev::AccountMetrics{std::move(m.metrics), std::move(m.account_id)});
  }
  Events operator()(msg::Orders& m) const {
    return one(ev::Orders{std::move(m.account_id), std::move(m.orders)});
  }
  Events operator()(msg::Positions& m) const {
    return one(ev::Positions{std::move(m.account_id), std::move(m.positions)});
  }
  Events operator()(msg::Instruments& m) const {
    return one(ev::Instruments{std::move(m.instruments)});
  }
  Events operator()(msg::Quotes& m) const { return price_updates(m.quotes); }
  Events operator()(msg::Trades& m) const { return price_updates(m.quotes); }
  Events operator()(msg::Summaries& m) const { return price_updates(m.quotes); }
  Events operator()(msg::ShortLocateDestinations& m) const {
    return one(ev::ShortLocateDestinations{std::move(m.destinations)});
  }
  Events operator()(msg::ShortLocateUpdate& m) const {
    return one(ev::ShortLocateUpdate{std::move(m.request)});
  }
  Events operator()(msg::ShortLocateOrders& m) const {
    Events out;
    out.reserve(m.requests.size());
    for (auto& r : m.requests)
      out.emplace_back(ev::ShortLocateUpdate{std::move(r)});
    return out;
  }
  Events operator()(msg::DefaultRoutes& m) const {
    return one(ev::DefaultRoutes{std::move(m.routes)});
  }
  Events operator()(msg::UserSettings& m) const {
    return one(ev::UserSettings{std::move(m.settings)});
  }
  Events operator()(msg::Ladder& m) const {
    Events out;
    for (auto& book : m.books) {
      // Only the per-order book feeds the depth ladder; other models are dropped.
      if (book.order_book_symbol.model_filter != "ORDER")
        continue;
      out.emplace_back(ev::Depth{std::move(book.order_book_symbol.symbol), depth_levels(book.bids),
                                 depth_levels(book.asks)});
    }
    return out;
  }
  Events operator()(msg::TimeAndSale& m) const {
    Events out;
    for (auto& s : m.symbols) {
      for (auto& entry : s.list) {
        out.emplace_back(ev::Trades{s.symbol, entry.exchange_code.value_or(std::string()),
                                    entry.time, entry.price, entry.size});
      }
    }
    return out;
  }
  Events operator()(msg::OrderRejectReasons& m) const {
    Events out;
    out.reserve(m.rejections.size());
    for (auto& r : m.rejections)
      out.emplace_back(ev::OrderRejection{std::move(r)});
    return out;
  }
  Events operator()(msg::Unknown& m) const {
    if (core::debug_log_enabled()) {
      std::string line = "[ws] Unhandled message type=";
      line += m.msg_type;
      line += " body=";
      line += first_chars(json_compact_text(m.raw), 200);
      core::debug_log_if_enabled(line);
    }
    return {};
  }
};

}  // namespace

core::Account account_from_dxtrade(core::DxTradeAccount account) {
  core::Account a;
  a.id = json_value_text(account.id);
  a.account_code = std::move(account.account_code);
  a.paper_money = account.paper_money;
  a.cash_type = std::move(account.cash_type);
  a.trade_asset_types = std::move(account.trade_asset_types);
  a.currency = std::move(account.currency);
  return a;
}

std::vector<core::BrokerEvent> dxtrade_message_to_events(DxTradeMessage message) {
  return std::visit(Convert{}, message);
}

}  // namespace morvalen::dxtrade
