#pragma once
// The agent's trust rule for other libcurl transfers of the module (IMAP):
// the embedded public roots plus the PEM file named by SSL_CERT_FILE, peer
// and host always verified, no system CA file or path consulted.

#include <curl/curl.h>

namespace vesko::http {

// Sets the verification options of a libcurl easy handle; call after each
// curl_easy_reset.
void use_trust_rule(CURL* easy);

}  // namespace vesko::http
