#pragma once
// The depth service and its tunnel service over QUIC, for tests: a server on 127.0.0.1 with
// the test certificate; tests script each accepted connection with the helpers below.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/quic/connection.hpp"
#include "platform/quic/server.hpp"
#include "platform/rt/runtime.hpp"

namespace morvalen::testing {

namespace asio = boost::asio;

class FakeQuicService {
 public:
  // Fails the process's test with an exception when the server cannot start.
  // `path_delay`: what the client sends is taken in that much later (see quic::ServerConfig).
  FakeQuicService(rt::Runtime& runtime, std::string alpn,
                  std::chrono::milliseconds idle_timeout = std::chrono::milliseconds(30'000),
                  std::chrono::microseconds path_delay = std::chrono::microseconds(0));

  std::string url() const;  // quic://127.0.0.1:port
  asio::awaitable<std::optional<quic::Connection>> accept();
  std::size_t failed_handshakes() const { return server_->failed_handshakes(); }

 private:
  std::unique_ptr<quic::Server> server_;
};

// One line without its newline; empty when the stream ends or fails first.
asio::awaitable<std::optional<std::string>> read_line(const quic::Stream& stream);
asio::awaitable<bool> write_text(const quic::Stream& stream, std::string_view text);

// A connection's control stream once its first line, the client's authentication, has been
// read and answered as accepted.
struct AcceptedControl {
  quic::Stream stream;
  std::string auth;
};
// None when the client goes away before the answer is written.
asio::awaitable<std::optional<AcceptedControl>> accept_control(const quic::Connection& conn);
// A frame on a new unidirectional stream: 4-byte big-endian length, then the bytes.
asio::awaitable<bool> send_frame(const quic::Connection& conn, std::span<const std::uint8_t> bytes,
                                 std::optional<std::uint32_t> announced = std::nullopt);
bool send_datagram(const quic::Connection& conn, std::span<const std::uint8_t> bytes);

}  // namespace morvalen::testing
