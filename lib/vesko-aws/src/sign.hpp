#pragma once
// AWS Signature Version 4: the headers that sign one request. Pure
// computation over its inputs and a clock; nothing is sent.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "vesko-aws/src/credentials.hpp"

namespace vesko::aws {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Whole seconds since 1970 (negative before it); the signer's time source,
// replaceable so that a signature can be made at a fixed instant.
using SignClock = std::function<std::int64_t()>;
std::int64_t system_clock_secs();

// Every byte but A-Z a-z 0-9 - . _ ~ (and "/" when kept) as %XX, upper case.
std::string uri_encode(std::string_view bytes, bool keep_slash);
void uri_encode_into(std::string_view bytes, bool keep_slash, std::string& out);

// RFC 2104 HMAC with SHA-256.
std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message);

struct SignRequest {
  std::string_view method{};
  std::string_view url{};
  std::string_view region{};
  std::string_view service{};
  std::string_view body{};
  HeaderList extra_headers{};
};

// The sorted signed headers (host, x-amz-content-sha256, x-amz-date, the
// session token, the extra headers, all names lower case) followed by
// authorization. Fails only with "clock before 1970".
std::expected<HeaderList, VeskoError> sign_request(const AwsCredentials& credentials, const SignRequest& request,
                                                   const SignClock& clock = system_clock_secs);

// The steps, for tests and for callers that need them.
struct SigningParts {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
};
std::expected<SigningParts, VeskoError> signing_parts(const AwsCredentials& credentials, const SignRequest& request,
                                                      const SignClock& clock = system_clock_secs);
// The four-step signing key.
std::array<unsigned char, 32> signing_key(std::string_view secret, std::string_view date_stamp,
                                          std::string_view region, std::string_view service);
// The canonical query of a raw query text.
std::string canonical_query(std::string_view query);

}  // namespace vesko::aws
