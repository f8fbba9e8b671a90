// The fake peers of the end-to-end suite in one process: the DXtrade server (HTTPS and its
// stream), TWS, the depth service and its tunnel service, all on 127.0.0.1 with ports of
// their own. The first line
// on standard output is a JSON object with the ports and the CA that verifies the servers;
// then every line read from standard input is one command, answered by one line, "ok[ value]"
// or "error <text>". The end of standard input, or "quit", stops everything.
//
//   e2e_peers
//
// Commands:
//   dx.send <json>            one message in a frame on the newest stream
//   dx.quote <sym> <bid> <ask>
//   dx.drop                   end the newest stream without a close frame
//   dx.silence                the newest stream stops reading and writing, without closing
//   dx.fail <status>          every HTTP answer gets this status (0: normal again)
//   dx.reject <reason>        the next order placed is rejected
//   dx.confirm-switch on|off  whether the stream reports an account switch (default on)
//   dx.burst <n>              n versions of a new order, back to back; answers its order id
//   dx.requests               the recorded HTTP requests as JSON
//   dx.streams                the number of stream connections so far
//   tws.orders                the place and cancel requests TWS received, as JSON
//   tws.refuse-feed           the market-data feed's client ids are refused from now on
//   tws.burst <n> <m>         n new open orders, then m status changes of each, back to back;
//                             answers the first order id
//   depth.<command>           see depth_peer.hpp

#include <csignal>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/e2e_peers/depth_peer.hpp"
#include "testing/e2e_peers/dx_peer.hpp"
#include "testing/e2e_peers/tws_peer.hpp"
#include "testing/test_ca/test_ca.hpp"

using namespace morvalen::testing;

namespace {

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const auto start = rest.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : rest.substr(start);
}

std::string run(const std::string& line, DxPeer& dx, TwsPeer& tws, DepthPeer& depth) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "dx.send")
    return dx.send(rest_of(in)) ? "ok" : "error no stream";
  if (cmd == "dx.quote") {
    std::string symbol;
    double bid = 0, ask = 0;
    if (!(in >> symbol >> bid >> ask))
      return "error usage: dx.quote <symbol> <bid> <ask>";
    return dx.quote(symbol, bid, ask) ? "ok" : "error no stream";
  }
  if (cmd == "dx.silence")
    return dx.silence() ? "ok" : "error no stream";
  if (cmd == "dx.drop")
    return dx.drop() ? "ok" : "error no stream";
  if (cmd == "dx.fail") {
    unsigned status = 0;
    if (!(in >> status) || (status != 0 && (status < 100 || status > 599)))
      return "error usage: dx.fail <status>";
    dx.fail_with(status);
    return "ok";
  }
  if (cmd == "dx.reject") {
    std::string reason = rest_of(in);
    if (reason.empty())
      return "error usage: dx.reject <reason>";
    dx.reject_next(std::move(reason));
    return "ok";
  }
  if (cmd == "dx.confirm-switch") {
    const std::string mode = rest_of(in);
    if (mode != "on" && mode != "off")
      return "error usage: dx.confirm-switch on|off";
    dx.confirm_switches(mode == "on");
    return "ok";
  }
  if (cmd == "dx.burst") {
    std::size_t n = 0;
    if (!(in >> n) || n == 0 || n > 1'000'000)
      return "error usage: dx.burst <n>";
    return "ok " + dx.burst(n);
  }
  if (cmd == "dx.requests")
    return "ok " + dx.requests_json();
  if (cmd == "dx.streams")
    return "ok " + std::to_string(dx.stream_connections());
  if (cmd == "tws.orders")
    return "ok " + tws.orders_json();
  if (cmd == "tws.refuse-feed") {
    tws.refuse_feed();
    return "ok";
  }
  if (cmd == "tws.burst") {
    int orders = 0, changes = 0;
    if (!(in >> orders >> changes) || orders < 1 || changes < 1 || orders > 1000 || changes > 100)
      return "error usage: tws.burst <orders 1..1000> <changes 1..100>";
    return "ok " + std::to_string(tws.burst(orders, changes));
  }
  if (cmd.rfind("depth.", 0) == 0)
    return depth.command(cmd.substr(6), rest_of(in));
  return "error unknown command: " + cmd;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  DxPeer dx;
  TwsPeer tws;
  DepthPeer depth(tws.port());
  nlohmann::json ports = {{"dxtrade", dx.port()},          {"tws", tws.port()},
                          {"quic", depth.quic_port()},     {"ws", depth.ws_port()},
                          {"tunnel", depth.tunnel_port()}, {"ca", test_ca_file()}};
  std::cout << ports.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit")
      break;
    if (line.empty())
      continue;
    std::string answer;
    try {
      answer = run(line, dx, tws, depth);
    } catch (const std::exception& e) {
      answer = std::string("error ") + e.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
