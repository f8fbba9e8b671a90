#pragma once
// Paths of the test PKI made at build time: the CA that tests trust, and the certificate and key
// of a server for 127.0.0.1 and localhost signed by it.

#include <string>

namespace morvalen::testing {

std::string test_ca_file();
std::string test_server_cert_file();
std::string test_server_key_file();

}  // namespace morvalen::testing
