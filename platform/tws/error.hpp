#pragma once
// The failure of a client call: a kind and a display text. Texts never carry the address or
// port of the TWS; a TWS error keeps its code in the text ("TWS error 326: ...").

#include <string>

namespace morvalen::tws {

struct Error {
  enum class Kind {
    Connect,    // TCP connection could not be opened
    Handshake,  // the API handshake failed or TWS closed the connection during it
    Version,    // the server's version is outside the range this client speaks
    Tws,        // TWS answered with an error (code holds its number)
    Closed,     // the connection is gone
    Timeout,    // no answer in time
  };
  Kind kind = Kind::Closed;
  std::string text;
  int code = 0;
  // TWS ended or reset the connection during the handshake (as it may for a busy client id).
  bool closed_by_peer = false;

  const std::string& display() const { return text; }
};

}  // namespace morvalen::tws
