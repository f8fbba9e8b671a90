/*
 * Opens a UDP socket, hands it to a client engine and wraps that in a Connection; connect() then
 * also waits for the handshake. The Owner is made before start() runs, so a handle holds the
 * engine by the time the first packet leaves.
 */
#include "platform/quic/client.hpp"

#include "platform/quic/detail/engine.hpp"

namespace morvalen::quic {

Result<Connection> start_connect(asio::any_io_executor executor,
                                 const asio::ip::udp::endpoint& remote,
                                 const ClientConfig& config) {
  using udp = asio::ip::udp;
  boost::system::error_code ec;
  udp::socket socket(executor);
  // Port 0 lets the system pick a free port; the address stays the wildcard of the target's
  // family.
  udp::endpoint local(remote.address().is_v6() ? udp::v6() : udp::v4(), 0);
  socket.open(local.protocol(), ec);
  if (!ec)
    socket.bind(local, ec);
  if (ec)
    return err("cannot bind UDP socket: " + ec.message());
  auto engine = detail::Engine::make_client(executor, std::move(socket), remote, config);
  if (!engine)
    return err(std::move(engine).error());
  auto e = *engine;
  Connection conn(std::make_shared<detail::Owner>(e));
  e->start();
  return conn;
}

asio::awaitable<Result<Connection>> connect(asio::any_io_executor executor,
                                            asio::ip::udp::endpoint remote, ClientConfig config) {
  auto conn = start_connect(executor, remote, config);
  if (!conn)
    co_return conn;
  auto r = co_await conn->established();
  if (!r)
    co_return err(std::move(r).error());
  co_return conn;
}

}  // namespace morvalen::quic
