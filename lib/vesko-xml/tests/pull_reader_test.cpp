/*
 * Tests the XML reader at three levels: the event stream of `PullReader`, the helpers that expand
 * references, values and line ends, and reading through a `Feed` in pieces. Most tests run a table
 * of inputs and compare a result or an exact error message. `events` renders a stream for
 * comparison with literals, while `trace` adds offsets and depth so that a read in pieces can be
 * compared with a read of the whole text.
 */
#include "vesko-xml/src/pull_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesko::xml {
namespace {

// Renders the whole event stream compactly, or the error message.
std::string events(std::string_view input) {
  PullReader r(input);
  std::string out;
  std::vector<Attribute> attrs;
  while (true) {
    auto ev = r.next();
    // The events gathered so far are thrown away, so an expected "ERR" string shows the message
    // alone even when valid tags came before it.
    if (!ev) return "ERR " + ev.error().message;
    switch (ev->kind) {
      case EventKind::Start:
      case EventKind::Empty: {
        out += ev->kind == EventKind::Start ? "S(" : "E(";
        out += ev->name;
        // Attributes are not checked by `next`: a fault inside a tag shows up only in this call,
        // so leaving it out would hide the attribute errors.
        auto a = r.attributes(*ev, attrs);
        if (!a) return "ERR " + a.error().message;
        for (const auto& at : attrs) {
          out += ' ';
          out += at.name;
          out += '=';
          // The raw value is written, with references not yet expanded; expansion has its own test
          // on `unescape_value`.
          out += at.raw_value;
        }
        out += ')';
        break;
      }
      case EventKind::End: out += "/(" + std::string(ev->name) + ")"; break;
      case EventKind::Text: out += "T(" + std::string(ev->content) + ")"; break;
      case EventKind::CData: out += "C(" + std::string(ev->content) + ")"; break;
      case EventKind::Reference: out += "R(" + std::string(ev->name) + ")"; break;
      case EventKind::Comment: out += "!(" + std::string(ev->content) + ")"; break;
      case EventKind::Instruction: out += "?(" + std::string(ev->content) + ")"; break;
      case EventKind::Declaration: out += "D(" + std::string(ev->content) + ")"; break;
      case EventKind::DocType: out += "DT(" + std::string(ev->content) + ")"; break;
      // The end adds nothing to the output, which is why an empty input is expected to give an
      // empty string.
      case EventKind::Eof: return out;
    }
  }
}

struct PullCase {
  const char* input;
  const char* expected;
};

TEST(PullReader, EventStreams) {
  // Some edges in the table: a byte order mark gives no event, a reference splits the text around
  // it into separate runs, white space after the name in an end tag is dropped, and a `>` inside a
  // quoted value or an entity declaration does not close the markup.
  const PullCase cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF<a/>", "E(a)"},
      {"<a>x</a>", "S(a)T(x)/(a)"},
      {"<a  x='1' y=\"2\"/>", "E(a x=1 y=2)"},
      {"<a x = '1'></a  \n>", "S(a x=1)/(a)"},
      {"<a>x&amp;y&#65;</a>", "S(a)T(x)R(amp)T(y)R(#65)/(a)"},
      {"<a><![CDATA[<&>]]></a>", "S(a)C(<&>)/(a)"},
      {"<!-- a -- b --><a/>", "!( a -- b )E(a)"},
      {"<?xml version='1.0'?><?pi data?><a/>", "D( version='1.0')?(pi data)E(a)"},
      {"<!DOCTYPE r [<!ENTITY e '>'>]><r/>", "DT( r [<!ENTITY e '>'>])E(r)"},
      {"<a b='x>y'/>", "E(a b=x>y)"},
      {"<p:a xmlns:p='u' p:b='1'/>", "E(p:a xmlns:p=u p:b=1)"},
  };
  for (const PullCase& c : cases) EXPECT_EQ(events(c.input), c.expected) << c.input;
}

TEST(PullReader, ErrorsCarryTheExactMessages) {
  // The positions in the attribute messages are byte offsets, and each of these tags starts at 0.
  // In `<a b= />` the `=` is byte 4 and the `/` found in place of a value is byte 6; in `<a b='1'
  // b='2'/>` the two keys are at 3 and 9.
  const PullCase cases[] = {
      {"<!x>", "ERR syntax error: unknown or missed symbol in markup"},
      {"<?pi", "ERR syntax error: processing instruction not closed: `?>` not found before end of input"},
      {"<?xml version='1.0'", "ERR syntax error: XML declaration not closed: `?>` not found before end of input"},
      {"<!-- x", "ERR syntax error: comment not closed: `-->` not found before end of input"},
      {"<!DOCTYPE r", "ERR syntax error: DOCTYPE not closed: `>` not found before end of input"},
      {"<a><![CDATA[x", "ERR syntax error: CDATA not closed: `]]>` not found before end of input"},
      {"<a", "ERR syntax error: tag not closed: `>` not found before end of input"},
      {"<a></a", "ERR syntax error: tag not closed: `>` not found before end of input"},
      {"<a b='x>", "ERR syntax error: attribute value not closed: `'` not found before end of input"},
      {"<a b=\"x>", "ERR syntax error: attribute value not closed: `\"` not found before end of input"},
      {"<!DOCTYPE  >", "ERR ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
      {"</a>", "ERR ill-formed document: close tag `</a>` does not match any open tag"},
      {"<a><b></a>", "ERR ill-formed document: expected `</b>`, but `</a>` was found"},
      {"<a>x &amp y</a>", "ERR ill-formed document: entity or character reference not closed: `;` not found before end of input"},
      {"<a>&amp", "ERR ill-formed document: entity or character reference not closed: `;` not found before end of input"},
      {"<a b/>", "ERR error while parsing attribute: position 4: attribute key must be directly followed by `=` or space"},
      {"<a b c='1'/>", "ERR error while parsing attribute: position 5: attribute key must be directly followed by `=` or space"},
      {"<a b= />", "ERR error while parsing attribute: position 6: `=` must be followed by an attribute value"},
      {"<a b=1/>", "ERR error while parsing attribute: position 5: attribute value must be enclosed in `\"` or `'`"},
      {"<a b='1' b='2'/>", "ERR error while parsing attribute: position 9: duplicated attribute, previous declaration at position 3"},
  };
  for (const PullCase& c : cases) EXPECT_EQ(events(c.input), c.expected) << c.input;
}

TEST(PullReader, DuplicatesAreFoundInLargeTags) {
  std::string tag = "<a";
  // Forty different names come before the repeated one, so the duplicate must be found across a
  // long attribute list and not just between neighbours.
  for (int i = 0; i < 40; ++i) tag += " k" + std::to_string(i) + "='v'";
  // Taken before the second `k7` is added. No other name contains "k7", since `k17` has a digit
  // between. Each early attribute takes 7 bytes, which puts this one at 2 + 7 * 7 + 1 = 52.
  const std::size_t first = tag.find("k7");
  tag += " k7='again'/>";
  // Searching from the end finds the added key at byte 313: 2 bytes of `<a`, ten attributes of 7
  // bytes, thirty of 8, and a space.
  const std::size_t second = tag.rfind("k7");
  EXPECT_EQ(events(tag), "ERR error while parsing attribute: position " + std::to_string(second) +
                             ": duplicated attribute, previous declaration at position " + std::to_string(first));
}

TEST(PullReader, CharacterReferences) {
  struct Ref {
    const char* digits;
    char32_t expected;
    // Null marks a case that must succeed; `expected` is compared only then.
    const char* error;
  };
  // The digits come without `&#` and `;`, and only a lower-case `x` selects hexadecimal, so `X41`
  // fails as a decimal number. The limits are tried from both sides: 1114112 is 0x110000, one past
  // the last code point, and U+FFFD passes where U+FFFE does not. Messages give an invalid code
  // point in decimal, so `xD800` appears as 55296, but a forbidden character in hexadecimal.
  const Ref cases[] = {
      {"65", U'A', nullptr},
      {"x2A", U'*', nullptr},
      {"x1F600", U'\U0001F600', nullptr},
      {"+65", 0, "invalid character reference: unexpected number sign"},
      {"x-1", 0, "invalid character reference: unexpected number sign"},
      {"xD800", 0, "invalid character reference: `55296` is not a valid codepoint"},
      {"1114112", 0, "invalid character reference: `1114112` is not a valid codepoint"},
      {"0", 0, "invalid character reference: 0x0 character is not permitted in XML"},
      {"1", 0, "invalid character reference: 0x1 character is not permitted in XML"},
      {"x1F", 0, "invalid character reference: 0x1f character is not permitted in XML"},
      {"xB", 0, "invalid character reference: 0xb character is not permitted in XML"},
      {"xFFFE", 0, "invalid character reference: 0xfffe character is not permitted in XML"},
      {"65535", 0, "invalid character reference: 0xffff character is not permitted in XML"},
      {"9", U'\t', nullptr},
      {"xD", U'\r', nullptr},
      {"xFFFD", U'\uFFFD', nullptr},
      {"", 0, "invalid character reference: cannot parse integer from empty string"},
      {"x", 0, "invalid character reference: cannot parse integer from empty string"},
      {"6a", 0, "invalid character reference: invalid digit found in string"},
      {"X41", 0, "invalid character reference: invalid digit found in string"},
      {"99999999999", 0, "invalid character reference: number too large to fit in target type"},
  };
  for (const Ref& c : cases) {
    auto r = char_reference(c.digits, 0);
    if (c.error) {
      // A fatal assertion, because reading `error()` from a result that holds a value is
      // undefined. It ends the whole test, so later cases do not run.
      ASSERT_FALSE(r) << c.digits;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      // The message after `<<` is evaluated only when the assertion fails, so `error()` is not
      // touched on success.
      ASSERT_TRUE(r) << c.digits << ": " << r.error().message;
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(PullReader, AttributeValuesExpandOnlyPredefinedAndCharacterReferences) {
  // Error ranges include the base offset 10 passed below. In `&nbsp;` the name covers bytes 1 to 5
  // of the value, hence 11..15; in `x&amp` the range runs from the '&' at byte 1 to the end at 5,
  // which also gives 11..15.
  const PullCase cases[] = {
      {"a&lt;b&gt;&amp;&apos;&quot;&#65;&#x42;", "a<b>&'\"AB"},
      // Literal white space is normalised as XML says; a reference to it stays.
      {"line\r\nend", "line end"},
      {"a\tb\nc\rd", "a b c d"},
      {"&#9;&#10;&#13;\t", "\t\n\r "},
      {"&nbsp;", "ERR at 11..15: unrecognized entity `nbsp`"},
      {"x&amp", "ERR Error while escaping character at range 11..15: Cannot find ';' after '&'"},
      {"&a&b;", "ERR Error while escaping character at range 10..15: Cannot find ';' after '&'"},
      {"&#0;", "ERR invalid character reference: 0x0 character is not permitted in XML"},
  };
  for (const PullCase& c : cases) {
    // A fresh string for each case, so nothing from the case before can appear in the result.
    std::string out;
    auto r = unescape_value(c.input, 10, out);
    EXPECT_EQ(r ? out : "ERR " + r.error().message, c.expected) << c.input;
  }
}

TEST(PullReader, ForbiddenRawCharacters) {
  struct Raw {
    // A `std::string` and not a C string, because one case contains a NUL byte; its length of 8 is
    // given explicitly so that the text does not end there.
    std::string input;
    std::size_t offset;  // npos: none forbidden
  };
  const std::size_t none = std::string_view::npos;
  // The two bytes EF BF on their own are the start of U+FFFE or U+FFFF but not the whole of
  // either, so nothing is reported. With the third byte present the offset is that of the first
  // byte of the sequence.
  const Raw cases[] = {
      {"<a>\t\r\n plain text that runs past one word</a>", none},
      {"\xEF\xBB\xBF<a>\xEF\xBF\xBD \xEF\xBC\x81</a>", none},  // BOM, U+FFFD, U+FF01
      {std::string("<a>\0</a>", 8), 3},
      {"<a>\x01</a>", 3},
      {"<a x='\x0B'/>", 6},
      {"<!-- \x1F -->", 5},
      {"0123456789abcdef\x7F\x0C", 17},  // DEL is allowed; form feed is not
      {"<a>\xEF\xBF\xBE</a>", 3},
      {"<a>\xEF\xBF\xBF", 3},
      {"\xEF\xBF", none},
  };
  for (const Raw& c : cases) EXPECT_EQ(first_forbidden_char(c.input), c.offset) << c.input;
  const std::string doc = "<a>\n  \xC3\xA9\x01</a>";
  EXPECT_EQ(forbidden_char_error(doc, first_forbidden_char(doc)).message,
            "ill-formed document: 0x1 character is not permitted in XML (line 2, column 4)");
}

TEST(PullReader, LineEndNormalisation) {
  // CR LF and CR followed by U+0085 each count as one line end, whereas `\r\r\n` is two. U+2028
  // becomes a line feed but U+2029 stays. The literals are split before `b` because it is a
  // hexadecimal digit and would be read as part of the escape.
  const PullCase cases[] = {
      {"a\r\nb", "a\nb"},       {"a\rb", "a\nb"},           {"a\r\xC2\x85" "b", "a\nb"},
      {"a\xC2\x85" "b", "a\nb"}, {"a\xE2\x80\xA8" "b", "a\nb"}, {"\r\r\n", "\n\n"},
      {"\xC3\xA9\xE2\x80\xA9", "\xC3\xA9\xE2\x80\xA9"},  // other non-ASCII stays
      {"a\r", "a\n"},
  };
  for (const PullCase& c : cases) {
    std::string out;
    append_normalized(c.input, out);
    EXPECT_EQ(out, c.expected);
  }
}

// The input handed out at most `size` bytes a call.
class PieceFeed final : public Feed {
 public:
  // Keeps only a view, so the input must outlive the feed.
  PieceFeed(std::string_view input, std::size_t size) : input_(input), size_(size) {}
  std::size_t more(std::string& buffer, std::size_t want) override {
    // The smallest of what is asked for, the piece size and what remains. At the end of the input
    // nothing remains, so 0 bytes are appended and 0 is returned.
    const std::size_t n = std::min({want, size_, input_.size() - at_});
    buffer.append(input_.substr(at_, n));
    at_ += n;
    return n;
  }

 private:
  std::string_view input_;
  std::size_t size_;
  // Only moves forward: a feed serves one read and cannot be started again.
  std::size_t at_ = 0;
};

// Every event with its offset, its attributes, and the error with its offset.
std::string trace(PullReader& r) {
  std::string out;
  std::vector<Attribute> attrs;
  for (;;) {
    auto ev = r.next();
    // Unlike `events`, this keeps what was read before the error, so the piecewise read must also
    // agree on each event up to the failure.
    if (!ev) return out + "ERR " + ev.error().message + " @" + std::to_string(ev.error().offset);
    // Names and contents are copied into `out` before `next` is called again, so the trace does
    // not depend on how long the reader's views stay valid.
    out += std::to_string(static_cast<int>(ev->kind)) + "[" + std::string(ev->name) + "|" +
           std::string(ev->content) + "]@" + std::to_string(ev->offset) + " d" + std::to_string(r.depth());
    if (ev->kind == EventKind::Start || ev->kind == EventKind::Empty) {
      auto a = r.attributes(*ev, attrs);
      // A separate mark tells a fault in the attributes from a fault in the event stream.
      if (!a) return out + "AERR " + a.error().message + " @" + std::to_string(a.error().offset);
      for (const Attribute& at : attrs) {
        out += " " + std::string(at.name) + "=" + std::string(at.raw_value) + "@" + std::to_string(at.name_offset) +
               "/" + std::to_string(at.value_offset);
      }
    }
    out += "\n";
    // Checked after the event is written, so the offset and depth at the end of the input are
    // compared too.
    if (ev->kind == EventKind::Eof) return out;
  }
}

// Read in pieces of any size, a text gives the events, offsets and errors of
// the whole read: names of elements opened pieces ago still match their end
// tags, tokens cut anywhere are read whole.
TEST(PullReader, AFeedInPiecesReadsAsTheWholeText) {
  std::string deep;
  // Each level has its own name, so an end tag matched against the wrong open element would fail.
  for (int i = 0; i < 300; ++i) deep += "<level" + std::to_string(i) + " n='" + std::to_string(i) + "'>";
  deep += "text &amp; more";
  // The decrement is part of the condition: the body sees 299 down to 0, closing the innermost
  // element first.
  for (int i = 300; i-- > 0;) deep += "</level" + std::to_string(i) + ">";
  // The runs of 200000 and 70000 characters are far longer than the pieces of up to 4096 bytes, so
  // a single run of text has to come through many calls to the feed.
  std::string long_text = "<a>" + std::string(200000, 'x') + "&#x41;" + std::string(70000, 'y') + "</a>";
  // Broken inputs are as important as valid ones: several stop inside a token, where a reader fed
  // in pieces must tell a token that is merely cut from one that never closes.
  std::vector<std::string> inputs = {
      "",
      "\xEF\xBB\xBF<a/>",
      "\xEF\xBB\xBFx",
      "\xEF\xBB",
      "&;<a/>",
      "<?xml version='1.0' encoding='UTF-8'?><!DOCTYPE r [<!ENTITY e '>'><!-- > -->]><r><![CDATA[<&>]]><!-- c --><?pi d?>"
      "<x:y a='1' b=\"x>y\">t\r\nu</x:y><e/></r>",
      deep,
      long_text,
      "<a b='1' b='2'/>",
      "<a><b></a>",
      "<a><b></b><c>t</c>",
      "<a>x &amp y</a>",
      "<a>&amp",
      "<!-- x",
      "<!DOCTYPE r",
      "<a><![CDATA[x",
      "<a b='x>",
      "<?pi",
      "<!x>",
      "<!",
      "<",
      "<a></a",
      "</a>",
      "<r>" + std::string(100, 'z') + "<q attr='" + std::string(5000, 'v') + "'/></r><!DOCTYPE  >",
  };
  for (const std::string& input : inputs) {
    PullReader whole(input);
    // The read of the whole text sets the expectation, so this test proves agreement between the
    // two ways of reading; the tables above check the content itself.
    const std::string expected = trace(whole);
    // The sizes run from one byte, which cuts every longer token, to 1 << 20, which is larger than
    // any of the inputs and delivers each in one piece.
    for (std::size_t piece : {1, 2, 3, 5, 64, 4096, 1 << 20}) {
      PieceFeed feed(input, piece);
      PullReader r(feed, piece);
      // Only the first 80 bytes are printed, as some inputs run to hundreds of thousands.
      EXPECT_EQ(trace(r), expected) << input.substr(0, 80) << " in pieces of " << piece;
    }
    // A feed that gives less than the reader asks for.
    PieceFeed feed(input, 3);
    PullReader r(feed, 4096);
    EXPECT_EQ(trace(r), expected) << input.substr(0, 80);
  }
}

}  // namespace
}  // namespace vesko::xml
