/*
 * These tests check target parsing, the key, the date and authorization texts, and then the
 * adapter as a whole. The adapter tests open it with a Client whose send function is a Fake, which
 * logs each request and returns a scripted outcome, so nothing goes over the network. Assertions
 * look both at the nodes and at the request log, because how many requests are sent is part of
 * what is being tested. Several tests depend on the order of calls, since the first visit to a
 * node sends requests and later ones may not.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "value/value.hpp"
#include "vesko-cosmos/src/cosmos.hpp"

namespace vesko::cosmos {
namespace {

TEST(CosmosTarget, PartsAndRefusals) {
  struct Case {
    std::string text;
    std::string database;  // empty: refused
    std::string endpoint;
  };
  // Everything after the account's slash up to "?" is the database, so "db/x" is one name. All
  // trailing slashes of the endpoint go, and pieces such as x=1 are passed over. The control byte
  // is written as two literals because "\x01b" would be read as one longer hex escape.
  const std::vector<Case> cases = {
      {"cosmos://acct/db", "db", "https://acct.documents.azure.com"},
      {"cosmos://acct/db/x", "db/x", "https://acct.documents.azure.com"},
      {"cosmos://acct/db?endpoint=http://127.0.0.1:81//", "db", "http://127.0.0.1:81"},
      {"cosmos://acct/db?x=1&endpoint=http://127.0.0.1:1&endpoint=http://127.0.0.1:2", "db", "http://127.0.0.1:1"},
      {"cosmos://acct", "", ""},
      {"cosmos:///db", "", ""},
      {"cosmos://acct/", "", ""},
      {"cosmos://ac.ct@evil/db", "", ""},
      {"cosmos://acct/d\x01" "b", "", ""},
      {"mongo://acct/db", "", ""},
  };
  for (const Case& c : cases) {
    auto target = parse_target(c.text);
    if (c.database.empty()) {
      // A refusal repeats the whole target text in its message, whichever part was wrong.
      ASSERT_FALSE(target) << c.text;
      EXPECT_EQ(target.error().display(),
                "cosmos target: " + c.text + " (expected cosmos://ACCOUNT/DATABASE[?endpoint=URL])");
      continue;
    }
    ASSERT_TRUE(target) << c.text << ": " << target.error().display();
    EXPECT_EQ(target->database, c.database) << c.text;
    EXPECT_EQ(target->endpoint, c.endpoint) << c.text;
  }
  // Plain http carries the key to loopback hosts only.
  auto remote = parse_target("cosmos://acct/db?endpoint=http://example.com");
  ASSERT_FALSE(remote);
  EXPECT_TRUE(remote.error().display().starts_with("cosmos: refusing the endpoint")) << remote.error().display();
}

// Surrounding whitespace is dropped before decoding. An empty, a blank and an undecodable value
// all give the same message as a variable that is not set.
TEST(CosmosTarget, KeyFromTheEnvironment) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"  a2V5\n", true}, {"a2V5", true}, {"", false}, {"   ", false}, {"a2V5*", false}};
  for (const auto& [text, ok] : cases) {
    // The last argument lets each case overwrite the one before it.
    setenv("AZURE_COSMOS_KEY", text, 1);
    auto key = read_key();
    EXPECT_EQ(key.has_value(), ok) << text;
    if (key) EXPECT_EQ(*key, "key");
    else EXPECT_EQ(key.error().display(), "cosmos: AZURE_COSMOS_KEY is not set (the account's base64 key)");
  }
  // Unset is a separate case from empty, and it also keeps the last table value from reaching
  // later tests in this process.
  unsetenv("AZURE_COSMOS_KEY");
  EXPECT_FALSE(read_key());
}

TEST(CosmosSignature, DateText) {
  EXPECT_EQ(rfc1123_date(0).value_or(""), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 1709629622 is 19787 whole days and 32822 seconds; the rest is 9 hours (32400), 7 minutes (420)
  // and 2 seconds.
  EXPECT_EQ(rfc1123_date(1709629622).value_or(""), "Tue, 05 Mar 2024 09:07:02 GMT");
  // Year 2000 is divisible by 400 and so has a 29 February, which a rule that skips every century
  // year would miss.
  EXPECT_EQ(rfc1123_date(951782400).value_or(""), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_FALSE(rfc1123_date(-1));
  // Only the unreserved bytes of the token stay as written.
  const std::string token = authorization("k", "GET", "colls", "dbs/db", "Tue, 05 Mar 2024 09:07:02 GMT");
  // %3D is "=" and %26 is "&", so the separators of the token are encoded along with the
  // signature.
  EXPECT_TRUE(token.starts_with("type%3Dmaster%26ver%3D1.0%26sig%3D")) << token;
  // Base64 may itself contain "+", "/" and "=", so this covers the signature part too.
  EXPECT_EQ(token.find_first_of("=&+/"), std::string::npos) << token;
}

// A scripted service: each request is logged and answered by `answer`.
struct Fake {
  // Requests in the order sent; tests compare its size before and after a call to see whether the
  // call reached the service.
  std::vector<http::Request> seen;
  std::function<http::Outcome(const http::Request&)> answer;
  Client client() {
    Target target{"acct", "db", "http://127.0.0.1:9"};
    // The lambda keeps a pointer to this Fake, so the Fake must stay in place and outlive the
    // client and the adapter built on it. The request is logged before answer runs.
    return Client("key", target, [this](const http::Request& r) {
      seen.push_back(r);
      return answer(r);
    });
  }
};

http::Outcome reply(std::string body, http::Headers headers = {}, long status = 200) {
  http::Response response;
  response.status = status;
  response.headers = std::move(headers);
  response.body.bytes = std::move(body);
  // From 400 up the response travels inside a Failure of kind Status, so a scripted 429 arrives as
  // an error that still carries its body. A 200 is returned as a plain response.
  if (status < 400) return response;
  http::Failure failure;
  failure.kind = http::FailureKind::Status;
  failure.response = std::move(response);
  return std::unexpected(std::move(failure));
}

std::string header(const http::Request& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

std::string text(const std::optional<Value>& v) { return v ? value::display_text(*v) : "<none>"; }

// The writer is set for the whole process, and its lambda captures nothing, hence the static list.
// The constructor clears what an earlier test left; the destructor removes the writer so that
// later tests do not add to the list.
struct Diagnostics {
  static inline std::vector<std::string> seen;
  Diagnostics() {
    seen.clear();
    value::set_diagnostic_writer([](std::string m) { seen.push_back(std::move(m)); });
  }
  ~Diagnostics() { value::set_diagnostic_writer(nullptr); }
};

TEST(CosmosNodes, CollectionsDocumentsMembers) {
  Fake fake;
  fake.answer = [](const http::Request& r) -> http::Outcome {
    // The entry without an id makes no node, which is why two collections are expected below. "B"
    // comes before "a" because the order is by bytes, 0x42 before 0x61.
    if (r.url.ends_with("/colls")) return reply(R"({"DocumentCollections":[{"id":"a"},{"id":"B"},{"x":1}]})");
    // A request without the continuation header is the first page; the second request must bring
    // back the token given here.
    if (header(r, "x-ms-continuation") == "<none>") {
      return reply(R"({"Documents":[{"id":"b"},{"id":"x","_rid":"r","_ts":7,"n":1,"tags":["p","q"],)"
                   R"("big":18446744073709551615,"neg":-5,"a/b":"slash"}]})",
                   {{"x-ms-continuation", "t+/1"}});
    }
    return reply(R"({"Documents":[{"id":""},{"n":2},{"id":"a"}]})");
  };
  auto adapter = CosmosAdapter::open_with(fake.client());
  ASSERT_TRUE(adapter) << adapter.error().display();
  const CosmosAdapter& a = *adapter;
  ASSERT_EQ(fake.seen.size(), 1u);
  EXPECT_EQ(fake.seen[0].url, "http://127.0.0.1:9/dbs/db/colls");
  EXPECT_EQ(header(fake.seen[0], "x-ms-version"), "2018-12-31");
  const auto cols = a.children(0);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(a.name(cols[0]).view(), "B");
  EXPECT_EQ(a.name(cols[1]).view(), "a");
  EXPECT_EQ(a.traits(cols[0]).at(0).view(), "container");

  const auto docs = a.children(cols[1]);
  // One request for the collections and two for the pages.
  ASSERT_EQ(fake.seen.size(), 3u);
  EXPECT_EQ(header(fake.seen[2], "x-ms-continuation"), "t+/1");
  std::vector<std::string> names;
  for (NodeId d : docs) names.emplace_back(a.name(d).view());
  // The two empty names are {"id":""} and {"n":2}, in that order. Both came on the second page yet
  // stand before "b" and "x" from the first.
  EXPECT_EQ(names, (std::vector<std::string>{"", "", "a", "b", "x"}));
  EXPECT_EQ(text(a.property(docs[1], "n")), "2");  // equal ids keep the order received
  const NodeId x = docs[4];
  EXPECT_EQ(a.traits(x).at(0).view(), "document");
  EXPECT_EQ(a.locator(x), "/a/x");
  EXPECT_EQ(a.container_label(x).view(), "a");
  std::vector<std::string> members;
  for (NodeId m : a.children(x)) members.emplace_back(a.name(m).view());
  // Members keep the order of the JSON text, without _rid and _ts.
  EXPECT_EQ(members, (std::vector<std::string>{"id", "n", "tags", "big", "neg", "a/b"}));
  EXPECT_EQ(text(a.property(x, "_rid")), "<none>");
  EXPECT_EQ(text(a.metadata(x, "rid")), "r");
  EXPECT_EQ(text(a.metadata(x, "ts")), "7");
  EXPECT_TRUE(a.property(x, "n")->is_int());
  // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer, so it comes back as a float.
  // The literal on the next line rounds to the same double, 2^64, so exact equality holds.
  EXPECT_TRUE(a.property(x, "big")->is_float());
  EXPECT_EQ(a.property(x, "big")->float_value(), 18446744073709551615.0);
  EXPECT_EQ(a.property(x, "neg")->int_value(), -5);
  EXPECT_EQ(text(a.property(x, "a/b")), "slash");
  // An array is not a scalar, so the property is absent although the member exists.
  EXPECT_EQ(text(a.property(x, "tags")), "<none>");
  // Index 2 is "tags" in the member list above; calling children(x) again returns the same ids.
  const NodeId tags = a.children(x)[2];
  const auto elements = a.children(tags);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_FALSE(a.name(elements[0]));
  EXPECT_EQ(text(a.default_value(elements[1])), "q");
  EXPECT_EQ(text(a.property(tags, "1")), "q");
  // An element has no name to add, so its locator is that of its array.
  EXPECT_EQ(a.locator(elements[0]), "/a/x/tags");
  EXPECT_EQ(a.container_label(elements[0]).view(), "tags");
  // Child lists are kept: no further request.
  a.children(cols[1]);
  EXPECT_EQ(fake.seen.size(), 3u);
}

TEST(CosmosNodes, FailedListingsAreSaidAndRetried) {
  Diagnostics diagnostics;
  Fake fake;
  // Counts only the requests for collection c, because the branches for the collection list and
  // for loop return earlier.
  int page_requests = 0;
  fake.answer = [&](const http::Request& r) -> http::Outcome {
    if (r.url.ends_with("/colls")) return reply(R"({"DocumentCollections":[{"id":"c"},{"id":"loop"}]})");
    if (r.url.find("/colls/loop/") != std::string::npos) {
      return reply(R"({"Documents":[{"id":"l"}]})", {{"x-ms-continuation", "same"}});
    }
    ++page_requests;
    if (page_requests == 1) return reply(R"({"message":"throttled"})", {}, 429);
    if (page_requests == 2) return reply(R"({"Documents":[{"id":"1"}]})", {{"x-ms-continuation", "n"}});
    if (page_requests == 3) return reply("busy", {}, 503);
    return reply(R"({"Documents":[{"id":"2"}]})");
  };
  auto adapter = CosmosAdapter::open_with(fake.client());
  ASSERT_TRUE(adapter);
  const NodeId c = adapter->children(0)[0];
  // The first visit uses request 1, the 429. The second uses requests 2 and 3 and drops the page
  // it had read when the 503 arrives. The third starts over with request 4 and gets document "2"
  // alone.
  EXPECT_TRUE(adapter->children(c).empty());
  EXPECT_TRUE(adapter->children(c).empty());
  EXPECT_EQ(adapter->children(c).size(), 1u);
  // One message for each failed visit; the visit that succeeded adds none.
  ASSERT_EQ(Diagnostics::seen.size(), 2u);
  EXPECT_EQ(Diagnostics::seen[0], "cosmos: listing c: cosmos: GET dbs/db/colls/c/docs: 429: throttled");
  EXPECT_EQ(Diagnostics::seen[1],
            "cosmos: listing c truncated mid-pagination: cosmos: GET dbs/db/colls/c/docs: 503: busy");
  // A repeated token ends the listing with what it has, and says so each
  // time the kept listing answers, as in a later run.
  const NodeId loop = adapter->children(0)[1];
  // The first page gives the token "same" and so does the second, which stops the paging. Both
  // pages are kept, so the id "l" appears as two nodes.
  EXPECT_EQ(adapter->children(loop).size(), 2u);
  EXPECT_EQ(adapter->children(loop).size(), 2u);
  ASSERT_EQ(Diagnostics::seen.size(), 4u);
  // It names the collection and where it was read.
  EXPECT_EQ(Diagnostics::seen[2],
            "cosmos: listing loop at http://127.0.0.1:9: paging stopped: the service repeated a continuation token");
  EXPECT_EQ(Diagnostics::seen[3], Diagnostics::seen[2]);
}

TEST(CosmosNodes, ResolveByCandidatesOnceEach) {
  Fake fake;
  fake.answer = [](const http::Request& r) -> http::Outcome {
    if (r.url.ends_with("/colls")) return reply(R"({"DocumentCollections":[{"id":"authors"},{"id":"posts"},{"id":"people"}]})");
    // Two documents answer the query with the same id; the name checked below shows that the first
    // is taken.
    if (r.method == "POST") return reply(R"({"Documents":[{"id":"7","name":"Ann"},{"id":"7","name":"Other"}]})");
    return reply(R"({"Documents":[{"id":"p1","author_id":7,"editor":"e","_self":"x"}]})");
  };
  auto adapter = CosmosAdapter::open_with(fake.client());
  ASSERT_TRUE(adapter);
  // In byte order the collections are authors, people, posts, so index 1 is people. The fake
  // answers every listing with the same document, so the choice does not affect what follows.
  const NodeId post = adapter->children(adapter->children(0)[1])[0];
  const std::size_t before = fake.seen.size();
  auto author = adapter->resolve(post, "author_id", std::nullopt);
  ASSERT_TRUE(author);
  ASSERT_EQ(fake.seen.size(), before + 1);
  // A reference into the log's vector, good only until another request is logged.
  const http::Request& query = fake.seen.back();
  EXPECT_EQ(query.url, "http://127.0.0.1:9/dbs/db/colls/authors/docs");
  EXPECT_EQ(query.body.value_or(""),
            R"({"query":"SELECT * FROM c WHERE c.id = @v","parameters":[{"name":"@v","value":"7"}]})");
  EXPECT_EQ(header(query, "x-ms-documentdb-isquery"), "true");
  EXPECT_EQ(text(adapter->property(*author, "name")), "Ann");
  // The resolved document hangs below no collection, so its locator is just its own name.
  EXPECT_FALSE(adapter->parent(*author));
  EXPECT_EQ(adapter->locator(*author), "/7");
  // The same reference again is the same node, without a request.
  EXPECT_EQ(adapter->resolve(post, "author_id", std::nullopt), author);
  EXPECT_EQ(fake.seen.size(), before + 1);
  // A label names the one collection; no known candidate sends nothing.
  ASSERT_TRUE(adapter->resolve(post, "author_id", "people"));
  // The label changes the collection and with it the key of the kept resolution, so the same id 7
  // is asked for again, this time in people.
  EXPECT_TRUE(fake.seen.back().url.find("/colls/people/") != std::string::npos);
  const std::size_t now = fake.seen.size();
  // No collection matches a candidate for "editor", while "_self" already fails as a property, so
  // neither sends a request.
  EXPECT_FALSE(adapter->resolve(post, "editor", std::nullopt));
  EXPECT_FALSE(adapter->resolve(post, "_self", std::nullopt));
  EXPECT_EQ(fake.seen.size(), now);
}

TEST(CosmosRequests, FailureTexts) {
  Fake fake;
  std::vector<http::Outcome> script;
  fake.answer = [&](const http::Request&) -> http::Outcome {
    http::Outcome next = std::move(script.front());
    // Each case scripts exactly one outcome, and opening sends one request that fails. A second
    // request would read front() of an empty vector.
    script.erase(script.begin());
    return next;
  };
  http::Failure down;
  down.kind = http::FailureKind::ConnectionFailed;
  down.detail = "refused";
  http::Outcome unreadable = reply("", {}, 500);
  // The failure's response has a body that could not be read to its end, which is different from
  // an empty one.
  unreadable.error().response.body.error = "reset";
  struct Case {
    http::Outcome outcome;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({reply(R"({"message":"bad key"})", {}, 401), "cosmos: GET dbs/db/colls: 401: bad key"});
  cases.push_back({reply("<html>", {}, 503), "cosmos: GET dbs/db/colls: 503: <html>"});
  cases.push_back({std::move(unreadable), "cosmos: GET dbs/db/colls: 500: "});
  cases.push_back({std::unexpected(down), "cosmos: GET dbs/db/colls: Connection Failed: refused"});
  // Two JSON values in one body are refused even though each would parse by itself.
  cases.push_back({reply("{} {}"), "cosmos: GET dbs/db/colls: parsing: "});
  cases.push_back({reply(std::string(200, '[') + std::string(200, ']')), "cosmos: GET dbs/db/colls: parsing: nested deeper than 128 levels"});
  for (Case& c : cases) {
    script.clear();
    script.push_back(std::move(c.outcome));
    auto adapter = CosmosAdapter::open_with(fake.client());
    ASSERT_FALSE(adapter) << c.message;
    // Only the start is compared, which leaves the parser's own wording after "parsing: " and
    // whatever follows "500: " open.
    EXPECT_TRUE(adapter.error().display().starts_with(c.message)) << adapter.error().display();
  }
}

}  // namespace
}  // namespace vesko::cosmos
