#include "core/state/app_state.hpp"

#include <string>
#include <utility>

#include "core/debug_log/debug_log.hpp"
#include "core/state/detail/debug_text.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::core {

namespace {

using detail::debug_text;

// One "[state]" line on standard error, only while the reducer's switch is on. `make` builds
// the text, so nothing is formatted while the switch is off.
template <class Make>
void state_line(Make&& make) {
  if (!state_debug_enabled()) {
    return;
  }
  rt::stderr_line(make());
}

}  // namespace

std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) {
    return std::nullopt;
  }
  return current_account->id;
}

bool AppState::matches_account(std::string_view account_id) const {
  if (!current_account) {
    return true;
  }
  return !account_id.empty() && account_id == current_account->id;
}

namespace {

struct Reducer {
  AppState& s;

  void fill_symbols(std::vector<Position>& list) const {
    for (auto& position : list) {
      if (position.symbol || !position.position_key || !position.position_key->instrument_id) {
        continue;
      }
      const std::string& wanted = *position.position_key->instrument_id;
      for (const auto& instrument : s.instruments) {
        if (instrument.id && *instrument.id == wanted) {
          position.symbol = instrument.symbol;
          break;
        }
      }
    }
  }

  bool operator()(broker_event::Accounts& e) {
    std::optional<std::string> old_id = s.current_account_id();
    std::optional<std::string> new_id;
    if (e.current) {
      new_id = e.current->id;
    }
    state_line([&] {
      return "[state] ACCOUNTS: old_current=" + debug_text(old_id) +
             " new_current=" + debug_text(new_id) +
             " available=" + std::to_string(e.accounts.size());
    });
    if (old_id != new_id) {
      s.metrics.reset();
      if (new_id) {
        if (auto it = s.metrics_cache.find(*new_id); it != s.metrics_cache.end()) {
          s.metrics = it->second;
        }
      }
      s.positions.clear();
      s.orders.clear();
      state_line([&] {
        return "[state] Account changed \u2014 metrics_cached=" + debug_text(s.metrics.has_value());
      });
    }
    s.current_account = std::move(e.current);
    s.accounts = std::move(e.accounts);
    if (s.current_account) {
      const std::string id = s.current_account->id;
      if (auto node = s.buffered_positions.extract(id)) {
        std::vector<Position> list = std::move(node.mapped());
        fill_symbols(list);
        state_line([&] {
          return "[state] Applying " + std::to_string(list.size()) +
                 " buffered positions for account " + id;
        });
        s.positions = std::move(list);
      }
      if (auto node = s.buffered_orders.extract(id)) {
        std::vector<Order> list = std::move(node.mapped());
        state_line([&] {
          return "[state] Applying " + std::to_string(list.size()) +
                 " buffered orders for account " + id;
        });
        s.orders = std::move(list);
      }
    }
    return true;
  }

  bool operator()(broker_event::AccountSwitched& e) {
    state_line([&] {
      return "[state] ACCOUNT_SWITCHED: old=" + debug_text(s.current_account_id()) +
             " new=" + e.account_id;
    });
    const Account* found = nullptr;
    for (const auto& account : s.accounts) {
      if (account.id == e.account_id) {
        found = &account;
        break;
      }
    }
    if (!found) {
      state_line([&] {
        return "[state] ACCOUNT_SWITCHED: account " + e.account_id + " not found in accounts list";
      });
      return false;
    }
    const bool same = s.current_account && s.current_account->id == e.account_id;
    s.current_account = *found;
    s.metrics.reset();
    if (auto it = s.metrics_cache.find(e.account_id); it != s.metrics_cache.end()) {
      s.metrics = it->second;
    }
    if (!same) {
      s.positions.clear();
      s.orders.clear();
    }
    // Lists buffered for the account before it was current are older than what comes now.
    s.buffered_positions.erase(e.account_id);
    s.buffered_orders.erase(e.account_id);
    state_line([&] {
      return "[state] Switched to account " + e.account_id + ", same=" + debug_text(same) +
             ", metrics_cached=" + debug_text(s.metrics.has_value());
    });
    return true;
  }

  bool operator()(broker_event::AccountMetrics& e) {
    const bool matches = s.matches_account(e.account_id);
    state_line([&] {
      return "[state] ACCOUNT_METRICS accountId=" + e.account_id +
             " current=" + debug_text(s.current_account_id()) + " matches=" + debug_text(matches);
    });
    if (!e.account_id.empty()) {
      s.metrics_cache.insert_or_assign(e.account_id, e.metrics);
    }
    if (matches) {
      state_line([&] {
        return "[state] Metrics values: equity=" + debug_text(e.metrics.equity) +
               " bp=" + debug_text(e.metrics.stock_buying_power) +
               " openPl=" + debug_text(e.metrics.open_pl) +
               " dayRpl=" + debug_text(e.metrics.day_closed_pl);
      });
      s.metrics = std::move(e.metrics);
    }
    return matches;
  }

  template <class Item, class Fill>
  bool apply_list(const std::string& account_id, std::vector<Item>& list,
                  std::map<std::string, std::vector<Item>>& buffer, std::vector<Item>& target,
                  Fill&& fill) {
    if (!s.current_account && !account_id.empty()) {
      buffer.insert_or_assign(account_id, std::move(list));
      return false;
    }
    if (s.matches_account(account_id)) {
      // Live data outdates a list buffered for the same account.
      if (!account_id.empty()) {
        buffer.erase(account_id);
      }
      fill(list);
      target = std::move(list);
      return true;
    }
    return false;
  }

  bool operator()(broker_event::Positions& e) {
    return apply_list(e.account_id, e.positions, s.buffered_positions, s.positions,
                      [this](std::vector<Position>& list) { fill_symbols(list); });
  }

  bool operator()(broker_event::Orders& e) {
    // A list read order by order can hold room for almost as many again; the state keeps it
    // until the next list, and at 5,000 orders that room is over a third of what it holds.
    return apply_list(e.account_id, e.orders, s.buffered_orders, s.orders,
                      [](std::vector<Order>& list) {
                        if (list.capacity() - list.size() > list.size() / 8 + 16)
                          list.shrink_to_fit();
                      });
  }

  bool operator()(broker_event::Instruments& e) {
    for (auto& incoming : e.instruments) {
      state_line([&] {
        return "[state] INSTRUMENT sym=" + debug_text(incoming.symbol) +
               " additionalFields=" + debug_text(incoming.additional_fields);
      });
      bool replaced = false;
      for (auto& stored : s.instruments) {
        if (stored.symbol == incoming.symbol) {
          stored = std::move(incoming);
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        s.instruments.push_back(std::move(incoming));
      }
    }
    return true;
  }

  bool operator()(broker_event::PriceUpdate& e) {
    PriceQuote& update = e.quote;
    state_line([&] {
      return "[state] PRICE_UPDATE symbol=" + update.symbol + " bid=" + debug_text(update.bid) +
             " ask=" + debug_text(update.ask) + " last=" + debug_text(update.last);
    });
    auto [it, inserted] = s.prices.try_emplace(update.symbol);
    PriceQuote& stored = it->second;
    if (inserted) {
      stored.symbol = update.symbol;
    }
    if (update.bid) {
      stored.bid = update.bid;
    }
    if (update.ask) {
      stored.ask = update.ask;
    }
    if (update.last) {
      stored.last = update.last;
    }
    if (update.timestamp) {
      stored.timestamp = update.timestamp;
    }
    if (update.volume) {
      stored.volume = update.volume;
    }
    return true;
  }

  bool operator()(broker_event::ShortLocateDestinations& e) {
    state_line([&] { return "[state] SHORT_LOCATE_DESTINATIONS: " + debug_text(e.destinations); });
    s.short_locate_destinations = std::move(e.destinations);
    return false;
  }

  bool operator()(broker_event::ShortLocateUpdate& e) {
    ShortLocateRequest& incoming = e.request;
    state_line([&] {
      return "[state] SHORT_LOCATE_UPDATE: id=" + incoming.id + " symbol=" + incoming.symbol +
             " status=" + std::string(short_locate_status_name(incoming.status));
    });
    for (auto& stored : s.short_locate_requests) {
      if (stored.id == incoming.id) {
        stored = std::move(incoming);
        return true;
      }
    }
    s.short_locate_requests.push_back(std::move(incoming));
    return true;
  }

  bool operator()(broker_event::OrderRejection& e) {
    const core::OrderRejection& r = e.rejection;
    state_line([&] {
      return "[state] ORDER_REJECTION: code=" + r.order_code + " symbol=" + r.symbol +
             " reason=" + r.reason;
    });
    bool any = false;
    for (auto& order : s.orders) {
      bool by_code = !r.order_code.empty() &&
                     (order.order_code == r.order_code || order.order_id == r.order_code);
      bool by_symbol = !by_code && !r.symbol.empty() && order.instrument == r.symbol &&
                       order.status == std::string("REJECTED");
      if (by_code || by_symbol) {
        order.reject_reason = r.reason;
        any = true;
      }
    }
    return any;
  }

  bool operator()(broker_event::DefaultRoutes& e) {
    state_line([&] { return "[state] DEFAULT_ROUTES: " + debug_text(e.routes); });
    s.default_routes = std::move(e.routes);
    return false;
  }

  bool operator()(broker_event::UserSettings& e) {
    state_line(
        [&] { return "[state] USER_SETTINGS: " + std::to_string(e.settings.size()) + " keys"; });
    s.user_settings = std::move(e.settings);
    return false;
  }

  bool operator()(broker_event::Depth&) { return false; }
  bool operator()(broker_event::Trades&) { return false; }
  bool operator()(broker_event::StreamIdle&) { return false; }
};

}  // namespace

bool AppState::apply_event(BrokerEvent event) {
  return std::visit(Reducer{*this}, event);
}

}  // namespace morvalen::core
