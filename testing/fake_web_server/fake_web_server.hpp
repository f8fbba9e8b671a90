#pragma once
// FakeWebServer: an HTTPS (or plain HTTP) and WebSocket server on 127.0.0.1 with a random
// port, for tests. It answers from the test's script and records every request: method,
// target, headers in the order and spelling received, and body.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvalen::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  FakeHeaders headers;  // as received, in order, empty values included
  std::string body;
  bool websocket_upgrade = false;

  // Values of every header with this name (letter case ignored), in order.
  std::vector<std::string> header_values(const std::string& name) const;
  // Names of the headers, in order.
  std::vector<std::string> header_names() const;
};

struct FakeHttpResponse {
  unsigned status = 200;
  FakeHeaders headers;  // sent in this order; Content-Length is added
  std::string body;

  static FakeHttpResponse text(unsigned status, std::string body, FakeHeaders headers = {});
  // The body compressed with "gzip" or "br", Content-Encoding set.
  static FakeHttpResponse encoded(const std::string& encoding, std::string body);
  static FakeHttpResponse redirect(unsigned status, std::string location);
};

// A frame the fake received on a WebSocket.
struct FakeWsFrame {
  bool text = true;
  std::string payload;
};

// The server side of one accepted WebSocket; the script's WebSocket handler drives it.
// Operations block; they fail (false / none) once the connection is gone.
class FakeWsPeer {
 public:
  virtual ~FakeWsPeer() = default;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& data) = 0;
  virtual bool send_ping(const std::string& data) = 0;
  // Sends a close frame and waits for the client's answer.
  virtual bool close(std::uint16_t code, const std::string& reason) = 0;
  // The next data frame; none when the client closed or the connection failed.
  virtual std::optional<FakeWsFrame> read() = 0;
  // Reads for this long, answering the client's pings as a server does; the data frames that
  // come are kept for read(). A script that only writes calls it between its writes.
  virtual void serve_for(std::chrono::milliseconds duration) = 0;
  // The client's close code and reason after read() returned none because of a close frame.
  virtual std::optional<std::pair<std::uint16_t, std::string>> client_close() const = 0;
  // Called with the payload of every pong the client sends, as read() passes over it.
  virtual void on_pong(std::function<void(const std::string&)> handler) = 0;
};

struct FakeScript {
  // Every plain HTTP request. Without it: 404.
  std::function<FakeHttpResponse(const RecordedRequest&)> http;
  // An upgrade request: a response refuses (or redirects) it; none accepts it.
  std::function<std::optional<FakeHttpResponse>(const RecordedRequest&)> ws_gate;
  // Runs on the connection's own thread once the upgrade is accepted.
  std::function<void(FakeWsPeer&, const RecordedRequest&)> ws;
};

struct FakeServerOptions {
  bool tls = true;  // the server certificate of the test CA
};

class FakeWebServer {
 public:
  explicit FakeWebServer(FakeScript script, FakeServerOptions options = {});
  ~FakeWebServer();  // stops: closes every connection and joins every thread
  FakeWebServer(const FakeWebServer&) = delete;
  FakeWebServer& operator=(const FakeWebServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>" (or http), without trailing slash.
  std::string base_url() const;
  // "wss://127.0.0.1:<port>" (or ws).
  std::string ws_base_url() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least n requests were recorded or the time is up.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace morvalen::testing
