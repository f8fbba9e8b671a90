#pragma once
// DxPeer: the fake DXtrade server of the end-to-end suite. A small book of three accounts
// (two paper, one live) played on every stream, orders placed over REST answered on the
// stream, and the faults the suite asks for: a dropped or silent stream, every answer a 500.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace morvalen::testing {

class DxPeer {
 public:
  DxPeer();
  ~DxPeer();
  DxPeer(const DxPeer&) = delete;
  DxPeer& operator=(const DxPeer&) = delete;

  std::uint16_t port() const;

  // Sends one message (its JSON text) in a frame on the newest stream; false: no stream.
  bool send(const std::string& message);
  // The newest stream stops reading and writing (pings go unanswered) but stays open until a
  // newer stream replaces it; new connections are answered as before.
  bool silence();
  // Ends the newest stream without a close frame.
  bool drop();
  // Every HTTP answer (log-in, REST) gets this status; 0 answers normally again.
  void fail_with(unsigned status);
  // Whether an account switch is reported on the stream (ACCOUNT_SWITCHED and the account's
  // book), as by default, or only in the switch's REST answer.
  void confirm_switches(bool on);
  // The next order placed is rejected with this reason.
  void reject_next(std::string reason);
  // `count` updates of one order, each a new version, sent back to back; the order number.
  std::string burst(std::size_t count);
  // A quote for the symbol on the newest stream.
  bool quote(const std::string& symbol, double bid, double ask);

  // The recorded requests, as a JSON array of {method, target, body}.
  std::string requests_json() const;
  std::size_t stream_connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace morvalen::testing
