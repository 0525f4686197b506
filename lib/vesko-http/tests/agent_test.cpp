#include <gtest/gtest.h>

#include <thread>

#include "error/interrupt.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/tests/loopback_server.hpp"

namespace vesko::http {
namespace {

using test::LoopbackServer;
using test::Reply;
using test::Seen;

TEST(HttpTimeout, ReadFromTheEnvironmentText) {
  struct Case {
    std::optional<std::string_view> text;
    std::uint64_t secs;
  };
  const Case cases[] = {
      {std::nullopt, 120},
      {"", 120},
      {"0", 120},
      {"-5", 120},
      {"1.5", 120},
      {"45s", 120},
      {"+", 120},
      {"++45", 120},
      {"4 5", 120},
      {"18446744073709551616", 120},
      {" 45 ", 45},
      {"\t+45\n", 45},
      {"+45", 45},
      {"\xC2\xA0" "45\xE3\x80\x80", 45},
      {"86400", 86400},
      // Past a day the limit is a day: nothing wraps to "no limit".
      {"86401", 86400},
      {"18446744073709551615", 86400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeout_from_text(c.text), c.secs) << (c.text ? *c.text : "(unset)");
  }
}

TEST(HttpAgent, OneAgentPerThread) {
  auto a = agent();
  auto b = agent();
  EXPECT_EQ(a.get(), b.get());
  Agent* other = nullptr;
  std::thread([&] { other = agent().get(); }).join();
  EXPECT_NE(other, a.get());
}

TEST(HttpAgent, GetPostPutOverOneConnection) {
  LoopbackServer server([](const Seen& s) {
    Reply r;
    r.headers = {{"X-Echo", s.method}};
    r.body = s.method + " " + s.target + " " + s.body;
    return r;
  });
  Agent a(120);
  auto got = a.get(server.url("/a?x=1"), {{"Accept", "application/json"}});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->header("x-echo").value_or(""), "GET");
  EXPECT_EQ(read_body(std::move(got->body)).value_or("?"), "GET /a?x=1 ");

  auto posted = a.send_json("POST", server.url("/p"), {}, R"({"k":1})");
  ASSERT_TRUE(posted.has_value()) << posted.error().display();
  EXPECT_EQ(read_body(std::move(posted->body)).value_or("?"), R"(POST /p {"k":1})");
  auto put = a.send_json("PUT", server.url("/q"), {{"content-type", "application/merge-patch+json"}}, "[]");
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(read_body(std::move(put->body)).value_or("?"), "PUT /q []");

  const auto log = server.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].get("accept"), "application/json");
  EXPECT_EQ(log[1].get("content-type"), "application/json");
  EXPECT_EQ(log[2].get("content-type"), "application/merge-patch+json");  // the caller's own, once
  EXPECT_EQ(std::count_if(log[2].headers.begin(), log[2].headers.end(),
                          [](const auto& h) { return h.first == "content-type"; }),
            1);
  EXPECT_FALSE(log[1].has("expect"));
  // The idle connection served every request.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(a.connects(), 1u);
}

TEST(HttpAgent, StatusFailureKeepsStatusAndBody) {
  LoopbackServer server([](const Seen&) { return Reply{.status = 404, .body = R"({"message":"no such table"})"}; });
  Agent a(120);
  auto got = a.get(server.url("/missing?token=secret"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, FailureKind::Status);
  EXPECT_EQ(got.error().response.status, 404);
  EXPECT_EQ(got.error().display(), server.url("/missing") + ": status code 404");
  EXPECT_EQ(read_body(std::move(got.error().response.body)).value_or("?"), R"({"message":"no such table"})");
}

TEST(HttpAgent, RedirectsKeepHeadersOnlyWithinTheOrigin) {
  LoopbackServer other([](const Seen&) { return Reply{.body = "other"}; });
  LoopbackServer server([&](const Seen& s) {
    if (s.target == "/same") return Reply{.status = 302, .headers = {{"Location", "/landed"}}};
    if (s.target == "/away") return Reply{.status = 307, .headers = {{"Location", other.url("/there")}}};
    if (s.target == "/see-other") return Reply{.status = 303, .headers = {{"Location", "/landed"}}};
    if (s.target == "/off-loopback") return Reply{.status = 302, .headers = {{"Location", "http://192.0.2.7/x"}}};
    return Reply{.body = "landed"};
  });
  const Headers secrets = {{"Authorization", "Bearer t0ken"},
                           {"authorization", "type=master&sig=abc"},
                           {"x-amz-security-token", "session"},
                           {"DD-API-KEY", "dd-key"}};
  Agent a(120);
  auto same = a.get(server.url("/same"), secrets);
  ASSERT_TRUE(same.has_value()) << same.error().display();
  EXPECT_EQ(read_body(std::move(same->body)).value_or("?"), "landed");
  auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].target, "/landed");
  EXPECT_EQ(log[1].get("dd-api-key"), "dd-key");
  EXPECT_EQ(log[1].get("x-amz-security-token"), "session");

  Request post{.method = "POST", .url = server.url("/away"), .headers = secrets, .body = "{}", .json = true};
  auto away = a.send(post);
  ASSERT_TRUE(away.has_value()) << away.error().display();
  EXPECT_EQ(read_body(std::move(away->body)).value_or("?"), "other");
  const auto there = other.log();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].method, "POST");  // 307 keeps the method and body
  EXPECT_EQ(there[0].body, "{}");
  for (const char* name : {"authorization", "x-amz-security-token", "dd-api-key"}) {
    EXPECT_FALSE(there[0].has(name)) << name;
  }

  post.url = server.url("/see-other");
  auto seen_other = a.send(post);
  ASSERT_TRUE(seen_other.has_value());
  EXPECT_EQ(server.log().back().method, "GET");
  EXPECT_EQ(server.log().back().body, "");

  auto off = a.get(server.url("/off-loopback"));
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error().kind, FailureKind::Insecure);
}

TEST(HttpAgent, AtMostFiveRedirects) {
  LoopbackServer server([](const Seen& s) {
    const int n = std::stoi(s.target.substr(1));
    if (n == 0) return Reply{.body = "end"};
    return Reply{.status = 302, .headers = {{"Location", "/" + std::to_string(n - 1)}}};
  });
  Agent a(120);
  auto five = a.get(server.url("/5"));
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(read_body(std::move(five->body)).value_or("?"), "end");
  auto six = a.get(server.url("/6"));
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error().display(), "Too Many Redirects");
}

TEST(HttpAgent, PlainHttpOnlyToLoopbackAndNothingSentOtherwise) {
  Agent a(120);
  for (const char* url : {"http://example.com/", "http://10.0.0.1:8080/", "http://127.0.0.1.nip.io/",
                          "http://[::2]/", "http://0.0.0.0/"}) {
    auto got = a.get(url);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().kind, FailureKind::Insecure) << url;
    EXPECT_EQ(got.error().display(),
              "Insecure request attempted with https_only set: plain http is allowed to loopback hosts only");
  }
  EXPECT_EQ(a.connects(), 0u);
  for (const char* url : {"http://127.0.0.1/", "http://127.9.8.7:1/", "http://localhost/", "http://LOCALHOST:9/",
                          "http://[::1]:8000/", "https://example.com/"}) {
    EXPECT_TRUE(check_url(url).has_value()) << url;
  }
  auto ftp = a.get("ftp://127.0.0.1/");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().kind, FailureKind::UnknownScheme);
  auto bare = a.get("no scheme at all");
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().kind, FailureKind::BadUrl);
}

TEST(HttpAgent, ControlCharactersInHeadersAreRefusedUnnamed) {
  LoopbackServer server([](const Seen&) { return Reply{.body = "ok"}; });
  Agent a(120);
  for (std::string value : {std::string("k\r\nX-Evil: 1"), std::string("a\nb"), std::string("nul\0x", 5)}) {
    auto got = a.get(server.url(), {{"X-Api-Key", value}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, FailureKind::BadHeader);
    EXPECT_EQ(got.error().display().find("X-Api-Key"), std::string::npos);
    EXPECT_EQ(got.error().display().find(value), std::string::npos);
  }
  EXPECT_TRUE(server.log().empty());
  EXPECT_TRUE(a.get(server.url(), {{"X-Tab", "a\tb"}}).has_value());
}

TEST(HttpAgent, BodiesAtTheCapAndOneOver) {
  LoopbackServer server([](const Seen& s) {
    return Reply{.generated = s.target == "/cap" ? kBodyCap : kBodyCap + 1};
  });
  Agent a(120);
  {
    auto at_cap = a.get(server.url("/cap"));
    ASSERT_TRUE(at_cap.has_value());
    auto text = read_body(std::move(at_cap->body));
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(text->size(), kBodyCap);
  }
  auto over = a.get(server.url("/over"));
  ASSERT_TRUE(over.has_value());
  EXPECT_TRUE(over->body.over_cap);
  EXPECT_LE(over->body.bytes.size(), kBodyCap + 1);
  EXPECT_EQ(read_body(std::move(over->body)).error(),
            server.url("/") + ": the response body exceeds 268435456 bytes");
}

TEST(HttpAgent, StalledBodyFailsTricklingBodyDoesNot) {
  LoopbackServer server([](const Seen& s) {
    if (s.target == "/stall") return Reply{.body = "partial", .generated = 100, .stall = true};
    return Reply{.body = "slow-body", .trickle = std::chrono::milliseconds(250)};
  });
  Agent a(1);
  auto stalled = a.get(server.url("/stall"));
  ASSERT_TRUE(stalled.has_value()) << stalled.error().display();
  EXPECT_EQ(read_body(std::move(stalled->body)).error(),
            "reading the response body: " + server.url("/stall") + ": no answer within 1 s");
  // Nine bytes a quarter second apart take longer than the limit in all,
  // but the socket is never idle that long.
  auto slow = a.get(server.url("/slow"));
  ASSERT_TRUE(slow.has_value()) << slow.error().display();
  EXPECT_EQ(read_body(std::move(slow->body)).value_or("?"), "slow-body");
}

TEST(HttpAgent, AHostStopEndsAWaitingTransfer) {
  LoopbackServer server([](const Seen&) { return Reply{.body = "x", .generated = 10, .stall = true}; });
  interrupt::install([]() noexcept { return true; });
  Agent a(120);
  auto got = a.get(server.url());
  interrupt::install(nullptr);
  interrupt::reset();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "Network Error: interrupted");
}

TEST(HttpAgent, BodiesThatAreNotUtf8) {
  LoopbackServer server([](const Seen& s) {
    if (s.target == "/ff") return Reply{.body = "ab\xFF"};
    if (s.target == "/cut") return Reply{.body = "abc\xE2\x82"};
    return Reply{.body = ""};
  });
  Agent a(120);
  auto ff = a.get(server.url("/ff"));
  ASSERT_TRUE(ff.has_value());
  EXPECT_EQ(read_body(std::move(ff->body)).error(), server.url("/") + ": the response body is not UTF-8 at byte 2");
  auto cut = a.get(server.url("/cut"));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(read_body(std::move(cut->body)).error(), server.url("/") + ": the response body is not UTF-8 at byte 3");
  auto empty = a.get(server.url("/empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(read_body(std::move(empty->body)).value_or("?"), "");
}

TEST(HttpAgent, ConnectionRefusedIsATransportFailure) {
  int port;
  { LoopbackServer gone([](const Seen&) { return Reply{}; }); port = gone.port(); }
  Agent a(120);
  auto got = a.get("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, FailureKind::ConnectionFailed);
  EXPECT_TRUE(got.error().display().starts_with("Connection Failed: "));
}

TEST(ReadBody, OrderOfTheChecks) {
  struct Case {
    Body body;
    std::string expected;
  };
  const std::string big_bad = std::string(16, 'x') + "\xFF";
  Case cases[] = {
      {Body{.bytes = "ok", .over_cap = false, .error = std::string("connection reset")}, "reading the response body: connection reset"},
      {Body{.bytes = big_bad, .over_cap = true, .error = std::nullopt}, "the response body exceeds 268435456 bytes"},
      {Body{.bytes = "\xC3\xA9\xED\xA0\x80", .over_cap = false, .error = std::nullopt}, "the response body is not UTF-8 at byte 2"},
      {Body{.bytes = "\xEF\xBB\xBFtext\r\n", .over_cap = false, .error = std::nullopt}, "=\xEF\xBB\xBFtext\r\n"},
  };
  for (auto& c : cases) {
    auto got = read_body(std::move(c.body));
    EXPECT_EQ(got ? "=" + *got : got.error(), c.expected);
  }
  // A long valid prefix before the fault: the SIMD path and the offset agree.
  std::string long_text(100'000, 'a');
  long_text += "\xF0\x9F\x98";
  EXPECT_EQ(first_invalid_utf8(long_text), 100'000u);
  EXPECT_EQ(first_invalid_utf8("\xF0\x9F\x98\x80"), std::nullopt);
}

TEST(ServiceEndpoint, LoopbackOnly) {
  EXPECT_TRUE(set_service_endpoint("sheets", "http://127.0.0.1:8080/").has_value());
  EXPECT_EQ(service_endpoint("sheets").value_or(""), "http://127.0.0.1:8080");
  for (const char* bad : {"https://127.0.0.1:1/", "http://example.com/", "file:///etc", "http://10.1.1.1/"}) {
    EXPECT_FALSE(set_service_endpoint("sheets", bad).has_value()) << bad;
  }
  EXPECT_EQ(service_endpoint("sheets").value_or(""), "http://127.0.0.1:8080");
  EXPECT_TRUE(set_service_endpoint("sheets", "").has_value());
  EXPECT_FALSE(service_endpoint("sheets").has_value());
}

}  // namespace
}  // namespace vesko::http

#include <openssl/pem.h>

#include "vesko-http/src/roots.hpp"

namespace vesko::http {
namespace {

TEST(EmbeddedRoots, EveryCertificateParses) {
  const std::string_view pem = embedded_roots_pem();
  std::size_t markers = 0;
  for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++markers;
  }
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::size_t parsed = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++parsed;
    X509_free(cert);
  }
  BIO_free(bio);
  EXPECT_GE(markers, 100u);
  EXPECT_EQ(parsed, markers);
}

}  // namespace
}  // namespace vesko::http
