#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

std::string docbook_doc(std::string_view text) {
  auto r = import_docbook(text);
  EXPECT_EQ(Nesting::depth(), 0u);
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "pe-docbook");
  const std::string shown = show(r->blocks);
  EXPECT_EQ(shown.find('\0'), std::string::npos) << "a title marker survived in " << text;
  return shown;
}

std::string docbook_article(std::string_view body) { return "<article>" + std::string(body) + "</article>"; }

struct DocbookCase {
  std::string text;
  std::string want;
};

void run_docbook(const std::vector<DocbookCase>& cases) {
  for (const DocbookCase& c : cases) EXPECT_EQ(docbook_doc(c.text), c.want) << "input: " << c.text;
}

const std::string kDocbookFail = "error: missing or unreadable resource: docbook import: ";

TEST(PeltaDocbookImport, DocumentAndBlocks) {
  run_docbook({
      {"", ""},
      {"<?xml version='1.0'?>\n  ", ""},
      {docbook_article("<title>T</title><para>x</para>"), "P{E={\"T\"}} P{\"x\"}"},
      {docbook_article("<info><title>T</title><author><personname>A</personname></author><abstract><para>z</para>"
               "</abstract></info><para>x</para>"),
       "P{E={\"T\"}} P{\"x\"}"},
      {"<book><title>B</title></book><chapter><para>c</para></chapter>", "P{E={\"B\"}} P{\"c\"}"},
      {"<book><chapter><title>c</title></chapter></book>",
       kDocbookFail + "unsupported <chapter> at block level"},
      {"<para>x</para>", kDocbookFail + "unexpected <para> at document level"},
      {"text", kDocbookFail + "unexpected text \"text\" at document level"},
      {docbook_article("<section xml:id='s1'><title>T</title><para>x</para></section>"), "S#L{\"T\"}[P{\"x\"}](s1)"},
      {docbook_article("<section id='s1'><title>T</title></section>"), "S#L{\"T\"}[]"},
      {docbook_article("<sect1><title>A</title><section><title>B</title></section></sect1>"), "S#L{\"A\"}[S#L{\"B\"}[]]"},
      {docbook_article("<section><para>x</para><title>T</title></section>"), kDocbookFail + "section without a title"},
      {docbook_article("<section><title>A</title><title>B</title></section>"), "S#L{\"A\"}[P{\"B\"}]"},
      {docbook_article("<sect2><title>A</title></sect2>"),
       kDocbookFail + "unsupported <sect2> at block level"},
      {docbook_article("<note><title>N</title><para>x</para></note>"), "S![P{\"N\"} P{\"x\"}]"},
      {docbook_article("<warning><para>w</para></warning><blockquote><para>q</para></blockquote>"),
       "S!![P{\"w\"}] S>~[P{\"q\"}]"},
      {docbook_article("<itemizedlist><listitem><para>a</para></listitem></itemizedlist>"
               "<orderedlist><listitem><para>b</para></listitem><para>c</para></orderedlist>"),
       "S--[S-[P{\"a\"}]] S..[S-[P{\"b\"}] P{\"c\"}]"},
      {docbook_article("<footnote xml:id='f1'><para>x</para></footnote>"), "S^[P{\"x\"}](f1)"},
      {docbook_article("<para/>x</para>"), "P{\"x\"}"},
      {docbook_article("<mediaobject><imageobject><imagedata fileref='A'/></imageobject>text"
               "<imageobject><imagedata fileref='B'/></imageobject></mediaobject>"),
       "MEDIA[A]"},
      {docbook_article("<mediaobject><imagedata/></mediaobject>"), kDocbookFail + "mediaobject without an imagedata fileref"},
      {docbook_article("<mediaobject/>"), kDocbookFail + "mediaobject without an imagedata fileref"},
      {"<article><mediaobject><imagedata fileref='A'/>", kDocbookFail + "unterminated <mediaobject>"},
      {docbook_article("<programlisting language='Shell'>\nls -l\n</programlisting>"), "V\"ls -l\".shell"},
      {docbook_article("<programlisting>x\r\n</programlisting>"), "V\"x\r\""},
      {docbook_article("<programlisting><![CDATA[if (a &lt; b && c)]]></programlisting>"), "V\"if (a &lt; b && c)\""},
      {docbook_article("<programlisting>a &lt; b</programlisting>"), "V\"a < b\""},
      {docbook_article("<programlisting>a<emphasis>b</emphasis></programlisting>"),
       kDocbookFail + "unsupported <emphasis> in <programlisting>"},
      {docbook_article("<anchor xml:id='a'/><anchor id='b'></anchor>"), "P{A[a]} P{A[b]}"},
      {docbook_article("<anchor/>"), kDocbookFail + "anchor without xml:id"},
      {docbook_article("<section><title>T</title>hello</section>"), kDocbookFail + "bare text at block level: `hello`"},
      {docbook_article("<info/>"), kDocbookFail + "unterminated <info>"},
      {"<article><info><title/>", kDocbookFail + "unterminated <info>"},
      {docbook_article("<info><author>"), "error: missing or unreadable resource: tei import: unterminated <author> at line 1 column 16"},
      {"<article><para>x</para>", kDocbookFail + "unterminated <article>"},
      {docbook_article("<section><title>T</title></para></section>"),
       kDocbookFail + "unsupported </para> at block level"},
      {"<article><para>x", "error: missing or unreadable resource: docbook import: unterminated <para>"},
      {"<article><!-- x", "error: missing or unreadable resource: tei import: unterminated comment at line 1 column 10"},
  });
}

TEST(PeltaDocbookImport, InlinesAndText) {
  run_docbook({
      {docbook_article("<para>  Hello,   world  </para>"), "P{\"Hello, world\"}"},
      {docbook_article("<para>a&#160;&#160;b</para>"), "P{\"a b\"}"},
      {docbook_article("<para>a <emphasis>b</emphasis> c</para>"), "P{\"a \" E/{\"b\"} \" c\"}"},
      {docbook_article("<para><emphasis> b </emphasis></para>"), "P{E/{\"b\"}}"},
      {docbook_article("<para><emphasis role='bold'>a</emphasis><emphasis role='strong'>b</emphasis>"
               "<emphasis role='Bold'>c</emphasis><emphasis role='italic'>d</emphasis></para>"),
       "P{E*{\"a\"} E*{\"b\"} E/{\"c\"} E/{\"d\"}}"},
      {docbook_article("<para><quote>q</quote></para>"), "P{E\"\"{\"q\"}}"},
      {docbook_article("<para><link xlink:href='U'>U</link></para>"), "P{E><{\"U\"}}"},
      {docbook_article("<para><link xlink:href=' U ' url='V'>Site</link></para>"), "P{\"Site\" \" (\" E><{\"U\"} \")\"}"},
      {docbook_article("<para><link linkend='x'>see below</link></para>"), "P{\"see below\"}"},
      {docbook_article("<para><ulink url='U'/></para>"), "P{E><{\"U\"}}"},
      {docbook_article("<para><code>a &amp; b</code> <literal>l</literal></para>"), "P{V\"a & b\" \" \" V\"l\"}"},
      {docbook_article("<para><code><![CDATA[a &lt; b]]></code></para>"), "P{V\"a &lt; b\"}"},
      {docbook_article("<para><code>a<emphasis>b</emphasis></code></para>"),
       kDocbookFail + "unsupported <emphasis> in <code>"},
      {docbook_article("<para>a<anchor xml:id='p'/>b</para>"), "P{\"a\" A[p] \"b\"}"},
      {docbook_article("<para><footnoteref linkend='f1'/></para>"), "P{X^[f1]}"},
      {docbook_article("<para><footnoteref/></para>"), kDocbookFail + "footnoteref without linkend"},
      {docbook_article("<para><footnoteref linkend='f1'></footnoteref></para>"),
       kDocbookFail + "unsupported </footnoteref> inline"},
      {docbook_article("<para><xref linkend='x'/></para>"),
       kDocbookFail + "unsupported <xref linkend=\"x\"/> inline"},
      {docbook_article("<para><phrase>p</phrase></para>"),
       kDocbookFail + "unsupported <phrase> inline"},
      {docbook_article("<para><emphasis>x</para>"), kDocbookFail + "unsupported </para> inline"},
  });
}

TEST(PeltaDocbookImport, FootnotesAreNumberedAcrossTheDocument) {
  run_docbook({
      {docbook_article("<para>a<footnote><para>x</para></footnote> b<footnote><para>y</para></footnote></para>"
               "<section><title>S<footnote><para>t</para></footnote></title>"
               "<para>c<emphasis>e<footnote><para>z</para></footnote></emphasis></para></section>"),
       "P{\"a\" X^[n1] \" b\" X^[n2]} S^[P{\"x\"}](n1) S^[P{\"y\"}](n2) "
       "S#L{\"S\" X^[n3]}[S^[P{\"t\"}](n3) P{\"c\" E/{\"e\" X^[n4]}} S^[P{\"z\"}](n4)]"},
      {docbook_article("<para>a<footnote><para>b<footnote><para>c</para></footnote></para></footnote></para>"),
       "P{\"a\" X^[n1]} S^[P{\"b\" X^[n2]} S^[P{\"c\"}](n2)](n1)"},
      {docbook_article("<note><title>N<footnote><para>f</para></footnote></title></note>"),
       "S![P{\"N\" X^[n1]} S^[P{\"f\"}](n1)]"},
  });
}

std::string docbook_sections(std::size_t n) {
  std::string s = "<article>";
  for (std::size_t i = 0; i < n; ++i) s += "<section><title>t</title>";
  for (std::size_t i = 0; i < n; ++i) s += "</section>";
  return s + "</article>";
}

TEST(PeltaDocbookImport, NestingBoundAnchorsAndCounter) {
  const std::string deep = kDocbookFail + "nesting deeper than 64 levels";
  EXPECT_NE(docbook_doc(docbook_sections(62)), deep);
  EXPECT_EQ(docbook_doc(docbook_sections(63)), deep);
  std::string emph = "<article><para>";
  for (int i = 0; i < 70; ++i) emph += "<emphasis>";
  EXPECT_EQ(docbook_doc(emph), deep);
  EXPECT_EQ(Nesting::depth(), 0u);

  // The anchor reader is entered at an anchor's start tag only; anywhere
  // else is an internal error, never a stop of the program.
  auto tokens = tokenize_xml("<anchor xml:id='a'/>x<anchor id='b'></anchor>");
  ASSERT_TRUE(tokens);
  auto first = docbook_anchor(*tokens, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->next, 1u);
  EXPECT_EQ(show(Inlines{first->anchor}), "A[a]");
  auto second = docbook_anchor(*tokens, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->next, 4u);
  for (std::size_t at : {1u, 3u, 4u, 99u}) {
    auto bad = docbook_anchor(*tokens, at);
    ASSERT_FALSE(bad) << at;
    EXPECT_EQ(bad.error().display(),
              "missing or unreadable resource: docbook import: internal error: an anchor is read only at its start tag");
  }
}

}  // namespace
}  // namespace vesko::pelta::endo
