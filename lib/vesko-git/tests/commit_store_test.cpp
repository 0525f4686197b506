/*
 * Checks the commit store by what goes in and comes out: `intern` turns an id text into an index,
 * `find` looks it up again, and `set_info` and `info` write and read the record at that index.
 * Each test builds its own store, writes its bulk data first and reads it back in a second loop,
 * so that later writes have a chance to disturb earlier ones. The last test fills a store from
 * `CommitStreamReader` and compares it with what `parse_commit_stream` makes of the same bytes.
 */
#include "vesko-git/src/commit_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-git/src/channel.hpp"

namespace vesko::git {
namespace {

// Writes the hex digits of `i` from the right into forty zeros, so different numbers give
// different ids: 7919 is 0x1eef and gives 36 zeros and then "1eef", and 0 gives forty zeros.
std::string hex_id(std::size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(40, '0');
  for (std::size_t k = 0; k < 40 && i != 0; ++k, i >>= 4) out[39 - k] = kHex[i & 15];
  return out;
}

TEST(CommitStoreTest, IdsAreFoundAgainAndTheirViewsOutliveGrowth) {
  CommitStore store;
  // Enough ids to grow the table several times and fill many text blocks.
  constexpr std::size_t kCount = 20'000;
  std::vector<std::string_view> first_views;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string id = hex_id(i * 7919);
    ASSERT_EQ(store.intern(id), i);
    first_views.push_back(store.oid(static_cast<CommitStore::Index>(i)));
  }
  ASSERT_EQ(store.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string id = hex_id(i * 7919);
    ASSERT_EQ(store.find(id), i);
    ASSERT_EQ(store.intern(id), i) << "a known id is not added twice";
    ASSERT_EQ(first_views[i], id);
    // Equal text alone could come from a copy; the same address shows that growth left the stored
    // bytes where the first view points.
    ASSERT_EQ(first_views[i].data(), store.oid(static_cast<CommitStore::Index>(i)).data());
  }
  EXPECT_EQ(store.size(), kCount);
  // Ids are matched whole: prefixes, extensions and other lengths are other keys.
  const std::string some = hex_id(7919);
  // `some` is in the store at index 1, so a lookup that compared only part of the text could find
  // it here.
  for (const std::string& other : {some.substr(0, 39), some + "0", some.substr(0, 7), std::string("-"), std::string()}) {
    EXPECT_FALSE(store.find(other).has_value()) << other;
  }
  EXPECT_FALSE(store.node(0).has_value());
  store.set_node(3, 42);
  EXPECT_EQ(store.node(3), NodeId{42});
  EXPECT_FALSE(store.node(4).has_value());
}

TEST(CommitStoreTest, RecordsKeepTheirFieldsAndParents) {
  struct Case {
    std::string author, body, parents;
    std::optional<std::int16_t> offset;
    std::vector<std::string> want_parents;
  };
  const Case cases[] = {
      {"Ann", "subject\n\nbody", "p1 p2", std::int16_t{120}, {"p1", "p2"}},
      {"", "", "", std::nullopt, {}},
      {"B", std::string(200'000, 'm'), " p1\tp2  p3 ", std::int16_t{-270}, {"p1", "p2", "p3"}},
      {"C", "short", "p", std::int16_t{0}, {"p"}},
  };
  CommitStore store;
  std::vector<CommitStore::Index> at;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // `email` and `f` end with each pass while the records are read in the next loop, so the text
    // read there has to be held by the store.
    const std::string email = "e" + std::to_string(i);
    CommitFields f;
    f.author = c.author;
    f.email = email;
    f.committer = "Cid";
    f.subject = "s";
    f.body = c.body;
    f.tree = "t";
    f.parents = c.parents;
    f.time = static_cast<std::int64_t>(i) - 2;
    f.offset = c.offset;
    at.push_back(store.intern(hex_id(i)));
    EXPECT_FALSE(store.has_info(at.back()));
    store.set_info(at.back(), f);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(store.has_info(at[i]));
    const CommitView v = store.info(at[i]);
    EXPECT_EQ(v.author, c.author);
    EXPECT_EQ(v.email, "e" + std::to_string(i));
    EXPECT_EQ(v.committer, "Cid");
    EXPECT_EQ(v.body, c.body);
    EXPECT_EQ(v.tree, "t");
    EXPECT_EQ(v.time, static_cast<std::int64_t>(i) - 2);
    EXPECT_EQ(v.offset, c.offset);
    std::vector<std::string> parents;
    v.each_parent([&](std::string_view p) { parents.emplace_back(p); });
    EXPECT_EQ(parents, c.want_parents);
    EXPECT_EQ(v.parent_count(), c.want_parents.size());
    EXPECT_EQ(v.first_parent(), c.want_parents.empty() ? std::nullopt : std::optional<std::string_view>(c.want_parents[0]));
  }
  // A second record of the same id replaces the first.
  CommitFields again;
  // Only two fields are set, so the missing parents and offset below show that nothing of the
  // first record ("p1 p2", 120) is merged in.
  again.author = "Dee";
  again.tree = "t2";
  store.set_info(at[0], again);
  EXPECT_EQ(store.info(at[0]).author, "Dee");
  EXPECT_EQ(store.info(at[0]).tree, "t2");
  EXPECT_EQ(store.info(at[0]).parent_count(), 0u);
  EXPECT_FALSE(store.info(at[0]).offset.has_value());
  EXPECT_EQ(store.info(at[1]).author, "");
}

// Texts of every size about the block sizes keep their bytes, early and late.
TEST(CommitStoreTest, TextsOfEverySizeKeepTheirBytes) {
  const std::size_t sizes[] = {1, 1023, 1024, 4095, 4096, 4097, 9000, 16384, 16385, 65536, 70000, 7, 3000, 12000, 2};
  std::vector<std::string> bodies;
  CommitStore store;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : sizes) {
      std::string body(size, ' ');
      // The count of bodies shifts the pattern, so neighbours differ: body 1 starts "bip" and body
      // 2 "cjq".
      for (std::size_t k = 0; k < size; ++k) body[k] = static_cast<char>('a' + (k * 7 + bodies.size()) % 26);
      bodies.push_back(std::move(body));
      CommitFields f;
      f.body = bodies.back();
      f.author = "A";
      // The body is already pushed, so ids start at 1; the check loop asks for `i + 1` for that
      // reason.
      store.set_info(store.intern(hex_id(bodies.size())), f);
    }
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    const auto at = store.find(hex_id(i + 1));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(store.info(*at).body, bodies[i]);
    EXPECT_EQ(store.info(*at).author, "A");
  }
}

// The records the stream reader lends read as the owned records do.
TEST(CommitStoreTest, TheReaderLendsWhatItsOwnedRecordsHold) {
  std::string stream;
  for (int i = 0; i < 30; ++i) {
    // Each NUL is added as a char, since a "\0" literal would be appended as an empty string and
    // the separator lost.
    std::string rec = "commit " + hex_id(i) + "\nA" + std::to_string(i) + '\0' + "e" + '\0' + std::to_string(i) + '\0' +
                      "C" + '\0' + "s" + '\0' + std::string(i * 3, 'b') + "\n\n" + '\0' + "t" + '\0' + hex_id(i + 1) +
                      ' ' + hex_id(i + 2) + '\0' + "2024-01-01 00:00:00 +0100";
    stream += rec + "\x1e\n";
  }
  const auto owned = parse_commit_stream(stream);
  ASSERT_EQ(owned.size(), 30u);
  CommitStore store;
  CommitStreamReader reader([&](std::string_view oid, const CommitFields* f) {
    const auto at = store.intern(oid);
    // A failed ASSERT leaves only the callback, which still keeps the null pointer from being read
    // below.
    ASSERT_NE(f, nullptr);
    store.set_info(at, *f);
  });
  // Pieces of five bytes cut even the seven-byte "commit " over at least two calls, so the reader
  // has to carry unfinished parts from one call to the next.
  for (std::size_t from = 0; from < stream.size(); from += 5) reader.feed(std::string_view(stream).substr(from, 5));
  reader.finish();
  ASSERT_EQ(store.size(), owned.size());
  for (std::size_t i = 0; i < owned.size(); ++i) {
    const auto at = store.find(owned[i].oid);
    ASSERT_TRUE(at.has_value());
    const CommitView v = store.info(*at);
    const CommitInfo& c = *owned[i].info;
    EXPECT_EQ(v.author, c.author);
    EXPECT_EQ(v.body, c.body);
    EXPECT_EQ(v.time, c.time);
    EXPECT_EQ(v.offset, c.offset);
    std::vector<std::string> parents;
    v.each_parent([&](std::string_view p) { parents.emplace_back(p); });
    EXPECT_EQ(parents, c.parents);
  }
}

}  // namespace
}  // namespace vesko::git
