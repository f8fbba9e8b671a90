#include "brellix/quic_client/quic_client.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <memory>
#include <variant>
#include <vector>

#include "brellix/format/decode.hpp"
#include "brellix/items/convert.hpp"
#include "brellix/items/route.hpp"
#include "brellix/items/seq_gap.hpp"
#include "brellix/tunnel/control_auth.hpp"
#include "brellix/tunnel/quic_url.hpp"
#include "brellix/tunnel/service_lines.hpp"
#include "brellix/tunnel/signal_pause.hpp"
#include "platform/quic/client.hpp"
#include "platform/rt/failure_of.hpp"
#include "platform/rt/lane.hpp"
#include "platform/rt/log_target.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/wait_any.hpp"

namespace brellix {

namespace asio = boost::asio;
namespace quic = morvalen::quic;
namespace rt = morvalen::rt;
using morvalen::err;
using morvalen::Result;

namespace {

// Datagrams taken in a row before the shutdown signal and the commands are looked at again.
constexpr std::size_t kDatagramsPerWake = 64;

std::shared_ptr<spdlog::logger> log() {
  return rt::target_logger("brellix::quic_client");
}

struct TaskState : DepthClientTask {
  std::string url;
  QuicDepthOptions options;

  std::string masked(std::string_view text) const { return mask_secret(text, api_key); }
};

// Level-1 use keeps no depth receiver: depth that arrives anyway is dropped, not fatal.
bool depth_unwanted(const TaskState& t) {
  return t.is_l1 && t.ends.depth_tx.is_closed();
}

// True when routing found a needed receiver gone (the connection then ends cleanly).
asio::awaitable<bool> deliver(TaskState& t, L2Envelope envelope, std::uint64_t& last_seq) {
  check_seq_gap(envelope.seq, last_seq);
  if (std::holds_alternative<L2Depth>(envelope.message) && depth_unwanted(t))
    co_return false;
  co_return co_await route_l2_message(std::move(envelope.message), t.ends.depth_tx,
                                      t.ends.trades_tx, t.ends.volume_tx, t.ends.company_info_tx,
                                      t.ends.depth_status_tx, t.ends.luld_tx);
}

// Sends the rows gathered from a burst and empties `rows`. False when the depth receiver is
// gone (the connection then ends cleanly), unless the rows are unwanted anyway.
asio::awaitable<bool> hand_over_rows(TaskState& t, std::vector<BookLevelUpdate>& rows) {
  if (rows.empty())
    co_return true;
  if (depth_unwanted(t)) {
    rows.clear();
    co_return true;
  }
  co_return co_await t.ends.depth_tx.send_all(rows);
}

// One frame of a unidirectional stream: a 4-byte big-endian length, then that many bytes.
// True when the connection should end (a receiver is gone).
asio::awaitable<bool> read_stream_frame(TaskState& t, quic::Stream stream,
                                        std::uint64_t& last_seq) {
  const auto deadline = std::chrono::steady_clock::now() + t.options.frame_timeout;
  std::array<std::uint8_t, 4> head{};
  auto h = co_await stream.read_exact(head, deadline);
  if (!h) {
    if (h.error() == "timed out")
      log()->warn("QUIC stream frame not complete within {} ms, dropped",
                  t.options.frame_timeout.count());
    co_return false;
  }
  const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                          (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (n > kMaxStreamFrame) {
    log()->warn("QUIC reliable stream payload too large: {} bytes", n);
    co_return false;
  }
  std::vector<std::uint8_t> payload(n);
  auto body = co_await stream.read_exact(payload, deadline);
  if (!body) {
    if (body.error() == "timed out")
      log()->warn("QUIC stream frame not complete within {} ms, dropped",
                  t.options.frame_timeout.count());
    co_return false;
  }
  auto env = decode_l2_envelope(payload);
  if (!env) {
    log()->debug("Failed to decode QUIC stream payload: {}", env.error().text);
    co_return false;
  }
  co_return co_await deliver(t, std::move(*env), last_seq);
}

asio::awaitable<Result<void>> quic_depth_client(TaskState& t) {
  auto target = co_await resolve_quic_url(t.url);
  if (!target)
    co_return err(std::move(target).error());
  quic::ClientConfig config;
  config.alpn = kDepthServiceAlpn;
  config.server_name = target->server_name;
  config.ca_file = t.options.ca_file;
  config.idle_timeout = t.options.idle_timeout;
  auto conn = quic::start_connect(co_await asio::this_coro::executor, target->address, config);
  if (!conn)
    co_return err(std::move(conn).error());

  // The handshake races the signal; any change of it abandons the attempt.
  if (co_await rt::wait_any(t.shutdown, conn->handshake_finished()) == 0) {
    (void)t.shutdown.borrow_and_update();
    co_return Result<void>();
  }
  if (auto up = co_await conn->established(); !up)
    co_return err(std::move(up).error());
  log()->info("L2 QUIC: connected to {}", endpoint_text(target->address));

  auto control =
      co_await open_authenticated_control(*conn, t.api_key, t.options.reply_timeout, "QUIC");
  if (!control)
    co_return err(std::move(control).error());
  std::string line = subscribe_line(t.symbol, t.is_l1);
  if (auto w = co_await control->write_all(line); !w)
    co_return err(std::move(w).error());
  if (t.luld) {
    line = luld_subscribe_line(t.symbol);
    if (auto w = co_await control->write_all(line); !w)
      co_return err(std::move(w).error());
  }
  t.ends.connected->store(true);
  log()->info("{} QUIC: authenticated and subscribed to {}{}", t.is_l1 ? "L1" : "L2", t.symbol,
              t.luld ? " (with LULD)" : "");
  std::uint64_t last_seq = 0;

  auto& datagrams = conn->datagrams();
  auto uni = conn->incoming_uni();
  auto& commands = t.ends.command_rx;
  bool commands_open = true;
  std::vector<quic::Datagram> burst;
  burst.reserve(kDatagramsPerWake);
  std::vector<BookLevelUpdate> rows;
  rows.reserve(kDatagramsPerWake);
  for (;;) {
    // Fixed order: shutdown, command, datagram, stream.
    std::size_t which;
    if (commands_open) {
      which = co_await rt::wait_any(t.shutdown, commands, datagrams, uni);
    } else {
      which = co_await rt::wait_any(t.shutdown, datagrams, uni);
      which = which == 0 ? 0 : which + 1;
    }
    if (which == 0) {
      bool alive = co_await t.shutdown.changed();
      if (!alive || t.shutdown.borrow()) {
        log()->info("L2 QUIC: shutdown signal for {}", t.symbol);
        conn->close(0, "shutdown");
        co_return Result<void>();
      }
      continue;
    }
    if (which == 1) {
      auto cmd = commands.try_recv();
      if (!cmd) {
        if (cmd.error() == rt::RecvError::Closed) {
          log()->debug("L2 QUIC: command channel closed for {}", t.symbol);
          commands_open = false;
        }
        continue;
      }
      line = set_depth_line(t.symbol, cmd->depth);
      if (auto w = co_await control->write_all(line); w)
        log()->debug("L2 QUIC: sent set_depth {} for {}", cmd->depth, t.symbol);
      else
        log()->warn("L2 QUIC: failed to send set_depth: {}", w.error());
      continue;
    }
    if (which == 2) {
      // A burst that came in together is taken under one lock and handed on in one go, up to a
      // bound, so each datagram does not pay for a look at every source.
      burst.clear();
      auto n = datagrams.try_recv_many(burst, kDatagramsPerWake);
      if (!n) {
        if (n.error() != rt::RecvError::Closed)
          continue;
        std::string why = conn->close_reason().value_or("connection closed");
        log()->error("QUIC datagram read error: {}", why);
        co_return err("QUIC datagram read error: " + why);
      }
      // The burst's depth rows go into the depth channel together: one lock and one wake-up of
      // the book's task for the lot. Rows go in before any other message of the burst is routed.
      for (const quic::Datagram& d : burst) {
        auto env = decode_l2_envelope(d);
        if (!env) {
          log()->debug("Failed to decode QUIC datagram: {}", env.error().text);
          continue;
        }
        if (auto* depth = std::get_if<L2Depth>(&env->message)) {
          check_seq_gap(env->seq, last_seq);
          rows.push_back(depth_item(std::move(*depth)));
          continue;
        }
        if (!co_await hand_over_rows(t, rows))
          co_return Result<void>();
        if (co_await deliver(t, std::move(*env), last_seq))
          co_return Result<void>();
      }
      if (!co_await hand_over_rows(t, rows))
        co_return Result<void>();
      continue;
    }
    auto s = uni.try_accept();
    if (!s) {
      if (s.error() != rt::RecvError::Closed)
        continue;
      std::string why = conn->close_reason().value_or("connection closed");
      log()->error("QUIC uni stream accept error: {}", why);
      co_return err("QUIC uni stream accept error: " + why);
    }
    if (co_await read_stream_frame(t, std::move(*s), last_seq))
      co_return Result<void>();
  }
}

asio::awaitable<void> task_cycle(std::shared_ptr<TaskState> t) {
  for (;;) {
    if (t->shutdown.borrow() || t->shutdown.is_closed()) {
      log()->info("L2 QUIC task: shutdown before connect for {}", t->symbol);
      co_return;
    }
    auto r = co_await quic_depth_client(*t);
    if (r)
      log()->info("L2 QUIC: clean disconnect for {}", t->symbol);
    else
      log()->warn("L2 QUIC connection error for {}: {}", t->symbol, t->masked(r.error()));
    t->ends.connected->store(false);
    if (t->shutdown.borrow() || t->shutdown.is_closed())
      co_return;
    log()->info("L2 QUIC disconnected for {}, reconnecting in {}s...", t->symbol,
                t->options.reconnect_pause.count() / 1000);
    if (co_await pause_unless_signalled(t->shutdown, t->options.reconnect_pause))
      co_return;
  }
}

// A fault ends the task as a lost connection does, without the reconnect that would likely
// meet it again: the connection closed with its frame, the flag cleared and the senders
// dropped with the task.
asio::awaitable<void> quic_depth_task(std::shared_ptr<TaskState> t) {
  auto cycle = task_cycle(t);
  std::optional<std::string> failure = co_await rt::failure_of(std::move(cycle));
  if (!failure)
    co_return;
  log()->error("L2 QUIC task failed for {}: {}", t->symbol, t->masked(*failure));
  t->ends.connected->store(false);
}

}  // namespace

DepthClientHandle start_quic_depth_client(std::string url, std::string symbol,
                                          std::optional<std::string> api_key, bool luld, bool is_l1,
                                          rt::WatchReceiver<bool> shutdown,
                                          QuicDepthOptions options) {
  DepthClientStart start = new_depth_client_start(std::move(symbol), std::move(api_key), luld,
                                                  is_l1, std::move(shutdown));
  auto t = std::make_shared<TaskState>();
  static_cast<DepthClientTask&>(*t) = std::move(start.task);
  t->url = std::move(url);
  t->options = std::move(options);
  // On the lane, a packet, the datagrams in it and the rows they become go from step to step
  // without waking another thread.
  rt::spawn_on_lane(quic_depth_task(std::move(t)));
  return std::move(start.handle);
}

DepthClientHandle start_quic_depth_client(std::string url, std::string symbol,
                                          std::optional<std::string> api_key, bool luld, bool is_l1,
                                          rt::WatchReceiver<bool> shutdown) {
  QuicDepthOptions options;
  return start_quic_depth_client(std::move(url), std::move(symbol), std::move(api_key), luld, is_l1,
                                 std::move(shutdown), std::move(options));
}

}  // namespace brellix
