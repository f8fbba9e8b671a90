#pragma once
// A QUIC server on the same engine as the client, for tests: one UDP socket, connections told
// apart by the peer's address, each handed out once its handshake has completed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>

#include "platform/quic/config.hpp"
#include "platform/quic/connection.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::quic {

class Server {
 public:
  static Result<std::unique_ptr<Server>> bind(asio::any_io_executor executor,
                                              const asio::ip::udp::endpoint& local,
                                              const ServerConfig& config);
  ~Server();  // closes the socket and every connection
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  asio::ip::udp::endpoint local_endpoint() const;
  // The next established connection; empty once the server has stopped.
  asio::awaitable<std::optional<Connection>> accept();
  // Handshakes that have failed on this server so far.
  std::size_t failed_handshakes() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace morvalen::quic
