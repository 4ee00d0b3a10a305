/*
 * Prepares the TLS side of backend connections: configureTls applies version limits and
 * peer-certificate checking to a Boost.Asio context, stopping at the first failing step with a
 * tls_setup error, and prepareTlsPeer sets the SNI name on each OpenSSL connection before its
 * handshake.
 */
#include "sync/tls_setup.h"

#include <arpa/inet.h>

namespace qm::sync {

Status configureTls(boost::asio::ssl::context& context, const std::string& caFile) {
  namespace ssl = boost::asio::ssl;
  boost::system::error_code ec;
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1,
                      ec);
  if (ec) return Error{"TLS setup failed: " + ec.message(), "tls_setup"};
  context.set_default_verify_paths(ec);
  if (ec) return Error{"TLS setup failed: " + ec.message(), "tls_setup"};
  if (!caFile.empty()) {
    context.load_verify_file(caFile, ec);
    if (ec) return Error{"Cannot read the trust anchors in " + caFile, "tls_setup"};
  }
  context.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return Error{"TLS setup failed: " + ec.message(), "tls_setup"};
  return {};
}

Status prepareTlsPeer(SSL* ssl, const std::string& host) {
  unsigned char buf[16];
  // Success of inet_pton in either family means an address literal; buf fits both families and
  // only the result code matters.
  bool literal =
      ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
  if (!literal && !SSL_set_tlsext_host_name(ssl, host.c_str()))
    return Status::failure("cannot name the TLS server");
  return {};
}

}  // namespace qm::sync
