// The short-locate commands, each with its timed "[diag/cmd]" lines.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/payloads/emit.hpp"
#include "app/trading/emit_logged.hpp"
#include "app/trading/log.hpp"
#include "app/trading_cmds/broker_call.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/rt/join_error.hpp"
#include "platform/rt/upper_case.hpp"

namespace morvalen::app::trading_cmds {

namespace {

using Clock = std::chrono::steady_clock;
using trading::log;

// Measured on the steady clock, so a change of the system time cannot distort a duration.
std::uint64_t micros_since(Clock::time_point start) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// Brings the result and the time spent in the broker back from the blocking pool together, as the
// coroutine can only measure the whole trip.
struct Timed {
  core::BrokerResult<void> result;
  std::uint64_t broker_us = 0;
};

// Steps 4 to 10 shared by the three broker commands; `name` is the command's own.
template <class F>
Task<void> timed_broker_call(CommandContext ctx, const char* name, Clock::time_point start,
                             bool log_rejected, F op) {
  core::BrokerHandle broker;
  {
    // The lock is held just long enough to check and copy the handle. A slow broker call then
    // blocks nobody who needs the slot, and the copy keeps the broker alive if the slot is cleared
    // meanwhile.
    auto guard = co_await ctx.state->broker.lock();
    if (!*guard) {
      if (log_rejected)
        log()->warn("[diag/cmd] {} REJECTED: not connected", name);
      co_return err(kNotConnected);
    }
    broker = *guard;
  }
  // Counts from the command's start, so it covers the ENTER line as well as the wait for the lock.
  const std::uint64_t lock_us = micros_since(start);

  auto call = [broker = std::move(broker), op = std::move(op)]() mutable {
    const auto began = Clock::now();
    // The operation runs while the struct is being filled; its time is therefore not known yet and
    // is set on the next line.
    Timed timed{op(*broker), 0};
    timed.broker_us = micros_since(began);
    // Gives up this reference on the pool thread. If it is the last one, the broker is destroyed
    // there and not on a thread that runs coroutines.
    broker.reset();
    return timed;
  };
  auto outcome = co_await rt::spawn_blocking(std::move(call));
  // Includes the wait for a pool thread and the way back. With lock_us=50, broker_us=900 and
  // total_us=1000, about 50 microseconds went there.
  const std::uint64_t total_us = micros_since(start);
  // Two failures are kept apart: here the call itself did not complete and there is no broker
  // result; below it completed and the broker answered with an error.
  if (!outcome) {
    log()->warn("[diag/cmd] {} JOIN_ERR lock_us={} total_us={} err={}", name, lock_us, total_us,
                rt::join_error_cause(outcome.error()));
    co_return err(std::move(outcome).error());
  }
  if (!outcome->result) {
    const std::string text = outcome->result.error().display();
    log()->warn("[diag/cmd] {} BROKER_ERR lock_us={} broker_us={} total_us={} err={}", name,
                lock_us, outcome->broker_us, total_us, text);
    co_return err(text);
  }
  log()->info("[diag/cmd] {} OK lock_us={} broker_us={} total_us={}", name, lock_us,
              outcome->broker_us, total_us);
  co_return Result<void>();
}

}  // namespace

Task<void> request_short_locate(CommandContext ctx, std::string symbol, std::int64_t quantity,
                                std::string destination) {
  const auto start = Clock::now();
  log()->info("[diag/cmd] request_short_locate ENTER symbol={} qty={} dest={}", symbol, quantity,
              destination);
  // Only the broker gets the symbol in upper case; the ENTER line above shows it as the page sent
  // it. The operation owns its strings because it runs on another thread.
  auto op = [upper = rt::to_upper(symbol), quantity, dest = std::move(destination)](
                core::Broker& b) { return b.request_short_locate(upper, quantity, dest); };
  co_return co_await timed_broker_call(std::move(ctx), "request_short_locate", start, true,
                                       std::move(op));
}

Task<void> accept_short_locate(CommandContext ctx, std::string locate_id) {
  const auto start = Clock::now();
  log()->info("[diag/cmd] accept_short_locate ENTER id={}", locate_id);
  auto op = [id = std::move(locate_id)](core::Broker& b) { return b.accept_short_locate(id); };
  // With false a missing broker leaves no REJECTED line; the page still gets the "Not connected"
  // error.
  co_return co_await timed_broker_call(std::move(ctx), "accept_short_locate", start, false,
                                       std::move(op));
}

Task<void> decline_short_locate(CommandContext ctx, std::string locate_id) {
  const auto start = Clock::now();
  log()->info("[diag/cmd] decline_short_locate ENTER id={}", locate_id);
  auto op = [id = std::move(locate_id)](core::Broker& b) { return b.decline_short_locate(id); };
  co_return co_await timed_broker_call(std::move(ctx), "decline_short_locate", start, false,
                                       std::move(op));
}

Task<std::vector<std::string>> get_short_locate_destinations(CommandContext ctx) {
  const auto start = Clock::now();
  log()->info("[diag/cmd] get_short_locate_destinations ENTER");
  // Answered from the stored trading state, without asking the broker. With no state the list is
  // empty, and that empty list is still returned and sent to the windows.
  auto guard = co_await ctx.state->trading_state.lock();
  std::vector<std::string> destinations;
  if (*guard)
    destinations = (*guard)->short_locate_destinations;
  log()->info("[diag/cmd] get_short_locate_destinations -> {} items lock_us={} {}",
              destinations.size(), micros_since(start), trading::quoted_list(destinations));
  // Sent under the lock, so no stream update can slip in between the answer and the event.
  trading::emit_to_all_logged(*ctx.emitter, "get_short_locate_destinations",
                              trading::kShortLocateDestinationsEvent, destinations);
  guard.release();
  co_return destinations;
}

Task<std::vector<core::ShortLocateRequest>> get_short_locate_requests(CommandContext ctx) {
  const auto start = Clock::now();
  log()->info("[diag/cmd] get_short_locate_requests ENTER");
  auto guard = co_await ctx.state->trading_state.lock();
  std::vector<core::ShortLocateRequest> requests;
  if (*guard)
    requests = (*guard)->short_locate_requests;
  log()->info("[diag/cmd] get_short_locate_requests -> {} items lock_us={}", requests.size(),
              micros_since(start));
  // Each stored request is sent again as an ordinary update to every window, not just the one that
  // asked. The lock is held throughout, so the stored list cannot change between the first send
  // and the last.
  for (const auto& request : requests)
    trading::emit_to_all_logged(*ctx.emitter, "get_short_locate_requests/replay",
                                kShortLocateUpdateEvent, request);
  // Let go only after the last send; requests is a copy, so the answer no longer needs the lock.
  guard.release();
  co_return requests;
}

}  // namespace morvalen::app::trading_cmds
