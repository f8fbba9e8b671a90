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
};

}  // namespace morvalen::quic
