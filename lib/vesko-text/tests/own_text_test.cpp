#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::text {
namespace {

// A heap that outlives every text lent from it, of distinct bytes so that a
// view read from the wrong place shows.
const std::string& heap() {
  static const std::string h = [] {
    std::string s(70000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
  }();
  return h;
}
std::string_view at(std::size_t from, std::size_t n) { return std::string_view(heap()).substr(from, n); }

// What a text reads as, through every accessor.
struct Reading {
  Reading(std::string v = "", bool l = false, bool c = false, std::string cv = "", std::uint32_t n = 0)
      : view(std::move(v)), lent(l), carrying(c), carried(std::move(cv)), noted(n) {}
  std::string view;
  bool lent, carrying;
  std::string carried;
  std::uint32_t noted;
};
void expect_reads(const OwnText& t, const Reading& want, const std::string& where) {
  EXPECT_EQ(std::string(t.view()), want.view) << where;
  EXPECT_EQ(t.size(), want.view.size()) << where;
  EXPECT_EQ(t.empty(), want.view.empty()) << where;
  EXPECT_EQ(t, want.view) << where;
  EXPECT_EQ(t.lent(), want.lent) << where;
  EXPECT_EQ(t.carrying(), want.carrying) << where;
  EXPECT_EQ(std::string(t.carried()), want.carried) << where;
  EXPECT_EQ(t.noted(), want.noted) << where;
}
bool in_heap(const char* p) {
  return std::less_equal<const char*>{}(heap().data(), p) && std::less<const char*>{}(p, heap().data() + heap().size());
}

struct Form {
  std::string what;
  std::function<void(OwnText&)> make;
  Reading want;
};

std::vector<Form> forms() {
  std::vector<Form> out;
  out.push_back({"empty", [](OwnText&) {}, {}});
  // In place up to seven bytes, owned past them (its size in the word below
  // 2^15 - 1); boxed when adopted long.
  for (const std::size_t n : {1u, 6u, 7u, 8u, 9u, 14u, 15u, 200u, 4095u, 32766u, 32767u, 32768u}) {
    const std::string t(at(100, n));
    out.push_back({"set " + std::to_string(n), [t](OwnText& o) { o = std::string_view(t); }, {t}});
    out.push_back({"appended " + std::to_string(n), [t](OwnText& o) {
                     for (char c : t) o += c;
                   },
                   {t}});
  }
  for (const std::size_t n : {4096u, 40000u}) {
    const std::string t(at(5, n));
    out.push_back({"adopted " + std::to_string(n), [t](OwnText& o) { o = std::string(t); }, {t}});
  }
  // Views: packed below 2^15 bytes, through a record from there.
  for (const std::size_t n : {0u, 3u, 7u, 8u, 100u, 32767u, 32768u, 65000u}) {
    const std::string_view v = at(1000, n);
    const bool shown = n > 7;  // `lend` leaves a text in place that fits
    out.push_back({"lent " + std::to_string(n), [v](OwnText& o) {
                     o = v;
                     o.lend(v.data());
                   },
                   {std::string(v), shown}});
    out.push_back({"lent always " + std::to_string(n), [v](OwnText& o) {
                     o = v;
                     o.lend_always(v.data());
                   },
                   {std::string(v), true}});
    out.push_back({"borrowed " + std::to_string(n), [v](OwnText& o) { o.borrow(v.data(), v.size()); },
                   {std::string(v), shown}});
    out.push_back({"carried view " + std::to_string(n),
                   [v](OwnText& o) { o.carry_view(v.data(), static_cast<std::uint32_t>(v.size())); },
                   {"", false, true, std::string(v)}});
    out.push_back({"carried copy " + std::to_string(n), [v](OwnText& o) { o.carry_copy(v); },
                   {"", false, true, std::string(v)}});
  }
  for (const std::uint32_t n : {0u, 1u, 32768u, 0xFFFFFFFFu}) {
    out.push_back({"noted " + std::to_string(n), [n](OwnText& o) { o.carry_view(nullptr, n); }, {"", false, true, "", n}});
  }
  // A form written over another leaves nothing of the first.
  out.push_back({"owned, then lent", [](OwnText& o) {
                   o = at(0, 50);
                   o.lend(at(0, 50).data());
                 },
                 {std::string(at(0, 50)), true}});
  out.push_back({"carried, then set", [](OwnText& o) {
                   o.carry_view(at(0, 40000).data(), 40000);
                   o = at(7, 20);
                 },
                 {std::string(at(7, 20))}});
  out.push_back({"adopted, then noted", [](OwnText& o) {
                   o = std::string(at(0, 5000));
                   o.carry_view(nullptr, 9);
                 },
                 {"", false, true, "", 9}});
  return out;
}

// Each form of an own text, through each operation: what it reads as after,
// and that the operation leaves its source as it was.
TEST(OwnTexts, EveryFormReadsTheSameThroughEveryOperation) {
  const std::string tail = "+tail";
  const std::string long_tail(5000, 'z');
  std::vector<Form> targets;  // forms that a text is copied and moved over
  for (const Form& g : forms()) {
    if (g.what == "empty" || g.what == "set 200" || g.what == "adopted 4096" || g.what == "lent 32768" ||
        g.what == "carried copy 100") {
      targets.push_back(g);
    }
  }
  ASSERT_EQ(targets.size(), 5u);
  for (const Form& f : forms()) {
    SCOPED_TRACE(f.what);
    const Reading& w = f.want;
    const std::string shown = w.carrying ? "" : w.view;
    const Reading owned{shown};
    OwnText t;
    f.make(t);
    expect_reads(t, w, "made");
    if (w.lent) {
      EXPECT_TRUE(in_heap(t.data()));
    }

    {
      const OwnText copy(t);  // a copy owns what it shows, never what is carried
      expect_reads(copy, owned, "copied");
      if (shown.size() > 7) {
        EXPECT_NE(copy.data(), t.data());
      }
      expect_reads(t, w, "copy's source");
    }
    for (const Form& g : targets) {
      OwnText over;
      g.make(over);
      over = t;
      expect_reads(over, owned, "copied over " + g.what);
      OwnText moved_over;
      g.make(moved_over);
      OwnText from;
      f.make(from);
      moved_over = std::move(from);
      expect_reads(moved_over, w, "moved over " + g.what);
    }
    {
      OwnText self;
      f.make(self);
      OwnText& alias = self;
      self = alias;
      expect_reads(self, w, "copied over itself");  // as it was
    }
    {
      OwnText from;
      f.make(from);
      const char* was = from.data();
      OwnText moved(std::move(from));
      expect_reads(moved, w, "moved");
      if (w.view.size() > 7) {
        EXPECT_EQ(moved.data(), was);  // no copy
      }
      expect_reads(from, {}, "moved from");
    }
    for (const std::string* more : {&tail, &long_tail}) {
      OwnText grown;
      f.make(grown);
      grown += *more;
      expect_reads(grown, {shown + *more}, "appended " + std::to_string(more->size()));
      grown += *more;
      expect_reads(grown, {shown + *more + *more}, "appended twice");
    }
    {
      OwnText doubled;
      f.make(doubled);
      doubled += doubled.view();  // its own bytes
      expect_reads(doubled, shown.empty() ? w : Reading{shown + shown}, "appended to itself");  // nothing: as it was
    }
    {
      OwnText back;
      f.make(back);
      back.own();
      expect_reads(back, w.lent ? owned : w, "owned");
      if (w.lent && shown.size() > 7) {
        EXPECT_FALSE(in_heap(back.data()));
      }
    }
    {
      OwnText lent;
      f.make(lent);
      const std::string_view copy = at(heap().find(shown) == std::string::npos ? 0 : heap().find(shown), shown.size());
      if (copy == shown) {
        lent.lend(copy.data());
        const bool moved = shown.size() > 7;
        expect_reads(lent, moved ? Reading{shown, true} : w, "lent");
        if (moved) {
          EXPECT_EQ(lent.data(), copy.data());
        }
        lent.lend_always(copy.data());
        expect_reads(lent, {shown, true}, "lent always");
        EXPECT_EQ(lent.data(), copy.data());
      }
    }
    {
      OwnText dropped;
      f.make(dropped);
      dropped.drop_carried();
      expect_reads(dropped, w.carrying ? Reading{} : w, "dropped what it carried");
    }
    {
      OwnText swapped;
      f.make(swapped);
      OwnText other;
      other = at(3, 30);
      std::swap(swapped, other);
      expect_reads(swapped, {std::string(at(3, 30))}, "swapped in");
      expect_reads(other, w, "swapped out");
    }
  }
}

TEST(RareEntries, EveryLengthReadsBackPooledOrOwnedInTheRoomItIsGiven) {
  // Either side of the one-byte header's reach and of the 8-byte steps:
  // the text and its owner's mark read back, and a short text takes a
  // word where its length lets it.
  RarePool pool;
  for (const std::size_t n : {0, 1, 3, 4, 7, 8, 15, 16, 62, 63, 64, 65, 300, 70000}) {
    std::string t(n, 'x');
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    const std::size_t room = RareEntry::bytes_for(n);
    EXPECT_EQ(room % 8, 0u) << n;
    EXPECT_GE(room, n + 1) << n;
    if (n <= 7) {
      EXPECT_EQ(room, 8u) << n;
    }
    const RareEntry* pooled = pool.add(t);
    const RareEntry* owned = RareEntry::make(t);
    EXPECT_EQ(std::string_view(pooled->view()), t) << n;
    EXPECT_EQ(std::string_view(owned->view()), t) << n;
    EXPECT_FALSE(pooled->owned()) << n;
    EXPECT_TRUE(owned->owned()) << n;
    // Written into room of exactly its size, beside a neighbour.
    alignas(8) char at[2][80] = {};
    if (room <= sizeof at[0]) {
      const RareEntry* a = RareEntry::write(at[0], t, false);
      const RareEntry* b = RareEntry::write(at[0] + room, "next", true);
      EXPECT_EQ(std::string_view(a->view()), t) << n;
      EXPECT_EQ(std::string_view(b->view()), "next") << n;
      EXPECT_TRUE(b->owned());
    }
    RareEntry::release(owned);
    RareEntry::release(pooled);  // a pooled text stays with its pool
    EXPECT_EQ(std::string_view(pooled->view()), t) << n;
  }
}

}  // namespace
}  // namespace vesko::text
