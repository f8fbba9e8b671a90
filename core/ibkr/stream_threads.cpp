#include "core/ibkr/stream_threads.hpp"

#include <exception>
#include <thread>
#include <utility>
#include <variant>

#include "core/ibkr/account_fetch.hpp"
#include "core/ibkr/stderr_line.hpp"

namespace morvalen::ibkr {

using core::BrokerEvent;
using core::BrokerEventSender;

OrderStreamState::OrderStreamState(std::vector<TwsOrderEntry> known) {
  for (auto& e : known) {
    table_.add_entry(std::move(e));
  }
}

std::optional<std::vector<core::Order>> OrderStreamState::apply(const tws::Message& update,
                                                                std::string_view account) {
  auto id = table_.add(update);
  if (!id) {
    return std::nullopt;
  }
  // A status before its open order changes nothing shown yet.
  auto owner = table_.account_of(*id);
  if (!owner || *owner != account) {
    return std::nullopt;
  }
  return table_.orders(account);
}

core::AccountMetrics ibkr_pnl_metrics(const tws::Pnl& pnl,
                                      const std::optional<core::AccountMetrics>& summary) {
  core::AccountMetrics m;
  if (summary) {
    m.available_funds = summary->available_funds;
    m.equity = summary->equity;
    m.initial_margin = summary->initial_margin;
    m.maintenance_margin = summary->maintenance_margin;
    m.net_liquidation = summary->net_liquidation;
    m.cash_without_loan = summary->cash_without_loan;
    m.stock_buying_power = summary->stock_buying_power;
  }
  m.open_pl = pnl.unrealized_pnl;
  m.day_closed_pl = pnl.realized_pnl.value_or(0.0);
  m.day_net_pl = pnl.daily_pnl;
  return m;
}

namespace {

using Clock = std::chrono::steady_clock;

// The order stream: drains every waiting update, sleeps only when none is waiting, and ends
// at shutdown, when the subscription ends (the connection dropped) or when the receiver is
// gone.
void order_stream_loop(tws::Subscription& updates, const IbkrBroker& broker,
                       const BrokerEventSender& tx, const std::atomic<bool>& shutdown,
                       OrderStreamState& state) {
  for (;;) {
    if (shutdown.load()) {
      return;
    }
    auto r = updates.try_next();
    if (r.state == tws::ReadState::Ended) {
      return;
    }
    if (r.state == tws::ReadState::Empty || std::holds_alternative<tws::Undecodable>(*r.item)) {
      if (tx.is_closed()) {
        return;
      }
      std::this_thread::sleep_for(broker.timings().order_idle);
      continue;
    }
    const std::string account = broker.account();
    auto orders = state.apply(*r.item, account);
    if (!orders) {
      continue;
    }
    if (!tx.send(core::broker_event::Orders{account, std::move(*orders)})) {
      return;
    }
  }
}

void order_stream_thread(tws::Subscription updates, std::shared_ptr<IbkrBroker> broker,
                         BrokerEventSender tx, std::shared_ptr<std::atomic<bool>> shutdown,
                         std::vector<TwsOrderEntry> known) {
  try {
    OrderStreamState state(std::move(known));
    order_stream_loop(updates, *broker, tx, *shutdown, state);
  } catch (const std::exception& e) {
    ibkr_line(std::string("[ibkr] order stream failed: ") + e.what());
  } catch (...) {
    ibkr_line("[ibkr] order stream failed");
  }
  updates.release();
  ibkr_line("[ibkr] order stream thread exited");
}

void pnl_stream_thread(tws::Subscription pnl, std::shared_ptr<IbkrBroker> broker,
                       BrokerEventSender tx) {
  try {
    const std::string account = broker->account();
    const auto slice = broker->timings().poll_tick;
    for (;;) {
      auto r = pnl.next_for(slice);
      if (r.state == tws::ReadState::Ended) {
        break;
      }
      if (r.state == tws::ReadState::Empty) {
        // Waits without limit for the next update, but not for a receiver that is gone.
        if (tx.is_closed()) {
          break;
        }
        continue;
      }
      if (std::holds_alternative<tws::Undecodable>(*r.item)) {
        break;
      }
      const auto* update = std::get_if<tws::Pnl>(&*r.item);
      if (!update) {
        continue;
      }
      auto client = ibkr_current_client(*broker);
      if (!client) {
        break;
      }
      auto summary = ibkr_fetch_account_summary(*client, account, broker->timings().fetch_answer);
      if (!tx.send(
              core::broker_event::AccountMetrics{ibkr_pnl_metrics(*update, summary), account})) {
        break;
      }
    }
  } catch (const std::exception& e) {
    ibkr_line(std::string("[ibkr] P&L stream failed: ") + e.what());
  } catch (...) {
    ibkr_line("[ibkr] P&L stream failed");
  }
  pnl.release();
  ibkr_line("[ibkr] P&L stream thread exited");
}

// Sleeps the poll interval in ticks; false once shutdown is set.
bool wait_poll_interval(const IbkrBroker& broker, const std::atomic<bool>& shutdown) {
  const auto& t = broker.timings();
  for (int i = 0; i < t.poll_ticks; ++i) {
    if (shutdown.load()) {
      return false;
    }
    std::this_thread::sleep_for(t.poll_tick);
  }
  return !shutdown.load();
}

void position_poll_thread(IbkrStreamStart start, BrokerEventSender tx) {
  try {
    std::thread(order_stream_thread, std::move(start.order_updates), start.broker, tx,
                start.shutdown, std::move(start.known_orders))
        .detach();
    std::thread(pnl_stream_thread, std::move(start.pnl), start.broker, tx).detach();
    const IbkrBroker& broker = *start.broker;
    while (wait_poll_interval(broker, *start.shutdown)) {
      auto client = ibkr_current_client(broker);
      if (!client || !client->is_connected()) {
        break;
      }
      const std::string account = broker.account();
      auto positions = ibkr_fetch_positions(*client, account, broker.timings().fetch_answer);
      if (!positions) {
        // An incomplete list would wipe positions the page shows; a dropped connection ends
        // the poll.
        if (!client->is_connected()) {
          break;
        }
        continue;
      }
      if (!tx.send(core::broker_event::Positions{account, std::move(*positions)})) {
        break;
      }
    }
  } catch (const std::exception& e) {
    ibkr_line(std::string("[ibkr] position polling failed: ") + e.what());
  } catch (...) {
    ibkr_line("[ibkr] position polling failed");
  }
  ibkr_line("[ibkr] position polling thread exited");
}

}  // namespace

core::EventStream ibkr_start_event_stream(IbkrStreamStart start) {
  core::BrokerEventChannel channel;
  core::EventStream stream{std::move(channel.rx), {}};
  try {
    stream.reader = std::thread(position_poll_thread, std::move(start), std::move(channel.tx));
  } catch (const std::exception& e) {
    // The sender went down with the failed start, so the receiver sees an ended stream.
    ibkr_line(std::string("[ibkr] stream threads could not be started: ") + e.what());
  }
  return stream;
}

}  // namespace morvalen::ibkr
