/*
 * Checks the Datastore client from value decoding up to the node tree, with no network involved.
 * The first tests are tables that feed JSON or target text to one free function and compare the
 * result as a short string. The node tests put a scripted Service behind a real Client, open a
 * DatastoreAdapter on it, and look at both the nodes and the requests that were recorded. Since
 * listings are fetched on demand, the order of the calls in those tests decides which reply each
 * one gets, and the request counts show what was fetched again and what was remembered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/value.hpp"
#include "vesko-datastore/src/datastore.hpp"

namespace vesko::datastore {
namespace {

// Each call adds a parser of its own and keeps it for the life of the thread, because a simdjson
// element points into its parser's document and a second parse on the same parser would invalidate
// it. That lets callers hold several results at once. Bad JSON fails the test but still returns a
// default element.
simdjson::dom::element parsed(const std::string& json) {
  thread_local std::vector<std::unique_ptr<simdjson::dom::parser>> parsers;
  parsers.push_back(std::make_unique<simdjson::dom::parser>());
  simdjson::dom::element e;
  EXPECT_EQ(parsers.back()->parse(json).get(e), simdjson::SUCCESS) << json;
  return e;
}

// Reduces a decoded value to one line so that a table row can state it. Containers show only their
// size, so a row proves the kind and count but not the contents. The int and float prefixes
// matter: without them a double 3 and an integer 3 could read alike.
std::string shown(const DatastoreValue& v) {
  switch (v.kind) {
    case DatastoreValue::Kind::Key: return "key " + v.key.kind + " " + v.key.ident;
    case DatastoreValue::Kind::Array: return "array " + std::to_string(v.array.size());
    case DatastoreValue::Kind::Map: return "map " + std::to_string(v.map.size());
    case DatastoreValue::Kind::Reference: return "ref " + v.reference;
    case DatastoreValue::Kind::Scalar: break;
  }
  // Null is tested before the other scalars, since it is also how the decoder reports a member it
  // could not read.
  if (v.scalar.is_null()) return "null";
  if (v.scalar.is_float()) return "float " + value::display_text(v.scalar);
  if (v.scalar.is_int()) return "int " + value::display_text(v.scalar);
  return value::display_text(v.scalar);
}

// Integers arrive as strings and must fit a signed 64-bit value: the row ending in 5808 passes
// with a minus sign and gives null without one, being one above the maximum. A member of the wrong
// JSON type does not end the search, so a later usable member still supplies the value.
TEST(DatastoreValues, DecodingByMember) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"stringValue":"s"})", "s"},
      {R"({"integerValue":"+42"})", "int 42"},
      {R"({"integerValue":"-9223372036854775808"})", "int -9223372036854775808"},
      {R"({"integerValue":"9223372036854775808"})", "null"},
      {R"({"integerValue":""})", "null"},
      {R"({"integerValue":"-"})", "null"},
      {R"({"integerValue":"4.0"})", "null"},
      {R"({"integerValue":"x","stringValue":"later"})", "later"},  // stringValue is tried first
      {R"({"integerValue":7,"doubleValue":1.5})", "float 1.5"},     // a number is passed over
      {R"({"doubleValue":3})", "float 3"},
      {R"({"doubleValue":"3"})", "null"},
      {R"({"booleanValue":true})", "true"},
      {R"({"timestampValue":"2024-05-01T00:00:00Z"})", "2024-05-01T00:00:00Z"},
      {R"({"keyValue":{"path":[{"kind":"Author","id":"5"}]}})", "key Author 5"},
      {R"({"keyValue":{"path":[]}})", "null"},
      {R"({"arrayValue":{"values":[{"stringValue":"a"},{"nullValue":null}]}})", "array 2"},
      {R"({"arrayValue":{}})", "null"},
      {R"({"entityValue":{"properties":{"a":{"stringValue":"x"}}}})", "map 1"},
      {R"({"entityValue":{}})", "null"},
      {R"({"nullValue":null})", "null"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(shown(decode_value(parsed(json))), expected) << json;
  // Firestore's dialect: references and maps in place of keys and entities.
  const std::vector<std::pair<std::string, std::string>> firestore = {
      {R"({"referenceValue":"projects/P/databases/D/documents/users/bob"})", "ref users/bob"},
      {R"({"referenceValue":"users/bob"})", "ref users/bob"},
      {R"({"keyValue":{"path":[{"kind":"A","id":"1"}]}})", "null"},
      {R"({"mapValue":{"fields":{"a":{"integerValue":"1"},"b":{"nullValue":null}}}})", "map 2"},
      {R"({"mapValue":{}})", "null"},
      {R"({"entityValue":{"properties":{}}})", "null"},
      {R"({"integerValue":42})", "null"},
      {R"({"stringValue":"t","integerValue":"1"})", "t"},
      {R"("bare")", "null"},
  };
  // The dialect argument changes which members count: keyValue and entityValue, read in the tables
  // above, give null here. A full resource name is cut down to what follows its documents segment,
  // so both spellings of users/bob yield the same reference.
  for (const auto& [json, expected] : firestore) {
    EXPECT_EQ(shown(decode_value(parsed(json), TypedDialect::Firestore)), expected) << json;
  }
}

// The kind comes from the last path step. A single step gives its bare identifier, while a longer
// path spells out each step, so Shelf north holding Book 17 becomes Shelf:north/Book:17. A name is
// preferred to an id, and one step without a usable identifier or kind spoils the whole key.
TEST(DatastoreValues, KeysOfPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"path":[{"kind":"Shelf","name":"north"},{"kind":"Book","id":"17"}]})", "Book Shelf:north/Book:17"},
      {R"({"path":[{"kind":"Book","id":"17"}]})", "Book 17"},
      {R"({"path":[{"kind":"Book","name":"n","id":"17"}]})", "Book n"},
      {R"({"path":[{"kind":"Book","id":17}]})", "<none>"},
      {R"({"path":[{"kind":"Shelf"},{"kind":"Book","id":"1"}]})", "<none>"},
      {R"({"path":[{"id":"1"}]})", "<none>"},
      {R"({"path":[]})", "<none>"},
  };
  for (const auto& [json, expected] : cases) {
    auto key = decode_key(parsed(json));
    EXPECT_EQ(key ? key->kind + " " + key->ident : "<none>", expected) << json;
  }
}

// The project ends at the first slash and the rest, further slashes included, is the database, so
// orders/eu stays whole. The first account option wins over a repeat, and an empty account is kept
// apart from an absent one. A missing project or a line break in the text is refused.
TEST(DatastoreTarget, PartsAndRefusals) {
  struct Case {
    std::string text, project, database, account;  // project empty: refused
  };
  const std::vector<Case> cases = {
      {"datastore://demo-proj", "demo-proj", "", "<none>"},
      {"datastore://demo-proj/", "demo-proj", "", "<none>"},
      {"datastore://demo-proj/orders/eu", "demo-proj", "orders/eu", "<none>"},
      {"datastore://demo-proj?mode=x&account=svc-reader&account=other", "demo-proj", "", "svc-reader"},
      {"datastore://demo-proj?account=", "demo-proj", "", ""},
      {"datastore://", "", "", ""},
      {"datastore:///orders", "", "", ""},
      {"datastore://p\r\nX: y", "", "", ""},
  };
  for (const Case& c : cases) {
    auto t = parse_target(c.text);
    if (c.project.empty()) {
      // ASSERT rather than EXPECT, because the next statement reads the error and may do so only
      // when the result holds no value.
      ASSERT_FALSE(t) << c.text;
      EXPECT_EQ(t.error().display(),
                "datastore target: " + c.text + " (expected datastore://PROJECT[/DATABASE][?account=EMAIL])");
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->project, c.project);
    EXPECT_EQ(t->database, c.database);
    EXPECT_EQ(t->account.value_or("<none>"), c.account);
  }
}

// Statuses from 400 up take the failure side of the outcome, with the response still attached, so
// a scripted 503 reaches the client as an error and not as a page to decode.
http::Outcome reply(std::string body, long status = 200) {
  http::Response response;
  response.status = status;
  response.body.bytes = std::move(body);
  if (status < 400) return response;
  http::Failure failure;
  failure.kind = http::FailureKind::Status;
  failure.response = std::move(response);
  failure.shown_url = "https://datastore/";
  return std::unexpected(std::move(failure));
}

// Both arguments are pasted in as raw JSON, so the caller must pass a complete array for the path
// and a complete object for the properties.
std::string entity(const std::string& key_path, const std::string& properties) {
  return R"({"entity":{"key":{"path":)" + key_path + R"(},"properties":)" + properties + "}}";
}

// Collects diagnostics for one test. The list is static so that the captureless writer can reach
// it, which is why construction clears what an earlier test left. The destructor takes the writer
// out again so that later tests do not write here.
struct Diagnostics {
  static inline std::vector<std::string> seen;
  Diagnostics() {
    seen.clear();
    value::set_diagnostic_writer([](std::string m) { seen.push_back(std::move(m)); });
  }
  ~Diagnostics() { value::set_diagnostic_writer(nullptr); }
};

// Stands in for the remote service: it records each request, then lets answer choose the reply
// from the queried kind and the start cursor. The client's callback holds a pointer to this
// object, so a Service must stay in place and outlive its client, and answer must be set before
// the first request.
struct Service {
  std::vector<http::Request> seen;
  std::function<http::Outcome(const std::string& kind, const std::string& cursor)> answer;
  Client client(std::string database = {}) {
    return Client(Target{"demo-proj", std::move(database), std::nullopt}, "tok", [this](const http::Request& r) {
      seen.push_back(r);
      simdjson::dom::parser p;
      simdjson::dom::element body;
      EXPECT_EQ(p.parse(*r.body).get(body), simdjson::SUCCESS);
      std::string_view kind;
      std::string_view cursor;
      // A body without a kind or cursor yields an empty string, so an empty cursor means the first
      // page. The views point into the local parser and are copied before it goes away.
      if (body.at_pointer("/query/kind/0/name").get(kind) != simdjson::SUCCESS) kind = {};
      if (body.at_pointer("/query/startCursor").get(cursor) != simdjson::SUCCESS) cursor = {};
      return answer(std::string(kind), std::string(cursor));
    });
  }
};

std::string header(const http::Request& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

// Keeps a missing value distinguishable from one that is present.
std::string text(const std::optional<Value>& v) { return v ? value::display_text(*v) : "<none>"; }

TEST(DatastoreNodes, KindsEntitiesValuesAndKeys) {
  Service service;
  service.answer = [](const std::string& kind, const std::string& cursor) -> http::Outcome {
    // The kind named __x__ is there to be left out: three results come back, yet the adapter shows
    // two kinds.
    if (kind == "__kind__") {
      return reply(R"({"batch":{"entityResults":[)" + entity(R"([{"kind":"__kind__","name":"__x__"}])", "{}") + "," +
                   entity(R"([{"kind":"__kind__","name":"Book"}])", "{}") + "," +
                   entity(R"([{"kind":"__kind__","name":"Author"}])", "{}") + "]}}");
    }
    if (kind == "Author") {
      return reply(R"({"batch":{"entityResults":[)" +
                   entity(R"([{"kind":"Author","id":"5"}])", R"({"name":{"stringValue":"Ann"}})") +
                   R"(],"moreResults":"NO_MORE_RESULTS"}})");
    }
    // First page of Book, with one property for each case tested below: a key that resolves, a key
    // to an entity that does not exist, an array, a map and a null.
    if (cursor.empty()) {
      return reply(R"({"batch":{"entityResults":[)" +
                   entity(R"([{"kind":"Shelf","name":"north"},{"kind":"Book","id":"17"}])",
                          R"({"author":{"keyValue":{"path":[{"kind":"Author","id":"5"}]}},)"
                          R"("ghost":{"keyValue":{"path":[{"kind":"Author","id":"9"}]}},)"
                          R"("tags":{"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"},{"stringValue":"c"}]}},)"
                          R"("dims":{"entityValue":{"properties":{"w":{"integerValue":"3"}}}},"gone":{"nullValue":null}})") +
                   R"(],"moreResults":"NOT_FINISHED","endCursor":"c+/1"}})");
    }
    // This page also carries a cursor, but its state is not NOT_FINISHED, so no third Book request
    // may follow.
    return reply(R"({"batch":{"entityResults":[)" + entity(R"([{"kind":"Book","id":"18"}])", "{}") +
                 R"(],"moreResults":"MORE_RESULTS_AFTER_LIMIT","endCursor":"c2"}})");
  };
  auto adapter = DatastoreAdapter::open_with(service.client());
  ASSERT_TRUE(adapter) << adapter.error().display();
  const DatastoreAdapter& a = *adapter;
  ASSERT_EQ(service.seen.size(), 1u);
  EXPECT_EQ(service.seen[0].url, "https://datastore.googleapis.com/v1/projects/demo-proj:runQuery");
  EXPECT_EQ(*service.seen[0].body, R"({"query":{"kind":[{"name":"__kind__"}]}})");
  EXPECT_EQ(header(service.seen[0], "x-goog-request-params"), "project_id=demo-proj&database_id=");
  EXPECT_EQ(header(service.seen[0], "Authorization"), "Bearer tok");

  const auto kinds = a.children(0);
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(a.name(kinds[0]).view(), "Book");
  EXPECT_EQ(a.traits(kinds[0]).at(0).view(), "kind");
  // Counting the entities forces the listing, so both pages are read and entities 17 and 18 give
  // 2.
  EXPECT_EQ(text(a.metadata(kinds[0], "n-entities")), "2");
  EXPECT_EQ(service.seen.size(), 4u);  // kinds again, then two pages of Book
  EXPECT_TRUE(service.seen[3].body->find(R"("startCursor":"c+/1")") != std::string::npos) << *service.seen[3].body;
  const NodeId book = a.children(kinds[0])[0];
  EXPECT_EQ(a.name(book).view(), "Shelf:north/Book:17");
  EXPECT_EQ(a.locator(book), "/Book/Shelf:north/Book:17");
  EXPECT_EQ(text(a.metadata(book, "path")), "/Book/Shelf:north/Book:17");
  EXPECT_EQ(text(a.metadata(book, "n-entities")), "<none>");
  // A property lookup answers a key as text but gives nothing for a null or an array. The same
  // null is still a child node further down, with a null default value.
  EXPECT_EQ(text(a.property(book, "author")), "Author/5");
  EXPECT_EQ(text(a.property(book, "gone")), "<none>");
  EXPECT_EQ(text(a.property(book, "tags")), "<none>");
  const auto props = a.children(book);
  // The children follow the order of the reply, which the indexes below rely on: 0 author, 2 tags,
  // 3 dims, 4 gone.
  ASSERT_EQ(props.size(), 5u);
  EXPECT_EQ(a.traits(props[0]).at(0).view(), "key");
  EXPECT_EQ(text(a.default_value(props[0])), "Author/5");
  EXPECT_EQ(a.traits(props[2]).at(0).view(), "array");
  EXPECT_EQ(text(a.default_value(props[2])), "<none>");
  const auto tags = a.children(props[2]);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(a.name(tags[2]).view(), "2");
  EXPECT_EQ(a.traits(tags[2]).at(0).view(), "string");
  EXPECT_EQ(a.locator(tags[0]), "/Book/Shelf:north/Book:17/tags/0");
  EXPECT_EQ(a.traits(props[3]).at(0).view(), "map");
  EXPECT_EQ(text(a.default_value(a.children(props[3])[0])), "3");
  EXPECT_EQ(a.traits(props[4]).at(0).view(), "null");
  EXPECT_TRUE(a.default_value(props[4])->is_null());

  // Only author becomes a link. The ghost key names Author 9, which the Author listing lacks, and
  // tags is not a key. Resolving returns the very node the link holds, not a second one for the
  // same entity.
  const auto links = a.links(book);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].label, "author");
  EXPECT_EQ(a.locator(links[0].node), "/Author/5");
  EXPECT_EQ(a.resolve(book, "author", std::nullopt), links[0].node);
  EXPECT_FALSE(a.resolve(book, "ghost", std::nullopt));
  EXPECT_FALSE(a.resolve(book, "tags", std::nullopt));
  // Taken once everything has been listed, so an unchanged count proves that repeated visits are
  // answered without a request.
  const std::size_t requests = service.seen.size();
  EXPECT_EQ(a.children(kinds[0]), a.children(kinds[0]));
  EXPECT_EQ(service.seen.size(), requests);
}

// Covers three ways a listing can go wrong. A failed first page and a failed later page both leave
// the kind empty and open to another try, while a repeated cursor ends the listing but keeps what
// was read.
TEST(DatastoreNodes, FailedListingsAreSaidAndRetried) {
  Diagnostics diagnostics;
  Service service;
  int pages = 0;
  service.answer = [&](const std::string& kind, const std::string& cursor) -> http::Outcome {
    if (kind == "__kind__") {
      return reply(R"({"batch":{"entityResults":[)" + entity(R"([{"kind":"__kind__","name":"K"}])", "{}") +
                   "," + entity(R"([{"kind":"__kind__","name":"Loop"}])", "{}") + "]}}");
    }
    if (kind == "Loop") {
      return reply(R"({"batch":{"entityResults":[)" + entity(R"([{"kind":"Loop","id":"1"}])", "{}") +
                   R"(],"moreResults":"NOT_FINISHED","endCursor":"same"}})");
    }
    // The counter runs across all requests for K. Visit one uses page 1, the 503. Visit two uses
    // page 2 and then the broken page 3. Visit three uses pages 4 and 5 and succeeds with two
    // entities.
    ++pages;
    if (pages == 1) return reply(R"({"error":{"message":"busy"}})", 503);
    if (pages == 2 || cursor.empty()) {
      return reply(R"({"batch":{"entityResults":[)" + entity(R"([{"kind":"K","id":"1"}])", "{}") +
                   R"(],"moreResults":"NOT_FINISHED","endCursor":"n"}})");
    }
    if (pages == 3) return reply("{", 200);
    // Not finished, yet no cursor: the listing ends rather than start over.
    return reply(R"({"batch":{"entityResults":[)" + entity(R"([{"kind":"K","id":"2"}])", "{}") +
                 R"(],"moreResults":"NOT_FINISHED"}})");
  };
  auto adapter = DatastoreAdapter::open_with(service.client("db/x"));
  ASSERT_TRUE(adapter);
  // The database goes into the body as written, but into the routing header percent-encoded, where
  // its slash becomes %2F.
  EXPECT_TRUE(service.seen[0].body->ends_with(R"(,"databaseId":"db/x"})")) << *service.seen[0].body;
  EXPECT_EQ(header(service.seen[0], "x-goog-request-params"), "project_id=demo-proj&database_id=db%2Fx");
  const NodeId k = adapter->children(0)[0];
  // Three identical calls on purpose: the first two fail at different points and must not be
  // remembered as an empty listing, or the third could not return two entities.
  EXPECT_TRUE(adapter->children(k).empty());
  EXPECT_TRUE(adapter->children(k).empty());
  EXPECT_EQ(adapter->children(k).size(), 2u);
  ASSERT_EQ(Diagnostics::seen.size(), 2u);
  EXPECT_TRUE(Diagnostics::seen[0].starts_with("datastore: listing K: datastore: https://datastore/")) << Diagnostics::seen[0];
  EXPECT_TRUE(Diagnostics::seen[1].starts_with("datastore: listing K truncated mid-pagination: datastore: decoding response: "))
      << Diagnostics::seen[1];
  // The listing cut short is kept, and says so each time it answers.
  const NodeId loop = adapter->children(0)[1];
  // Both replies hold the same entity, and it is counted twice because pages are joined without
  // removing duplicates. The second reply repeats the cursor just used, which stops the paging.
  EXPECT_EQ(adapter->children(loop).size(), 2u);
  EXPECT_EQ(adapter->children(loop).size(), 2u);
  ASSERT_EQ(Diagnostics::seen.size(), 4u);
  EXPECT_EQ(Diagnostics::seen[2], "datastore: listing Loop at https://datastore.googleapis.com/v1/projects/demo-proj: "
            "paging stopped: the service repeated a continuation token");
  EXPECT_EQ(Diagnostics::seen[3], Diagnostics::seen[2]);
}

}  // namespace
}  // namespace vesko::datastore
