/*
 * Turns the configuration and the stored credentials into a connected broker with its event
 * stream. dxtrade_connect checks the base URL, then either opens a stream with the session saved
 * by an earlier connect or logs in afresh; both ways end in finish(). That step switches the
 * account, refuses accounts that orders must not go to, saves the session and hands the socket to
 * the stream. A reused session that fails is dropped and followed by a single fresh log-in, except
 * when the live-account guard refused. Failures travel back as BrokerError values.
 */
#include "core/dxtrade/broker/connect.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/credentials/credentials.hpp"
#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/broker/dxtrade_broker.hpp"
#include "core/dxtrade/broker/route_setting.hpp"
#include "core/dxtrade/session/login.hpp"
#include "core/dxtrade/session/persisted_session.hpp"
#include "core/dxtrade/session/request.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "core/dxtrade/stream/handshake.hpp"
#include "core/dxtrade/stream/stream_thread.hpp"
#include "core/dxtrade/ws/frame.hpp"
#include "platform/keyring/secret_service_store.hpp"
#include "platform/net/url_origin.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::dxtrade {
namespace {

using core::BrokerError;
using core::write_debug_line;
using Clock = std::chrono::steady_clock;

// A dropped saved session takes with it the cookies the agent gathered for it, so the fresh
// log-in that follows carries none of them.
void forget_saved_session(const net::HttpAgent& agent) {
  clear_persisted_session();
  agent.clear_cookies();
}

// An absent value prints as None and an empty one as Some(""), so the two stay apart in the log.
std::string debug_text(const std::optional<std::string>& value) {
  return value ? "Some(\"" + *value + "\")" : std::string("None");
}

const char* flag(bool value) {
  return value ? "true" : "false";
}

// Takes "localhost" and literal addresses only. Another name is not looked up and gives false,
// even if it would resolve to this machine.
bool is_loopback_host(std::string host) {
  if (host == "localhost")
    return true;
  // inet_pton does not accept the brackets that an IPv6 address has in a URL: "[::1]" becomes
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

BrokerError no_accounts() {
  return BrokerError::websocket(
      "the initial synchronisation ended without an accounts message (session not accepted?)");
}

// What one connect attempt works on from the log-in to the broker's construction.
struct Attempt {
  // The references are to dxtrade_connect's parameters and locals, so an Attempt must not outlive
  // that call. What has to live longer is copied in finish().
  const std::string& base_url;
  const core::Credentials& credentials;
  const core::AccountConfig& account;
  const DxTradeConnectOptions& options;
  const net::HttpAgent& agent;
  // Set up like `agent` but with the precheck timeout; it is only passed on to the broker.
  const net::HttpAgent& precheck_agent;
  // Lets switch_account offer the first stream's tracking id again when it opens a second socket.
  bool reuse_tracking_id = false;

  HandshakeOptions handshake_options() const { return {options.ca_file, options.timings}; }
};

// `stream` is empty only while fresh_login is still at work. finish() and switch_account()
// dereference it unchecked, so it must hold a value by then.
struct Session {
  std::string csrf_token;
  CookieMap cookies;
  std::optional<HandshakeResult> stream;
};

// Reads for the drain's length after the switch, applying what arrives.
void drain(net::WebSocket& ws, core::AppState& state, const DxTradeTimings& timings) {
  const auto deadline = Clock::now() + timings.drain;
  while (Clock::now() < deadline) {
    auto read = ws_read_logged(ws);
    if (!read) {
      // A timeout only means that nothing came in this slice; the loop goes back to check the
      // deadline. A single read can therefore run past the deadline by up to one read timeout.
      if (read.error().is_timeout())
        continue;
      return;
    }
    if (read->kind == net::WsMessageKind::Close)
      return;
    if (read->kind != net::WsMessageKind::Text)
      continue;
    // One text frame can hold several messages; they are applied in the order they have in it.
    for (auto& message : parse_ws_frame(read->payload).messages)
      apply_dxtrade_message(state, std::move(message));
  }
}

void log_locates(const char* what, const core::AppState& state) {
  rt::stderr_line("[connect] " + std::string(what) + " " +
                  std::to_string(state.short_locate_destinations.size()) + " destinations, " +
                  std::to_string(state.short_locate_requests.size()) + " requests");
}

// The order is fixed: the login page gives the CSRF token and the first cookies, the log-in works
// on the same cookie map, and the handshake sends what the map holds by then. The first step that
// fails ends the log-in with its error.
Result<Session, BrokerError> fresh_login(const Attempt& a,
                                         const std::optional<std::string>& tracking_id) {
  Session s;
  auto csrf = dxtrade_fetch_login_page(a.agent, a.base_url, s.cookies);
  if (!csrf)
    return err(std::move(csrf).error());
  s.csrf_token = std::move(*csrf);
  auto login =
      dxtrade_login(a.agent, a.base_url, a.credentials.username, a.credentials.password, s.cookies);
  if (!login)
    return err(std::move(login).error());
  auto stream = dxtrade_ws_handshake(a.base_url, build_cookie_header(s.cookies), tracking_id,
                                     a.handshake_options());
  if (!stream)
    return err(std::move(stream).error());
  s.stream.emplace(std::move(*stream));
  return s;
}

// The account switch and its drain; a second socket when the switch changes the account.
Result<Done, BrokerError> switch_account(const Attempt& a, const std::string& target, Session& s) {
  // Refers to the first stream. Once a second one has been put in its place, the code goes through
  // `s.stream` again.
  HandshakeResult& hs = *s.stream;
  const auto current = hs.state.current_account_id();
  // An unknown current account counts as a change. With target B and current A a second socket is
  // opened; with B and B the switch is still posted, but the socket stays.
  const bool needs_new_ws = !current || *current != target;
  rt::stderr_line("[connect] Account switch: target=" + target +
                  ", current=" + debug_text(current) + ", needs_new_ws=" + flag(needs_new_ws));
  log_locates("Pre-drain short locate:", hs.state);
  auto switched = dxtrade_post_xhr(a.agent, a.base_url, s.csrf_token, target, s.cookies);
  if (!switched)
    return err(std::move(switched).error());
  // Redirects count as refusals too: a 302 ends the connect just as a 500 does.
  if (switched->status >= 300) {
    // Orders would otherwise go out for an account the server never switched to.
    return err(BrokerError::http("account switch to " + target + " refused: HTTP " +
                                 std::to_string(switched->status) + ": " + switched->body));
  }
  const DxTradeTimings& t = a.options.timings;
  std::this_thread::sleep_for(t.switch_settle);
  // The drain reads with a timeout of its own. The handshake's value is put back afterwards
  // because this socket stays in use when the account did not change.
  set_ws_read_timeout(hs.ws, t.drain_read_timeout);
  drain(hs.ws, hs.state, t);
  set_ws_read_timeout(hs.ws, t.handshake_read_timeout);
  log_locates("Post-drain short locate:", hs.state);

  if (needs_new_ws) {
    // Copied after the drain, so that late arrivals are included, and before the old stream's
    // state is destroyed with its socket.
    auto kept_destinations = hs.state.short_locate_destinations;
    auto kept_requests = hs.state.short_locate_requests;
    rt::stderr_line("[connect] Saved " + std::to_string(kept_destinations.size()) +
                    " destinations and " + std::to_string(kept_requests.size()) +
                    " locates before new WS");
    write_debug_line("[wire/ws-tx] opcode=Close len=0 local_initiated reason=account_switch");
    (void)hs.ws.close(std::nullopt, t.local_close);
    // Without reuse, or when the first stream had no id, nothing is offered.
    const std::optional<std::string> offered = a.reuse_tracking_id && !hs.tracking_id.empty()
                                                   ? std::optional(hs.tracking_id)
                                                   : std::nullopt;
    auto next = dxtrade_ws_handshake(a.base_url, build_cookie_header(s.cookies), offered,
                                     a.handshake_options());
    if (!next)
      return err(std::move(next).error());
    // The guard and the check of the shown account both work on the accounts a stream reports, so
    // a stream without them is of no use.
    if (!next->saw_accounts)
      return err(no_accounts());
    s.stream.emplace(std::move(*next));  // the old socket goes only now
    core::AppState& state = s.stream->state;
    log_locates("New WS handshake:", state);
    // A list the new stream brought itself wins; the saved one only fills a gap. With 12 saved and
    // 0 new destinations the result is 12, with 12 saved and 3 new it is 3. The requests below
    // follow the same rule.
    if (state.short_locate_destinations.empty() && !kept_destinations.empty()) {
      core::debug_log_if_enabled("[connect] Merging " + std::to_string(kept_destinations.size()) +
                                 " saved short locate destinations from pre-switch WS");
      state.short_locate_destinations = std::move(kept_destinations);
    }
    if (state.short_locate_requests.empty() && !kept_requests.empty()) {
      core::debug_log_if_enabled("[connect] Merging " + std::to_string(kept_requests.size()) +
                                 " saved short locate requests from pre-switch WS");
      state.short_locate_requests = std::move(kept_requests);
    }
  }
  log_locates("Final short locate:", s.stream->state);
  return Done{};
}

// The guard looks at the account orders will be sent for.
Result<Done, BrokerError> live_account_guard(const core::AppState& state,
                                             const std::optional<std::string>& order_account) {
  // With no account to look at nothing can be shown to be paper money, so the guard refuses.
  if (!order_account)
    return err(BrokerError::live_account_guard("unknown", std::nullopt));
  std::optional<bool> paper;
  // The current account's own record comes first; the list of accounts is searched only when the
  // ids differ.
  if (state.current_account && state.current_account->id == *order_account) {
    paper = state.current_account->paper_money;
  } else {
    for (const auto& acc : state.accounts) {
      if (acc.id == *order_account) {
        paper = acc.paper_money;
        break;
      }
    }
  }
  // Only a definite true passes. An account found in neither place leaves `paper` empty and is
  // refused just as a live one is.
  if (paper != std::optional<bool>(true))
    return err(BrokerError::live_account_guard(*order_account, paper));
  return Done{};
}

// Looks up the account first and its "STOCK" entry second; a gap at either level gives no route.
std::optional<std::string> stock_route(const core::AppState& state,
                                       const std::optional<std::string>& account) {
  if (!account)
    return std::nullopt;
  auto routes = state.default_routes.find(*account);
  if (routes == state.default_routes.end())
    return std::nullopt;
  auto route = routes->second.find("STOCK");
  if (route == routes->second.end())
    return std::nullopt;
  return route->second;
}

std::string debug_list(const std::vector<std::string_view>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i)
      out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  return out + "]";
}

// The configured account; an empty id (a hand-edited `id = ""`) is no account.
std::optional<std::string> configured_account(const core::AccountConfig& account) {
  if (account.id && !account.id->empty())
    return account.id;
  return std::nullopt;
}

// The page shows the stream's current account: orders must go to that same account.
Result<Done, BrokerError> stream_shows(const core::AppState& state,
                                       const std::optional<std::string>& order_account) {
  const auto current = state.current_account_id();
  // A stream without a current account differs from a given order account and is refused. No order
  // account at all passes here; with live trading not allowed, the guard has already refused that.
  if (order_account && current != order_account) {
    return err(BrokerError::websocket(
        "after the switch to account " + *order_account + " the stream's current account is " +
        current.value_or("none") + ": orders would go to an account other than the one shown"));
  }
  return Done{};
}

// From an open, synchronised stream to the connect's result.
Result<core::BrokerConnectResult, BrokerError> finish(const Attempt& a, Session s) {
  // Without a configured account the stream's own current one is the target. The switch is then
  // posted for the same account and no second socket is opened.
  const auto configured = configured_account(a.account);
  const auto target = configured ? configured : s.stream->state.current_account_id();
  if (target) {
    auto switched = switch_account(a, *target, s);
    if (!switched)
      return err(std::move(switched).error());
  }
  // Taken only after the switch, which may have replaced the stream.
  HandshakeResult& hs = *s.stream;
  core::AppState& state = hs.state;

  // Worked out again rather than taken from `target`, because the state may now be that of a
  // second stream.
  const auto order_account = configured ? configured : state.current_account_id();
  // Comes before the route is written and the session saved, so a refused account causes neither.
  // The guard's error is also the one kind that dxtrade_connect does not answer with a fresh
  // log-in.
  if (!a.account.allow_live) {
    auto guard = live_account_guard(state, order_account);
    if (!guard)
      return err(std::move(guard).error());
  }
  // Checked even when live trading is allowed.
  if (auto shown = stream_shows(state, order_account); !shown)
    return err(std::move(shown).error());

  auto default_stock_route = stock_route(state, state.current_account_id());
  const bool user_has_stock_route = has_stock_route_setting(state);
  core::debug_log_if_enabled("[connect] default_stock_route=" + debug_text(default_stock_route) +
                             " user_has_stock_route=" + flag(user_has_stock_route));
  // A user without a route setting gets one: the target's default STOCK route, or "SMART" when it
  // has none. In that second case `default_stock_route` is empty as well and takes "SMART" too, so
  // the broker starts with the route just written.
  if (!user_has_stock_route && target) {
    const std::string route = stock_route(state, target).value_or("SMART");
    write_stock_route_setting(hs.ws, a.agent, a.base_url, s.csrf_token, s.cookies, *target, route,
                              a.options.timings);
    if (!default_stock_route)
      default_stock_route = route;
  }

  // Built while `s.cookies` is still whole, as the map is moved into the jar further down. The log
  // line names the cookies without their values.
  const std::string cookie_header = build_cookie_header(s.cookies);
  write_debug_line("[connect] Final cookie keys: " + debug_list(cookie_names(cookie_header)));

  {
    // Reached only after the account checks have passed. The inner block limits the hold on the
    // slot to this one assignment, which copies the cookies before they are moved away.
    auto slot = lock_persisted_session();
    slot.slot() = PersistedHttpSession{hs.tracking_id, s.csrf_token, s.cookies, a.base_url,
                                       a.credentials.username};
  }
  write_debug_line("[ws/diag] persisted session saved");

  // The jar, the account id and the lists are each handed to the broker and to the stream's
  // context alike.
  DxTradeCookieJar jar(std::move(s.cookies));
  SharedAccountId account_id(order_account);
  StreamLists lists;
  // Must happen before `state` is moved into the result.
  lists.seed(state);
  auto broker = std::make_shared<DxTradeBroker>(DxTradeBrokerFields{
      a.base_url, s.csrf_token, hs.tracking_id, default_stock_route, a.agent, a.precheck_agent, jar,
      account_id, a.account.allow_live, a.options.timings, lists});
  DxTradeStreamContext context{
      std::move(hs.ws),
      DxTradeStreamSession{a.base_url, s.csrf_token, hs.tracking_id, jar, account_id},
      a.options.ca_file, a.options.timings, lists};
  // `state` is moved last, since the steps above still read it. The socket has gone into the
  // context by now, so `hs.ws` must not be used any more.
  core::BrokerConnectResult result{std::move(state), std::move(broker),
                                   dxtrade_event_stream_starter(std::move(context))};
  return result;
}

Result<core::BrokerConnectResult, BrokerError> fresh_connect(
    const Attempt& a, const std::optional<std::string>& tracking_id) {
  auto session = fresh_login(a, tracking_id);
  if (!session)
    return err(std::move(session).error());
  // An open socket is not enough: without an accounts message the session is taken as not
  // accepted.
  if (!session->stream->saw_accounts)
    return err(no_accounts());
  return finish(a, std::move(*session));
}

}  // namespace

Result<std::string, BrokerError> dxtrade_base_url(const std::string& configured) {
  std::string base = configured;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  auto origin = net::url_origin(base);
  if (!origin || (origin->scheme != "https" && origin->scheme != "http"))
    return err(BrokerError::config("base_url is not an http(s) URL: \"" + base + "\""));
  if (origin->scheme == "http" && !is_loopback_host(origin->host)) {
    return err(
        BrokerError::config("base_url must use https (plain http only to a loopback "
                            "address), so that the password and session stay private: " +
                            base));
  }
  return base;
}

bool has_stock_route_setting(const core::AppState& state) {
  const auto current = state.current_account_id();
  // For the current account A1 the key is "DEFAULT_ORDER_ROUTE_A1 STOCK". Only its presence
  // counts, not its value; without a current account the answer is false.
  return current && state.user_settings.count("DEFAULT_ORDER_ROUTE_" + *current + " STOCK") > 0;
}

Result<core::BrokerConnectResult, BrokerError> dxtrade_connect(
    const core::BrokerConfig& broker, const core::AccountConfig& account,
    const DxTradeConnectOptions& options) {
  net::HttpAgentOptions agent_options;
  agent_options.timeout = options.timings.http_timeout;
  agent_options.ca_file = options.ca_file;
  auto agent = net::HttpAgent::create(agent_options);
  if (!agent)
    return err(BrokerError::config("cannot set up the HTTP client: " + agent.error()));
  // The options are used again, so the second agent has the same CA file and differs in its
  // timeout alone.
  agent_options.timeout = options.timings.precheck_timeout;
  auto precheck_agent = net::HttpAgent::create(agent_options);
  if (!precheck_agent)
    return err(BrokerError::config("cannot set up the HTTP client: " + precheck_agent.error()));
  // The credentials come first: a first connect with nothing set up says they are missing.
  auto credentials =
      core::load_credentials(options.credentials ? *options.credentials : keyring::system_store());
  if (!credentials)
    return err(std::move(credentials).error());
  auto base_url = dxtrade_base_url(broker.base_url);
  if (!base_url)
    return err(std::move(base_url).error());

  const bool reuse_session = reuse_http_session();
  const bool reuse_tid = reuse_tracking_id();
  std::optional<PersistedHttpSession> saved;
  {
    auto slot = lock_persisted_session();
    // Works on a copy, so the slot is not held during the network steps below; finish() locks it
    // again to save the new session.
    saved = slot.slot();
  }
  // One server's cookies never go to another, nor one user's session to another user.
  if (saved && (saved->base_url != *base_url || saved->username != credentials->username)) {
    forget_saved_session(*agent);
    saved.reset();
  }
  // A session dropped just above leaves no id to offer either.
  const std::optional<std::string> reused_tracking_id =
      reuse_tid && saved && !saved->tracking_id.empty() ? std::optional(saved->tracking_id)
                                                        : std::nullopt;
  const Attempt attempt{*base_url, *credentials,    account,  options,
                        *agent,    *precheck_agent, reuse_tid};

  // The two reuse switches are independent: with session reuse off, the fresh log-in can still
  // offer the saved tracking id.
  if (!(reuse_session && saved && !saved->cookies.empty()))
    return fresh_connect(attempt, reused_tracking_id);

  write_debug_line("[connect] reusing persisted HTTP session — skipping preflight + login");
  auto stream = dxtrade_ws_handshake(*base_url, build_cookie_header(saved->cookies),
                                     reused_tracking_id, attempt.handshake_options());
  if (!stream) {
    write_debug_line("[connect] reused-session handshake FAILED: " + stream.error().display() +
                     " — falling back to fresh login");
    // The fresh log-in gets neither the old cookies nor the old tracking id, so nothing of the
    // failed session takes part in it.
    forget_saved_session(*agent);
    return fresh_connect(attempt, std::nullopt);
  }
  // The token and the cookies are copied out of `saved`; a stream without accounts becomes an
  // error here and takes the same way out as a failure in finish().
  Result<core::BrokerConnectResult, BrokerError> reused =
      stream->saw_accounts
          ? finish(attempt, Session{saved->csrf_token, saved->cookies, std::move(*stream)})
          : Result<core::BrokerConnectResult, BrokerError>(err(no_accounts()));
  // The guard's refusal concerns the account and not the session, so it is returned as it is and
  // the saved session stays.
  if (reused || reused.error().kind() == core::BrokerErrorKind::LiveAccountGuard)
    return reused;
  // The saved session may have expired on the server: one fresh log-in.
  write_debug_line("[connect] connect with the reused session FAILED: " + reused.error().display() +
                   " — falling back to fresh login");
  forget_saved_session(*agent);
  // There is no way back from here to the reuse branch, so a connect makes at most one fresh
  // log-in.
  return fresh_connect(attempt, std::nullopt);
}

Result<core::BrokerConnectResult, BrokerError> dxtrade_connect_settings(
    const core::Config& config) {
  return dxtrade_connect(config.broker, config.account);
}

}  // namespace morvalen::dxtrade
