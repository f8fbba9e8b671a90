#pragma once
// The GnuTLS sessions under a QUIC engine: TLS 1.3 only, one application protocol, and on the
// client the server's certificate verified against the given roots and the server name.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <string>

#include "platform/quic/config.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::quic::detail {

struct ClientTls {
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;  // owned by the caller from now on
};

// The session checks the certificate against `server_name`, which GnuTLS does not copy: it
// must outlive the session (config.server_name is ignored).
Result<ClientTls> make_client_session(const ClientConfig& config, const std::string& server_name,
                                      ngtcp2_crypto_conn_ref* ref);

// Credentials of a server from its PEM certificate and key.
Result<gnutls_certificate_credentials_t> load_server_credentials(const ServerConfig& config);
Result<gnutls_session_t> make_server_session(const ServerConfig& config,
                                             gnutls_certificate_credentials_t credentials,
                                             ngtcp2_crypto_conn_ref* ref);

// True for an IPv4 or IPv6 literal (no server name indication is sent for those).
bool is_ip_literal(const std::string& host);

}  // namespace morvalen::quic::detail
