/*
 * Pins what parse_url and the payload readers make of literal input. shown and tree flatten a
 * RedisUrl and a Payload to one line, so tables of input and expected text can be compared as
 * strings. The URL half covers accepted forms and the exact message of each refusal; the payload
 * half covers when text becomes a tree and when it stays one plain value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/value.hpp"
#include "vesko-redis/src/connection.hpp"
#include "vesko-redis/src/payload.hpp"

namespace vesko::redis {
namespace {

// Optional parts are printed only when present, so a database of 0 (" db=0") differs from no
// database at all.
std::string shown(const RedisUrl& u) {
  std::string out = u.tls ? "tls " : "";
  out += u.host + " " + std::to_string(u.port);
  if (u.user) out += " user=" + *u.user;
  if (u.password) out += " pass=" + *u.password;
  if (u.db) out += " db=" + std::to_string(*u.db);
  return out;
}

TEST(Url, Forms) {
  // Port 6379 is filled in when none is given. The last @ ends the credentials and the first colon
  // in them splits user from password, so "u:a:b@c@h" gives user u and password a:b@c. Percent
  // escapes are decoded, and an IPv6 host loses its brackets.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"redis://h", "h 6379"},
      {"redis://cache:6380/2", "cache 6380 db=2"},
      {"rediss://h/", "tls h 6379"},
      {"redis://:pw@h", "h 6379 pass=pw"},
      {"redis://u:p%40ss@h:1/0", "h 1 user=u pass=p@ss db=0"},
      {"redis://u:a:b@c@h", "h 6379 user=u pass=a:b@c"},
      {"redis://u@h", "h 6379 user=u"},
      {"redis://[::1]:7000/3", "::1 7000 db=3"},
  };
  for (const auto& [url, expected] : cases) {
    auto u = parse_url(url);
    ASSERT_TRUE(u.has_value()) << url << ": " << u.error();
    EXPECT_EQ(shown(*u), expected) << url;
  }
}

TEST(Url, FailuresNameWhatWasWrong) {
  // Everything after the host's slash counts as the database, so "1/2" is refused whole. Port 0 is
  // a number but lies outside the range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"redis://", "no host name"},
      {"redis://:pw@", "no host name"},
      {"redis://h:0", "the port \"0\" is not a number from 1 to 65535"},
      {"redis://h:99999", "the port \"99999\" is not a number from 1 to 65535"},
      {"redis://h:", "an empty port"},
      {"redis://h/x", "the database \"x\" is not a number"},
      {"redis://h/1/2", "the database \"1/2\" is not a number"},
      {"redis://h/-1", "the database \"-1\" is not a number"},
      {"redis://h#f", "a fragment (#) is not taken"},
      {"redis://[::1", "an IPv6 host without its closing ]"},
      {"http://h", "the scheme is neither redis:// nor rediss://"},
  };
  for (const auto& [url, message] : cases) {
    auto u = parse_url(url);
    ASSERT_FALSE(u.has_value()) << url;
    EXPECT_EQ(u.error(), message) << url;
  }
}

// A payload written back: plain values by kind, trees in braces.
std::string tree(const Payload& p) {
  // The kind is part of the text, so the integer 42 and the text "42" cannot pass for each other.
  if (p.kind == Payload::Kind::Plain) {
    return std::string(kind_name(p.value.kind())) + ":" + value::display_text(p.value);
  }
  std::string out = p.kind == Payload::Kind::Fields ? "{" : "[";
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    if (i != 0) out += ",";
    // names runs parallel to items and is read for Fields only; a list prints its items alone.
    if (p.kind == Payload::Kind::Fields) out += p.names[i] + "=";
    out += tree(p.items[i]);
  }
  return out + (p.kind == Payload::Kind::Fields ? "}" : "]");
}

TEST(Payload, OnlyJsonArraysAndObjectsBecomeTrees) {
  // A scalar at the top stays text even if it is valid JSON, while inside a tree it gets its own
  // kind. 9223372036854775807 is the largest signed 64-bit integer and stays Int;
  // 18446744073709551615 does not fit and becomes Float.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":1,"b":[true,null]})", "{a=Int:1,b=[Bool:true,Null:]}"},
      {R"({"z":1,"a":2})", "{z=Int:1,a=Int:2}"},  // document order
      {"42", "Text:42"},
      {"true", "Text:true"},
      {"null", "Text:null"},
      {"\"word\"", "Text:\"word\""},
      {" [1]", "[Int:1]"},
      {"\n[1]\r\n", "[Int:1]"},
      // Unicode white space lets the text be tried, and JSON refuses it.
      {"\xE2\x80\x83[1]", "Text:\xE2\x80\x83[1]"},
      {"[1", "Text:[1"},
      {"{not json", "Text:{not json"},
      {"[1] x", "Text:[1] x"},
      {"[18446744073709551615]", "[Float:1.8446744073709552e+19]"},
      {"[9223372036854775807, -5, 1.5]", "[Int:9223372036854775807,Int:-5,Float:1.5]"},
      {"[\"x\"]", "[Text:x]"},
      {"", "Text:"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(tree(payload_from_text(text)), expected) << text;
  // A lone E9 byte is not valid UTF-8 and gives Null; C3 A9 in the next check is, and is kept.
  EXPECT_EQ(tree(payload_from_bytes("caf\xE9")), "Null:");
  EXPECT_EQ(tree(payload_from_bytes("[\"caf\xC3\xA9\"]")), "[Text:caf\xC3\xA9]");
  // Deeper than the bound: kept as text.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The brackets balance, so this is valid JSON and only its depth can keep it Plain.
  EXPECT_EQ(payload_from_text(deep).kind, Payload::Kind::Plain);
}

}  // namespace
}  // namespace vesko::redis
