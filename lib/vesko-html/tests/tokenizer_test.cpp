/*
 * Runs the HTML tokenizer over short inputs and compares what it yields with expected text. Most
 * tests are tables of TokCase rows: tok_check hands a row's input to tok_render, which pulls
 * tokens with next() until the end, writes them as one line and returns that line for comparison.
 * As no tree builder is present, tok_render itself switches the text state after a raw-text start
 * tag, before it asks for the next token. The last three tests drive a Tokenizer directly, because
 * they look at things the rendered line can't show: the quirks mode, where the views point, and a
 * tag of great length.
 */
#include "vesko-html/src/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vesko::html {
namespace {

using namespace std::string_view_literals;

// The tokens of `input`, one word each: S:name[a=v b=w]/ (start tag, "/"
// when self-closing), E:name, T:"text" (+nul when it holds a kept NUL),
// C:"data", D:name pub="x" sys="y" fq. The raw-text elements switch the
// state as the tree builder does. Checks what holds of every sequence: no
// empty text, no two texts in a row, end of input repeated.
std::string tok_render(std::string_view input, bool cdata = false) {
  Tokenizer t(input);
  std::string out;
  bool last_text = false;
  for (;;) {
    // Given before the token is read, since it decides how a "<![CDATA[" met during that call is
    // taken: as text or as a comment.
    t.set_cdata_allowed(cdata);
    // What k refers to is copied into out before the loop comes back to next(), so nothing here
    // depends on a token staying readable after the following call.
    const Token& k = t.next();
    if (k.kind == TokenKind::kEof) break;
    // A rendered token is at least two characters long, so out is empty only before the first one
    // and no line starts with a space.
    if (!out.empty()) out += ' ';
    if (k.kind == TokenKind::kText) {
      // A broken rule is returned as the result. No expected string looks like it, so the
      // comparison fails and prints the tokens read so far.
      if (k.text.empty()) return "EMPTY TEXT in " + out;
      // Pieces around dropped markup must arrive joined: "a</>b" has to give T:"ab", not T:"a"
      // T:"b".
      if (last_text) return "TWO TEXTS in " + out;
    }
    last_text = k.kind == TokenKind::kText;
    switch (k.kind) {
      case TokenKind::kStartTag: {
        out += "S:" + std::string(k.name);
        if (!k.attrs.empty()) {
          out += '[';
          // The "=" is written even without a value, so <a b> and <a b=""> both render as [b=]. A
          // name may hold "=" itself: <a =x> gives [=x=].
          for (std::size_t i = 0; i < k.attrs.size(); ++i) {
            if (i != 0) out += ' ';
            out += std::string(k.attrs[i].name) + "=" + std::string(k.attrs[i].value);
          }
          out += ']';
        }
        if (k.self_closing) out += '/';
        const std::string_view n = k.name;
        // The switch has to come before the next call of next(), which reads what follows the tag:
        // after <title>, "a<b>" must come out as text and not as a start tag. There is no switch
        // back here. The tokenizer has to return to ordinary text by itself after the matching end
        // tag, which "<title></title >x" relies on.
        if (n == "title" || n == "textarea") t.switch_to(TextState::kRcdata);
        else if (n == "style" || n == "xmp" || n == "iframe" || n == "noembed" || n == "noframes")
          t.switch_to(TextState::kRawtext);
        else if (n == "script") t.switch_to(TextState::kScriptData);
        else if (n == "plaintext") t.switch_to(TextState::kPlaintext);
        break;
      }
      case TokenKind::kEndTag: out += "E:" + std::string(k.name); break;
      case TokenKind::kText:
        out += "T:\"" + std::string(k.text) + "\"";
        if (k.has_nul) out += "+nul";
        break;
      case TokenKind::kComment: out += "C:\"" + std::string(k.text) + "\""; break;
      case TokenKind::kDoctype:
        out += "D:" + std::string(k.name);
        if (k.has_public_id) out += " pub=\"" + std::string(k.public_id) + "\"";
        if (k.has_system_id) out += " sys=\"" + std::string(k.system_id) + "\"";
        if (k.force_quirks) out += " fq";
        break;
      // The loop was left on kEof before the switch, so this case does nothing but name the kind.
      case TokenKind::kEof: break;
    }
  }
  // The loop has already taken one kEof. Three more calls must give the same, so a caller may ask
  // again after the end.
  for (int i = 0; i < 3; ++i)
    if (t.next().kind != TokenKind::kEof) return "TOKEN AFTER END in " + out;
  // Also holds for input that ends inside a tag: "<a" gives no token, yet both characters must
  // have been consumed.
  if (t.position() != input.size()) return "STOPPED SHORT in " + out;
  return out;
}

// Both members are views, so a literal holding a NUL needs the sv suffix. Without it the length
// would be taken up to the first NUL, and "a\0b" would be tested as "a".
struct TokCase {
  std::string_view input;
  std::string_view expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports the failing rows of a table
// together, each with its input. The cdata flag applies to the whole table.
void tok_check(std::span<const TokCase> cases, bool cdata = false) {
  for (const TokCase& c : cases) EXPECT_EQ(tok_render(c.input, cdata), c.expected) << "input: " << c.input;
}

// "<" opens markup only before a letter, "/", "!" or "?", so "<3" and "< b" stay text. After "</"
// a non-letter gives a comment instead: "</3>" becomes C:"3". A "/" inside a tag separates
// attributes and makes the tag self-closing only directly before ">", while the control character
// 0x01 is no separator and stays in the name.
TEST(Tokenizer, TextAndTags) {
  const TokCase cases[] = {
      {"", ""},
      {"plain", "T:\"plain\""},
      {"a<b>c</b>d", "T:\"a\" S:b T:\"c\" E:b T:\"d\""},
      {"<DIV>x</DiV>", "S:div T:\"x\" E:div"},
      {"a < b <3 <= c", "T:\"a < b <3 <= c\""},
      // A bare "</>" is dropped and the text around it is one run.
      {"a</>b", "T:\"ab\""},
      {"</ x>y", "C:\" x\" T:\"y\""},
      {"</3>", "C:\"3\""},
      {"<?xml version=\"1.0\"?>x", "C:\"?xml version=\"1.0\"?\" T:\"x\""},
      {"<br/><br />", "S:br/ S:br/"},
      {"<a/b/c>", "S:a[b= c=]"},
      {"<a\tb\nc\fd e>", "S:a[b= c= d= e=]"},
      {"<p\x01x>", "S:p\x01x"},
      {"<h1>\xC3\xA9</h1>", "S:h1 T:\"\xC3\xA9\" E:h1"},
      {"<a><b></b></a>", "S:a S:b E:b E:a"},
  };
  tok_check(cases);
}

// An unquoted value runs to white space or ">", so it takes in a slash: <a b=x/> has the value
// "x/" and is not self-closing, while <a b="x"/> is. Quotes protect ">", as in <a b='>'>. A "="
// where a name should start belongs to the name.
TEST(Tokenizer, Attributes) {
  const TokCase cases[] = {
      {"<a href=x>", "S:a[href=x]"},
      {"<a HREF='X' Id=\"Y\">", "S:a[href=X id=Y]"},
      {"<a b c=1 d = 2 e>", "S:a[b= c=1 d=2 e=]"},
      // Of a name written twice (in any case) the first is kept.
      {"<a b=1 c=2 B=3 b=4 d>", "S:a[b=1 c=2 d=]"},
      {"<a x=1 x>", "S:a[x=1]"},
      {"<a =x>", "S:a[=x=]"},
      {"<a \"x'=y <z>", "S:a[\"x'=y <z=]"},
      {"<a b=x\"y'z<`=>", "S:a[b=x\"y'z<`=]"},
      {"<a b='x'c>", "S:a[b=x c=]"},
      {"<a b=\"x\"/>", "S:a[b=x]/"},
      {"<a b=x/>", "S:a[b=x/]"},
      {"<a b=>", "S:a[b=]"},
      {"<a b=\"\">", "S:a[b=]"},
      {"<a / b>", "S:a[b=]"},
      {"<a b='>'>", "S:a[b=>]"},
      // End tags carry no attributes.
      {"</a b=c d>", "E:a"},
      {"</a/>", "E:a"},
  };
  tok_check(cases);
}

// Besides "-->", a comment is closed by "--!>" and, right at its start, by ">" or "->". With
// "--->" the extra dash is data, hence the " -" before the end of the fifth row. "<!" followed by
// neither "--" nor a doctype is a comment up to the first ">". The bytes EF BF BD are U+FFFD,
// which replaces a NUL.
TEST(Tokenizer, Comments) {
  const TokCase cases[] = {
      {"<!--c-->", "C:\"c\""},
      {"<!---->", "C:\"\""},
      {"<!-->x", "C:\"\" T:\"x\""},
      {"<!--->x", "C:\"\" T:\"x\""},
      {"<!-- a - b -- c --->", "C:\" a - b -- c -\""},
      {"<!--a--!>b", "C:\"a\" T:\"b\""},
      {"<!--a--!-->", "C:\"a--!\""},
      {"<!--a--!b-->", "C:\"a--!b\""},
      {"<!--<!---->", "C:\"<!--\""},
      {"<!--a<!--b-->", "C:\"a<!--b\""},
      {"<!--a<!-b-->", "C:\"a<!-b\""},
      {"<!--<<!x-->", "C:\"<<!x\""},
      {"<!---x-->", "C:\"-x\""},
      {"<!--x->-->", "C:\"x->\""},
      {"<!x>", "C:\"x\""},
      {"<!>", "C:\"\""},
      {"<!-x->", "C:\"-x-\""},
      {"<!--\0>-->"sv, "C:\"\xEF\xBF\xBD>\""},
      {"<!--a\r\nb\rc-->", "C:\"a\nb\nc\""},
  };
  tok_check(cases);
}

// An identifier that is present but empty differs from a missing one: public '' renders pub=""
// without fq, a bare PUBLIC renders no pub and sets fq. A ">" ends the doctype even inside a
// quoted identifier, so PUBLIC "a>b"> leaves pub="a" and the text b">. The name is lowercased and
// need not be set off by a space.
TEST(Tokenizer, Doctypes) {
  const TokCase cases[] = {
      {"<!DOCTYPE html>", "D:html"},
      {"<!doctype HTML>", "D:html"},
      {"<!DOCTYPEhtml>", "D:html"},
      {"<!DOCTYPE>", "D: fq"},
      {"<!DOCTYPE >", "D: fq"},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">",
       "D:html pub=\"-//W3C//DTD HTML 4.01//EN\" sys=\"http://www.w3.org/TR/html4/strict.dtd\""},
      {"<!DOCTYPE html SYSTEM 'about:legacy-compat'>", "D:html sys=\"about:legacy-compat\""},
      {"<!DOCTYPE html PUBLIC\"x\"'y'>", "D:html pub=\"x\" sys=\"y\""},
      {"<!DOCTYPE html public ''>", "D:html pub=\"\""},
      {"<!DOCTYPE html PUBLIC>", "D:html fq"},
      {"<!DOCTYPE html PUBLIC x>", "D:html fq"},
      {"<!DOCTYPE html SYSTEM>", "D:html fq"},
      {"<!DOCTYPE html foo>x", "D:html fq T:\"x\""},
      // Junk after the system identifier is a parse error that keeps the mode.
      {"<!DOCTYPE html SYSTEM \"x\" junk>", "D:html sys=\"x\""},
      {"<!DOCTYPE html PUBLIC \"a>b\">", "D:html pub=\"a\" fq T:\"b\">\""},
      {"<!DOCTYPE h\0tml>"sv, "D:h\xEF\xBF\xBDtml"},
      {"<!DOCTYPE html PUBLIC \"a\r\nb\">", "D:html pub=\"a\nb\""},
  };
  tok_check(cases);
}

// What is cut off depends on the construct. An unfinished tag vanishes, an unfinished comment or
// doctype is still delivered, and a lone "<" or "</" is text. Trailing dashes that could begin a
// comment's close are dropped, so "<!--a<!--" gives "a<!". A doctype cut off after SYSTEM "b" gets
// fq, but not once junk has followed the identifier. A partial end tag in raw text goes back into
// the text.
TEST(Tokenizer, EndOfInputInEveryFamily) {
  const TokCase cases[] = {
      {"<", "T:\"<\""},
      {"x<", "T:\"x<\""},
      {"</", "T:\"</\""},
      {"<a", ""},
      {"x<a b", "T:\"x\""},
      {"<a b=", ""},
      {"<a b='x", ""},
      {"<a b=x", ""},
      {"<a b='x'", ""},
      {"<a/", ""},
      {"</a", ""},
      {"<!", "C:\"\""},
      {"<!-", "C:\"-\""},
      {"<!--", "C:\"\""},
      {"<!---", "C:\"\""},
      {"<!--a", "C:\"a\""},
      {"<!--a-", "C:\"a\""},
      {"<!--a--", "C:\"a\""},
      {"<!--a--!", "C:\"a\""},
      {"<!--a<!--", "C:\"a<!\""},
      {"<?x", "C:\"?x\""},
      {"<!DOCTYPE", "D: fq"},
      {"<!DOCTYPE html", "D:html fq"},
      {"<!DOCTYPE html PUBLIC \"a\"", "D:html pub=\"a\" fq"},
      {"<!DOCTYPE html PUBLIC \"a\" \"b", "D:html pub=\"a\" sys=\"b\" fq"},
      {"<!DOCTYPE html SYSTEM \"b\"", "D:html sys=\"b\" fq"},
      {"<!DOCTYPE html SYSTEM \"b\" x", "D:html sys=\"b\""},
      {"<title>a</tit", "S:title T:\"a</tit\""},
      {"<script><!--<script>", "S:script T:\"<!--<script>\""},
      {"<![CDATA[x", "C:\"[CDATA[x\""},
  };
  tok_check(cases);
}

// A name without ";" matches by its longest known prefix: "&notit;" is "&not" plus "it;", while
// "&notin;" is a name of its own. Zero, surrogates and numbers above 0x10FFFF give U+FFFD. Most
// numbers from 0x80 to 0x9F are read as windows-1252, so &#x80; is U+20AC, yet &#x81; stays
// U+0081. &#13; yields a real carriage return, as newline conversion applies to the input and not
// to decoded references.
TEST(Tokenizer, CharacterReferences) {
  // "\xC2\xA9" "2 is two literals because a hex escape takes in the hex digits after it, and \xA92
  // would be one escape. In the attribute rows "&notin" without ";" matches only "&not", and the
  // "i" after it leaves it undecoded. The closing "&amp" is decoded, since a quote follows.
  const TokCase cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "T:\"&<>\"'\""},
      // The longest name that the text starts with, with or without ';'.
      {"&notit; &notin; &not &noti", "T:\"\xC2\xACit; \xE2\x88\x89 \xC2\xAC \xC2\xACi\""},
      {"&amp &ampx &AMP; &Amp;", "T:\"& &x & &Amp;\""},
      {"&copy2 &copy;", "T:\"\xC2\xA9" "2 \xC2\xA9\""},
      {"&foo; & &; &#; &x", "T:\"&foo; & &; &#; &x\""},
      {"&NotNestedGreaterGreater;", "T:\"\xE2\xAA\xA2\xCC\xB8\""},
      {"&CounterClockwiseContourIntegral;", "T:\"\xE2\x88\xB3\""},
      // Numeric references.
      {"&#65;&#x41;&#X41;&#0065", "T:\"AAAA\""},
      {"&#x41x &#65a", "T:\"Ax Aa\""},
      {"&#0;&#x110000;&#xD800;&#xDFFF;&#99999999999999999999;", "T:\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"&#x80;&#x81;&#x9F;&#150;", "T:\"\xE2\x82\xAC\xC2\x81\xC5\xB8\xE2\x80\x93\""},
      {"&#x10FFFF;&#xFFFE;&#1;&#x7F;", "T:\"\xF4\x8F\xBF\xBF\xEF\xBF\xBE\x01\x7F\""},
      {"&#13;", "T:\"\r\""},
      {"&#x; &#xZ; &#a", "T:\"&#x; &#xZ; &#a\""},
      // In attribute values a name without ';' followed by '=' or a letter
      // or digit stays as written.
      {"<a href=\"?a=1&b=2&lt=3&ltx&lt;x&not=1&notin&amp\">",
       "S:a[href=?a=1&b=2&lt=3&ltx<x&not=1&notin&]"},
      {"<a href=x&amp;y&copy=z&copy>", "S:a[href=x&y&copy=z\xC2\xA9]"},
      {"<a title='&amp&amp;&#65'>", "S:a[title=&&A]"},
      {"<a b&amp;c=d>", "S:a[b&amp;c=d]"},
      {"<a b=&lt;>", "S:a[b=<]"},
      {"<a b=&lt>", "S:a[b=<]"},
      {"<a b='&lt!'>", "S:a[b=<!]"},
      {"<a b='&lt;=''>", "S:a[b=<= '=]"},
  };
  tok_check(cases);
}

// CR LF and a lone CR each become one "\n", so "\r\r\n" gives two. In ordinary text a NUL is kept
// and flagged, which leaves the decision to the consumer. In names, attribute values, comments and
// raw text it becomes U+FFFD. &#0; also gives U+FFFD, without the flag, as no NUL was in the text.
TEST(Tokenizer, NewlinesAndNul) {
  const TokCase cases[] = {
      {"a\rb\r\nc\n\rd\r\r\n", "T:\"a\nb\nc\n\nd\n\n\""},
      {"<a b='x\r\ny\rz'>", "S:a[b=x\ny\nz]"},
      {"<a\rb\r\n=\rc>", "S:a[b=c]"},
      {"a\0b"sv, "T:\"a\0b\"+nul"sv},
      {"&#0;", "T:\"\xEF\xBF\xBD\""},
      {"<a\0b c\0d='\0'>"sv, "S:a\xEF\xBF\xBD" "b[c\xEF\xBF\xBD" "d=\xEF\xBF\xBD]"},
      {"<a b=\0>"sv, "S:a[b=\xEF\xBF\xBD]"},
      {"<?\0>"sv, "C:\"?\xEF\xBF\xBD\""},
      {"<title>\0</title>"sv, "S:title T:\"\xEF\xBF\xBD\" E:title"},
      {"<style>\0\r\n</style>"sv, "S:style T:\"\xEF\xBF\xBD\n\" E:style"},
      {"<script>\0</script>"sv, "S:script T:\"\xEF\xBF\xBD\" E:script"},
      {"<plaintext>\0\r"sv, "S:plaintext T:\"\xEF\xBF\xBD\n\""},
  };
  tok_check(cases);
}

// An end tag closes raw text only if its name matches, in any case, and white space, "/" or ">"
// follows, so "</titlex>" is text. In a script, "<!--" and then "<script" followed by such a
// character start a nested stretch in which "</script>" is text and only ends the nesting; the
// next one closes the element. "-->" ends both levels, so in "<script><!--<script>--></script>"
// the first "</script>" already closes. "<scripts>" does not nest.
TEST(Tokenizer, RawTextStates) {
  const TokCase cases[] = {
      // RCDATA: references decoded, only the matching end tag closes.
      {"<title>a<b>&amp;</titlex></title >x", "S:title T:\"a<b>&</titlex>\" E:title T:\"x\""},
      {"<textarea>&lt;</TEXTAREA>", "S:textarea T:\"<\" E:textarea"},
      {"<title></title/>", "S:title E:title"},
      {"<title></title a=b>", "S:title E:title"},
      {"<title></title\n>", "S:title E:title"},
      {"<title>a</title", "S:title T:\"a</title\""},
      {"<title>a</ title>", "S:title T:\"a</ title>\""},
      {"<title>a</>b</title>", "S:title T:\"a</>b\" E:title"},
      // RAWTEXT: no references.
      {"<style>a<b>&amp;</style>", "S:style T:\"a<b>&amp;\" E:style"},
      {"<xmp></xmp a=b></xmp>", "S:xmp E:xmp E:xmp"},
      {"<iframe><!--</iframe>-->", "S:iframe T:\"<!--\" E:iframe T:\"-->\""},
      // Script data and its escapes.
      {"<script>a<b</script>", "S:script T:\"a<b\" E:script"},
      {"<script>a</scrip></script>", "S:script T:\"a</scrip>\" E:script"},
      {"<script><!-- a --></script>", "S:script T:\"<!-- a -->\" E:script"},
      {"<script><!--a</script>", "S:script T:\"<!--a\" E:script"},
      {"<script>a<!--<script></script>--></script>x",
       "S:script T:\"a<!--<script></script>-->\" E:script T:\"x\""},
      {"<script><!--<script>a</script>b--></script>", "S:script T:\"<!--<script>a</script>b-->\" E:script"},
      {"<script><!--<script>--></script>", "S:script T:\"<!--<script>-->\" E:script"},
      {"<script><!--<script></script>a</script>", "S:script T:\"<!--<script></script>a\" E:script"},
      {"<script><!-- <script> x </SCRIPT> y --> </script>",
       "S:script T:\"<!-- <script> x </SCRIPT> y --> \" E:script"},
      {"<script><!--<scripts></script>", "S:script T:\"<!--<scripts>\" E:script"},
      {"<script><!--<script/>--></script>", "S:script T:\"<!--<script/>-->\" E:script"},
      {"<script><!---></script>", "S:script T:\"<!--->\" E:script"},
      {"<script><!</script>", "S:script T:\"<!\" E:script"},
      {"<script><!-x</script>", "S:script T:\"<!-x\" E:script"},
      {"<script>\r\n<!--\r-\r\n</script>", "S:script T:\"\n<!--\n-\n\" E:script"},
      // PLAINTEXT: everything after is text.
      {"<plaintext>a</plaintext><b>&amp;", "S:plaintext T:\"a</plaintext><b>&amp;\""},
  };
  tok_check(cases);
}

// A section adds its content to the surrounding text run, with markup and references left
// undecoded. Only the last two brackets before ">" belong to the close, so "[]]]>" leaves one "]".
// An empty section gives no token at all. The opening is matched in upper case only, and its
// lowercase form is a comment.
TEST(Tokenizer, CdataSections) {
  const TokCase allowed[] = {
      {"a<![CDATA[x<y>&amp;]]>b", "T:\"ax<y>&amp;b\""},
      {"<![CDATA[]]]>", "T:\"]\""},
      {"<![CDATA[]]]]>", "T:\"]]\""},
      {"<![CDATA[a]b]]c]]>", "T:\"a]b]]c\""},
      {"<![CDATA[x", "T:\"x\""},
      {"<![CDATA[]]>", ""},
      {"<![cdata[x]]>", "C:\"[cdata[x]]\""},
      {"<![CDATA[\0]]>"sv, "T:\"\0\"+nul"sv},
  };
  tok_check(allowed, true);
  // Where sections are not allowed, the same characters form a comment that ends at the first ">",
  // so the "]]" stays in its data.
  const TokCase refused[] = {
      {"a<![CDATA[x]]>b", "T:\"a\" C:\"[CDATA[x]]\" T:\"b\""},
  };
  tok_check(refused, false);
}

// Some public identifiers are compared by prefix and some as a whole: "html" gives quirks but
// "htmlx" does not, and the W3O Strict 3.0 identifier stops matching once "x" is appended. Letter
// case is ignored. For HTML 4.01 Transitional and Frameset the system identifier decides: missing
// means quirks, present means limited quirks, even when it is empty.
TEST(Tokenizer, QuirksModeFromTheDocumentType) {
  struct TokQuirksCase {
    std::string_view doctype;
    QuirksMode mode;
  };
  const TokQuirksCase cases[] = {
      {"<!DOCTYPE html>", QuirksMode::kNoQuirks},
      {"<!DOCTYPE HTML>", QuirksMode::kNoQuirks},
      {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", QuirksMode::kNoQuirks},
      {"<!DOCTYPE>", QuirksMode::kQuirks},
      {"<!DOCTYPE htmlx>", QuirksMode::kQuirks},
      {"<!DOCTYPE svg>", QuirksMode::kQuirks},
      {"<!DOCTYPE html foo>", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", QuirksMode::kNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">",
       QuirksMode::kNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"x\">", QuirksMode::kLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" \"\">", QuirksMode::kLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">", QuirksMode::kLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//w3c//dtd xhtml 1.0 frameset//en\" \"x\">", QuirksMode::kLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">", QuirksMode::kNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML//EN\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"+//Silmaril//dtd html Pro v0r11 19970101//\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//WebTechs//DTD Mozilla HTML//\" \"x\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML Strict 3.0//EN//\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML Strict 3.0//EN//x\">", QuirksMode::kNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-/W3C/DTD HTML 4.0 Transitional/EN\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"html\">", QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"htmlx\">", QuirksMode::kNoQuirks},
      {"<!DOCTYPE html PUBLIC \"\">", QuirksMode::kNoQuirks},
      {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">",
       QuirksMode::kQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" \"x\">", QuirksMode::kQuirks},
  };
  for (const TokQuirksCase& c : cases) {
    Tokenizer t(c.doctype);
    const Token& k = t.next();
    // ASSERT_EQ leaves the whole test, so later rows are not tried if a row fails to give a
    // doctype; a wrong mode on the line below lets the loop go on.
    ASSERT_EQ(k.kind, TokenKind::kDoctype) << c.doctype;
    EXPECT_EQ(doctype_quirks_mode(k), c.mode) << c.doctype;
  }
}

// Views point into the input where nothing had to change.
TEST(Tokenizer, UnchangedTextIsReadInPlace) {
  // Made so that changed and unchanged pieces alternate: a reference in title, a CR LF in class, a
  // reference at the end of "more" and an uppercase tag name. The string has to outlive the
  // tokenizer's views, which may point into it.
  const std::string input = "<a href=x title='a&amp;b' class=\"c\r\nd\">some text</a>more&lt;<!--kept--><B>";
  // Tests where a view lies, not what it says: a copy with equal characters still counts as
  // outside.
  const auto inside = [&](std::string_view v) {
    return v.data() >= input.data() && v.data() + v.size() <= input.data() + input.size();
  };
  Tokenizer t(input);
  const Token& a = t.next();
  ASSERT_EQ(a.attrs.size(), 3u);
  EXPECT_TRUE(inside(a.name));
  EXPECT_TRUE(inside(a.attrs[0].value));
  // "a&amp;b" decodes to "a&b", which is nowhere in the input as one stretch, so the value needs
  // storage of its own. The same goes for the CR LF that shrinks to one newline.
  EXPECT_FALSE(inside(a.attrs[1].value));
  EXPECT_EQ(a.attrs[1].value, "a&b");
  EXPECT_FALSE(inside(a.attrs[2].value));
  EXPECT_EQ(a.attrs[2].value, "c\nd");
  const Token& text = t.next();
  EXPECT_TRUE(inside(text.text));
  EXPECT_EQ(t.next().kind, TokenKind::kEndTag);
  const Token& more = t.next();
  // The decoded "<" joins the run before it, so the unchanged "more" is no longer read in place
  // either.
  EXPECT_FALSE(inside(more.text));
  EXPECT_EQ(more.text, "more<");
  const Token& comment = t.next();
  EXPECT_TRUE(inside(comment.text));
  const Token& b = t.next();
  EXPECT_EQ(b.name, "b");
  // The input has "B", so the lowercased name has to be written elsewhere.
  EXPECT_FALSE(inside(b.name));
}

// A tag with very many attributes, repeated names among them, is read in
// time linear in its length.
TEST(Tokenizer, TagWithManyAttributes) {
  // Comparing a new name with all earlier ones would take about 200000 * 200000 / 2 = 20 billion
  // comparisons, which would show as a very long run; no clock is read here.
  constexpr std::size_t kCount = 200000;
  std::string input = "<div";
  for (std::size_t i = 0; i < kCount; ++i) input += " a" + std::to_string(i) + "=" + std::to_string(i);
  // Adds 200 repeats (A0, A1000 up to A199000) in upper case. They equal earlier names only after
  // lowercasing, and dropping them must leave exactly kCount attributes.
  for (std::size_t i = 0; i < kCount; i += 1000) input += " A" + std::to_string(i) + "=dup";
  input += ">";
  Tokenizer t(input);
  const Token& k = t.next();
  ASSERT_EQ(k.kind, TokenKind::kStartTag);
  // Has to be an ASSERT, since the checks below index up to kCount - 1.
  ASSERT_EQ(k.attrs.size(), kCount);
  EXPECT_EQ(k.attrs[0].name, "a0");
  EXPECT_EQ(k.attrs[kCount - 1].name, "a" + std::to_string(kCount - 1));
  EXPECT_EQ(k.attrs[12345].value, "12345");
  EXPECT_EQ(t.next().kind, TokenKind::kEof);
}

}  // namespace
}  // namespace vesko::html
