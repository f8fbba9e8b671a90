#include "testing/fake_dxtrade/fake_dxtrade_world.hpp"

#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

namespace morvalen::testing {

std::string atmosphere_frame(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts)
    out += std::to_string(p.size()) + "|" + p + "|";
  return out;
}

struct FakeDxtradeWorld::State {
  FakeWorldOptions options;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<WsScript> scripts;
  std::set<std::string> valid_sessions;
  std::string last_session;
  int sessions_issued = 0;
  int refreshes = 0;
  std::vector<std::vector<std::string>> frames;  // per stream connection
  std::vector<std::vector<std::string>> pongs;   // per stream connection

  std::optional<FakeHttpResponse> http(const RecordedRequest& r) {
    if (options.rest) {
      if (auto answer = options.rest(r))
        return answer;
    }
    if (r.method == "GET" && r.target == "/") {
      return FakeHttpResponse::text(
          200, R"(<html><head><meta name="csrf" content=")" + options.csrf + R"("></head></html>)",
          {{"Set-Cookie", "JSESSIONID=page; Path=/; HttpOnly"}});
    }
    if (r.method == "POST" && r.target == "/api/auth/login") {
      FakeHeaders cookies;
      if (options.login_status < 400) {
        std::lock_guard lock(mu);
        last_session = "SESSION=s" + std::to_string(++sessions_issued);
        valid_sessions.insert(last_session);
        cookies.emplace_back("Set-Cookie", last_session + "; Path=/; Secure; HttpOnly");
      }
      return FakeHttpResponse::text(options.login_status, options.login_body, cookies);
    }
    if (r.method == "POST" && r.target.rfind("/api/accounts/switch?", 0) == 0) {
      return FakeHttpResponse::text(options.switch_status, options.switch_body,
                                    {{"Set-Cookie", "SWITCHED=yes; Path=/"}});
    }
    if (r.target == "/api/users/settings") {
      if (r.method == "PUT")
        return FakeHttpResponse::text(options.settings_put_status, "{}");
      if (r.method == "GET") {
        std::lock_guard lock(mu);
        return FakeHttpResponse::text(options.settings_get_status, "{}",
                                      {{"Set-Cookie", "REFRESH=" + std::to_string(++refreshes)}});
      }
    }
    return std::nullopt;
  }

  bool session_valid(const RecordedRequest& r) const {
    std::lock_guard lock(mu);
    for (const auto& cookie : r.header_values("Cookie")) {
      for (const auto& s : valid_sessions) {
        if (cookie.find(s) != std::string::npos)
          return true;
      }
    }
    return false;
  }

  void record_frame(std::size_t connection, std::string text) {
    {
      std::lock_guard lock(mu);
      frames[connection].push_back(std::move(text));
    }
    cv.notify_all();
  }

  void play(FakeWsPeer& peer) {
    std::size_t index = 0;
    WsScript script;
    {
      std::lock_guard lock(mu);
      index = frames.size();
      frames.emplace_back();
      pongs.emplace_back();
      if (!scripts.empty())
        script = scripts[std::min(index, scripts.size() - 1)];
    }
    cv.notify_all();
    peer.on_pong([this, index](const std::string& payload) {
      std::lock_guard lock(mu);
      pongs[index].push_back(payload);
    });
    if (script.empty())
      script.push_back(WsStep::hold());
    for (const auto& step : script) {
      switch (step.kind) {
        case WsStep::Kind::Text:
          if (!peer.send_text(step.text))
            return;
          break;
        case WsStep::Kind::Ping:
          if (!peer.send_ping(step.text))
            return;
          break;
        case WsStep::Kind::Pause:
          std::this_thread::sleep_for(step.pause);
          break;
        case WsStep::Kind::AwaitText:
          for (;;) {
            auto f = peer.read();
            if (!f)
              return;
            if (f->text)
              record_frame(index, f->payload);
            if (f->text && f->payload == step.text)
              break;
          }
          break;
        case WsStep::Kind::Close:
          peer.close(step.code, step.text);
          return;
        case WsStep::Kind::Drop:
          return;
        case WsStep::Kind::Live:
          if (options.live) {
            options.live(peer, index);
            return;
          }
          [[fallthrough]];
        case WsStep::Kind::Hold:
          while (auto f = peer.read()) {
            if (f->text)
              record_frame(index, f->payload);
          }
          return;
      }
    }
  }
};

FakeDxtradeWorld::FakeDxtradeWorld(FakeWorldOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  auto state = state_;
  FakeScript script;
  script.http = [state](const RecordedRequest& r) {
    if (auto answer = state->http(r))
      return *answer;
    return FakeHttpResponse::text(404, "no route");
  };
  script.ws_gate = [state](const RecordedRequest& r) -> std::optional<FakeHttpResponse> {
    if (r.target.rfind("/client/connector?", 0) != 0)
      return FakeHttpResponse::text(404, "no route");
    if (state->options.require_session && !state->session_valid(r))
      return FakeHttpResponse::text(401, "session expired");
    return std::nullopt;
  };
  script.ws = [state](FakeWsPeer& peer, const RecordedRequest&) { state->play(peer); };
  server_ = std::make_unique<FakeWebServer>(std::move(script),
                                            FakeServerOptions{.tls = state_->options.tls});
}

void FakeDxtradeWorld::add_stream(WsScript script) {
  std::lock_guard lock(state_->mu);
  state_->scripts.push_back(std::move(script));
}

void FakeDxtradeWorld::expire_sessions() {
  std::lock_guard lock(state_->mu);
  state_->valid_sessions.clear();
}

std::string FakeDxtradeWorld::session_cookie() const {
  std::lock_guard lock(state_->mu);
  return state_->last_session;
}

std::vector<std::string> FakeDxtradeWorld::client_frames(std::size_t connection) const {
  std::lock_guard lock(state_->mu);
  return connection < state_->frames.size() ? state_->frames[connection]
                                            : std::vector<std::string>{};
}

std::vector<std::string> FakeDxtradeWorld::client_pongs(std::size_t connection) const {
  std::lock_guard lock(state_->mu);
  return connection < state_->pongs.size() ? state_->pongs[connection] : std::vector<std::string>{};
}

std::size_t FakeDxtradeWorld::stream_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->frames.size();
}

bool FakeDxtradeWorld::wait_for_frames(
    std::size_t connection, const std::function<bool(const std::vector<std::string>&)>& pred,
    std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] {
    return connection < state_->frames.size() && pred(state_->frames[connection]);
  });
}

std::vector<RecordedRequest> FakeDxtradeWorld::requests_to(const std::string& prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_->requests()) {
    if (r.target.rfind(prefix, 0) == 0)
      out.push_back(std::move(r));
  }
  return out;
}

}  // namespace morvalen::testing
