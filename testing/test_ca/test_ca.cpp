/*
 * Appends fixed file names to MORVALEN_TEST_PKI_DIR, which must be a string literal for the
 * joining to compile.
 */
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::testing {

std::string test_ca_file() {
  return MORVALEN_TEST_PKI_DIR "/ca.pem";
}
std::string test_server_cert_file() {
  return MORVALEN_TEST_PKI_DIR "/server.pem";
}
std::string test_server_key_file() {
  return MORVALEN_TEST_PKI_DIR "/server.key";
}

}  // namespace morvalen::testing
