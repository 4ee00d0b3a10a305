#pragma once
// The TLS settings every backend connection uses (HTTP and WebSocket alike).
#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "core/async.h"  // <utility> before any Asio header

#include <boost/asio/ssl/context.hpp>

#include "core/result.h"

namespace qm::sync {

// TLS 1.2 or newer, peer certificates checked against the system's trust store (and caFile,
// when given).
Status configureTls(boost::asio::ssl::context& context, const std::string& caFile);
// Names the server for SNI (not for IP literals, which SNI does not carry).
Status prepareTlsPeer(SSL* ssl, const std::string& host);

}  // namespace qm::sync
