#pragma once
// TwsPeer: the fake TWS of the end-to-end suite. Two managed accounts, a paper one and a live
// one, a position and a working order on the paper one; orders placed are acknowledged and
// shown as working, cancels confirmed. A market-depth request is answered with five bid and
// five ask rows around 50.00; the market-data feed's client ids can be refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace morvalen::testing {

class TwsPeer {
 public:
  TwsPeer();
  ~TwsPeer();
  TwsPeer(const TwsPeer&) = delete;
  TwsPeer& operator=(const TwsPeer&) = delete;

  std::uint16_t port() const;
  // The place-order (3) and cancel (4) requests received, as a JSON array of field arrays.
  std::string orders_json() const;
  // From now on the client ids the market-data feed tries (1100 to 1109) are refused as taken.
  void refuse_feed();
  // From now on each connection waits in its handshake until release(); held() counts the
  // connections that have waited. release(n): the waiting ones and the next, n in all, are
  // refused as taken; later ones connect.
  void hold();
  std::size_t held() const;
  void release(int refuse);
  // Pushes `orders` new open orders of the paper account, then `changes` rounds of status
  // updates (each round fills every order by another share of its 100, the last one fully),
  // back to back; the book's open-order answer does not list them. Returns the first new
  // order id; the ids follow on from it.
  int burst(int orders, int changes);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace morvalen::testing
