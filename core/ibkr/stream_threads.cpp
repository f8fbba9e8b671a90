#include "core/ibkr/stream_threads.hpp"

#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "core/ibkr/account_fetch.hpp"
#include "core/ibkr/stderr_line.hpp"
#include "platform/rt/exception_text.hpp"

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

// What one connection's threads share besides the channel: the broker's shutdown flag, and a
// flag of their own that a thread ending on a failure sets, so the others end too and the
// channel closes.
struct StreamStop {
  std::shared_ptr<std::atomic<bool>> shutdown;
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);

  bool asked() const { return shutdown->load() || failed->load(); }
  // Inside a catch block: the cause in the thread's line, and the others told to end.
  void fail(const char* what) const {
    ibkr_line(std::string("[ibkr] ") + what + " failed: " + rt::current_exception_text());
    failed->store(true);
  }
};

// The order stream: drains every waiting update, sleeps only when none is waiting, and ends
// at shutdown, when the subscription ends (the connection dropped) or when the receiver is
// gone.
void order_stream_loop(tws::Subscription& updates, const IbkrBroker& broker,
                       const BrokerEventSender& tx, const StreamStop& stop,
                       OrderStreamState& state) {
  for (;;) {
    if (stop.asked()) {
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
                         BrokerEventSender tx, StreamStop stop, std::vector<TwsOrderEntry> known) {
  try {
    OrderStreamState state(std::move(known));
    order_stream_loop(updates, *broker, tx, stop, state);
  } catch (...) {
    stop.fail("order stream");
  }
  updates.release();
  ibkr_line("[ibkr] order stream thread exited");
}

void pnl_stream_thread(tws::Subscription pnl, std::shared_ptr<IbkrBroker> broker,
                       BrokerEventSender tx, StreamStop stop) {
  try {
    const std::string account = broker->account();
    const auto slice = broker->timings().poll_tick;
    for (;;) {
      auto r = pnl.next_for(slice);
      if (r.state == tws::ReadState::Ended) {
        break;
      }
      if (r.state == tws::ReadState::Empty) {
        // Waits without limit for the next update, but not for a receiver that is gone nor
        // after another thread of the stream failed.
        if (tx.is_closed() || stop.failed->load()) {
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
  } catch (...) {
    stop.fail("P&L stream");
  }
  pnl.release();
  ibkr_line("[ibkr] P&L stream thread exited");
}

// Sleeps the poll interval in ticks; false once a stop is asked for.
bool wait_poll_interval(const IbkrBroker& broker, const StreamStop& stop) {
  const auto& t = broker.timings();
  for (int i = 0; i < t.poll_ticks; ++i) {
    if (stop.asked()) {
      return false;
    }
    std::this_thread::sleep_for(t.poll_tick);
  }
  return !stop.asked();
}

void position_poll_thread(IbkrStreamStart start, BrokerEventSender tx, StreamStop stop) {
  try {
    // A refused thread is a failure of the whole stream: one already started ends again.
    start_stream_thread(start.start_thread, [updates = std::move(start.order_updates),
                                             broker = start.broker, tx, stop,
                                             known = std::move(start.known_orders)]() mutable {
      order_stream_thread(std::move(updates), std::move(broker), std::move(tx), std::move(stop),
                          std::move(known));
    }).detach();
    start_stream_thread(start.start_thread, [pnl = std::move(start.pnl), broker = start.broker, tx,
                                             stop]() mutable {
      pnl_stream_thread(std::move(pnl), std::move(broker), std::move(tx), std::move(stop));
    }).detach();
    const IbkrBroker& broker = *start.broker;
    while (wait_poll_interval(broker, stop)) {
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
  } catch (...) {
    stop.fail("position polling");
  }
  ibkr_line("[ibkr] position polling thread exited");
}

}  // namespace

core::EventStream ibkr_start_event_stream(IbkrStreamStart start) {
  core::BrokerEventChannel channel;
  core::EventStream stream{std::move(channel.rx), {}};
  StreamStop stop{start.shutdown};
  StreamThreadStarter start_thread = start.start_thread;
  try {
    stream.reader = start_stream_thread(
        start_thread, [start = std::move(start), tx = std::move(channel.tx), stop]() mutable {
          position_poll_thread(std::move(start), std::move(tx), std::move(stop));
        });
  } catch (...) {
    // The sender went down with the failed start, so the receiver sees an ended stream.
    ibkr_line("[ibkr] stream threads could not be started: " + rt::current_exception_text());
  }
  return stream;
}

}  // namespace morvalen::ibkr
