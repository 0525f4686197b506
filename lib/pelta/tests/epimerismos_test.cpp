#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/epimerismos/epimerismos.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/tests/fixtures.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::epimerismos {
namespace {

using testing::show;
using testing::TempDir;

// The document shown, after checking it is velluma and passes the
// canonical-form checks of the library's velluma; or the error.
std::string corpus_shown(Result<Document> doc) {
  if (!doc) return "error: " + doc.error().display();
  EXPECT_EQ(doc->dialektos, "velluma");
  EXPECT_FALSE(doc->version.has_value());
  const std::string out = show(doc->blocks);
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  EXPECT_TRUE(velluma) << velluma.error().display();
  if (velluma) {
    auto checked = kanonizo::check(*doc, *velluma, dir.path());
    EXPECT_TRUE(checked) << out << ": " << checked.error().display();
  }
  return out;
}

struct XmlCase {
  std::string text;
  std::string want;
};

void run_import(Result<Document> (*import)(std::string_view), const std::vector<XmlCase>& cases) {
  for (const XmlCase& c : cases) EXPECT_EQ(corpus_shown(import(c.text)), c.want) << "input: " << c.text;
}

TokenPiece tok(std::string form, std::vector<Parsing> parsings = {}, std::optional<std::string> onym = std::nullopt) {
  return TokenPiece{std::move(form), std::move(parsings), std::move(onym)};
}
Parsing lexema_meros(std::string lexema, std::string meros) {
  Parsing p;
  p.lexema = std::move(lexema);
  p.meros = std::move(meros);
  return p;
}
Sentence sent(std::vector<SentencePiece> pieces, std::optional<std::string> id = std::nullopt) {
  return Sentence{std::move(pieces), std::move(id)};
}
CorpusItem para(std::vector<ParaPiece> pieces) { return Paragraph{std::move(pieces)}; }

TEST(PeltaCorpusAssembly, BuildDocument) {
  Parsing full;
  full.lexema = "go";
  full.meros = "V";
  full.parepomena = "pres,3";
  full.semasia = "t:move";
  full.kephale = "t1";
  full.schesis = "pred";
  Parsing unusable;
  unusable.lexema = "ice cream";  // a multi-word lemma is no parameter
  unusable.meros = "N";
  unusable.parepomena = "a)";
  unusable.semasia = "";
  struct Case {
    Corpus corpus;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({Corpus{{}, "Title", std::nullopt}, "P{E={\"Title\"}}"});
  cases.push_back({Corpus{{}, std::nullopt, "Author"}, "P{E=:{\"Author\"}}"});
  cases.push_back({Corpus{{}, "", ""}, "P{E={\"\"}} P{E=:{\"\"}}"});
  cases.push_back({Corpus{}, ""});
  // Identifiers: usable ones kept, the others the running number of every
  // sentence of the document.
  cases.push_back({Corpus{{para({sent({}, "s 1"), TextPiece{" "}, sent({}, "a)"), sent({}, "(1)")}),
                           para({sent({}, "x-1"), sent({}), sent({}, "")})},
                          std::nullopt, std::nullopt},
                   "P{D{M!.[1]} \" \" D{M!.[2]} D{M!.[(1)]}} P{D{M!.[x-1]} D{M!.[5]} D{M!.[6]}}"});
  // Tokens: every usable field in table order, parsings one after another,
  // the form last; without monosims and onym a bare form.
  cases.push_back({Corpus{{para({sent({tok("goes", {full}, "t2"), TextPiece{", "}, tok("ice", {unusable}),
                                       tok("x", {Parsing{}}), tok("y", {unusable}, "t3"), tok("", {}, "t4"),
                                       tok(""), MilestonePiece{"proiel", "1.1"}, tok("saw", {lexema_meros("see", "V"),
                                       lexema_meros("saw", "N")})})})},
                          std::nullopt, std::nullopt},
                   "P{D{M!.[1] D{M!=[go] M!/[V] M!%[pres,3] M!&[t:move] M!>[t1] M!-[pred] \"goes\"}(t2) \", \" "
                   "D{M!/[N] \"ice\"} \"x\" D{M!/[N] \"y\"}(t3) D{}(t4) \"\" MS[proiel:1.1] "
                   "D{M!=[see] M!/[V] M!=[saw] M!/[N] \"saw\"}}}"});
  // Sections follow the headings; level 0 counts as 1, 6 uses the deepest.
  cases.push_back({Corpus{{Heading{"A", 1}, para({TextPiece{"a"}}), Heading{"B", 2}, para({TextPiece{"b"}}),
                           Heading{"C", 1}, Heading{"D", 6}, para({TextPiece{"d"}}), Heading{"E", 0}},
                          "T", "W"},
                   "P{E={\"T\"}} P{E=:{\"W\"}} S#L{\"A\"}[P{\"a\"} S##L{\"B\"}[P{\"b\"}]] "
                   "S#L{\"C\"}[S####L{\"D\"}[P{\"d\"}]] S#L{\"E\"}[]"});
  for (Case& c : cases) EXPECT_EQ(corpus_shown(build_document(std::move(c.corpus))), c.want);
}

TEST(PeltaCorpusAssembly, SharedSteps) {
  // Alignment keeps the source's text between tokens, as written.
  auto shown = [](const std::vector<SentencePiece>& pieces) {
    std::string out;
    for (const SentencePiece& p : pieces) {
      if (const auto* t = std::get_if<TextPiece>(&p)) out += "[" + t->text + "]";
      if (const auto* k = std::get_if<TokenPiece>(&p)) out += "<" + k->form + ">";
    }
    return out;
  };
  struct Case {
    std::string source;
    std::vector<std::string> forms;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a, b.", {"a", "b"}, "<a>[, ]<b>[.]"},
      {"Ships go, slowly.", {"Ships", "go", ",", "slowly", "."}, "<Ships>[ ]<go><,>[ ]<slowly><.>"},
      {"", {"a", "b"}, "<a><b>"},
      {"x  y", {"z", "y"}, "<z>[x  ]<y>"},
      {" lead", {}, "[ lead]"},
      {"aa", {"a", "a", "a"}, "<a><a><a>"},
  };
  for (const Case& c : cases) {
    std::vector<TokenPiece> tokens;
    for (const std::string& f : c.forms) tokens.push_back(tok(f));
    EXPECT_EQ(shown(align_tokens(c.source, std::move(tokens))), c.want) << c.source;
  }
  std::vector<SentencePiece> pieces;
  push_text(pieces, "");
  push_text(pieces, "a");
  push_text(pieces, "b");
  pieces.emplace_back(tok("t"));
  push_text(pieces, "c");
  EXPECT_EQ(shown(pieces), "[ab]<t>[c]");

  // Element text: nested text included, same-name pairs counted, the end
  // of the list no error.
  struct TextCase {
    std::string xml;
    std::string want;
    std::size_t past;  // tokens consumed after the first one
  };
  const std::vector<TextCase> texts = {
      {"<t>x<i>y</i>z</t>w", "xyz", 6}, {"<t>x<t>y</t>z</t>", "xyz", 6},
      {"<t>a&amp;lt;<t/>b</t>", "a&lt;b", 4}, {"<t>open", "open", 1},
  };
  for (const TextCase& c : texts) {
    auto tokens = endo::tokenize_xml(c.xml);
    ASSERT_TRUE(tokens);
    ElementText e = element_text(*tokens, 1, "t");
    EXPECT_EQ(e.text, c.want) << c.xml;
    EXPECT_EQ(e.next, 1 + c.past) << c.xml;
  }
}

TEST(PeltaCorpusImport, Rnc) {
  run_import(import_rnc, {
      {"", ""},
      {"<html><head><meta name='author' content='Ann'/><title>T</title></head><body/></html>", "P{E={\"T\"}} P{E=:{\"Ann\"}}"},
      // A header meta wins over a later title; repeated metas keep the first;
      // an empty content is taken and not trimmed; a decoded "&amp;lt;" stays.
      {"<head><meta name='header' content=' H&amp;lt; '/><meta name='header' content='H2'/><title>T</title>"
       "<meta name='author' content=''/><meta name='author' content='B'/><meta content='x' name='other'/></head>",
       "P{E={\" H&lt; \"}} P{E=:{\"\"}}"},
      {"<title>  </title><title/><title> Two \n words</title><title>Three</title>", "P{E={\"Two words\"}}"},
      // Paragraph text collapsed; sentences with one space between, none at the ends.
      {"<body><p> <se>a</se> <se>b</se> </p></body>", "P{D{M!.[1] \"a\"} \" \" D{M!.[2] \"b\"}}"},
      {"<p>Lead  <b>bold</b>\n</p><p> </p><p/><p>x", "P{\"Lead bold \"} P{\"x\"}"},
      // Words, their parsings and the text between them.
      {"<p><se><w><ana lex='дом' gr='S,m,inan=sg,nom' sem='r:concr  t:constr'/>дом</w>, <w>иду"
       "<ana lex='идти' gr='V=pres,1p'/><ana lex='ice cream' gr='=sg'></ana></w> <w><ana gr='PR'/>в</w>"
       "<w>none</w><w/> .</se></p>",
       "P{D{M!.[1] D{M!=[дом] M!/[S] M!%[m,inan=sg,nom] M!&[r:concr_t:constr] \"дом\"} \", \" "
       "D{M!=[идти] M!/[V] M!%[=pres,1p] M!%[=sg] \"иду\"} \" \" D{M!/[PR] \"в\"} \"none\" \"\" \" .\"}}"},
      // The text of an ana joins the form; gr and sem edge values.
      {"<p><se><w>a<ana gr='' sem=' '>b</ana> c\n<ana gr='X,' lex='l&amp;lt;'/></w></se></p>",
       "P{D{M!.[1] D{M!=[l&lt;] M!/[X] \"ab c \"}}}"},
      // A self-closing sentence is empty; text inside other elements is kept.
      {"<p><se/><se><i>x</i> <w>y</w></se>", "P{D{M!.[1]} D{M!.[2] \"x \" \"y\"}}"},
      // Unclosed elements end at the end of the input.
      {"<p><se><w>a<ana lex='a'", "error: missing or unreadable resource: tei import: unterminated tag at line 1 column 12"},
      {"<p><se><w>a<ana lex='a'>", "P{D{M!.[1] D{M!=[a] \"a\"}}}"},
  });
}

TEST(PeltaCorpusImport, Proiel) {
  const std::string head = "<proiel><source><title> The  Title </title><author>Auth</author><title>Other</title>";
  run_import(import_proiel, {
      {head + "</source></proiel>", "P{E={\"The Title\"}} P{E=:{\"Auth\"}}"},
      // Heads inside the sentence kept, outside removed; onyms checked.
      {"<sentence id='1'><token id='5' form='a' lemma='a' part-of-speech='Df' morphology='-------' relation='adv'"
       " head-id='7'/><token id='7' form='b' head-id='5' relation='atr'/><token id='8' form='c' head-id='9'"
       " relation='pred'/><token id='x y' form='d' head-id='5'/></sentence>",
       "P{D{M!.[1] D{M!=[a] M!/[Df] M!%[-------] M!>[t7] M!-[adv] \"a\"}(t5) D{M!>[t5] M!-[atr] \"b\"}(t7) "
       "D{M!-[pred] \"c\"}(t8) D{M!>[t5] \"d\"}}}"},
      // Citation changes as milestones, carried from sentence to sentence;
      // blanks as "_"; invalid values give none but are remembered.
      {"<sentence id='s1'><token form='a' citation-part='1.1'/><token form='b' citation-part='1.1'/>"
       "<token form='c' citation-part='1.2'/></sentence><sentence id='s2'><token form='d' citation-part='1.2'/>"
       "<token form='e' citation-part='MATT  1.1'/><token form='f' citation-part='bad value!'/>"
       "<token form='g' citation-part='bad value!'/><token form='h' citation-part='1.2'/></sentence>",
       "P{D{M!.[s1] MS[proiel:1.1] \"a\" \"b\" MS[proiel:1.2] \"c\"}} "
       "P{D{M!.[s2] \"d\" MS[proiel:MATT_1.1] \"e\" \"f\" \"g\" MS[proiel:1.2] \"h\"}}"},
      // Presentation texts around tokens and the sentence, decoded once; a
      // token without a form leaves no trace; the final space trimmed.
      {"<sentence presentation-before='«' presentation-after='» '><token form='In' presentation-after=' '/>"
       "<token presentation-before='X' presentation-after='Y' lemma='gone'><x>inside</x></token><token form=''/>"
       "<token form='&amp;lt;' lemma='&amp;lt;' presentation-before='&amp;amp;' presentation-after='. '/>"
       "</sentence>",
       "P{D{M!.[1] \"«\" \"In\" \" &amp;\" D{M!=[&lt;] \"&lt;\"} \". »\"}}"},
      // Identifiers: absent and empty ones take the running number.
      {"<sentence><token form='a'/></sentence><sentence id=''/><sentence id='(1)'/><sentence id='a b'></sentence>",
       "P{D{M!.[1] \"a\"}} P{D{M!.[2]}} P{D{M!.[(1)]}} P{D{M!.[4]}}"},
      // Divisions with leading titles as sections; annotations skipped.
      {"<proiel><annotation><title>no</title><sentence id='no'/></annotation><div><title>Liber I</title><div>\n"
       "<title>Caput 1</title><sentence id='1'/></div><sentence id='2'/><div/><div><p/><title>not</title>"
       "<sentence id='3'/></div></div><div><title>Liber II</title><author>not</author></div><title>Late</title></proiel>",
       "P{E={\"Late\"}} S#L{\"Liber I\"}[S##L{\"Caput 1\"}[P{D{M!.[1]}} P{D{M!.[2]}} P{D{M!.[3]}}]] "
       "S#L{\"Liber II\"}[]"},
      {"<annotation><x>", "error: missing or unreadable resource: tei import: unterminated <annotation> at line 1 column 1"},
      {"<sentence><token form='a'>", "error: missing or unreadable resource: tei import: unterminated <token> at line 1 column 11"},
      {"<sentence><token>", "error: missing or unreadable resource: tei import: unterminated <token> at line 1 column 11"},
      {"<sentence id='1'><token form='a'/>", "P{D{M!.[1] \"a\"}}"},
      {"<!-- x", "error: missing or unreadable resource: tei import: unterminated comment at line 1 column 1"},
  });
}

TEST(PeltaCorpusImport, Opencorpora) {
  run_import(import_opencorpora, {
      {"<annotation><text name='First &amp;lt;'><paragraphs/></text><text name='Second'/></annotation>",
       "P{E={\"First &lt;\"}}"},
      {"<text name=''/><text name='B'/>", "P{E={\"B\"}}"},
      // Tokens aligned into the source; variants as parsings.
      {"<text name='T'><paragraphs><paragraph><sentence id='1'><source>Ships go, slowly.</source><tokens>"
       "<token id='1' text='Ships'><tfr><v><l id='1' t='ship'><g v='NOUN'/><g v='inan'/><g v='plur'/></l></v>"
       "<v><l t='ship'><g v='VERB'/></l></v></tfr></token><token text='go'><l t='go'/></token>"
       "<token text=','><l t=','><g v='PNCT'/></l></token><token text='slowly'><l t='slow ly'><g v='ADVB'/></l>"
       "</token><token text='.'/></tokens></sentence> <sentence id='2'><source>Then.</source><tokens>"
       "<token text='Then'/><token text='.'/></tokens></sentence></paragraph><paragraph> </paragraph></paragraphs>"
       "</text><text name='U'><paragraphs><paragraph><sentence id='x y'><source>a</source><token text='a'/>"
       "</sentence></paragraph></paragraphs></text>",
       "P{E={\"T\"}} P{D{M!.[1] D{M!=[ship] M!/[NOUN] M!%[inan,plur] M!=[ship] M!/[VERB] \"Ships\"} \" \" "
       "D{M!=[go] \"go\"} D{M!=[,] M!/[PNCT] \",\"} \" \" D{M!/[ADVB] \"slowly\"} \".\"} \" \" D{M!.[2] \"Then\" "
       "\".\"}} P{D{M!.[3] \"a\"}}"},
      // Tokens missing from the source placed where the alignment stands; a
      // later source replaces an earlier one; entities decoded once.
      {"<paragraph><sentence><source>old</source><source>a &amp;lt; b</source><token text='&amp;lt;'/>"
       "<token text='zz'/><token text='b'/><token/></sentence><sentence/><sentence><token text='q'/></sentence>"
       "</paragraph>",
       "P{D{M!.[1] \"a \" \"&lt;\" \"zz\" \" \" \"b\" \"\"} \" \" D{M!.[2]} \" \" D{M!.[3] \"q\"}}"},
      // Self-closing l and sentence are empty; a g without v gives nothing.
      {"<paragraph><sentence><source>x y</source><token text='x'><l t='x&amp;lt;'/><l t='z'><g/><g v='A'/><g v='b'/>"
       "<g v='c'/></l></token><token text='y'></token></sentence></paragraph>",
       "P{D{M!.[1] D{M!=[x&lt;] M!=[z] M!/[A] M!%[b,c] \"x\"} \" \" \"y\"}}"},
      {"<paragraph><sentence><source>x</source><token text='x'><l t='x'><g v='A'/>", "P{D{M!.[1] D{M!=[x] M!/[A] \"x\"}}}"},
      {"<text name='<'>", "P{E={\"<\"}}"},
      {"<a b='1' b='2'", "error: missing or unreadable resource: tei import: unterminated tag at line 1 column 1"},
  });
}

}  // namespace
}  // namespace vesko::pelta::epimerismos

namespace vesko::pelta::epimerismos {
namespace {

// Every prefix of a file of each format, as a cut-off download would give:
// an error or a document the canonical-form checks accept, never a crash.
TEST(PeltaCorpusImport, TruncatedFiles) {
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  struct Case {
    Result<Document> (*import)(std::string_view);
    std::string text;
  };
  const std::vector<Case> cases = {
      {import_rnc, "<html><head><meta name='author' content='A'/><title>T</title></head><body><p>x <se><w>"
                   "<ana lex='a' gr='S,m=sg' sem='r'/>a&amp;b</w>, <w><ana lex='b'>b</ana></w>.</se></p></body></html>"},
      {import_proiel, "<proiel><source><title>T</title><div><title>D</title><annotation><x/></annotation><sentence "
                      "id='1' presentation-before='(' presentation-after=') '><token id='1' form='a' lemma='a' "
                      "head-id='2' citation-part='M 1'/><token id='2' form='b'><slash/></token></sentence></div>"
                      "</source></proiel>"},
      {import_opencorpora, "<annotation><text name='T'><paragraphs><paragraph><sentence id='1'><source>a, b"
                           "</source><tokens><token text='a'><tfr><v><l t='a'><g v='N'/><g v='x'/></l></v></tfr>"
                           "</token><token text=','/><token text='b'/></tokens></sentence></paragraph></paragraphs>"
                           "</text></annotation>"},
  };
  for (const Case& c : cases) {
    for (std::size_t n = 0; n <= c.text.size(); ++n) {
      auto doc = c.import(std::string_view(c.text).substr(0, n));
      if (!doc) continue;
      EXPECT_TRUE(kanonizo::check(*doc, *velluma, dir.path())) << c.text.substr(0, n);
    }
  }
}

}  // namespace
}  // namespace vesko::pelta::epimerismos
