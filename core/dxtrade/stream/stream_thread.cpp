/*
 * Runs the reading side of a DXtrade WebSocket on its own thread. dxtrade_start_event_stream
 * prepares the socket and channel and moves the context and sender into dxtrade_stream_loop, where
 * StreamLoop alternates one read with a check of its clocks. Text frames are parsed, counted, and
 * forwarded as events through the shared lists. The loop ends on a close frame, a read error other
 * than a time-out, a failed event send or an exception, and the sender is dropped on return.
 */
#include "core/dxtrade/stream/stream_thread.hpp"

#include <exception>
#include <string>
#include <thread>

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/session/request.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "core/dxtrade/stream/stream_stats.hpp"
#include "core/dxtrade/ws/events.hpp"
#include "core/dxtrade/ws/frame.hpp"
#include "platform/net/http_agent.hpp"
#include "platform/rt/ascii.hpp"

namespace morvalen::dxtrade {
namespace {

using core::write_debug_line;

std::string interval_text(std::uint64_t secs) {
  return interval_is_off(secs) ? "DISABLED" : std::to_string(secs);
}

// Works in whole elapsed seconds, so an interval of 20 is not yet due at 19.9 s. The sign is
// tested before the cast because a negative age would turn into a huge unsigned number and count
// as due.
bool due(std::uint64_t interval, StreamClock::time_point clock, StreamClock::time_point now) {
  if (interval_is_off(interval))
    return false;
  const auto elapsed = whole_secs(clock, now);
  return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= interval;
}

enum class Exit { None, ChannelGone, IdleChannelGone, ServerClose, ReadError };

// Holds references to the context and the sender, so both must outlive it. Its counters and clocks
// have no lock, because only the thread that runs the loop touches them.
class StreamLoop {
 public:
  StreamLoop(DxTradeStreamContext& ctx, core::BrokerEventSender& events)
      : ctx_(ctx), events_(events) {
    const auto now = StreamClock::now();
    stats_.session_start = now;
    keepalive_clock_ = now;
    // Setting the clock back brings the first refresh forward: with an interval of 300 s and a
    // head start of 60 s it is due after 240 s. Later refreshes wait the full interval.
    refresh_clock_ = now - ctx.timings.refresh_head_start;
    stats_clock_ = now;
  }

  // The clocks are checked only after a read returns, so the socket's read time-out bounds how
  // late a keep-alive or refresh can start on a quiet connection.
  void run() {
    for (;;) {
      if (turn())
        return;
      clocks();
    }
  }

  // Ends the thread's part in the connection: the exit's lines, then a close without waiting.
  // Never throws: it runs in the thread's last handler.
  void finish_with_error(const char* what) noexcept {
    try {
      write_debug_line(std::string("[ws/diag] stream thread failed: ") + what);
      exit_with_reason("DISCONNECT_READ_ERR", "read_error");
    } catch (...) {
      // The socket still closes when the context goes with the thread.
    }
  }

 private:
  std::int64_t age() const { return whole_secs(stats_.session_start, StreamClock::now()); }

  // One read and its outcome; true when the thread must end.
  bool turn() {
    auto read = ws_read_logged(ctx_.ws);
    if (!read) {
      const net::WsError& e = read.error();
      // A time-out means only that nothing arrived. The StreamIdle event also tests the channel:
      // on a quiet stream it is how the thread learns that the receiver has gone.
      if (e.is_timeout()) {
        if (!events_.try_send(core::BrokerEvent(core::broker_event::StreamIdle{}))) {
          exit_channel_gone("CHANNEL_DISCONNECTED_ON_TIMEOUT", "channel_disconnected_on_timeout");
          return true;
        }
        return false;
      }
      // The cause is logged before the exit lines, while the error is at hand; exit_with_reason
      // gets only the general reason.
      write_debug_line("[ws/diag] DISCONNECT_CAUSE=read_error category=" + read_error_category(e) +
                       " err=" + e.text);
      exit_with_reason("DISCONNECT_READ_ERR", "read_error");
      return true;
    }
    net::WsMessage& m = *read;
    switch (m.kind) {
      case net::WsMessageKind::Text:
        if (!text_frame(m.payload)) {
          exit_channel_gone("CHANNEL_DISCONNECTED", "channel_disconnected");
          return true;
        }
        return false;
      case net::WsMessageKind::Ping: {
        ++stats_.pings;
        // The pong returns the ping's payload, as the WebSocket protocol requires. A failed send
        // appears in the log line but does not end the loop.
        const bool sent = ws_send_logged(ctx_.ws, net::WsMessage::pong(m.payload)).has_value();
        stats_.last_send = StreamClock::now();
        write_debug_line("[ws/diag] WS_PING received ping#" + std::to_string(stats_.pings) +
                         " session_age=" + std::to_string(age()) +
                         "s pong_sent=" + (sent ? "true" : "false"));
        return false;
      }
      case net::WsMessageKind::Pong:
        write_debug_line("[ws/diag] WS_PONG received session_age=" + std::to_string(age()) + "s");
        return false;
      case net::WsMessageKind::Close:
        write_debug_line("[ws/diag] DISCONNECT_CAUSE=server_close_frame " +
                         (m.close ? describe_close_frame(*m.close) : std::string("(no frame)")));
        exit_with_reason("DISCONNECT_SERVER_CLOSE", "server_close_frame");
        return true;
      // These kinds are skipped without being counted, but the clocks still run after them.
      case net::WsMessageKind::Binary:
      case net::WsMessageKind::Frame:
        return false;
    }
    return false;
  }

  // False when an event could not be sent: the receiver is gone.
  bool text_frame(const std::string& payload) {
    // The memo belongs to the loop and not to this call, so the parser meets the same one on each
    // text frame of the connection.
    ParsedFrame frame = parse_ws_frame(payload, orders_memo_);
    if (frame.messages.empty()) {
      // A frame without messages still counts as one received message with its bytes, but under no
      // kind.
      record_received_message(stats_, std::nullopt, payload.size(), StreamClock::now());
      return true;
    }
    // The frame's size is charged to its first message only. A 900-byte frame with three messages
    // adds 900, 0 and 0 bytes and raises the message count by three.
    bool first = true;
    for (auto& message : frame.messages) {
      // The kind may name the message's own text: count it before the message moves.
      record_received_message(stats_, message_kind(message), first ? payload.size() : 0,
                              StreamClock::now());
      first = false;
      for (auto& event : dxtrade_message_to_events(std::move(message))) {
        // Goes through the lists and not straight to events_, so the lists note the event and send
        // it in one step, and a switch accepted over REST cannot fall between the two.
        if (!ctx_.lists.forward(std::move(event)))
          return false;
      }
    }
    return true;
  }

  // The time is read anew for each check because the work before it can block, a refresh for as
  // long as its HTTP request takes. A clock restarts when its work is done, so missed intervals
  // are not made up in a burst.
  void clocks() {
    if (due(keepalive_secs(), keepalive_clock_, StreamClock::now()))
      keepalive();
    if (due(http_refresh_secs(), refresh_clock_, StreamClock::now()))
      refresh();
    if (due(periodic_log_secs(), stats_clock_, StreamClock::now())) {
      write_debug_line(format_stream_stats(stats_, "PERIODIC", StreamClock::now()));
      stats_clock_ = StreamClock::now();
    }
  }

  void keepalive() {
    const auto now = StreamClock::now();
    // Taken before last_X is overwritten below, so the line shows the distance to the previous
    // keep-alive, or -1 for the first.
    const std::int64_t since = stats_.last_X ? whole_secs(*stats_.last_X, now) : -1;
    auto sent = ws_send_logged(ctx_.ws, net::WsMessage::text("X"));
    if (sent) {
      ++stats_.X_sent;
      stats_.last_X = StreamClock::now();
      stats_.last_send = stats_.last_X;
      write_debug_line("[ws/diag] keepalive X sent session_age=" + std::to_string(age()) +
                       "s elapsed_since_last_X=" + std::to_string(since) +
                       "s total_X=" + std::to_string(stats_.X_sent));
    } else {
      // A failed keep-alive is counted and logged, and the loop goes on. The clock restarts in
      // either case, so the next attempt comes a full interval later.
      ++stats_.X_fail;
      write_debug_line("[ws/diag] keepalive X SEND FAILED session_age=" + std::to_string(age()) +
                       "s err=" + sent.error().text);
    }
    keepalive_clock_ = StreamClock::now();
  }

  void refresh() {
    // Without a session there is nothing to refresh; restarting the clock puts the next check a
    // full interval away.
    if (!ctx_.session) {
      refresh_clock_ = StreamClock::now();
      return;
    }
    const DxTradeStreamSession& session = *ctx_.session;
    const auto start = StreamClock::now();
    // The lock is a temporary that ends with this statement, so the cookie jar is free for other
    // users while the request is on the network.
    const std::string cookie = build_cookie_header(*session.cookies.lock());
    net::HttpAgentOptions options;
    options.timeout = ctx_.timings.refresh_timeout;
    options.ca_file = ctx_.ca_file;
    const std::string url = session.base_url + "/api/users/settings";
    const net::HttpHeaders headers = {
        {"Accept", "application/json"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", session.csrf_token},
        {"X-Atmosphere-tracking-id", session.tracking_id},
        {"Cookie", cookie},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
    };
    log_http_request("GET", url, headers, std::nullopt);
    auto agent = net::HttpAgent::create(options);
    // A failure to create the agent is wrapped as a transport error, so the branch below handles
    // both failures alike.
    Result<net::HttpResponse, net::HttpTransportError> sent =
        agent ? agent->send({"GET", url, headers, std::nullopt})
              : Result<net::HttpResponse, net::HttpTransportError>(
                    err(net::HttpTransportError{agent.error()}));
    if (!sent) {
      write_debug_line("[ws] HTTP session refresh FAILED: " + sent.error().text +
                       " (connection/timeout error)");
    } else {
      auto response = read_http_response_logged(std::move(*sent));
      std::size_t merged = 0;
      {
        // Locked again only for the merge. This happens before the status is examined, so cookies
        // sent with an error response are kept too.
        auto jar = session.cookies.lock();
        for (const auto& [name, value] : response.headers) {
          if (rt::iequals(name, "set-cookie")) {
            merge_set_cookie(*jar, value);
            ++merged;
          }
        }
      }
      // Any status below 400 counts as a success here: 302 is logged as OK, 401 as FAILED.
      if (response.status < 400) {
        if (merged > 0) {
          write_debug_line("[ws] HTTP session refresh: " + std::to_string(merged) +
                           " Set-Cookie headers merged");
        }
        core::debug_log_if_enabled(
            "[ws] HTTP session refresh OK (status=" + std::to_string(response.status) + ")");
      } else {
        write_debug_line("[ws] HTTP session refresh FAILED: HTTP " +
                         std::to_string(response.status) +
                         " (cookies updated: " + (merged > 0 ? "true" : "false") + ")");
      }
    }
    // Uses the start of the request, so after a refresh of 3 s the last send is already 3 s old.
    stats_.last_send = start;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(StreamClock::now() - start).count();
    write_debug_line("[ws/diag] http_refresh complete session_age=" + std::to_string(age()) +
                     "s elapsed_ms=" + std::to_string(elapsed));
    refresh_clock_ = StreamClock::now();
  }

  void close_socket(const std::string& reason) {
    log_ws_local_close(reason);
    (void)ctx_.ws.close(std::nullopt, ctx_.timings.local_close);
  }

  // Unlike exit_with_reason, this writes no "stream EXIT" line and closes without the
  // "stream_exit/" prefix.
  void exit_channel_gone(std::string_view tag, const std::string& reason) {
    write_debug_line(format_stream_stats(stats_, tag, StreamClock::now()));
    close_socket(reason);
  }

  // The statistics go out before the close, so they describe the connection as it was when the
  // loop ended.
  void exit_with_reason(std::string_view tag, const std::string& reason) {
    write_debug_line(format_stream_stats(stats_, tag, StreamClock::now()));
    write_debug_line("[ws/diag] stream EXIT reason=" + reason +
                     " session_age=" + std::to_string(age()) + "s");
    close_socket("stream_exit/" + reason);
  }

  DxTradeStreamContext& ctx_;
  core::BrokerEventSender& events_;
  StreamStats stats_;
  OrdersMemo orders_memo_;
  StreamClock::time_point keepalive_clock_;
  StreamClock::time_point refresh_clock_;
  StreamClock::time_point stats_clock_;
};

}  // namespace

void dxtrade_stream_loop(DxTradeStreamContext context, core::BrokerEventSender events) {
  // A switch answered while this thread reads goes into the channel in the stream's order.
  const auto attached = context.lists.attach(events);
  // Locals are destroyed before parameters: the loop goes first, then the attachment detaches from
  // the lists, and only then can the context and the sender go. The lists therefore do not keep a
  // pointer to a dead sender.
  StreamLoop loop(context, events);
  try {
    // An exception that left a thread's function would terminate the whole process, so both
    // handlers turn it into a logged exit.
    loop.run();
  } catch (const std::exception& e) {
    loop.finish_with_error(e.what());
  } catch (...) {
    loop.finish_with_error("unknown exception");
  }
  // Leaving drops the context and the sender: the receiver sees the end of the stream.
}

core::EventStream dxtrade_start_event_stream(DxTradeStreamContext context) {
  // The socket is set up before the context moves into the thread, while this function still owns
  // it. A keep-alive that cannot be set is only logged.
  set_ws_read_timeout(context.ws, context.timings.stream_read_timeout);
  if (!context.ws.set_tcp_keepalive(context.timings.tcp_keepalive_idle,
                                    context.timings.tcp_keepalive_interval,
                                    context.timings.tcp_keepalive_probes)) {
    write_debug_line("[ws/diag] TCP keep-alive could not be set on the stream socket");
  }
  core::BrokerEventChannel channel;
  write_debug_line("[ws/diag] stream START keepalive_secs=" + interval_text(keepalive_secs()) +
                   " http_refresh_secs=" + interval_text(http_refresh_secs()) +
                   " periodic_log_secs=" + std::to_string(periodic_log_secs()));
  // The receiver is placed in the result before the start is tried, so the caller gets a stream
  // even when no thread starts; its reader is then not joinable.
  core::EventStream stream{std::move(channel.rx), std::thread()};
  try {
    stream.reader = std::thread(dxtrade_stream_loop, std::move(context), std::move(channel.tx));
  } catch (const std::exception& e) {
    // The sender went down with the failed start, so the receiver sees an ended stream.
    write_debug_line(std::string("[ws/diag] stream thread could not be started: ") + e.what());
  }
  return stream;
}

core::EventStreamStarter dxtrade_event_stream_starter(DxTradeStreamContext context) {
  // The lambda is mutable because the call moves the captured context out. A second call would
  // find a moved-from context, so it is good for one start.
  return core::EventStreamStarter([context = std::move(context)]() mutable -> core::EventStream {
    return dxtrade_start_event_stream(std::move(context));
  });
}

}  // namespace morvalen::dxtrade
