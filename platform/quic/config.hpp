#pragma once
// The settings of one QUIC endpoint. TLS 1.3 with certificate verification is always on; there
// is no switch to turn it off.

#include <chrono>
#include <string>

namespace morvalen::quic {

struct ClientConfig {
  std::string alpn;         // the one application protocol offered
  std::string server_name;  // checked against the certificate; sent as SNI unless an IP literal
  std::string ca_file;      // PEM roots to trust; empty: the system's roots
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds handshake_timeout{10'000};
};

struct ServerConfig {
  std::string alpn;       // the one application protocol accepted
  std::string cert_file;  // PEM certificate chain
  std::string key_file;   // PEM private key
  std::chrono::milliseconds idle_timeout{30'000};
  // Packets from clients are taken in this much later, as over a path with that round trip.
  // On loopback's few microseconds ngtcp2 holds the congestion window near 2.89 times its
  // initial size (its target is that factor times the delivery rate times the least round
  // trip, or times the initial window when that is larger).
  std::chrono::microseconds path_delay{0};
};

}  // namespace morvalen::quic
