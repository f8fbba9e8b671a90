/*
 * Runs three fake services, depth over QUIC, depth over WebSocket and a tunnel, and turns text
 * commands into items for whoever is subscribed. Each connection that gets past its opening
 * exchange becomes a Subscriber in one shared list, guarded by one mutex. Commands go through
 * send(), which picks connections by symbol and numbers the items per connection: QUIC gets a
 * datagram at once, while WebSocket items wait in an outbox that the connection's serve_ws loop
 * drains. A rate run sends from its own thread, and rate.wait must join it before its times can be
 * read or another run started.
 */
#include "testing/e2e_peers/depth_peer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "brellix/quic_client/quic_client.hpp"
#include "platform/rt/spawn.hpp"
#include "testing/fake_depth/fake_quic_service.hpp"
#include "testing/fake_depth/fake_ws_service.hpp"
#include "testing/fake_depth/msgpack_writer.hpp"

namespace morvalen::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tcp = asio::ip::tcp;

// The tunnel service's protocol name.
constexpr const char* kTunnelAlpn = "tarvokine-tunnel";

// Copies until the stream ends, a read fails or the socket refuses a write. It then shuts down
// only the sending half, so the TWS sees the end of input while socket_to_stream can still carry
// its remaining answer back.
asio::awaitable<void> stream_to_socket(quic::Stream stream, std::shared_ptr<tcp::socket> socket) {
  std::array<std::uint8_t, 8192> buf;
  boost::system::error_code ignored;
  for (;;) {
    auto n = co_await stream.read_some(buf);
    if (!n || *n == 0)
      break;
    auto [ec, m] = co_await asio::async_write(*socket, asio::buffer(buf.data(), *n),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec)
      break;
  }
  // The error code overload keeps a socket that is already disconnected from throwing out of the
  // coroutine.
  socket->shutdown(tcp::socket::shutdown_send, ignored);
}

// The opposite direction of stream_to_socket. The end of the TWS's output arrives as an error
// code, so there is no zero-length check, and finishing the stream passes that end on to the
// client.
asio::awaitable<void> socket_to_stream(std::shared_ptr<tcp::socket> socket, quic::Stream stream) {
  std::array<std::uint8_t, 8192> buf;
  for (;;) {
    auto [ec, n] =
        co_await socket->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec)
      break;
    if (!co_await stream.write_all(std::span<const std::uint8_t>(buf.data(), n)))
      break;
  }
  (void)stream.finish();
}

// One authenticated connection of either kind.
struct Subscriber {
  // Tunnel connections store "tunnel" here, which is what restart() tests to keep them.
  std::string kind;  // "quic" or "ws"
  std::string symbol;
  std::vector<std::string> lines;  // control lines (QUIC) or the upgrade target (WebSocket)
  // Set for QUIC depth connections alone. send() takes its presence to mean a datagram and its
  // absence to mean the outbox.
  std::optional<quic::Connection> conn;
  std::deque<Bytes> outbox;  // WebSocket only
  // Counted per connection and incremented before use, so each subscriber's first item is number 1
  // whatever others have received.
  std::uint64_t seq = 0;
  // Once true it stays true: send() skips the connection, and serve_ws stops waiting.
  bool closed = false;
};

// The port a service's URL ends with.
std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// Parsing runs with exceptions off, so text that is not JSON gives a discarded value, fails
// is_object() and ends as an empty symbol, which callers take as no subscription.
std::string symbol_of(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_object() && j.value("action", "") == "subscribe" && j.contains("symbol") &&
      j["symbol"].is_string())
    return j["symbol"].get<std::string>();
  return {};
}

}  // namespace

struct DepthPeer::State {
  // Declared first and so destroyed last, after the services that were built on it.
  rt::Runtime runtime{rt::RuntimeOptions{2}};
  // Guards subs and the fields of registered subscribers that change while they are served.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Subscriber>> subs;
  std::unique_ptr<FakeQuicService> quic;
  std::unique_ptr<FakeQuicService> tunnel;
  std::unique_ptr<FakeWsService> ws;
  // Set before the tunnel's accept loop is spawned and not changed afterwards, so the streams read
  // it without the lock.
  std::uint16_t tws_port = 0;
  std::thread rate_thread;
  // The command side reads it only after joining the thread, which is why it needs no lock.
  std::vector<std::int64_t> sent_us;  // by update number - 1; written only by the rate thread

  // Wall clock time, so it can be compared with times taken in another process; the pacing in
  // run_rate uses the steady clock instead.
  static std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Sends `per_second` updates a second for `ms`, in steps of one millisecond.
  void run_rate(std::string symbol, std::int64_t per_second, std::int64_t ms) {
    // Rounds down: 50 a second for 250 ms is 12 updates, and 1 a second for 500 ms is none, in
    // which case the loop never runs.
    const std::int64_t total = per_second * ms / 1000;
    sent_us.assign(static_cast<std::size_t>(total), 0);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (std::int64_t step = 1; n < total; ++step) {
      // Computed from the start of the run rather than added up per step, so rounding does not
      // build up: at 1500 a second, steps 1, 2 and 3 bring the total to 1, 3 and 4.
      const std::int64_t due = std::min(total, per_second * step / 1000);
      for (; n < due; ++n) {
        // Taken before send(), so a measured delay includes the wait for the lock and the sending
        // itself.
        sent_us[static_cast<std::size_t>(n)] = now_us();
        send(symbol, [&](std::uint64_t seq) {
          return depth_envelope(seq, symbol, 0, 1, "bid", 99.99, n + 1, "NSDQ");
        });
      }
      // The deadline is absolute, so after a late step the next ones do not sleep until the run
      // has caught up.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(step));
    }
  }

  void add(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mu);
    subs.push_back(s);
  }

  // A connection that fails to authenticate is never registered. After that, each control line is
  // recorded, and the latest subscribe line decides the symbol.
  asio::awaitable<void> serve_quic(quic::Connection conn) {
    auto control = co_await accept_control(conn);
    if (!control)
      co_return;
    auto sub = std::make_shared<Subscriber>();
    sub->kind = "quic";
    sub->conn = conn;
    sub->lines.push_back(control->auth);
    add(sub);
    for (;;) {
      auto line = co_await read_line(control->stream);
      if (!line)
        break;
      // Taken after the await and released at the end of each turn, so the mutex is never held
      // while the coroutine is suspended.
      std::lock_guard lock(mu);
      sub->lines.push_back(*line);
      if (auto s = symbol_of(*line); !s.empty())
        sub->symbol = s;
    }
    // The end of the control stream is not the end of the connection: datagrams keep going out
    // until the connection itself closes.
    co_await conn.wait_closed();
    std::lock_guard lock(mu);
    sub->closed = true;
  }

  asio::awaitable<void> accept_quic() {
    for (;;) {
      auto conn = co_await quic->accept();
      if (!conn)
        co_return;
      rt::spawn(serve_quic(std::move(*conn)));
    }
  }

  // One tunnel stream: the service line, then the bytes both ways between it and the TWS.
  asio::awaitable<void> serve_tunnel_stream(quic::Stream stream, std::shared_ptr<Subscriber> sub) {
    auto line = co_await read_line(stream);
    if (!line)
      co_return;
    {
      // The inner block releases the lock before the awaits below.
      std::lock_guard lock(mu);
      sub->lines.push_back(*line);
    }
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (!j.is_object() || j.value("service", "") != "ibkr") {
      (void)co_await write_text(stream, "{\"error\":\"unknown service\"}\n");
      co_return;
    }
    auto socket = std::make_shared<tcp::socket>(co_await asio::this_coro::executor);
    auto [ec] =
        co_await socket->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), tws_port),
                                       asio::as_tuple(asio::use_awaitable));
    if (ec) {
      (void)co_await write_text(stream, "{\"error\":\"service unreachable\"}\n");
      co_return;
    }
    // The status line has to be written before either copy starts, or bytes from the TWS could
    // reach the client ahead of it.
    if (!co_await write_text(stream, "{\"status\":\"connected\"}\n"))
      co_return;
    // One direction runs detached and the other is awaited here; the shared socket lives until the
    // later of the two ends.
    rt::spawn(socket_to_stream(socket, stream));
    co_await stream_to_socket(stream, socket);
  }

  // The subscriber's symbol stays empty, so send() passes over tunnel connections. Each stream
  // gets its own coroutine, and all of them add their lines to this one subscriber.
  asio::awaitable<void> serve_tunnel(quic::Connection conn) {
    auto control = co_await accept_control(conn);
    if (!control)
      co_return;
    auto sub = std::make_shared<Subscriber>();
    sub->kind = "tunnel";
    sub->lines.push_back(control->auth);
    add(sub);
    for (;;) {
      auto stream = co_await conn.incoming_bidi().accept();
      if (!stream)
        break;
      rt::spawn(serve_tunnel_stream(std::move(*stream), sub));
    }
    std::lock_guard lock(mu);
    sub->closed = true;
  }

  asio::awaitable<void> accept_tunnel() {
    for (;;) {
      auto conn = co_await tunnel->accept();
      if (!conn)
        co_return;
      rt::spawn(serve_tunnel(std::move(*conn)));
    }
  }

  // Blocks for the life of the connection. The subscriber is registered only after its first
  // message, so its fields can be filled without the lock and send() never meets it half set up.
  void serve_ws(FakeDepthWsPeer& peer) {
    auto sub = std::make_shared<Subscriber>();
    sub->kind = "ws";
    sub->lines.push_back(peer.target());
    auto first = peer.read();
    if (!first)
      return;
    sub->lines.push_back(first->data);
    sub->symbol = symbol_of(first->data);
    add(sub);
    for (;;) {
      Bytes item;
      {
        std::unique_lock lock(mu);
        // A close wins over queued items: after restart() whatever is still in the outbox is not
        // sent.
        cv.wait(lock, [&] { return sub->closed || !sub->outbox.empty(); });
        if (sub->closed)
          break;
        item = std::move(sub->outbox.front());
        sub->outbox.pop_front();
      }
      // Sent without the lock, so a slow client does not hold up send() for the others.
      if (!peer.send_binary(std::string(item.begin(), item.end()))) {
        std::lock_guard lock(mu);
        sub->closed = true;
        return;
      }
    }
    peer.close();
  }

  // Sends what `make` builds (given the connection's next sequence number) to every open
  // connection of the symbol; the number reached.
  template <class Make>
  int send(const std::string& symbol, Make make) {
    // Held across numbering and delivery, so a command and the rate thread cannot put one
    // connection's items out of sequence.
    std::lock_guard lock(mu);
    int reached = 0;
    for (auto& s : subs) {
      if (s->closed || s->symbol != symbol)
        continue;
      // The number is used up even if the datagram then fails, so the client sees a gap: after a
      // failed 5 the next item is 6.
      Bytes bytes = make(++s->seq);
      if (s->conn) {
        if (!s->conn->send_datagram(bytes))
          continue;
      } else {
        s->outbox.push_back(std::move(bytes));
      }
      ++reached;
    }
    cv.notify_all();
    return reached;
  }

  // Closes every depth connection; the tunnel's stay.
  int restart() {
    std::lock_guard lock(mu);
    int n = 0;
    std::vector<std::shared_ptr<Subscriber>> kept;
    for (auto& s : subs) {
      if (s->kind == "tunnel") {
        kept.push_back(s);
        continue;
      }
      // Connections that had already ended are dropped from the list but not counted.
      if (!s->closed)
        ++n;
      s->closed = true;
      // WebSocket subscribers have no conn; the notify below wakes their loops, which see closed
      // and close the peer themselves.
      if (s->conn)
        s->conn->close(0, "service restart");
    }
    subs = std::move(kept);
    cv.notify_all();
    return n;
  }
};

DepthPeer::DepthPeer(std::uint16_t tws_port) : state_(std::make_shared<State>()) {
  State* s = state_.get();
  s->tws_port = tws_port;
  s->quic = std::make_unique<FakeQuicService>(s->runtime, brellix::kDepthServiceAlpn);
  s->tunnel = std::make_unique<FakeQuicService>(s->runtime, kTunnelAlpn);
  rt::spawn(s->runtime, s->accept_tunnel());
  // The callback holds a plain pointer, since a shared one would make State own itself through ws
  // and never be freed.
  s->ws = std::make_unique<FakeWsService>(true, [s](FakeDepthWsPeer& peer) { s->serve_ws(peer); });
  rt::spawn(s->runtime, s->accept_quic());
}

// The order matters. The rate thread calls send() and must be joined before its std::thread is
// destroyed, so this may wait out a whole run. restart() then releases the serve_ws loops blocked
// on cv before the services are torn down.
DepthPeer::~DepthPeer() {
  if (state_->rate_thread.joinable())
    state_->rate_thread.join();
  state_->restart();
  state_->ws.reset();
  state_->tunnel.reset();
  state_->quic.reset();
}

std::uint16_t DepthPeer::quic_port() const {
  return port_of(state_->quic->url());
}

std::uint16_t DepthPeer::tunnel_port() const {
  return port_of(state_->tunnel->url());
}

std::uint16_t DepthPeer::ws_port() const {
  return port_of(state_->ws->url(""));
}

std::string DepthPeer::command(const std::string& name, const std::string& args) {
  std::istringstream in(args);
  auto reached = [](int n) { return "ok " + std::to_string(n); };
  if (name == "book") {
    std::string symbol;
    double mid = 0;
    // A mid above 1 keeps the lowest bid, mid - 0.05, positive.
    if (!(in >> symbol >> mid) || mid <= 1)
      return "error usage: depth.book <symbol> <mid above 1>";
    // For a mid of 100 the bids run from 99.99 with size 100 to 99.95 with size 500, and the asks
    // from 100.01 with size 200 to 100.05 with size 1000. n keeps the result of the last bid, so
    // the answer counts connections, not messages.
    int n = 0;
    for (int i = 0; i < 5; ++i) {
      const double bid = mid - 0.01 * (i + 1);
      const double ask = mid + 0.01 * (i + 1);
      n = state_->send(symbol, [&](std::uint64_t seq) {
        return depth_envelope(seq, symbol, i, 0, "bid", bid, 100 * (i + 1), "NSDQ");
      });
      state_->send(symbol, [&](std::uint64_t seq) {
        return depth_envelope(seq, symbol, i, 0, "ask", ask, 200 * (i + 1), "ARCA");
      });
    }
    return reached(n);
  }
  if (name == "level") {
    std::string symbol, side, exchange;
    int position = 0, operation = 0;
    double price = 0;
    std::int64_t size = 0;
    if (!(in >> symbol >> side >> position >> operation >> price >> size) ||
        (side != "bid" && side != "ask"))
      return "error usage: depth.level <symbol> bid|ask <position> <operation> <price> <size>";
    in >> exchange;
    // exchange is passed on empty when the argument was left out.
    return reached(state_->send(symbol, [&](std::uint64_t seq) {
      return depth_envelope(seq, symbol, position, operation, side, price, size, exchange);
    }));
  }
  if (name == "trade") {
    std::string symbol;
    double price = 0;
    std::int64_t size = 0;
    if (!(in >> symbol >> price >> size))
      return "error usage: depth.trade <symbol> <price> <size>";
    return reached(state_->send(symbol, [&](std::uint64_t seq) {
      return trade_envelope(seq, symbol, "09:30:00", price, size);
    }));
  }
  if (name == "volume") {
    std::string symbol;
    double total = 0, vwap = 0;
    if (!(in >> symbol >> total >> vwap))
      return "error usage: depth.volume <symbol> <total> <vwap>";
    return reached(state_->send(
        symbol, [&](std::uint64_t seq) { return volume_envelope(seq, symbol, total, vwap); }));
  }
  if (name == "restart")
    return reached(state_->restart());
  if (name == "lines") {
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard lock(state_->mu);
    for (const auto& s : state_->subs)
      out.push_back({{"kind", s->kind}, {"closed", s->closed}, {"lines", s->lines}});
    return "ok " + out.dump();
  }
  if (name == "rate") {
    std::string symbol;
    std::int64_t per_second = 0, ms = 0;
    // These limits also bound sent_us, at 60,000,000 entries.
    if (!(in >> symbol >> per_second >> ms) || per_second <= 0 || per_second > 1'000'000 ||
        ms <= 0 || ms > 60'000)
      return "error usage: depth.rate <symbol> <per second up to 1000000> <ms up to 60000>";
    // A thread stays joinable after its function has returned, so rate.wait is needed even when
    // the run is long over.
    if (state_->rate_thread.joinable())
      return "error a rate run is going on (depth.rate.wait)";
    state_->rate_thread = std::thread(
        [s = state_.get(), symbol, per_second, ms] { s->run_rate(symbol, per_second, ms); });
    return "ok";
  }
  if (name == "rate.wait") {
    if (!state_->rate_thread.joinable())
      return "error no rate run";
    state_->rate_thread.join();
    return "ok " + std::to_string(state_->sent_us.size());
  }
  if (name == "rate.times") {
    if (state_->rate_thread.joinable())
      return "error the rate run has not ended (depth.rate.wait)";
    nlohmann::json out = nlohmann::json::array();
    std::string item;
    while (std::getline(in, item, ',')) {
      // Update numbers start at 1: "1,3" reads sent_us[0] and sent_us[2], and 0 is refused.
      const std::size_t n = std::stoul(item);
      if (n == 0 || n > state_->sent_us.size())
        return "error no update " + item;
      out.push_back(state_->sent_us[n - 1]);
    }
    return "ok " + out.dump();
  }
  return "error unknown command: depth." + name;
}

}  // namespace morvalen::testing
