/*
 * Drives HttpAgent through real connections to a fake web server in the same process and checks
 * both ends: the response or error that send returns, and the requests the server recorded. Each
 * test gives the server a script that maps a request to an answer, then makes an agent that trusts
 * the test CA. Header lists are mostly compared whole, so an extra, missing or reordered line
 * fails the test. Requests are recorded in order of arrival, redirect hops included, which is why
 * the tests can address them by index.
 */
#include "platform/net/http_agent.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fake_web_server/fake_web_server.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::net {
namespace {

using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeScript;
using morvalen::testing::FakeWebServer;
using morvalen::testing::RecordedRequest;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The server's certificate comes from the test CA, so without ca_file the requests would fail in
// the TLS handshake. The long default time-out keeps a slow machine from failing tests that are
// not about time.
HttpAgent make_agent(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  HttpAgentOptions o;
  o.ca_file = morvalen::testing::test_ca_file();
  o.timeout = timeout;
  auto agent = HttpAgent::create(o);
  EXPECT_TRUE(agent);
  return std::move(agent).value();
}

// Gives the same 200 "ok" to any request and repeats nothing of it; what was sent is read from
// server.requests() instead.
FakeScript echo_ok() {
  FakeScript s;
  s.http = [](const RecordedRequest&) { return FakeHttpResponse::text(200, "ok"); };
  return s;
}

TEST(HttpAgent, SendsHeadersInOrderWithEmptyValues) {
  FakeWebServer server(echo_ok());
  auto agent = make_agent();
  HttpRequest req{"GET",
                  server.base_url() + "/x?a=1",
                  {{"Content-Type", "application/json; charset=UTF-8"},
                   {"Accept", "*/*"},
                   {"X-CSRF-Token", ""},
                   {"Accept-Encoding", "gzip, deflate, br, zstd"},
                   {"Cookie", ""}},
                  std::nullopt};
  auto res = agent.send(req);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "GET");
  EXPECT_EQ(recorded[0].target, "/x?a=1");
  // Host and User-Agent come from curl and stand before the caller's lines. The empty X-CSRF-Token
  // and Cookie prove the "Name;" form used for empty values, since "Name:" would have removed
  // them. The agent's store is still empty, so no second Cookie line follows.
  const Pairs expected = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                          {"User-Agent", kBrowserUserAgent},
                          {"Content-Type", "application/json; charset=UTF-8"},
                          {"Accept", "*/*"},
                          {"X-CSRF-Token", ""},
                          {"Accept-Encoding", "gzip, deflate, br, zstd"},
                          {"Cookie", ""}};
  EXPECT_EQ(recorded[0].headers, expected);
  EXPECT_EQ(recorded[0].body, "");
}

TEST(HttpAgent, BodiesAndMethods) {
  FakeWebServer server(echo_ok());
  auto agent = make_agent();
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  // An empty body and no body are different cases: the first must send Content-Length: 0, the
  // second no length at all. PUT covers the path where a body goes out under a method other than
  // POST.
  const Case cases[] = {{"POST", std::string()},
                        {"POST", std::string("{\"a\":1}")},
                        {"PUT", std::string("{}")},
                        {"DELETE", std::nullopt}};
  for (const auto& c : cases) {
    auto res = agent.send({c.method, server.base_url() + "/m", {{"Accept", "*/*"}}, c.body});
    ASSERT_TRUE(res) << res.error().text;
  }
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 4u);
  // The sends ran one after another, so request i belongs to case i. A new case must also raise
  // the 4 here and in the size check above.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].method);
    EXPECT_EQ(recorded[i].method, cases[i].method);
    EXPECT_EQ(recorded[i].body, cases[i].body.value_or(""));
    // Nothing of curl's own besides Host, User-Agent and the length: no Expect, no form type.
    EXPECT_TRUE(recorded[i].header_values("Content-Type").empty());
    EXPECT_TRUE(recorded[i].header_values("Expect").empty());
    if (cases[i].body) {
      EXPECT_EQ(recorded[i].header_values("Content-Length"),
                std::vector<std::string>{std::to_string(cases[i].body->size())});
    } else {
      EXPECT_TRUE(recorded[i].header_values("Content-Length").empty());
    }
  }
}

TEST(HttpAgent, DecodesGzipAndBrotliBodies) {
  // The long run of one letter makes the encoded body far shorter than the text, so a body passed
  // on without decoding could not compare equal.
  const std::string text = std::string(5000, 'x') + "{\"loginInfoTO\":{\"successful\":true}}";
  for (const char* enc : {"gzip", "br"}) {
    SCOPED_TRACE(enc);
    FakeScript s;
    // The script refers to enc and text instead of copying them; both outlive the server, which is
    // destroyed at the end of each round.
    s.http = [&](const RecordedRequest&) { return FakeHttpResponse::encoded(enc, text); };
    FakeWebServer server(s);
    auto agent = make_agent();
    auto res = agent.send({"GET", server.base_url() + "/", {}, std::nullopt});
    ASSERT_TRUE(res) << res.error().text;
    EXPECT_EQ(res->body, text);
    // Decoded without asking: the agent adds no Accept or Accept-Encoding of its own.
    const Pairs only_agent = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                              {"User-Agent", kBrowserUserAgent}};
    EXPECT_EQ(server.requests().at(0).headers, only_agent);
  }
}

TEST(HttpAgent, ErrorStatusIsAResponseWithItsHeaderLines) {
  FakeScript s;
  s.http = [](const RecordedRequest&) {
    return FakeHttpResponse::text(
        404, "missing", {{"Set-Cookie", "a=1; Path=/"}, {"X-Empty", ""}, {"Set-Cookie", "b=2"}});
  };
  FakeWebServer server(s);
  auto agent = make_agent();
  auto res = agent.send({"GET", server.base_url() + "/nope", {}, std::nullopt});
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "missing");
  EXPECT_EQ(res->url, server.base_url() + "/nope");
  // The two Set-Cookie lines stay separate and in place rather than being joined or overwritten.
  // Neither the status line nor the closing blank line appears in the list, and Content-Length is
  // 7 for "missing".
  const Pairs expected = {{"Set-Cookie", "a=1; Path=/"},
                          {"X-Empty", ""},
                          {"Set-Cookie", "b=2"},
                          {"Content-Length", "7"}};
  EXPECT_EQ(res->headers, expected);
}

// The agent's cookies, from every hop and by the usual rules, go as one line after ours.
TEST(HttpAgent, OwnCookiesGoAfterTheCallersHeaders) {
  FakeScript s;
  // /set hands out three cookies together with a redirect, and /landed removes one of them again,
  // so the later requests depend on cookies from both the redirect hop and the final hop.
  s.http = [](const RecordedRequest& r) {
    if (r.target == "/set") {
      return FakeHttpResponse::text(302, "",
                                    {{"Set-Cookie", "sid=abc; Path=/"},
                                     {"Set-Cookie", "hop=1; Path=/"},
                                     {"Set-Cookie", "api=2; Path=/api"},
                                     {"Location", "/landed"}});
    }
    if (r.target == "/landed") {
      return FakeHttpResponse::text(200, "", {{"Set-Cookie", "hop=; Max-Age=0; Path=/"}});
    }
    return FakeHttpResponse::text(200, "");
  };
  FakeWebServer server(s);
  auto agent = make_agent();
  ASSERT_TRUE(agent.send({"GET", server.base_url() + "/set", {}, std::nullopt}));
  const HttpHeaders ours = {{"Accept", "*/*"},
                            {"Accept-Encoding", "gzip, deflate, br, zstd"},
                            {"Cookie", "mine=1"},
                            {"Origin", server.base_url()}};
  ASSERT_TRUE(agent.send({"POST", server.base_url() + "/api/x", ours, std::string("{}")}));
  ASSERT_TRUE(agent.send({"GET", server.base_url() + "/other", ours, std::nullopt}));
  agent.clear_cookies();
  ASSERT_TRUE(agent.send({"GET", server.base_url() + "/api/x", ours, std::nullopt}));

  auto recorded = server.requests();
  // Four sends make five requests, because /set is followed to /landed: 0 is /set, 1 /landed, 2
  // the POST to /api/x, 3 /other, and 4 /api/x after the cookies were cleared.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[1].target, "/landed");
  EXPECT_EQ(recorded[1].header_values("Cookie"),
            (std::vector<std::string>{"sid=abc; hop=1"}));  // set on the redirect hop
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The caller's Cookie line is left as it is and the agent's own follows as a second one, after
  // Origin. In it api=2 precedes sid=abc because the longer path /api goes first, and hop is gone
  // since /landed expired it.
  const Pairs post = {{"Host", host},
                      {"User-Agent", kBrowserUserAgent},
                      {"Accept", "*/*"},
                      {"Accept-Encoding", "gzip, deflate, br, zstd"},
                      {"Cookie", "mine=1"},
                      {"Origin", server.base_url()},
                      {"Cookie", "api=2; sid=abc"},
                      {"Content-Length", "2"}};
  EXPECT_EQ(recorded[2].headers, post);
  // /other lies outside /api, so only sid=abc joins the caller's cookie. After clear_cookies the
  // caller's line is the only one left, even on /api/x.
  EXPECT_EQ(recorded[3].header_values("Cookie"), (std::vector<std::string>{"mine=1", "sid=abc"}));
  EXPECT_EQ(recorded[4].header_values("Cookie"), (std::vector<std::string>{"mine=1"}));
}

TEST(HttpAgent, BodiesPastTheLimitFail) {
  FakeScript s;
  s.http = [](const RecordedRequest& r) {
    // The limit is inclusive: 2048 bytes exactly fill it, and one byte more must fail.
    return FakeHttpResponse::text(200, std::string(r.target == "/big" ? 2049 : 2048, 'x'));
  };
  FakeWebServer server(s);
  HttpAgentOptions o;
  o.ca_file = morvalen::testing::test_ca_file();
  o.max_body_bytes = 2048;
  auto agent = HttpAgent::create(o);
  ASSERT_TRUE(agent);
  auto fits = agent->send({"GET", server.base_url() + "/fits", {}, std::nullopt});
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->body.size(), 2048u);
  auto big = agent->send({"GET", server.base_url() + "/big", {}, std::nullopt});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "HTTP response body larger than 2048 bytes");
  EXPECT_EQ(HttpAgentOptions{}.max_body_bytes, std::size_t{64} << 20);
}

TEST(HttpAgent, FollowsSameOriginRedirectsOnly) {
  // A second server on another port, and so another origin. Its request count shows whether a
  // refused redirect was sent all the same.
  FakeWebServer other(echo_ok());
  FakeScript s;
  const std::string elsewhere = other.base_url() + "/x";
  s.http = [&](const RecordedRequest& r) {
    if (r.target == "/a")
      return FakeHttpResponse::redirect(302, "/b");
    if (r.target == "/b")
      return FakeHttpResponse::text(200, "final", {{"X-Hop", "b"}});
    if (r.target == "/post")
      return FakeHttpResponse::redirect(307, "/b");
    if (r.target == "/away")
      return FakeHttpResponse::redirect(302, elsewhere);
    // This target differs from the server in port as well as in scheme. It is refused before any
    // connection is tried, so nothing needs to listen there.
    if (r.target == "/down")
      return FakeHttpResponse::redirect(301, "http://127.0.0.1:1/");
    if (r.target == "/loop")
      return FakeHttpResponse::redirect(302, "/loop");
    return FakeHttpResponse::text(404, "");
  };
  FakeWebServer server(s);
  auto agent = make_agent();

  auto res = agent.send({"GET", server.base_url() + "/a", {{"X-CSRF-Token", "t"}}, std::nullopt});
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "final");
  EXPECT_EQ(res->url, server.base_url() + "/b");
  ASSERT_FALSE(res->headers.empty());
  EXPECT_EQ(res->headers.front(), (HttpHeader{"X-Hop", "b"}));  // the final hop's lines only

  auto post = agent.send({"POST", server.base_url() + "/post", {}, std::string("body")});
  ASSERT_TRUE(post) << post.error().text;
  auto recorded = server.requests();
  // The last request is the one to /b, after the 307 from /post, so this looks at what was sent
  // again and not at the first POST.
  EXPECT_EQ(recorded.back().method, "POST");  // 307 keeps method and body
  EXPECT_EQ(recorded.back().body, "body");

  auto away =
      agent.send({"GET", server.base_url() + "/away", {{"X-CSRF-Token", "t"}}, std::nullopt});
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().text.find("refused"), std::string::npos) << away.error().text;
  // An error from send alone would not prove this, as the request could have gone out before the
  // failure.
  EXPECT_EQ(other.request_count(), 0u);  // the token never went there

  auto down = agent.send({"GET", server.base_url() + "/down", {}, std::nullopt});
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().text.find("refused"), std::string::npos) << down.error().text;

  // With the default of 10 redirects the agent asks for /loop eleven times before it gives up.
  auto loop = agent.send({"GET", server.base_url() + "/loop", {}, std::nullopt});
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().text.find("too many redirects"), std::string::npos);

  // Not followed on request: the redirect itself is the answer.
  const std::size_t before = server.request_count();
  // The fifth value is follow_redirects. A count of one more request shows that /b was not fetched
  // behind the caller's back.
  auto kept = agent.send({"GET", server.base_url() + "/a", {}, std::nullopt, false});
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(server.request_count(), before + 1);
}

TEST(HttpAgent, TransportFailures) {
  // An untrusted certificate: the agent trusts only the system's roots here.
  {
    FakeWebServer server(echo_ok());
    // Default options leave ca_file empty, so the test CA is unknown to this agent. The handshake
    // fails before any HTTP is sent, hence the count of 0.
    auto agent = HttpAgent::create({}).value();
    auto res = agent.send({"GET", server.base_url() + "/", {}, std::nullopt});
    ASSERT_FALSE(res);
    EXPECT_FALSE(res.error().text.empty());
    EXPECT_EQ(server.request_count(), 0u);
  }
  // A refused connection.
  std::uint16_t closed_port;
  { closed_port = FakeWebServer(echo_ok()).port(); }
  auto agent = make_agent();
  // The server that owned this port was a temporary, destroyed at the end of the statement that
  // read the number.
  auto refused = agent.send(
      {"GET", "https://127.0.0.1:" + std::to_string(closed_port) + "/", {}, std::nullopt});
  ASSERT_FALSE(refused);
  // The overall time-out.
  FakeScript slow;
  slow.http = [](const RecordedRequest&) {
    // Five times the agent's 300 ms, so the time-out strikes while curl waits for the answer. The
    // text checked is then curl's own; the message send writes between hops contains "timed out"
    // too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return FakeHttpResponse::text(200, "late");
  };
  FakeWebServer server(slow);
  auto quick = make_agent(std::chrono::milliseconds(300));
  auto late = quick.send({"GET", server.base_url() + "/", {}, std::nullopt});
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().text.find("timed out"), std::string::npos) << late.error().text;
  // A header that would split the request.
  auto bad = agent.send({"GET", server.base_url() + "/", {{"X-A", "1\r\nX-B: 2"}}, std::nullopt});
  // hop rejects the line break while it builds the header list, before any transfer, so the slow
  // server is not waited for.
  ASSERT_FALSE(bad);
}

TEST(HttpAgent, SharedByManyThreads) {
  FakeWebServer server(echo_ok());
  auto agent = make_agent();
  std::vector<std::thread> threads;
  // Atomic because four threads count in it. A failed send merely leaves the total short of 4 x 5
  // = 20, which the check after the joins reports.
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto r = agent.send({"GET", server.base_url() + "/p", {}, std::nullopt});
        if (r && r->body == "ok")
          ++ok;
      }
    });
  }
  // The threads use agent, server and ok by reference, so they must all end before the test
  // returns.
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(ok.load(), 20);
}

}  // namespace
}  // namespace morvalen::net
