#pragma once
// The public root certificate authorities the agent trusts, as PEM text,
// generated from a pinned certifi release by tools/make_roots.py.

#include <string_view>

struct x509_store_st;

namespace vesko::http {

std::string_view embedded_roots_pem();

// The process-wide trust store of every TLS client: the embedded roots plus
// the certificates of the PEM file named by SSL_CERT_FILE when set. Built on
// the first call; a caller takes its own reference (X509_STORE_up_ref).
x509_store_st* trust_store();

}  // namespace vesko::http
