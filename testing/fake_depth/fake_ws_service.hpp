#pragma once
// The depth service over a WebSocket, for tests: a server on 127.0.0.1 (plain, or TLS with the
// test certificate) that runs the test's script for each connection on a thread of its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvalen::testing {

// The server side of one WebSocket connection; every call blocks.
class FakeDepthWsPeer {
 public:
  struct Message {
    bool text = false;
    std::string data;
  };
  virtual ~FakeDepthWsPeer() = default;
  const std::string& target() const { return target_; }  // the upgrade request's target
  // The next data message; empty once the client closed or the connection failed.
  virtual std::optional<Message> read() = 0;
  virtual bool send_text(const std::string& s) = 0;
  virtual bool send_binary(const std::string& s) = 0;
  virtual bool ping(const std::string& payload) = 0;
  // The payload of the last Pong seen while reading.
  virtual std::string last_pong() const = 0;
  // Called on the script's thread for each Ping seen while reading (Beast answers it).
  virtual void on_ping(std::function<void()> seen) = 0;
  virtual void close() = 0;

 protected:
  std::string target_;
};

class FakeWsService {
 public:
  using Script = std::function<void(FakeDepthWsPeer&)>;
  FakeWsService(bool tls, Script script);
  ~FakeWsService();

  std::string url(const std::string& path = "/api/ws/l2") const;  // ws(s)://127.0.0.1:port...
  int connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvalen::testing
