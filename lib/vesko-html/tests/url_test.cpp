/*
 * Checks how parse_absolute writes the host of an http or https URL, with one run of UrlHostTest
 * for each HostCase.
 */
#include "vesko-html/src/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesko::html::url {
namespace {

struct HostCase {
  const char* input;
  const char* serialized;  // empty: not an http URL
};

// Hosts as the URL reader writes them: plain ASCII names and the names that
// need the IDNA tables must come out the same way.
class UrlHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(UrlHostTest, SerialisesTheHost) {
  const HostCase& c = GetParam();
  const Parsed p = parse_absolute(c.input);
  // An empty expectation asks only that the status is not Http; which other status comes back is
  // left open.
  if (std::string(c.serialized).empty()) {
    EXPECT_NE(p.status, Parsed::Status::Http) << c.input << " gave " << p.serialized;
  } else {
    ASSERT_EQ(p.status, Parsed::Status::Http) << c.input;
    EXPECT_EQ(p.serialized, c.serialized) << c.input;
  }
}

// "0x7f.1" is an IPv4 address: 0x7f is 127 and the last number fills the remaining three bytes,
// giving 127.0.0.1. Five numbers are too many and are refused. Port 80 is dropped as the default
// of http. Percent escapes are decoded before the host is read, so "a%2Eb" becomes "a.b". The
// literal is split after \x9C because the "c" of "cher" would otherwise extend the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Hosts, UrlHostTest,
    ::testing::Values(HostCase{"http://EXAMPLE.Com/a", "http://example.com/a"},
                      HostCase{"https://bench.example/site/", "https://bench.example/site/"},
                      HostCase{"http://a..b/", "http://a..b/"},
                      HostCase{"http://-a-.com/", "http://-a-.com/"},
                      HostCase{"http://ab--cd.com/", "http://ab--cd.com/"},
                      HostCase{"http://example.com./", "http://example.com./"},
                      HostCase{"http://.example/", "http://.example/"},
                      HostCase{"http://XN--nxasmq6b.com/", "http://xn--nxasmq6b.com/"},
                      HostCase{"http://xn--a.com/", ""},
                      HostCase{"http://b%C3%BCcher.de/", "http://xn--bcher-kva.de/"},
                      HostCase{"http://B\xC3\x9C" "cher.de/", "http://xn--bcher-kva.de/"},
                      HostCase{"http://a_b.com/", "http://a_b.com/"},
                      HostCase{"http://0x7f.1/", "http://127.0.0.1/"},
                      HostCase{"http://192.168.0.1:80/", "http://192.168.0.1/"},
                      HostCase{"http://1.2.3.4.5/", ""},
                      HostCase{"http://a%2Eb/", "http://a.b/"}));

}  // namespace
}  // namespace vesko::html::url
