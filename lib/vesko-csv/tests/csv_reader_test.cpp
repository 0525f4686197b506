#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-csv/src/csv_document.hpp"

namespace vesko::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The columns followed by every row's fields, as read.
Rows table_of(const CsvAdapter& doc) {
  Rows rows{doc.columns()};
  for (std::uint64_t k = 1; k <= doc.row_count(); ++k) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < doc.field_count(k); ++c) row.emplace_back(doc.field(k, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(CsvReader, Records) {
  struct Case { std::string text; char delimiter; Rows want; };
  const Case cases[] = {
      {"", ',', {{}}},
      {"a,b", ',', {{"a", "b"}}},
      {"a,b\n1,2\n3,4\n", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"a,b\r1,2\r3,4", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"a,b\n1,2\r\n3,4\r5,6", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}, {"5", "6"}}},
      {"a;b\n1;2", ';', {{"a", "b"}, {"1", "2"}}},
      {"a\tb\n1\t2", '\t', {{"a", "b"}, {"1", "2"}}},
      {"a,b\n,\n", ',', {{"a", "b"}, {"", ""}}},
      // quoting: delimiters, line ends and doubled quotes inside quotes
      {"a,b\n\"x,y\",\"1\n2\"\n", ',', {{"a", "b"}, {"x,y", "1\n2"}}},
      {"a\n\"say \"\"hi\"\"\"\n", ',', {{"a"}, {"say \"hi\""}}},
      {"a,b\n\"\",\"\"\n", ',', {{"a", "b"}, {"", ""}}},
      {"a\n\"1\r\n2\"", ',', {{"a"}, {"1\r\n2"}}},
      // a quote inside an unquoted field, and text after a closing quote, stay literal
      {"a,b\nx\"y,\"q\"z\n", ',', {{"a", "b"}, {"x\"y", "qz"}}},
      // no trimming
      {" a , b \n 1 , 2 ", ',', {{" a ", " b "}, {" 1 ", " 2 "}}},
      // zero-length lines are skipped, a line of spaces is a record
      {"a\n\n1\n\r\n\r2\n\n", ',', {{"a"}, {"1"}, {"2"}}},
      {"\n\na,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"a\n \n", ',', {{"a"}, {" "}}},
      // a byte order mark does not enter the first column name
      {"\xEF\xBB\xBFid,v\n1,2", ',', {{"id", "v"}, {"1", "2"}}},
      // empty and repeated column names are kept
      {"x,,x\n1,2,3", ',', {{"x", "", "x"}, {"1", "2", "3"}}},
      // a double quote as delimiter turns quoting off
      {"a\"b\n1\"2", '"', {{"a", "b"}, {"1", "2"}}},
      {"h\n\xC3\xA9t\xC3\xA9", ',', {{"h"}, {"\xC3\xA9t\xC3\xA9"}}},
      // plain lines and lines read field by field, side by side, in either order
      {"a,b\n1,2\n\"3\",4\n5,\"6\"\n7,8\r\n9,10\n", ',',
       {{"a", "b"}, {"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}, {"9", "10"}}},
      {"\"a\",b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"a,b\n\"1\n2\",3\n4,5", ',', {{"a", "b"}, {"1\n2", "3"}, {"4", "5"}}},
      // long fields and wide rows
      {"a,b,c,d,e,f\n" + std::string(300, 'x') + ",,,,," + std::string(70'000, 'y') + "\n", ',',
       {{"a", "b", "c", "d", "e", "f"}, {std::string(300, 'x'), "", "", "", "", std::string(70'000, 'y')}}},
      {"a,b\n1,2\n" + std::string(70'000, 'z') + ",x\n3,4\n", ',',
       {{"a", "b"}, {"1", "2"}, {std::string(70'000, 'z'), "x"}, {"3", "4"}}},
      {"a,b\r\n1,x\ry,z\r\n\r\n2,\"3\"\r\n4,5\r", ',', {{"a", "b"}, {"1", "x"}, {"y", "z"}, {"2", "3"}, {"4", "5"}}},
      // a carriage return as delimiter: lines then end at "\n" only
      {"a\rb\n1\r2\n", '\r', {{"a", "b"}, {"1", "2"}}},
  };
  for (const auto& c : cases) {
    auto doc = CsvAdapter::read_records(c.text, static_cast<std::uint8_t>(c.delimiter), false);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().to_string();
    EXPECT_EQ(table_of(*doc), c.want) << c.text;
    EXPECT_EQ(doc->delimiter(), static_cast<std::uint8_t>(c.delimiter));
  }
}

TEST(CsvReader, MalformedInputs) {
  struct Case { std::string text; std::string message; };
  const Case cases[] = {
      {"a,b\n1,2,3\n", "line 2: the record has 3 fields but the header has 2"},
      {"a,b\n1,2\n3\n", "line 3: the record has 1 field but the header has 2"},
      {"a,b\n\"1\n\n2\",3\n4\n", "line 5: the record has 1 field but the header has 2"},
      {"a,b\r1,2\r\r\r 3\r", "line 5: the record has 1 field but the header has 2"},
      {"a,b\n1,\"2\n", "line 2: a quoted field is not closed before the end of the text"},
      {"a,b\n1,2\n\"x\"\"\n", "line 3: a quoted field is not closed before the end of the text"},
      {"a,b\n1,x\xFFy\n", "line 2, field 2: not valid UTF-8"},
      {"a\xC3,b\n1,2\n", "line 1, field 1: not valid UTF-8"},
      // the bytes of one character split by the delimiter are two bad fields
      {"a,b\n\xC3,\xA9\n", "line 2, field 1: not valid UTF-8"},
      {"a,b\n1,2\n3,\xC3\xA9\n4,\xE9\n", "line 4, field 2: not valid UTF-8"},
      {"a,b\n\"x\n\",\"\xC3\"\n", "line 2, field 2: not valid UTF-8"},
      {"a,b\n\"x\n\n\",1\n2,3\n4\n", "line 6: the record has 1 field but the header has 2"},
  };
  for (const auto& c : cases) {
    auto doc = CsvAdapter::read_records(c.text, ',', false);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().kind, CsvError::Kind::Csv);
    EXPECT_EQ(doc.error().to_string(), c.message) << c.text;
  }
  // A long text beyond ASCII, its one bad byte far from the first such row.
  std::string text = "a,b\n";
  for (int i = 0; i < 40; ++i) text += "\xD0\x96\xE4\xB8\xAD," + std::to_string(i) + "\n";
  for (const std::string_view bad : {"\"x\xE9\",1\n", "x\xE9,1\n"}) {
    auto doc = CsvAdapter::read_records(text + std::string(bad) + "\xC3\xA9,2\n", ',', false);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().to_string(), "line 42, field 1: not valid UTF-8") << bad;
  }
  EXPECT_TRUE(CsvAdapter::read_records(text + "\"\xC3\xA9\"\"\",2\n", ',', false));
  // Line ends inside quoted fields, short and long, counted in a long text.
  std::string lines = "a,b\n";
  for (int i = 0; i < 30; ++i) lines += "\"a\nb\",1\n";
  lines += "\"c\r\nd and a field longer than sixteen bytes\r\",2\n\"short\",3\nx\n";
  auto counted = CsvAdapter::read_records(lines, ',', false);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().to_string(), "line 66: the record has 1 field but the header has 2");
}

// What a reading gave: the table, or the reader's message.
struct Reading {
  bool ok = false;
  Rows table;
  std::string message;
  bool operator==(const Reading&) const = default;
};

// A failed comparison shows the rows or the message, not the bytes.
void PrintTo(const Reading& r, std::ostream* os) { *os << (r.ok ? testing::PrintToString(r.table) : r.message); }

Reading reading_of(const CsvResult<CsvAdapter>& doc) {
  if (!doc) return {false, {}, doc.error().to_string()};
  return {true, table_of(*doc), {}};
}

// The plain-line road (over a copy, and in place over a kept text) gives
// what reading every record field by field gives, error for error.
// Every scan of plain lines: whole blocks of lines at once and the wide
// one where the processor has them, and the 16-byte one every processor runs.
void expect_same_readings(const std::string& text, std::uint8_t delimiter) {
  const Reading want = reading_of(CsvAdapter::read_records_by_fields(text, delimiter, false));
  for (const int road : {2, 1, 0}) {
    const bool wide = road >= 1;
    const bool before = set_wide_scan(wide);
    const bool widest_before = set_widest_scan(road == 2);
    EXPECT_EQ(reading_of(CsvAdapter::read_records(text, delimiter, false)), want) << testing::PrintToString(text);
    auto kept = std::make_shared<const std::string>(text);
    EXPECT_EQ(reading_of(CsvAdapter::read_records(*kept, delimiter, false, kept)), want)
        << wide << testing::PrintToString(text);
    // A text the caller has found UTF-8 (as an open does) takes the rows'
    // shorter checks.
    if (utf8::valid(text)) {
      EXPECT_EQ(reading_of(CsvAdapter::read_records(*kept, delimiter, false, kept, HeldKind{.utf8 = true})), want)
          << road << testing::PrintToString(text);
    }
    set_widest_scan(widest_before);
    set_wide_scan(before);
  }
}

TEST(CsvReader, PlainLinesReadAsFieldByField) {
  // Byte positions that matter to the road: a line end, quote or carriage
  // return at the last byte of a 64-byte block or the first of the next.
  const auto at = [](std::size_t pos, std::string tail) { return "a,b\n" + std::string(pos - 4, 'x') + tail; };
  const auto lines = [](const std::string& line, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += line;
    return out;
  };
  // Past the front that sizes the indexes: long lines, then far more short
  // ones than the front foretells.
  const std::string long_then_short = "a,b\n" + lines(std::string(1'000, 'l') + ",1\n", 1'100) + lines("1,2\n", 400'000);
  const std::string cases[] = {
      "", "a", "a,b", "a,b\n", "a,b\n1,2", "a,b\n1,2\n", "\xEF\xBB\xBF" "a,b\n1,2\n", "\xEF\xBB\xBF",
      "a,b\r\n1,2\r\n", "a,b\r1,2\r", "a,b\n1,2\r", "a,b\n1,2\r\r\n", "\r\n\r\na,b\r\n\r\n1,2",
      "a,b\n\n\n1,2\n\n", "a,b\n,\n", ",\n,\n", "a,b\n1,2,3\n", "a,b\n1\n", "a,b\n\"1,2\"\n",
      "a,b\n\"x\ny\",2\n3,4\n", "a,b\n\"unclosed,2\n3,4\n", "a,b\nx\"y,z\n", "a,b\n\"q\"z,1\n",
      "h\n\xC3\xA9t\xC3\xA9\n", "h\n\xC3\n", "a,b\n\xC3,\xA9\n", "h\n\xF0\x9F\x98\x80\n", "a,b\n1,x\xFFy\n",
      at(63, ",1\r\n2,3\r\n"), at(62, "\r\n1,2\r\n"), at(63, "\r\n1,2\n"), at(64, "\r\n1,2\n"),
      at(63, "\"\n1,2\n"), at(64, ",\"1\"\n"), at(63, "\r1,2\n"), at(64, "\r"), at(63, "\r"),
      at(127, ",\xC3\xA9\n"), at(126, ",\n,\n"), at(200, ",\n" + std::string(100, 'y') + ",z"),
      "a,b\n" + std::string(65'534, 'w') + ",\n" + std::string(65'535, 'w') + ",\n1,2\n",
      "a,b\n" + std::string(65'600, 'w') + ",1\n1,2\n" + std::string(70'000, 'v') + ",2\n",
      "a,b\n1,2\n" + std::string(65'536, 'w') + ",\"1\"\n3,4\n",
      long_then_short, long_then_short + std::string(70'000, 'w') + ",1\n3,4\n",
      // Bytes beyond ASCII, valid or not, on short lines that fill whole blocks.
      "a,b\n" + lines("1,2\n", 40) + "3,x\xFFy\n" + lines("4,5\n", 40),
      "a,b\n" + lines("1,2\n", 31) + "\xC3\xA9,\xC3\n" + lines("1,2\n", 30),
      "a,b\n" + lines("\xC3\xA9,\xE4\xB8\xAD\n", 50) + "\xE4\xB8,1\n",
      "a,b\n" + lines("\xC3\xA9,\xE4\xB8\xAD\r\n", 50),
  };
  for (const auto& text : cases) {
    for (std::uint8_t d : {',', ';'}) expect_same_readings(text, d);
  }
  // Rows of forty fields of every short length, each field found again
  // when read, across blocks: LF and CRLF ends, the last line unended.
  std::string wide;
  for (int row = 0; row < 60; ++row) {
    for (int c = 0; c < 40; ++c) wide += std::string(c ? "," : "") + std::string((row * 7 + c * 3) % 23, 'a' + c % 26);
    if (row + 1 < 60) wide += row % 3 ? "\n" : "\r\n";
  }
  expect_same_readings(wide, ',');

  // Texts made of the bytes the road looks for, with lines of every length.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const std::string pieces[] = {",", ",", ",", "\n", "\n", "\r\n", "\r", "\"", "\"\"", "a", "bc", "defgh",
                                "0123456789", "\xC3\xA9", "\xC3", "\t", " ", ""};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const auto n = next() % 200;
    // Mostly plain lines, so that most texts are read past their header.
    const std::size_t kinds = round % 3 == 0 ? std::size(pieces) : 5;
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto& piece = pieces[kinds == 5 ? (std::array{0, 3, 9, 11, 12})[next() % 5] : next() % kinds];
      text += piece;
    }
    // Two columns per header and lines of two fields, for rows that pass.
    if (round % 2 == 0) text = "h,i\n" + text;
    expect_same_readings(text, round % 5 == 0 ? '\t' : ',');
  }
  // Blocks of short lines that mostly pass, up to many a block: now and
  // then an empty line, a line of another field count, CRLF, bytes beyond
  // ASCII valid or not.
  const std::string field_bytes[] = {"", "a", "1", "\xC3\xA9", "xy"};
  for (int round = 0; round < 400; ++round) {
    const std::size_t columns = 2 + round % 3;
    std::string text = columns == 2 ? "h,i\n" : columns == 3 ? "h,i,j\n" : "h,i,j,k\n";
    const auto rows = next() % 300;
    for (std::uint64_t r = 0; r < rows; ++r) {
      const auto odd = next() % 400;
      const std::size_t fields = odd == 0 ? columns + 1 : odd == 1 ? columns - 1 : columns;
      if (odd == 2) text += "\n";
      if (odd == 3 && round % 4 == 0) text += "\xFF";
      for (std::size_t f = 0; f < fields; ++f) {
        if (f != 0) text += ',';
        text += field_bytes[next() % (round % 2 ? 3 : std::size(field_bytes))];
      }
      text += next() % 8 == 0 ? "\r\n" : "\n";
    }
    expect_same_readings(text, ',');
  }
}

TEST(CsvReader, QuotedRecordsReadAsFieldByField) {
  // Records of quoted fields as writers make them (doubled quotes, line
  // ends and delimiters inside, text beyond ASCII), rows spanning blocks and
  // quotes at every position of one, with now and then a fault: a quote in
  // an unquoted field, text after a closing quote, a lone "\r", a wrong
  // field count, a quote left open.
  std::uint64_t x = 0xD1B54A32D192ED03ull;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const std::string inner[] = {"\"\"", ",", ";", "\n", "\r\n", "\r", "a", "bc", "0123456789", "\xC3\xA9",
                               "\xE4\xB8\xAD\xE6\x96\x87", " ", "\t"};
  const std::string faults[] = {"x\"y", "\"q\"z", "\r", "\"open", "\"a\"\"", "\"\"\"", ",extra"};
  for (int round = 0; round < 4000; ++round) {
    const std::uint8_t delimiter = round % 7 == 0 ? ';' : ',';
    const char d = static_cast<char>(delimiter);
    const std::string eol = round % 4 == 0 ? "\r\n" : "\n";
    // A plain first field of every length moves the quotes across block edges.
    std::string text = std::string("h") + d + "i" + d + "j" + eol + std::string(round % 131, 'p');
    const auto rows = 1 + next() % 12;
    const bool faulty = round % 5 == 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (int f = 0; f < 3; ++f) {
        if (f > 0) text += d;
        const auto kind = next() % 8;
        if (faulty && next() % 16 == 0) {
          text += faults[next() % std::size(faults)];
        } else if (kind < 5) {
          text += '"';
          const auto n = next() % (kind == 0 ? 40 : 8);
          for (std::uint64_t i = 0; i < n; ++i) text += inner[next() % std::size(inner)];
          text += '"';
        } else if (kind < 7) {
          text += std::string(next() % 70, static_cast<char>('a' + next() % 26));
        } else {
          text += "\xCE\xB1\xCE\xB2";
        }
      }
      if (r + 1 < rows || next() % 2 == 0) text += eol;
    }
    expect_same_readings(text, delimiter);
  }
  // Each fault and a doubled quote at every position of two blocks.
  for (std::size_t pad = 0; pad < 130; ++pad) {
    for (const std::string& fault : {faults[0], faults[1], faults[2], faults[3], faults[4], faults[5], faults[6],
                                    std::string("\"a\"\"b\"")}) {
      expect_same_readings("h,i,j\n\"" + std::string(pad, 'p') + "\"," + fault + ",1\n\"x\",\"y\",z\n", ',');
    }
  }
  // Rows of seventy fields, each plain, quoted or quoted with doubled
  // quotes, some columns quoted in every row: fields past the first
  // sixteen and sixty-three columns, and a column escaped only in the last row.
  for (int round = 0; round < 40; ++round) {
    std::string text;
    for (int c = 0; c < 70; ++c) text += (c ? "," : "") + std::string("c") + std::to_string(c);
    text += "\n";
    for (int r = 0; r < 30; ++r) {
      for (int c = 0; c < 70; ++c) {
        if (c > 0) text += ',';
        const std::string body = std::string(1 + next() % 5, static_cast<char>('a' + c % 26));
        const auto kind = c % 7 == 0 ? 1 : next() % 3;
        if (kind == 0) text += body;
        else if (kind == 1 && !(r == 29 && c == 14)) text += '"' + body + '"';
        else text += "\"" + body + "\"\"" + body + "\"";
      }
      text += r % 2 ? "\r\n" : "\n";
    }
    expect_same_readings(text, ',');
  }
  // A quoted record longer than 64 KiB, and one right under it.
  for (const std::size_t n : {65'400u, 65'600u, 140'000u}) {
    const std::string text = "a,b\n1,\"" + std::string(n, 'q') + "\"\"\n\"\n\"2\",3\n";
    expect_same_readings(text, ',');
  }
}

TEST(CsvReader, QuotedFieldsReadInAnyOrderAndFromManyThreads) {
  // Quoted rows left in place find a field when it is read, and a column's
  // fields holding doubled quotes are copied out at its first such read:
  // columns read last to first, a row's fields before and after its
  // column's copy, and threads reading one column at once all see the
  // field-by-field reading.
  std::string text = "id,town,n,note,tail\n";
  for (int r = 0; r < 3000; ++r) {
    // Now and then a field far into its row, or reaching past its 255th byte.
    const std::string id = std::string(r % 50 == 7 ? 300 : 0, 'p') + std::to_string(r);
    const std::string town = r % 50 == 8 ? std::string(260, 'w') + "\"\"" : std::to_string(r % 7);
    text += (r % 5 == 0 ? "\"" + id + "\"" : id) + ",\"T\xC3\xB6wn " + town + "\"," + std::to_string(r * 3) + ",";
    if (r % 3 == 0) text += "\"a \"\"" + id + "\"\", b\r\nc\"";
    else if (r % 3 == 1) text += r % 9 == 1 ? "\"one \"\"" + id + "\"" : "\"plain, " + id + "\"";
    else text += "bare" + id;
    text += r % 4 == 0 ? ",\"\"\"\"\"\"" : ",t";
    text += r % 2 ? "\r\n" : "\n";
  }
  const auto want = CsvAdapter::read_records_by_fields(text, ',', false);
  ASSERT_TRUE(want);
  const Rows expected = table_of(*want);
  ASSERT_EQ(expected.size(), 3001u);
  ASSERT_EQ(expected[1][3], "a \"0\", b\r\nc");
  ASSERT_EQ(expected[1][4], "\"\"");
  for (const bool wide : {true, false}) {
    const bool before = set_wide_scan(wide);
    {
      auto kept = std::make_shared<const std::string>(text);
      const auto doc = CsvAdapter::read_records(*kept, ',', false, kept);
      ASSERT_TRUE(doc);
      // Row 2's note (no doubled quote) before its column is copied, then the rest last column first.
      EXPECT_EQ(doc->field(2, 3), expected[2][3]);
      for (std::size_t c = 5; c-- > 0;) {
        for (std::uint64_t k = doc->row_count(); k >= 1; --k) {
          ASSERT_EQ(doc->field(k, c), expected[k][c]) << wide << " row " << k << " column " << c;
        }
      }
    }
    {
      auto kept = std::make_shared<const std::string>(text);
      const auto doc = CsvAdapter::read_records(*kept, ',', false, kept);
      ASSERT_TRUE(doc);
      std::vector<int> wrong(8, 0);
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          for (std::size_t i = 0; i < 5; ++i) {
            const std::size_t c = (i + static_cast<std::size_t>(t)) % 5;
            for (std::uint64_t k = 1; k <= doc->row_count(); ++k) wrong[t] += doc->field(k, c) != expected[k][c];
          }
        });
      }
      for (auto& th : threads) th.join();
      EXPECT_EQ(wrong, std::vector<int>(8, 0)) << wide;
    }
    set_wide_scan(before);
  }
}

TEST(CsvReader, QuotedFieldsOfEveryLengthTellTheirDoubledQuotes) {
  // A quoted field of 0 to 40 bytes with a doubled quote at each place or
  // none (the quote looked for in one or two loads up to 32 bytes, past
  // them by a search), the last ones near the text's end: read in place,
  // each is the field-by-field reading's.
  std::string text = "id,f,z\n";
  int id = 0;
  for (std::size_t len = 0; len <= 40; ++len) {
    for (std::size_t q = 0; q <= len; ++q) {
      std::string body(len, 'a');
      if (q < len) body.replace(q, 1, "\"\"");
      text += std::to_string(id++) + ",\"" + body + "\"," + (q % 2 ? "z\n" : "\"y\"\r\n");
    }
  }
  text += "9,\"\"\"\",\"end\"";
  const auto want = CsvAdapter::read_records_by_fields(text, ',', false);
  ASSERT_TRUE(want);
  const Rows expected = table_of(*want);
  for (const bool wide : {true, false}) {
    const bool before = set_wide_scan(wide);
    auto kept = std::make_shared<const std::string>(text);
    const auto doc = CsvAdapter::read_records(*kept, ',', false, kept);
    ASSERT_TRUE(doc);
    ASSERT_EQ(table_of(*doc), expected) << wide;
    set_wide_scan(before);
  }
}

TEST(CsvDialect, DelimiterLabels) {
  struct Case { std::string label; int want; };  // -1: DelimiterLabel
  const Case cases[] = {
      {"tab", '\t'}, {"pipe", '|'}, {"comma", ','}, {"semicolon", ';'}, {"|", '|'}, {"x", 'x'},
      {"\t", '\t'}, {"\r", '\r'},
      {"Tab", -1}, {"ab", -1}, {"\"", -1}, {"", -1}, {"\n", -1}, {"\xC3\xA9", -1}, {" tab", -1},
  };
  for (const auto& c : cases) {
    auto d = CsvDialect::with_delimiter(CsvDialect{false, 0, true}, c.label);
    if (c.want < 0) {
      ASSERT_FALSE(d) << c.label;
      EXPECT_EQ(d.error().kind, CsvError::Kind::DelimiterLabel);
      EXPECT_EQ(d.error().text, c.label);
    } else {
      ASSERT_TRUE(d) << c.label;
      EXPECT_TRUE(d->has_delimiter);
      EXPECT_EQ(d->delimiter, c.want);
      EXPECT_TRUE(d->decimal_comma);  // kept
    }
  }
  EXPECT_EQ(CsvDialect::with_delimiter({}, "Tab").error().to_string(),
            "unknown delimiter \"Tab\" (a character, or comma, semicolon, tab, pipe)");
  EXPECT_EQ(CsvDialect::with_delimiter({}, "").error().to_string(),
            "unknown delimiter \"\" (a character, or comma, semicolon, tab, pipe)");
}

TEST(CsvDialect, DecimalLabels) {
  const CsvDialect base{true, ';', false};
  auto comma = CsvDialect::with_decimal(base, " Comma ");
  ASSERT_TRUE(comma);
  EXPECT_TRUE(comma->decimal_comma);
  EXPECT_TRUE(comma->has_delimiter);
  EXPECT_EQ(comma->delimiter, ';');
  auto point = CsvDialect::with_decimal(*comma, ".");
  ASSERT_TRUE(point);
  EXPECT_FALSE(point->decimal_comma);
  for (const char* bad : {"dot", "", "  ", "decimal"}) {
    auto d = CsvDialect::with_decimal(base, bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().kind, CsvError::Kind::DecimalLabel);
    EXPECT_EQ(d.error().text, bad);
  }
  EXPECT_EQ(CsvDialect::with_decimal(base, " dot").error().to_string(),
            "unknown decimal convention \" dot\" (point or comma)");
}

TEST(CsvSniff, SeparatorLine) {
  struct Case { std::string text; CsvDialect dialect; Rows want; };
  const CsvDialect none{};
  const Case cases[] = {
      {"sep=;\na;b\n1;2", none, {{"a", "b"}, {"1", "2"}}},
      {"sep=;\r\na;b\r\n1;2", none, {{"a", "b"}, {"1", "2"}}},
      {"sep=\"\na\"b", none, {{"a", "b"}}},
      // an explicit delimiter wins, and the separator line still goes
      {"sep=|\na;b\n1;2", {true, ';', false}, {{"a", "b"}, {"1", "2"}}},
      // left as it is: the line becomes the header
      {"sep=", none, {{"sep="}}},
      {"sep=,", none, {{"sep=", ""}}},
      {"SEP=;\na", none, {{"SEP=;"}, {"a"}}},
      {"sep=\xC3\xA9\na", none, {{"sep=\xC3\xA9"}, {"a"}}},
      {"sep=;x\na", none, {{"sep=;x"}, {"a"}}},
      {" sep=;\na", none, {{" sep=;"}, {"a"}}},
  };
  for (const auto& c : cases) {
    auto doc = sniff_csv_dialect(c.text, ',', c.dialect);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().to_string();
    EXPECT_EQ(table_of(*doc), c.want) << c.text;
  }
}

TEST(CsvSniff, DelimiterMismatch) {
  const std::string semicolons = "a;b\n1;2\n\n   \n3;4\n";
  auto doc = sniff_csv_dialect(semicolons, ',', {});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, CsvError::Kind::Delimiter);
  EXPECT_EQ(doc.error().to_string(),
            "the header has no ',' but ';' throughout; say the delimiter with ?delimiter=semicolon");

  auto tabs = sniff_csv_dialect("a\tb\n1\t2\n", ';', {});
  ASSERT_FALSE(tabs);
  EXPECT_EQ(tabs.error().to_string(),
            "the header has no ';' but '\\t' throughout; say the delimiter with ?delimiter=tab");

  // comma comes before pipe among the candidates
  auto both = sniff_csv_dialect("a,b|c\n1,2|3\n", '\t', {});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().name, "comma");

  // a line without the candidate: no mismatch, one column
  auto one = sniff_csv_dialect("a;b\n1;2\n3\n", ',', {});
  ASSERT_TRUE(one);
  EXPECT_EQ(table_of(*one), (Rows{{"a;b"}, {"1;2"}, {"3"}}));

  // the header holds the decided delimiter: read with it, field counts are strict
  auto strict = sniff_csv_dialect("a,b\n1;2;3\n", ',', {});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, CsvError::Kind::Csv);

  // the lenient open reads the mismatched text as one column
  auto lenient = CsvAdapter::parse(semicolons, ',');
  ASSERT_TRUE(lenient) << lenient.error().to_string();
  EXPECT_EQ(table_of(*lenient), (Rows{{"a;b"}, {"1;2"}, {"   "}, {"3;4"}}));
  // ... and keeps a separator line as its header when the mismatch is dropped
  auto with_sep = CsvAdapter::parse("sep=;\nx|y\n1|2\n", ',');
  ASSERT_TRUE(with_sep);
  EXPECT_EQ(table_of(*with_sep), (Rows{{"sep=;"}, {"x|y"}, {"1|2"}}));
  // reader errors pass through the lenient open
  EXPECT_FALSE(CsvAdapter::parse("a,b\n1\n", ','));
}

TEST(CsvDocument, DecimalCommaValues) {
  auto doc = CsvAdapter::read_records(
      "a;b;c;d;e;f;g\n1.234,5; 3,14 ;,5;1 234;1.23,4;abc;\n", ';', true);
  ASSERT_TRUE(doc) << doc.error().to_string();
  const char* want[] = {"1234.5", "3.14", "0.5", "1234", "1.23,4", "abc"};
  for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(doc->value_text_at(1, c), want[c]) << c;
  EXPECT_EQ(doc->value_text(1, "g"), "");  // an empty field stays the empty text
  auto point = CsvAdapter::read_records("a;b\n1.234,5; 3,14 \n", ';', false);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->value_text(1, "a"), "1.234,5");
  EXPECT_EQ(point->value_text(1, "b"), " 3,14 ");
}

TEST(CsvDocument, Access) {
  auto doc = CsvAdapter::read_records("x,y,x\n1,,3\n", ',', false);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value_text(1, "x"), "1");  // the first column of the name
  EXPECT_EQ(doc->value_text(1, "y"), "");
  EXPECT_EQ(doc->value_text(1, "z"), std::nullopt);
  EXPECT_EQ(doc->value_text(2, "x"), std::nullopt);
  EXPECT_EQ(doc->value_text(0, "x"), std::nullopt);
  // The row holds every column's field, a repeated name's and an empty one's too.
  const auto props = doc->properties(1);
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].name, "x");
  EXPECT_EQ(props[0].value.text(), "1");
  EXPECT_EQ(props[1].name, "y");
  EXPECT_EQ(props[1].value.text(), "");
  EXPECT_EQ(props[2].name, "x");
  EXPECT_EQ(props[2].value.text(), "3");
  EXPECT_EQ(doc->field_count(2), 0u);
  EXPECT_EQ(CsvAdapter::node_path(0), "/");
  EXPECT_EQ(CsvAdapter::node_path(3), "/row[3]");
}

}  // namespace
}  // namespace vesko::csv
