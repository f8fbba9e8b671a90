#pragma once
// A scripted REST server and a session on it for the REST operation tests.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/dxtrade/rest/rest_context.hpp"
#include "platform/net/http_agent.hpp"
#include "testing/fake_web_server/fake_web_server.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::dxtrade::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeScript;
using morvalen::testing::FakeWebServer;
using morvalen::testing::RecordedRequest;

// Answers by path (the target before '?'); 404 for any other path.
class RestServer {
 public:
  RestServer() : server_(script()) {}

  void answer(const std::string& path, FakeHttpResponse response,
              std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mu_);
    answers_[path] = {std::move(response), delay};
  }
  void answer(const std::string& path, unsigned status, std::string body) {
    answer(path, FakeHttpResponse::text(status, std::move(body)));
  }
  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  const FakeWebServer& server() const { return server_; }

  // The 16 request headers the sender sets, after the agent's Host and User-Agent, with a
  // Content-Length for a request with a body.
  Pairs expected_headers(std::optional<std::size_t> content_length = std::nullopt) const {
    const std::string base = base_url();
    Pairs p = {
        {"Host", "127.0.0.1:" + std::to_string(server_.port())},
        {"User-Agent", net::kBrowserUserAgent},
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", "tok"},
        {"X-Atmosphere-tracking-id", "tid-1"},
        {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", R"("Linux")"},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Origin", base},
        {"Referer", base + "/"},
        {"Cookie", "sid=abc"}};
    if (content_length)
      p.emplace_back("Content-Length", std::to_string(*content_length));
    return p;
  }

 private:
  FakeScript script() {
    FakeScript s;
    s.http = [this](const RecordedRequest& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      std::pair<FakeHttpResponse, std::chrono::milliseconds> a{FakeHttpResponse::text(404, ""), {}};
      {
        std::lock_guard lock(mu_);
        auto it = answers_.find(path);
        if (it != answers_.end())
          a = it->second;
      }
      if (a.second.count() > 0)
        std::this_thread::sleep_for(a.second);
      return a.first;
    };
    return s;
  }

  std::mutex mu_;
  std::map<std::string, std::pair<FakeHttpResponse, std::chrono::milliseconds>> answers_;
  FakeWebServer server_;
};

inline net::HttpAgent agent(std::chrono::milliseconds timeout) {
  net::HttpAgentOptions o;
  o.ca_file = morvalen::testing::test_ca_file();
  o.timeout = timeout;
  return net::HttpAgent::create(o).value();
}

// The pre-check's limit is as long as the order's unless a test is about that limit: a loaded,
// sanitized run can take longer than a short one for an answer that is not slow.
inline DxTradeRestContext rest_context(
    const std::string& base, std::optional<std::string> account = "A1",
    std::optional<std::string> route = std::nullopt,
    std::chrono::milliseconds precheck_limit = std::chrono::seconds(5)) {
  DxTradeSession s{base, "tok", "tid-1", agent(std::chrono::seconds(5)),
                   DxTradeCookieJar(CookieMap{{"sid", "abc"}})};
  DxTradeSession precheck = s;
  precheck.agent = agent(precheck_limit);
  return DxTradeRestContext{s, precheck, std::move(route), SharedAccountId(std::move(account))};
}

// A base URL where nothing listens.
inline std::string dead_base_url() {
  std::uint16_t port = 0;
  { port = FakeWebServer(FakeScript{}).port(); }
  return "https://127.0.0.1:" + std::to_string(port);
}

template <class F>
std::string stderr_of(F f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace morvalen::dxtrade::test
