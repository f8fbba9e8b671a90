/*
 * Runs an HTTP and WebSocket server as coroutines on one io_context. Each accepted socket gets a
 * session that checks every request, then either answers it or upgrades to a WebSocket tied to a
 * window label. Page messages become commands or window operations, and their answers are posted
 * back to the loop; events from the virtual windows take the same way and go to every open
 * connection. Call listen() before page_url() and run(), since it fills in the port and the
 * admission values.
 */
#include "testing/test_front/loopback_front.hpp"

#include <sys/random.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "platform/json/json_writer.hpp"
#include "platform/json/text_parser.hpp"
#include "platform/shell/bridge_message.hpp"
#include "testing/test_front/request_checks.hpp"

namespace morvalen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Turns 16 random bytes into 32 hex digits. Byte 0xa7 gives 'a' from its high half (10) and '7'
// from its low half. A short read aborts, so no weaker token is ever used.
std::string random_token() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    std::abort();
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string labels_of_view(const std::string& target) {
  return query_value(target, "label");
}

}  // namespace

// One page's WebSocket: writes are queued and sent one at a time on the loop thread. An event's
// text is shared by every page's queue, so a page that reads slowly holds no copy of its own.
struct Connection : std::enable_shared_from_this<Connection> {
  // Must be owned by a shared_ptr, because write_next() calls shared_from_this().
  explicit Connection(tcp::socket s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::shared_ptr<const std::string>> queue;
  bool writing = false;
  bool closed = false;
  std::string label;

  void send(std::string text) { send(std::make_shared<const std::string>(std::move(text))); }
  void send(std::shared_ptr<const std::string> text) {
    // After a failed write later texts are dropped, so the queue can't grow for a page that is
    // gone.
    if (closed)
      return;
    queue.push_back(std::move(text));
    // A WebSocket stream allows one write at a time; while one runs, the text waits and the
    // completion handler picks it up.
    if (!writing)
      write_next();
  }
  void write_next() {
    writing = true;
    // Held by the handler, so the connection outlives the write even if its session ends first.
    auto self = shared_from_this();
    ws.text(true);
    // The buffer only points at the front text, which therefore stays in the queue until the
    // handler pops it.
    ws.async_write(asio::buffer(*queue.front()), [self](beast::error_code ec, std::size_t) {
      self->queue.pop_front();
      if (ec) {
        self->closed = true;
        self->queue.clear();
      }
      if (self->queue.empty())
        self->writing = false;
      else
        self->write_next();
    });
  }
};

struct LoopbackFront::Impl : std::enable_shared_from_this<Impl> {
  Options options;
  asio::io_context io{1};
  // Built from io, so it must stay declared after it.
  tcp::acceptor acceptor{io};
  Admission admission;
  std::string token = random_token();
  std::string policy;
  std::shared_ptr<VirtualWindows> windows;
  // Weak, so the list doesn't keep a finished session's socket open; broadcast() drops the expired
  // entries as it meets them.
  std::list<std::weak_ptr<Connection>> connections;
  int exit_code = 0;

  void broadcast(const std::shared_ptr<const std::string>& text) {
    for (auto it = connections.begin(); it != connections.end();) {
      if (auto c = it->lock()) {
        c->send(text);
        ++it;
      } else {
        it = connections.erase(it);
      }
    }
  }

  http::response<http::string_body> plain(http::status status, std::string body, unsigned version) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    // Sets the content length from the body, so it has to follow the body's assignment.
    res.prepare_payload();
    return res;
  }

  // Answers a request that has already passed refuse_reason(). The "/__test/" paths are matched
  // before the method check because closing a window is a POST, which the page's own files don't
  // accept.
  http::response<http::string_body> serve(const http::request<http::string_body>& req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    if (path == "/__test/windows") {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& label : windows->labels()) {
        auto w = windows->window(label);
        // Labels and windows are fetched in separate calls, so a label may no longer have a
        // window.
        if (!w)
          continue;
        out.push_back({{"label", label},
                       {"page", w->spec.page},
                       {"visible", w->visible},
                       {"alwaysOnTop", w->always_on_top},
                       {"focused", w->focused},
                       {"title", w->title},
                       {"width", w->width},
                       {"height", w->height},
                       {"handlers", w->handlers_attached}});
      }
      auto res = plain(http::status::ok, json::json_text(out), req.version());
      res.set(http::field::content_type, "application/json");
      return res;
    }
    if (path == "/__test/l2-connects-waiting") {
      // Without a callback the answer is "0".
      const std::size_t n = options.l2_connects_waiting ? options.l2_connects_waiting() : 0;
      return plain(http::status::ok, std::to_string(n), req.version());
    }
    if (path == "/__test/close" && req.method() == http::verb::post) {
      auto decision = windows->user_close(query_value(target, "label"));
      return plain(http::status::ok,
                   decision == shell::CloseDecision::Prevent ? "prevented" : "closed",
                   req.version());
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return plain(http::status::method_not_allowed, "method not allowed", req.version());
    auto file = shell::serve_asset(*options.page, target);
    if (!file)
      return plain(http::status::not_found, "not found", req.version());
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, file->content_type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    // The first HTML answer hands the token over as a cookie, so the page's later requests and its
    // WebSocket pass the check without a token in their URLs.
    if (file->is_html) {
      res.set("Content-Security-Policy", policy);
      res.set(http::field::set_cookie,
              std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.body() = std::move(file->body);
    res.prepare_payload();
    return res;
  }

  // Handles one message: {"id":7,"cmd":...} goes to on_command, {"id":7,"window":...} to the
  // virtual windows, and "cmd" wins if both are there. The id is repeated in the answer so that
  // the page can match it to its call.
  void on_page_message(const std::shared_ptr<Connection>& c, const std::string& text) {
    auto parsed = json::parse_json_text(text);
    auto id_field = parsed ? shell::value_field(*parsed, "id") : std::nullopt;
    // An id such as -1, 1.5 or "7" is refused as well as a missing one.
    if (!id_field || !id_field->is_number_unsigned()) {
      // Nothing to answer to: said in the log, and the page's other calls go on.
      spdlog::warn("[bridge] refused a message from window {}: it carries no call id", c->label);
      return;
    }
    const auto& m = *parsed;
    std::uint64_t id = id_field->get<std::uint64_t>();
    // An answer may come long after the page has closed; the weak pointer lets it be dropped then.
    std::weak_ptr<Connection> weak = c;
    auto self = shared_from_this();
    auto reply = [weak, self, id](const shell::CommandAnswer& a) {
      std::string out = "{\"id\":" + std::to_string(id);
      if (a) {
        // The value is inserted as it stands and must already be JSON, while an error is plain
        // text and gets escaped. Id 7 with the answer true gives {"id":7,"ok":true,"value":true}.
        out += ",\"ok\":true,\"value\":" + *a + "}";
      } else {
        out += ",\"ok\":false,\"error\":";
        json::append_json_string(out, a.error());
        out += "}";
      }
      // Posted, so that the connection's queue and writing flag are touched on the loop thread,
      // wherever the answer was given.
      asio::post(self->io, [weak, out] {
        if (auto conn = weak.lock())
          conn->send(out);
      });
    };
    if (auto cmd = shell::text_field(m, "cmd")) {
      shell::CommandCall call;
      call.name = std::move(*cmd);
      // A command without arguments gets an empty object; a window operation without them gets
      // null.
      call.args = shell::value_field(m, "args").value_or(nlohmann::json::object());
      call.window_label = c->label;
      call.responder = shell::Responder(reply);
      options.on_command(std::move(call));
      return;
    }
    if (auto window = shell::text_field(m, "window")) {
      const std::string op = std::move(*window);
      auto r = windows->page_window_op(c->label, op,
                                       shell::value_field(m, "args").value_or(nlohmann::json()));
      reply(r ? shell::CommandAnswer(json::json_text(*r)) : shell::CommandAnswer(err(r.error())));
      // The payload is read back from the window, so it shows the state after the operation rather
      // than the arguments. This event is queued at once while the answer above is posted, so the
      // page gets the event first.
      if (r && (op == "setSize" || op == "setPosition")) {
        if (auto w = windows->window(c->label)) {
          nlohmann::json payload = op == "setSize"
                                       ? nlohmann::json{{"width", w->width}, {"height", w->height}}
                                       : nlohmann::json{{"x", w->x}, {"y", w->y}};
          std::string out = std::string("{\"windowEvent\":\"") +
                            (op == "setSize" ? "resized" : "moved") +
                            "\",\"payload\":" + json::json_text(payload) + "}";
          c->send(out);
        }
      }
      return;
    }
    spdlog::warn("[bridge] refused a message from window {}: the call names no command", c->label);
    reply(shell::CommandAnswer(err("the call names no command")));
  }

  asio::awaitable<void> websocket_session(std::shared_ptr<Connection> c,
                                          http::request<http::string_body> req) {
    c->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // 16 MiB for one message.
    c->ws.read_message_max(16u << 20);
    // A whole state goes out as one frame: cut into 4 KiB frames it costs the page's
    // browser far more to take in.
    c->ws.auto_fragment(false);
    co_await c->ws.async_accept(req, asio::use_awaitable);
    // Added only after the handshake, because a broadcast must not write to a stream that isn't
    // open yet.
    connections.push_back(c);
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      // Throws when the page closes or the connection fails, which is how this endless loop and
      // its session end.
      co_await c->ws.async_read(buffer, asio::use_awaitable);
      // Binary messages are skipped without an answer.
      if (!c->ws.got_text())
        continue;
      on_page_message(c, beast::buffers_to_string(buffer.data()));
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Kept across requests, since a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser serves one message only, so each round needs a new one; bodies are limited to 1
      // MiB.
      http::request_parser<http::string_body> parser;
      parser.body_limit(1u << 20);
      stream.expires_after(std::chrono::seconds(30));
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      auto req = parser.release();
      std::string host(req[http::field::host]);
      std::string origin(req[http::field::origin]);
      std::string cookie(req[http::field::cookie]);
      bool upgrade = websocket::is_upgrade(req);
      // An upgrade must carry an Origin; for other requests it may be missing, but one that is
      // present must match.
      std::string why =
          refuse_reason(admission, host, origin, std::string(req.target()), cookie, upgrade);
      if (why.empty() && upgrade) {
        std::string label = labels_of_view(std::string(req.target()));
        if (!windows->has_window(label))
          why = "no window " + label;
        else {
          // The 30-second deadline ends here; the WebSocket has timeouts of its own.
          stream.expires_never();
          auto c = std::make_shared<Connection>(stream.release_socket());
          c->label = label;
          co_await websocket_session(c, std::move(req));
          co_return;
        }
      }
      http::response<http::string_body> res =
          why.empty() ? serve(req)
                      : plain(http::status::forbidden, "refused: " + why, req.version());
      // A refused request also closes its connection.
      res.keep_alive(req.keep_alive() && why.empty());
      co_await http::async_write(stream, res, asio::use_awaitable);
      if (!res.keep_alive())
        co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Each connection runs as its own coroutine, so one that waits doesn't hold up accepting the
      // next.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

// options.page must not be null and must outlive the front, as only the pointer is kept. The
// callbacks hold Impl weakly because Impl owns the windows that hold them; strong pointers would
// form a cycle and nothing would be freed.
LoopbackFront::LoopbackFront(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->policy = shell::content_security_policy(*impl_->options.page);
  std::weak_ptr<Impl> weak = impl_;
  impl_->windows = std::make_shared<VirtualWindows>(
      std::vector<shell::WindowSpec>{impl_->options.main_window},
      [weak](std::string_view, std::string_view event, std::string_view payload) {
        auto impl = weak.lock();
        if (!impl)
          return;
        // The page's listeners carry no window filter: every page hears every event.
        std::string text = "{\"event\":";
        json::append_json_string(text, event);
        // The payload key with its punctuation takes 11 characters and the closing brace 1, so 13
        // is enough to append without growing again.
        text.reserve(text.size() + payload.size() + 13);
        text += ",\"payload\":";
        text += payload;
        text += '}';
        auto shared = std::make_shared<const std::string>(std::move(text));
        // Events may be emitted off the loop thread, while the connection list belongs to it.
        asio::post(impl->io, [weak, shared] {
          if (auto i = weak.lock())
            i->broadcast(shared);
        });
      },
      VirtualWindows::Record::None);
  impl_->windows->on_exit([weak](int code) {
    if (auto impl = weak.lock())
      asio::post(impl->io, [weak, code] {
        if (auto i = weak.lock()) {
          // Set before stop(), since run() reads it as soon as the loop returns.
          i->exit_code = code;
          i->io.stop();
        }
      });
  });
}

LoopbackFront::~LoopbackFront() = default;

Result<void, std::string> LoopbackFront::listen() {
  beast::error_code ec;
  // Port 0 lets the system choose; the real port can be read only after bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec)
    impl_->acceptor.bind(ep, ec);
  if (!ec)
    impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return err("cannot listen on 127.0.0.1: " + ec.message());
  std::string port = std::to_string(impl_->acceptor.local_endpoint().port());
  impl_->admission = {"127.0.0.1:" + port, "http://127.0.0.1:" + port, impl_->token};
  return {};
}

std::string LoopbackFront::page_url() const {
  return impl_->admission.expected_origin + "/index.html?token=" + impl_->token;
}

std::shared_ptr<VirtualWindows> LoopbackFront::windows() const {
  return impl_->windows;
}

// Blocks the calling thread, which becomes the loop thread.
int LoopbackFront::run() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->io.run();
  return impl_->exit_code;
}

}  // namespace morvalen::testing
