#pragma once
// FakeDxtradeWorld: a DXtrade server for connect, stream and REST tests on top of
// FakeWebServer. It serves the log-in page and the log-in, keeps the session cookie it
// issued (and can expire it), answers the account switch, the user-settings PUT and GET and
// any REST route the test adds, and plays one scripted stream per accepted upgrade, recording
// the text frames the client sends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_web_server/fake_web_server.hpp"

namespace morvalen::testing {

// "len|part|len|part|" as the Atmosphere framing with message sizes spells it.
std::string atmosphere_frame(const std::vector<std::string>& parts);

// One step of a scripted stream.
struct WsStep {
  enum class Kind {
    Text,       // send `text`
    Ping,       // send a ping with `text`
    Pause,      // wait `pause`
    AwaitText,  // read client frames until one holds `text` (or the client goes)
    Close,      // close with `code` and `text`, then wait for the client's answer
    Drop,       // end the connection without a close frame
    Hold,       // read client frames until the client closes or the connection fails
    Live,       // hand the connection to the world's `live` handler; the stream ends with it
  };
  Kind kind = Kind::Text;
  std::string text = {};
  std::chrono::milliseconds pause{0};
  std::uint16_t code = 1000;

  static WsStep send(std::string t) { return {Kind::Text, std::move(t)}; }
  static WsStep ping(std::string t) { return {Kind::Ping, std::move(t)}; }
  static WsStep wait(std::chrono::milliseconds d) { return {Kind::Pause, {}, d}; }
  static WsStep await_text(std::string t) { return {Kind::AwaitText, std::move(t)}; }
  static WsStep close(std::uint16_t c, std::string reason) {
    return {Kind::Close, std::move(reason), {}, c};
  }
  static WsStep drop() { return {Kind::Drop, {}}; }
  static WsStep hold() { return {Kind::Hold, {}}; }
  static WsStep live() { return {Kind::Live, {}}; }
};
using WsScript = std::vector<WsStep>;

struct FakeWorldOptions {
  bool tls = true;
  // An upgrade must carry a session cookie of a log-in; off: every upgrade is accepted.
  bool require_session = true;
  std::string csrf = "csrf-1";
  unsigned login_status = 200;
  std::string login_body = R"({"loginInfoTO":{"successful":true}})";
  unsigned switch_status = 200;
  std::string switch_body;
  unsigned settings_put_status = 200;
  unsigned settings_get_status = 200;
  // Routes the world does not serve itself (the REST operations); without it: 404.
  std::function<std::optional<FakeHttpResponse>(const RecordedRequest&)> rest;
  // Drives a stream from outside from its Live step on (given the 0-based connection number);
  // without it a Live step holds the stream as Hold does.
  std::function<void(FakeWsPeer&, std::size_t connection)> live;
};

class FakeDxtradeWorld {
 public:
  explicit FakeDxtradeWorld(FakeWorldOptions options = {});

  // Each accepted upgrade plays the next script; when none is left, the last one again.
  void add_stream(WsScript script);
  // Sessions issued so far stop being valid: the next upgrade carrying one is refused 401.
  void expire_sessions();
  // The session cookie the last log-in issued ("SESSION=<value>").
  std::string session_cookie() const;

  // The text frames the client sent on the n-th stream connection (0-based).
  std::vector<std::string> client_frames(std::size_t connection) const;
  // The payloads of the pongs the client sent on the n-th stream connection, in order.
  std::vector<std::string> client_pongs(std::size_t connection) const;
  std::size_t stream_connections() const;
  // Waits until `pred` holds for the frames of the n-th connection, or the time is up.
  bool wait_for_frames(std::size_t connection,
                       const std::function<bool(const std::vector<std::string>&)>& pred,
                       std::chrono::milliseconds limit) const;

  std::string base_url() const { return server_->base_url(); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  // The recorded requests whose target starts with `prefix`.
  std::vector<RecordedRequest> requests_to(const std::string& prefix) const;
  FakeWebServer& server() { return *server_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeWebServer> server_;
};

}  // namespace morvalen::testing
