#pragma once
// DepthPeer: the depth service of the end-to-end suite over QUIC and over a TLS WebSocket,
// and its tunnel service, which joins the tunnel's "ibkr" streams to the fake TWS. Each depth
// connection authenticates and subscribes; commands then send items to every subscribed
// connection (QUIC items as datagrams, WebSocket items as binary messages).
//
// Commands (after "depth."), answered "ok <connections reached>" or "error ...":
//   book <symbol> <mid>        five bid and five ask levels around mid, inserted
//   level <symbol> <side> <position> <operation> <price> <size> [exchange]
//   trade <symbol> <price> <size>
//   volume <symbol> <total> <vwap>
//   restart                    closes every connection as a restarting service would
//   lines                      what every connection sent on its control channel, as JSON
//                              (tunnel connections: the auth line, then each service line)
//   rate <symbol> <per second> <milliseconds>
//                              updates of the best bid at that rate, the n-th (from 1) with
//                              size n, in the background
//   rate.wait                  waits for the rate run to end; answers the number sent
//   rate.times <n>,<n>,...     the send times of those updates, microseconds since the epoch

#include <cstdint>
#include <memory>
#include <string>

namespace morvalen::testing {

class DepthPeer {
 public:
  // `tws_port`: where the tunnel service joins the "ibkr" service.
  explicit DepthPeer(std::uint16_t tws_port);
  ~DepthPeer();
  DepthPeer(const DepthPeer&) = delete;
  DepthPeer& operator=(const DepthPeer&) = delete;

  std::uint16_t quic_port() const;
  std::uint16_t ws_port() const;
  std::uint16_t tunnel_port() const;
  std::string command(const std::string& name, const std::string& args);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace morvalen::testing
