/*
 * Builds the GnuTLS sessions that ngtcp2 uses for the QUIC handshake, for a client or a server.
 * Both kinds pass through one shared setup step, which fixes the priorities, credentials and
 * application protocol and ties the session to its connection. A client session is made together
 * with its own credentials, while server sessions borrow credentials loaded beforehand. Failures
 * come back as error text, after whatever had been allocated is released.
 */
#include "platform/quic/detail/tls.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/ip/address.hpp>

#include <string>

namespace morvalen::quic::detail {

namespace {

// TLS 1.3 only, as QUIC requires, with the cipher suites QUIC defines.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

std::string tls_error(const char* what, int rv) {
  return std::string(what) + ": " + gnutls_strerror(rv);
}

// The session keeps only references to `cred` and `ref`, so both must stay valid, and `ref` at the
// same address, for as long as the session is in use.
Result<void> common_setup(gnutls_session_t s, const std::string& alpn,
                          gnutls_certificate_credentials_t cred, ngtcp2_crypto_conn_ref* ref) {
  if (int rv = gnutls_priority_set_direct(s, kPriority, nullptr); rv != 0)
    return err(tls_error("TLS priority", rv));
  if (int rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred); rv != 0)
    return err(tls_error("TLS credentials", rv));
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned>(alpn.size())};
  // With the mandatory flag the handshake fails when the peers share no protocol, instead of going
  // on without one.
  if (int rv = gnutls_alpn_set_protocols(s, &proto, 1, GNUTLS_ALPN_MANDATORY); rv != 0)
    return err(tls_error("TLS application protocol", rv));
  // The ngtcp2 crypto callbacks get back from the session to its connection through this pointer.
  gnutls_session_set_ptr(s, ref);
  return {};
}

}  // namespace

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  return !ec;
}

// On success the caller takes over both the session and the credentials. `server_name` must
// outlive the session, because the certificate check keeps a pointer to its characters.
Result<ClientTls> make_client_session(const ClientConfig& config, const std::string& server_name,
                                      ngtcp2_crypto_conn_ref* ref) {
  ClientTls out;
  if (int rv = gnutls_certificate_allocate_credentials(&out.credentials); rv != 0)
    return err(tls_error("TLS credentials", rv));
  // Frees the session before the credentials it refers to; a null session means there is none to
  // free yet.
  auto fail = [&](std::string text) -> Result<ClientTls> {
    if (out.session)
      gnutls_deinit(out.session);
    gnutls_certificate_free_credentials(out.credentials);
    return err(std::move(text));
  };
  // Both loaders return the number of certificates loaded, or a negative error code, so zero needs
  // its own message below.
  int loaded = config.ca_file.empty()
                   ? gnutls_certificate_set_x509_system_trust(out.credentials)
                   : gnutls_certificate_set_x509_trust_file(out.credentials, config.ca_file.c_str(),
                                                            GNUTLS_X509_FMT_PEM);
  if (loaded < 0)
    return fail(tls_error("cannot load trusted roots", loaded));
  if (loaded == 0)
    return fail("cannot load trusted roots: none found");
  if (int rv = gnutls_init(&out.session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0) {
    // Keeps `fail` from deinitialising a session that was never set up.
    out.session = nullptr;
    return fail(tls_error("TLS session", rv));
  }
  if (int rv = ngtcp2_crypto_gnutls_configure_client_session(out.session); rv != 0)
    return fail("TLS session: QUIC setup failed");
  if (auto r = common_setup(out.session, config.alpn, out.credentials, ref); !r)
    return fail(std::move(r).error());
  if (server_name.empty())
    return fail("TLS server name is empty");
  // Server name indication carries DNS names only, so none is sent for an IP literal.
  if (!is_ip_literal(server_name)) {
    if (int rv = gnutls_server_name_set(out.session, GNUTLS_NAME_DNS, server_name.data(),
                                        server_name.size());
        rv != 0)
      return fail(tls_error("TLS server name", rv));
  }
  // The certificate must chain to the roots and name the server (an IP literal is checked
  // against the certificate's IP addresses).
  gnutls_session_set_verify_cert(out.session, server_name.c_str(), 0);
  return out;
}

Result<gnutls_certificate_credentials_t> load_server_credentials(const ServerConfig& config) {
  gnutls_certificate_credentials_t cred = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&cred); rv != 0)
    return err(tls_error("TLS credentials", rv));
  if (int rv = gnutls_certificate_set_x509_key_file(cred, config.cert_file.c_str(),
                                                    config.key_file.c_str(), GNUTLS_X509_FMT_PEM);
      rv != 0) {
    gnutls_certificate_free_credentials(cred);
    return err(tls_error("cannot load server certificate", rv));
  }
  return cred;
}

Result<gnutls_session_t> make_server_session(const ServerConfig& config,
                                             gnutls_certificate_credentials_t credentials,
                                             ngtcp2_crypto_conn_ref* ref) {
  gnutls_session_t s = nullptr;
  if (int rv = gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0)
    return err(tls_error("TLS session", rv));
  if (ngtcp2_crypto_gnutls_configure_server_session(s) != 0) {
    // Only the session is freed on failure, since the credentials belong to the caller and may
    // serve other sessions.
    gnutls_deinit(s);
    return err("TLS session: QUIC setup failed");
  }
  if (auto r = common_setup(s, config.alpn, credentials, ref); !r) {
    gnutls_deinit(s);
    return err(std::move(r).error());
  }
  return s;
}

}  // namespace morvalen::quic::detail
