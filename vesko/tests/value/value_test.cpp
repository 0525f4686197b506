/*
 * Checks how a Value behaves through its public functions: kind order, text storage, shared
 * payloads, deep nesting, equality, library objects and the phrases that name a kind. Values are
 * built by short builder functions or by factories such as of_record and new_table, then copied,
 * moved or compared, and the results are read back. Several tests depend on statement order,
 * because they drop or overwrite one holder and then read through another. The tests share no
 * state, and the one outside counter, used for library objects, is local to its test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "value/value.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

TEST(Value, KindsKeepTheirFixedOrderAndSize) {
  EXPECT_EQ(sizeof(Value), 24u);
  const std::pair<Value, ValueKind> cases[] = {
      {N(), ValueKind::Null},
      {B(true), ValueKind::Bool},
      {I(1), ValueKind::Int},
      {F(1.0), ValueKind::Float},
      {T("x"), ValueKind::Text},
      {L({}), ValueKind::List},
      {R({}), ValueKind::Record},
      {value::new_table(Table{}), ValueKind::Table},
      {Inst("2024-01-01"), ValueKind::Instant},
      {Dur(1), ValueKind::Duration},
      {Value::of_period(Period{0, Grain::Year}), ValueKind::Period},
      {quantity::from_bytes(0), ValueKind::Quantity},
  };
  // The row index doubles as the expected enumerator number, so the order of the rows is itself
  // under test. Text sits at index 4, so ValueKind::Text must be 4; a kind inserted in the middle
  // shifts every later row.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first.kind(), cases[i].second);
    EXPECT_EQ(static_cast<int>(cases[i].second), static_cast<int>(i));
  }
}

TEST(Value, TextsShortAndLongRoundTrip) {
  // The length 10 is given because the literal holds a zero byte: 3 letters, the zero and 6
  // letters. Without it the string would end at "nul" and the embedded zero would go untested.
  for (std::string s : {std::string(), std::string("a"), std::string(22, 'x'), std::string(23, 'y'),
                        std::string(1000, 'z'), std::string("nul\0inside", 10)}) {
    Value v = T(s);
    EXPECT_EQ(v.text(), s);
    Value copy = v;
    EXPECT_EQ(copy.text(), s);
    Value moved = std::move(copy);
    EXPECT_EQ(moved.text(), s);
    // The source is read after the move on purpose: a moved-from Value must be null, not merely
    // unspecified.
    EXPECT_TRUE(copy.is_null());
  }
}

// A taken string answers as the copied text does: through copies, moves,
// assignment, equality and order, short, at the taking threshold and long.
TEST(Value, TakenTextsAnswerAsCopiedTexts) {
  for (std::size_t n : {0u, 5u, 22u, 23u, 1000u, 64u * 1024 - 1, 64u * 1024, 300u * 1024}) {
    std::string s(n, 'q');
    // Puts a zero byte in the middle, at index 2 for length 5, so a reader that stops at the first
    // zero returns too short a text.
    if (n > 3) s[n / 2] = '\0';
    std::string given = s;
    given.reserve(2 * n + 1);  // slack the value may keep
    Value v = Value::of_owned_text(std::move(given));
    ASSERT_TRUE(v.is_text());
    EXPECT_EQ(v.text(), s);
    const Value copied = Value::of_text(s);
    EXPECT_TRUE(value::equals(v, copied));
    EXPECT_EQ(value::compare(v, copied), std::strong_ordering::equal);
    Value copy = v;
    v = Value::of_int(1);  // the copy keeps the text alive
    EXPECT_EQ(copy.text(), s);
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());
    EXPECT_EQ(moved.text(), s);
    moved = copied;
    EXPECT_EQ(moved.text(), s);
  }
}

TEST(Value, ListsTablesAndRecordsShareTheirPayload) {
  Value list = L({I(1), I(2)});
  Value list_copy = list;
  EXPECT_TRUE(list.same_shared(list_copy));

  Value table = value::new_table(Tab({Row({I(1)})}));
  Value table_copy = value::clone(table);
  EXPECT_TRUE(table.same_shared(table_copy));

  Value rec = R({{"a", T(std::string(40, 'a'))}});
  Value rec_copy = rec;
  EXPECT_EQ(&rec.record(), &rec_copy.record());
  // The payload lives while any holder does.
  rec = Value::null();
  EXPECT_EQ(rec_copy.record().front().value.text(), std::string(40, 'a'));
}

TEST(Value, IntoListItemsMovesOnlyWhenAlone) {
  Value alone = L({T("a"), T("b")});
  auto items = value::into_list_items(std::move(alone));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 2u);

  Value shared = L({T("a"), T("b")});
  Value other = shared;
  auto copied = value::into_list_items(std::move(shared));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->size(), 2u);
  // The other holder is read after the call. Had the items been moved out of the shared payload,
  // its list or its texts would now be empty.
  ASSERT_EQ(other.list().size(), 2u);
  EXPECT_EQ(other.list()[1].text(), "b");

  EXPECT_FALSE(value::into_list_items(T("text")));
}

TEST(Value, DeeplyNestedValuesAreFreedWithoutDeepRecursion) {
  Value v = I(0);
  // Three passes add one round of list, record and one-cell table, each wrapped around the last.
  // The final i is 149,999, which leaves remainder 2, so a table is outermost and the literal
  // starts with "#(".
  for (int i = 0; i < 150'000; ++i) {
    if (i % 3 == 0) {
      v = value::share_list({std::move(v)});
    } else if (i % 3 == 1) {
      Record r;
      r.push_back(Field{"x", std::move(v)});
      v = Value::of_record(std::move(r));
    } else {
      v = value::new_table(Tab({Row({std::move(v)})}));
    }
  }
  // Writing and comparing walk the depth without recursing either.
  std::string literal = value::to_literal(v);
  EXPECT_TRUE(literal.starts_with("#(%(%(x = @(#(%(%(x = @(")) << literal.substr(0, 40);
  EXPECT_EQ(literal.find("0"), literal.find("#(%(%(x = @(0))))") + 12);
  // With 50,000 rounds the zero stands at index 600,000, since each round opens with 12
  // characters. Then come the zero itself and 600,000 / 3 = 200,000 closing brackets, 800,001
  // characters in all.
  EXPECT_EQ(literal.size(), literal.find("0") + 1 + literal.find("0") / 3);  // 12 opening, 4 closing per 3 levels
  // Each round opens with one bracket for the table, the record's brace and key, and one bracket
  // for the list. The one-cell row adds no bracket of its own.
  EXPECT_TRUE(value::to_json(v).starts_with("[{\"x\": [[{\"x\": [")) << value::to_json(v).substr(0, 40);
  EXPECT_EQ(value::display_text(v), literal);
  EXPECT_TRUE(value::equals(v, v));
  EXPECT_EQ(value::compare(v, v), std::strong_ordering::equal);
  Record outer;
  outer.push_back(Field{"chain", N()});
  Value records = Value::of_record(std::move(outer));
  for (int i = 0; i < 150'000; ++i) {
    Record r;
    r.push_back(Field{"r", std::move(records)});
    records = Value::of_record(std::move(r));
  }
  Value record_copy = records;  // records copy deeply
  EXPECT_TRUE(value::equals(records, record_copy));
  Value shared = v;  // the last reference frees the chain, not the first
  v = N();
  shared = N();
  EXPECT_TRUE(shared.is_null());
}

// Reading a value as another kind yields zero, an empty result or a null pointer. A caller who
// must tell a real 0 or empty list from a mismatch has to look at the kind first.
TEST(Value, ReadersOfAnotherKindGiveNeutralAnswers) {
  Value v = T("x");
  EXPECT_EQ(v.int_value(), 0);
  EXPECT_TRUE(v.list().empty());
  EXPECT_TRUE(v.record().empty());
  EXPECT_TRUE(v.table().rows.empty());
  EXPECT_EQ(v.library(), nullptr);
  EXPECT_EQ(I(5).text(), "");
}

TEST(Value, StructuralEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both hold 5000 m and differ only in the recorded form "5 km", which isolates the written form
  // in the last two cases.
  Quantity written{"m", 5000, WrittenForm{5, "km"}};
  Quantity bare{"m", 5000, std::nullopt};
  struct Case {
    Value a, b;
    bool equal;
  };
  // Equality is by structure, not by meaning. An integer 1 differs from a float 1.0, field order
  // and column names count, and 05:00 at +05:00 differs from 00:00Z although both are the same
  // moment. Floats keep their usual rules: NaN is unequal to itself, and 0.0 equals -0.0.
  const Case cases[] = {
      {N(), N(), true},
      {I(1), F(1.0), false},
      {F(nan), F(nan), false},
      {F(0.0), F(-0.0), true},
      {T("a"), T("a"), true},
      {T("a"), T("A"), false},
      {L({I(1), L({I(2)})}), L({I(1), L({I(2)})}), true},
      {L({I(1)}), L({I(1), I(2)}), false},
      {R({{"a", I(1)}, {"b", I(2)}}), R({{"a", I(1)}, {"b", I(2)}}), true},
      {R({{"a", I(1)}, {"b", I(2)}}), R({{"b", I(2)}, {"a", I(1)}}), false},
      {value::new_table(Tab({Row({I(1)})}, std::vector<std::string>{"a"})),
       value::new_table(Tab({Row({I(1)})}, std::vector<std::string>{"a"})), true},
      {value::new_table(Tab({Row({I(1)})}, std::vector<std::string>{"a"})), value::new_table(Tab({Row({I(1)})})),
       false},
      {Inst("2024-01-01T00:00:00Z"), Inst("2024-01-01T00:00:00Z"), true},
      {Inst("2024-01-01T00:00:00Z"), Value::of_instant(Temporal{1704067200, 0, 0, 0}), false},
      {Inst("2024-01-01T05:00:00+05:00"), Inst("2024-01-01T00:00:00Z"), false},
      {Dur(1, 5), Dur(1, 5), true},
      {Value::of_period(Period{0, Grain::Year}), Value::of_period(Period{0, Grain::Month}), false},
      {Value::of_quantity(written), Value::of_quantity(written), true},
      {Value::of_quantity(written), Value::of_quantity(bare), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value::equals(c.a, c.b), c.equal) << value::to_literal(c.a) << " vs " << value::to_literal(c.b);
}

// Counts its living instances through a caller's int, which must outlive every Tally because the
// destructor writes to it.
class Tally final : public LibraryObject {
 public:
  explicit Tally(int* alive) : alive_(alive) { ++*alive_; }
  ~Tally() override { --*alive_; }
  std::string kind_phrase() const override { return "a tally"; }
  std::string text() const override { return "tally"; }
  std::expected<Value, std::string> row_export() const override { return std::unexpected("no rows"); }
  std::expected<Value, std::string> column_export() const override { return L({}); }

 private:
  int* alive_;
};

TEST(Value, LibraryObjectsLiveWhileReferenced) {
  int alive = 0;
  {
    // The Value takes over the raw pointer, and nothing here deletes it. Copying into b adds a
    // holder but no object, so three values give a count of 2. The inner block ends all three
    // before the count is read again.
    Value a = Value::of_library(new Tally(&alive));
    Value b = a;
    Value c = Value::of_library(new Tally(&alive));
    EXPECT_EQ(alive, 2);
    EXPECT_TRUE(value::equals(a, b));
    // Both objects give the same phrase and text, yet they are unequal: separate objects do not
    // match by content.
    EXPECT_FALSE(value::equals(a, c));
    EXPECT_EQ(value::kind_phrase(a), "a tally");
    EXPECT_EQ(value::to_json(a), "\"tally\"");
  }
  EXPECT_EQ(alive, 0);
}

TEST(Value, KindPhrases) {
  // Column names make a table "a frame"; without them it is "an array". The size is rows by
  // columns: three names and no rows give 0 by 3, and rows of one and three cells give a width of
  // 1.
  const std::pair<Value, std::string> cases[] = {
      {N(), "null"},
      {B(false), "a boolean"},
      {I(3), "a number"},
      {F(3), "a number"},
      {T(""), "text"},
      {L({}), "a list"},
      {R({}), "a record"},
      {value::new_table(Tab({Row({I(1), I(2)}), Row({I(1), I(2)}), Row({I(1), I(2)})},
                            std::vector<std::string>{"a", "b"})),
       "a frame 3\u00d72"},
      {value::new_table(Tab({}, std::vector<std::string>{"a", "b", "c"})), "a frame 0\u00d73"},
      {value::new_table(Tab({})), "an array 0\u00d70"},
      {value::new_table(Tab({Row({I(1)}), Row({I(1), I(2), I(3)})})), "an array 2\u00d71"},
      {Inst("2024-01-01"), "an instant"},
      {Dur(0), "a duration"},
      {Value::of_period(Period{}), "a period"},
      {quantity::from_bytes(0), "a quantity"},
  };
  for (const auto& [v, phrase] : cases) EXPECT_EQ(value::kind_phrase(v), phrase);
}

TEST(Value, BytesAsQuantity) {
  Value q = quantity::from_bytes(0);
  EXPECT_EQ(q.quantity().magnitude, 0.0);
  EXPECT_EQ(q.quantity().unit, "B");
  // No written form is recorded, so by the equality cases above this would differ from the same
  // amount that carries one.
  EXPECT_FALSE(q.quantity().written);
}

}  // namespace
}  // namespace vesko
