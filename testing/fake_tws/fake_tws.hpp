#pragma once
// FakeTws: a TWS stand-in for tests on 127.0.0.1 with a port of its own choosing. It speaks the
// API handshake, answers with the managed accounts and the next valid id, replies to requests
// from a per-test script (the current time by default), pushes unsolicited messages or raw
// bytes, can refuse a client id (326), close mid-handshake or mid-stream or fall silent, and
// records every request decoded into fields.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tws/wire.hpp"

namespace morvalen::testing {

using tws::Fields;

struct FakeTwsOptions {
  // The highest version this fake speaks; it answers min(this, the client's maximum). A value
  // below the client's minimum is still sent, as an old TWS would.
  int server_version = 176;
  std::vector<std::string> accounts{"DU111111"};
  int next_valid_id = 1;
  std::string connection_time = "20261215 22:00:00 UTC";
};

struct TwsRecordedRequest {
  int session = 0;
  int client_id = 0;
  Fields fields;
  int message_id() const;
};

class FakeTws {
 public:
  enum class HandshakeFault {
    None,
    CloseAfterGreeting,   // read "API" and the version range, then close without answering
    CloseAfterStartApi,   // answer the version, read the API start, then close
    SilentAfterStartApi,  // read the API start and never answer it
  };
  // Given a request's fields, the messages to send back (each a field list), in order. An
  // empty field list closes the session at that point (a connection lost mid-answer).
  using Script = std::function<std::vector<Fields>(const Fields& request)>;

  explicit FakeTws(FakeTwsOptions options = {});
  ~FakeTws();
  FakeTws(const FakeTws&) = delete;
  FakeTws& operator=(const FakeTws&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"

  void refuse_client_id(int client_id);
  // From now on each session waits after its API start until release_held(), so a test can
  // let a connect go on only once something else has happened.
  void hold_handshakes();
  std::size_t held_handshakes() const;  // how many sessions have waited so far
  // Ends the hold: the waiting sessions, then later ones, `refuse` in all, are refused as if
  // their client id were in use (326); the ones after them connect.
  void release_held(int refuse);
  void set_handshake_fault(HandshakeFault fault);
  // Replaces the answer to requests with this message id (requests without a script get none).
  void on(int message_id, Script script);
  // Sends a message to every session past its handshake.
  void push(const Fields& message);
  // Sends a message to the sessions of one client id only.
  void push_to_client(int client_id, const Fields& message);
  // Closes every open session (mid-stream close).
  void close_sessions();
  // Sends bytes as they are to every session past its handshake (half a frame, a bad length).
  void push_raw(const std::string& bytes);
  // A TWS that hangs: while set, sessions read no request and answer none; sockets stay open.
  void set_silent(bool silent);

  // The version ranges clients announced ("v166..176"), one per connection.
  std::vector<std::string> greetings() const;
  std::vector<TwsRecordedRequest> requests() const;
  std::vector<Fields> requests_with_id(int message_id) const;
  // Waits until the nth (0-based) request with this message id has arrived.
  std::optional<Fields> wait_for_request(
      int message_id, std::size_t nth = 0,
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until exactly n sessions are open.
  bool wait_for_open_sessions(std::size_t n,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  std::size_t open_sessions() const;
  std::size_t sessions_accepted() const;

 private:
  struct Session;
  void accept_loop();
  void run_session(const std::shared_ptr<Session>& s);
  bool send_to(Session& s, const Fields& message);
  bool send_bytes(Session& s, const std::string& bytes);
  std::vector<std::shared_ptr<Session>> ready_sessions(std::optional<int> client_id) const;
  void push_to(std::optional<int> client_id, const Fields& message);

  FakeTwsOptions options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  HandshakeFault fault_ = HandshakeFault::None;
  std::set<int> refused_;
  bool hold_ = false;
  std::size_t held_ = 0;
  int refuse_next_ = 0;
  std::map<int, Script> scripts_;
  std::vector<TwsRecordedRequest> requests_;
  std::vector<std::string> greetings_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<std::thread> threads_;
  std::size_t accepted_ = 0;
};

// "TWS error" message fields as the fake sends them (version 2, with the empty JSON field).
Fields tws_error_message(int request_id, int code, const std::string& text);

// The ways a connection is lost for good, by name: TWS closes it, hangs with the socket open,
// or stops half-way through a message.
using TwsConnectionFault = std::pair<const char*, std::function<void(FakeTws&)>>;
std::vector<TwsConnectionFault> tws_connection_faults();

}  // namespace morvalen::testing
