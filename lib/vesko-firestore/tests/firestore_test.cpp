/*
 * Drives the Firestore adapter against scripted HTTP replies, so no network is touched. The first
 * test checks how target strings are split or refused. The node tests hand open_with a send
 * function that records or counts requests and answers by URL or by turn, then walk the tree and
 * compare names, values and links. Request counts show what is answered from memory and what is
 * read again, and captured diagnostics show which failures are reported.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "value/value.hpp"
#include "vesko-firestore/src/firestore.hpp"

namespace vesko::firestore {
namespace {

TEST(FirestoreTarget, PartsAndRefusals) {
  struct Case {
    std::string text, project, database, account;  // account "!": refused
  };
  // Only the first slash after the project divides, so p/d/x gives database d/x. Empty parts are
  // accepted when that slash is present, and refused when it is missing. Unknown query keys are
  // skipped and the first account wins; an empty account is still present, unlike no account at
  // all. A trailing line break is refused.
  const std::vector<Case> cases = {
      {"firestore://p/d", "p", "d", "<none>"},
      {"firestore://p/d/x", "p", "d/x", "<none>"},
      {"firestore://p/d?x=1&account=me&account=you", "p", "d", "me"},
      {"firestore://p/d?account=", "p", "d", ""},
      {"firestore:///", "", "", "<none>"},
      {"firestore://p", "", "", "!"},
      {"firestore://", "", "", "!"},
      {"datastore://p/d", "", "", "!"},
      {"firestore://p/d\r\n", "", "", "!"},
  };
  for (const Case& c : cases) {
    auto t = parse_target(c.text);
    if (c.account == "!") {
      ASSERT_FALSE(t) << c.text;
      EXPECT_EQ(t.error().display(),
                "firestore target: " + c.text + " (expected firestore://PROJECT/DATABASE[?account=EMAIL])");
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->project, c.project);
    EXPECT_EQ(t->database, c.database);
    // The fallback keeps an absent account apart from one given as the empty string.
    EXPECT_EQ(t->account.value_or("<none>"), c.account);
  }
}

// Builds an outcome from a body and a status: below 400 the response itself, from 400 on a Failure
// that carries the response. The fixed shown_url lets a test match the start of the message built
// from it.
http::Outcome reply(std::string body, long status = 200) {
  http::Response response;
  response.status = status;
  response.body.bytes = std::move(body);
  if (status < 400) return response;
  http::Failure failure;
  failure.kind = http::FailureKind::Status;
  failure.response = std::move(response);
  failure.shown_url = "https://firestore/";
  return std::unexpected(std::move(failure));
}

// Collects diagnostics for the lifetime of one test. The list is static so that the writer needs
// no capture; it is cleared on construction so one test does not see another's messages, and the
// writer is taken away on destruction.
struct Diagnostics {
  static inline std::vector<std::string> seen;
  Diagnostics() {
    seen.clear();
    value::set_diagnostic_writer([](std::string m) { seen.push_back(std::move(m)); });
  }
  ~Diagnostics() { value::set_diagnostic_writer(nullptr); }
};

// The database id is percent-encoded in request URLs, while document names inside the replies
// carry the plain (default).
constexpr std::string_view kBase = "https://firestore.googleapis.com/v1/projects/p/databases/%28default%29/documents";

std::string doc(const std::string& path, const std::string& fields) {
  return R"({"name":"projects/p/databases/(default)/documents/)" + path + R"(","fields":)" + fields + "}";
}

std::string text(const std::optional<Value>& v) { return v ? value::display_text(*v) : "<none>"; }

TEST(FirestoreNodes, CollectionsDocumentsFieldsAndReferences) {
  Diagnostics diagnostics;
  std::vector<http::Request> seen;
  std::map<std::string, http::Outcome> answers;
  const std::string base(kBase);
  // The 7 is not a string and must be passed over, which is why two collections are expected
  // below.
  answers.emplace(base + ":listCollectionIds", reply(R"({"collectionIds":["users","posts",7]})"));
  // The first page holds alice with six fields of differing kinds, an element without a name, and
  // a token full of reserved characters. The next answer is found only if the adapter encodes that
  // token as t%2B%20%2F%3F%23%25.
  answers.emplace(base + "/users?pageSize=300",
                  reply(R"({"documents":[)" +
                        doc("users/alice", R"({"age":{"integerValue":"31"},"nick":{"nullValue":null},)"
                                           R"("address":{"mapValue":{"fields":{"city":{"stringValue":"Oslo"}}}},)"
                                           R"("tags":{"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"},{"stringValue":"c"}]}},)"
                                           R"("best":{"referenceValue":"projects/p/databases/(default)/documents/users/bob"},)"
                                           R"("lost":{"referenceValue":"projects/p/databases/(default)/documents/users/zed"}})") +
                        R"(,{"fields":{}}],"nextPageToken":"t+ /?#%"})"));
  answers.emplace(base + "/users?pageSize=300&pageToken=t%2B%20%2F%3F%23%25",
                  reply(R"({"documents":[)" + doc("users/bob", R"({"age":{"integerValue":"40"}})") + "]}"));
  answers.emplace(base + "/users/alice:listCollectionIds", reply(R"({"collectionIds":["orders"]})"));
  answers.emplace(base + "/posts?pageSize=300",
                  reply(R"({"documents":[)" +
                        doc("posts/p1", R"({"by":{"referenceValue":"projects/p/databases/(default)/documents/users/carl"}})") +
                        "]}"));
  // The listing of users never mentions carl, so the reference in posts/p1 can be resolved only by
  // reading this path.
  answers.emplace(base + "/users/carl", reply(doc("users/carl", R"({"age":{"integerValue":"9"}})")));
  answers.emplace(base + "/users/zed", reply(R"({"error":{"message":"not found"}})", 404));
  // Each request is logged before it is answered, and a URL without a scripted answer gets status
  // 500, so a wrongly built URL shows up as a failure.
  auto adapter = FirestoreAdapter::open_with(Target{"p", "(default)", std::nullopt}, "tok", [&](const http::Request& r) {
    seen.push_back(r);
    auto it = answers.find(r.url);
    if (it == answers.end()) return reply("{}", 500);
    return it->second;
  });
  ASSERT_TRUE(adapter) << adapter.error().display();
  const FirestoreAdapter& a = *adapter;
  // Opening costs exactly one request, the listing of the top-level collections.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body.value_or(""), "{}");
  EXPECT_EQ(seen[0].headers.at(1).second, "project_id=p&database_id=%28default%29");
  const auto collections = a.children(0);
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(a.traits(collections[0]).at(0).view(), "collection");
  const auto users = a.children(collections[0]);
  ASSERT_EQ(users.size(), 2u);  // the element without a name is skipped
  const NodeId alice = users[0];
  EXPECT_EQ(a.locator(alice), "/users/alice");
  EXPECT_EQ(text(a.property(alice, "age")), "31");
  // A null field gives no property, though its own node below holds a null value. A map gives none
  // either, and a reference reads as the path below documents.
  EXPECT_EQ(text(a.property(alice, "nick")), "<none>");
  EXPECT_EQ(text(a.property(alice, "best")), "users/bob");
  EXPECT_EQ(text(a.property(alice, "address")), "<none>");
  // Counts the six fields but not the subcollection orders; a collection has no such count.
  EXPECT_EQ(text(a.metadata(alice, "n-fields")), "6");
  EXPECT_EQ(text(a.metadata(collections[0], "n-fields")), "<none>");
  const auto kids = a.children(alice);
  std::vector<std::string> names;
  for (NodeId k : kids) names.emplace_back(a.name(k).view());
  // Fields keep the order of the reply and subcollections follow them. The indexes into kids below
  // rely on this.
  EXPECT_EQ(names, (std::vector<std::string>{"age", "nick", "address", "tags", "best", "lost", "orders"}));
  EXPECT_TRUE(a.default_value(kids[1])->is_null());
  EXPECT_EQ(a.traits(kids[1]).at(0).view(), "null");
  EXPECT_EQ(a.traits(kids[4]).at(0).view(), "reference");
  EXPECT_EQ(a.traits(kids[6]).at(0).view(), "collection");
  EXPECT_EQ(a.locator(a.children(kids[2])[0]), "/users/alice/address/city");
  // Array elements are named by position from zero, so the third one is 2.
  EXPECT_EQ(a.name(a.children(kids[3])[2]).view(), "2");
  EXPECT_EQ(text(a.metadata(kids[6], "path")), "/users/alice/orders");

  // bob is known from the listing: no read; zed cannot be read.
  const std::size_t before = seen.size();
  const auto links = a.links(alice);
  // Of alice's two references only best becomes a link. Following lost costs the one extra
  // request, gets the 404, and leaves a diagnostic instead of a link.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].label, "best");
  EXPECT_EQ(links[0].node, users[1]);
  ASSERT_EQ(Diagnostics::seen.size(), 1u);
  EXPECT_TRUE(Diagnostics::seen[0].starts_with("firestore: reading document users/zed: firestore: ")) << Diagnostics::seen[0];
  EXPECT_EQ(seen.size(), before + 1);
  // carl is read once by path, then known.
  const NodeId post = a.children(collections[1])[0];
  auto carl = a.resolve(post, "by", std::nullopt);
  ASSERT_TRUE(carl);
  // A document read by path hangs below no collection: it has no parent, and its locator is its
  // own name alone.
  EXPECT_EQ(a.locator(*carl), "/carl");
  EXPECT_FALSE(a.parent(*carl));
  EXPECT_EQ(text(a.property(*carl, "age")), "9");
  const std::size_t after = seen.size();
  EXPECT_EQ(a.resolve(post, "by", std::nullopt), carl);
  EXPECT_EQ(a.links(post).at(0).node, *carl);
  EXPECT_EQ(seen.size(), after);
}

TEST(FirestoreNodes, FailedPagesAreSaidAndRetried) {
  Diagnostics diagnostics;
  const std::string base(kBase);
  int pages = 0;
  auto adapter = FirestoreAdapter::open_with(Target{"p", "(default)", std::nullopt}, "tok", [&](const http::Request& r) {
    // Requests to the first collection are counted in pages. Call one gets 503. Call two gets c/1,
    // then a broken body on page three. Call three starts over without a token as page four, and
    // page five completes it with c/2.
    if (r.url.ends_with(":listCollectionIds")) return reply(R"({"collectionIds":["c","loop"]})");
    if (r.url.find("/loop?") != std::string::npos) return reply(R"({"documents":[],"nextPageToken":"same"})");
    ++pages;
    if (pages == 1) return reply("{}", 503);
    if (pages == 2 || r.url.find("pageToken") == std::string::npos) {
      return reply(R"({"documents":[)" + doc("c/1", "{}") + R"(],"nextPageToken":"n"})");
    }
    if (pages == 3) return reply("[", 200);
    return reply(R"({"documents":[)" + doc("c/2", "{}") + "]}");
  });
  ASSERT_TRUE(adapter);
  const NodeId c = adapter->children(0)[0];
  // A failed listing is not remembered. The second call also answers empty, dropping the c/1 it
  // had already read, and the third reads from the first page again.
  EXPECT_TRUE(adapter->children(c).empty());
  EXPECT_TRUE(adapter->children(c).empty());
  EXPECT_EQ(adapter->children(c).size(), 2u);
  ASSERT_EQ(Diagnostics::seen.size(), 2u);
  EXPECT_TRUE(Diagnostics::seen[0].starts_with("firestore: listing c: firestore: https://firestore/")) << Diagnostics::seen[0];
  EXPECT_TRUE(Diagnostics::seen[1].starts_with("firestore: listing c truncated mid-pagination: firestore: decoding response: "))
      << Diagnostics::seen[1];
  // The listing cut short is kept, and says so each time it answers.
  const NodeId loop = adapter->children(0)[1];
  EXPECT_TRUE(adapter->children(loop).empty());
  EXPECT_TRUE(adapter->children(loop).empty());
  ASSERT_EQ(Diagnostics::seen.size(), 4u);
  // It names the collection and where it was read.
  EXPECT_EQ(Diagnostics::seen[2],
            "firestore: listing loop at https://firestore.googleapis.com/v1/projects/p/databases/%28default%29/"
            "documents: paging stopped: the service repeated a continuation token");
  EXPECT_EQ(Diagnostics::seen[3], Diagnostics::seen[2]);
}

}  // namespace
}  // namespace vesko::firestore
