/*
 * Runs a QUIC server on the loopback address and gives tests coroutines to play the service's side
 * of a connection. A script accepts a connection, can take its control stream through
 * accept_control(), and then sends frames or datagrams. A lost client shows up as an empty or
 * false result, so a script can simply stop, while a failed bind throws.
 */
#include "testing/fake_depth/fake_quic_service.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <stdexcept>

#include "testing/test_ca/test_ca.hpp"

namespace morvalen::testing {

FakeQuicService::FakeQuicService(rt::Runtime& runtime, std::string alpn,
                                 std::chrono::milliseconds idle_timeout,
                                 std::chrono::microseconds path_delay) {
  quic::ServerConfig config;
  config.alpn = std::move(alpn);
  config.cert_file = test_server_cert_file();
  config.key_file = test_server_key_file();
  config.idle_timeout = idle_timeout;
  config.path_delay = path_delay;
  // Port 0 lets the system pick a free port, which url() reads back from the bound endpoint.
  auto s = quic::Server::bind(
      runtime.executor(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0), config);
  if (!s)
    throw std::runtime_error("fake QUIC service: " + s.error());
  server_ = std::move(*s);
}

std::string FakeQuicService::url() const {
  return "quic://127.0.0.1:" + std::to_string(server_->local_endpoint().port());
}

asio::awaitable<std::optional<quic::Connection>> FakeQuicService::accept() {
  return server_->accept();
}

asio::awaitable<std::optional<std::string>> read_line(const quic::Stream& stream) {
  std::string line;
  for (;;) {
    std::uint8_t b = 0;
    // Reads single bytes so that nothing after the newline is consumed; it stays in the stream for
    // the next read. A line cut off by the end of the stream is dropped.
    auto n = co_await stream.read_some(std::span<std::uint8_t>(&b, 1));
    if (!n || *n == 0)
      co_return std::nullopt;
    if (b == '\n')
      co_return line;
    line.push_back(static_cast<char>(b));
  }
}

asio::awaitable<bool> write_text(const quic::Stream& stream, std::string_view text) {
  co_return static_cast<bool>(co_await stream.write_all(text));
}

asio::awaitable<std::optional<AcceptedControl>> accept_control(const quic::Connection& conn) {
  auto stream = co_await conn.incoming_bidi().accept();
  if (!stream)
    co_return std::nullopt;
  // The line is not checked: whatever the client sent is answered with ok and handed to the test
  // to inspect.
  auto auth = co_await read_line(*stream);
  if (!auth)
    co_return std::nullopt;
  if (!co_await write_text(*stream, "{\"status\":\"ok\"}\n"))
    co_return std::nullopt;
  AcceptedControl accepted{std::move(*stream), std::move(*auth)};
  co_return accepted;
}

asio::awaitable<bool> send_frame(const quic::Connection& conn, std::span<const std::uint8_t> bytes,
                                 std::optional<std::uint32_t> announced) {
  auto s = co_await conn.open_uni();
  if (!s)
    co_return false;
  // A given `announced` replaces the true size in the prefix only. With 3 bytes and announced 10,
  // the frame says 10 but carries 3.
  std::uint32_t n = announced.value_or(static_cast<std::uint32_t>(bytes.size()));
  std::vector<std::uint8_t> frame(4 + bytes.size());
  // Highest byte first: a length of 258 is written as 0, 0, 1, 2.
  for (int k = 0; k < 4; ++k)
    frame[k] = static_cast<std::uint8_t>(n >> (24 - 8 * k));
  std::copy(bytes.begin(), bytes.end(), frame.begin() + 4);
  if (!co_await s->write_all(frame))
    co_return false;
  // Ends the stream, so the client sees its end right after the body, also when the prefix
  // promised more.
  co_return static_cast<bool>(s->finish());
}

bool send_datagram(const quic::Connection& conn, std::span<const std::uint8_t> bytes) {
  return static_cast<bool>(conn.send_datagram(bytes));
}

}  // namespace morvalen::testing
