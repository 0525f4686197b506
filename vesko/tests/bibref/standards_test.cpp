// Whole references under each standard, compared as the record the query
// function makes of them: the fields in order, then genus, then label.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bibref/bibref.hpp"

namespace {

namespace bibref = vesko::bibref;

using Fields = std::vector<std::pair<std::string, std::string>>;

// One row of a table: the standard's name and the text go to parse_reference, and the resulting
// record must equal the expected one in content and order.
struct StandardCase {
  std::string standard, text;
  std::optional<Fields> want;  // none: not a reference
};

// parse_reference answers on two levels: an error for an unknown standard, and otherwise an
// optional that is empty when the text is no reference. This flattens both into one optional list.
std::optional<Fields> record_of(const std::string& standard, const std::string& text) {
  auto parsed = bibref::parse_reference(standard, text);
  // An error also ends in nullopt below, so without this check it would pass in a case that
  // expects "not a reference".
  EXPECT_TRUE(parsed) << text;
  if (!parsed || !*parsed) return std::nullopt;
  const bibref::Reference& ref = **parsed;
  Fields out;
  // Copied into owning strings, so that the record can be compared with the expected list after
  // the parse result is gone.
  for (const auto& [name, value] : ref.fields) out.emplace_back(name, value);
  // Genus and label live outside the field list, so they are appended last, and a case has to name
  // them in that order.
  if (ref.genus) out.emplace_back("genus", *ref.genus);
  if (ref.label) out.emplace_back("label", *ref.label);
  return out;
}

void run_cases(const std::vector<StandardCase>& cases) {
  // Uses EXPECT, so one failing row does not hide the rows after it.
  for (const StandardCase& c : cases) EXPECT_EQ(record_of(c.standard, c.text), c.want) << c.standard << ": " << c.text;
}

// Tells a missing record, "null", from an empty one, "{}", and keeps the order of the fields
// visible, since a wrong order is a failure too.
std::string fields_shown(const std::optional<Fields>& f) {
  if (!f) return "null";
  std::string s = "{";
  for (const auto& [k, v] : *f) s += k + "=" + v + "; ";
  return s + "}";
}

}  // namespace

namespace std {
// Readable failures for the tables.
inline void PrintTo(const optional<Fields>& f, ostream* os) { *os << fields_shown(f); }
}  // namespace std

namespace {

// A label may stand in brackets or be a short number before ")" or ".", and it is taken off before
// the standard's own rules see the text. It is stored without its punctuation, so "[7]", "7)" and
// "7." give the same record.
TEST(BibrefLabel, LabelsAndBodies) {
  // When a number is not taken as a label it stays in the body and is read like other text. In
  // "12.5 Title[M]" the first period then separates author from title, which gives "12" and "5
  // Title". Empty brackets are no label either, and under ams the text is then refused.
  run_cases({
      {"ams", "[7] J. Smith, Title, Publisher, 2001",
       Fields{{"author", "J. Smith"}, {"title", "Title"}, {"year", "2001"}, {"publisher", "Publisher"},
              {"genus", "book"}, {"label", "7"}}},
      {"ams", "7) J. Smith, Title, Publisher, 2001",
       Fields{{"author", "J. Smith"}, {"title", "Title"}, {"year", "2001"}, {"publisher", "Publisher"},
              {"genus", "book"}, {"label", "7"}}},
      {"ams", "  7.   J. Smith, Title, Publisher, 2001",
       Fields{{"author", "J. Smith"}, {"title", "Title"}, {"year", "2001"}, {"publisher", "Publisher"},
              {"genus", "book"}, {"label", "7"}}},
      // Four digits are no label: the year stays in the body.
      {"cmos", "2019. Smith, John. The Book. Chicago: Press, 2019.", std::nullopt},
      {"gb7714", "2019. 题名[M]. 北京: 出版社, 2019.",
       Fields{{"author", "2019"}, {"title", "题名"}, {"address", "北京"}, {"publisher", "出版社"},
              {"year", "2019"}, {"genus", "book"}}},
      // The rest starts with a digit: no label.
      {"gb7714", "12.5 Title[M]. 北京: 出版社, 2001.",
       Fields{{"author", "12"}, {"title", "5 Title"}, {"address", "北京"}, {"publisher", "出版社"},
              {"year", "2001"}, {"genus", "book"}}},
      {"gb7714", "[12] 王五. 书名[M]. 北京: 科学出版社, 2001.",
       Fields{{"author", "王五"}, {"title", "书名"}, {"address", "北京"}, {"publisher", "科学出版社"},
              {"year", "2001"}, {"genus", "book"}, {"label", "12"}}},
      // Full-width brackets read as "[" and "]".
      {"gb7714", "\u301012\u3011 王五. 书名[M]. 北京: 科学出版社, 2001.",
       Fields{{"author", "王五"}, {"title", "书名"}, {"address", "北京"}, {"publisher", "科学出版社"},
              {"year", "2001"}, {"genus", "book"}, {"label", "12"}}},
      {"ams", "[] J. Smith, Title, Publisher, 2001", std::nullopt},
  });
}

// Digits and punctuation cannot carry a reference alone. "[1] abc 2001" and "A. B, C 2001" have
// three letters each and are turned down under all four standards, whatever else their shape
// suggests.
TEST(BibrefLabel, TooFewLetters) {
  for (const char* standard : {"gost", "gb7714", "cmos", "ams"}) {
    for (const char* text : {"[1] 12, 34", "", "   ", "[1] abc 2001", "A. B, C 2001"}) {
      auto got = bibref::parse_reference(standard, text);
      // The call itself must succeed: a text that is too short is "no reference" and not an error.
      // The check also has to pass before *got may be read.
      ASSERT_TRUE(got);
      EXPECT_FALSE(*got) << standard << ": " << text;
    }
  }
}

// The text is cut at commas outside parentheses. The first two pieces are author and title, and a
// piece ending in a year in parentheses makes the reference an article, with journal and volume
// standing before the year.
TEST(BibrefAms, Articles) {
  // In "J. Algebra 12 (2001)" the trailing number is the volume, while "Ann. of Math. (1950)" has
  // none and gives no such field. The comma inside "(in press, 2020)" does not cut. A DOI or URL
  // comes before the year in the record, because fields keep the order in which they were found.
  run_cases({
      {"ams", "A. Author, Title of paper, J. Algebra 12 (2001), no. 3, 45\u201367.",
       Fields{{"author", "A. Author"}, {"title", "Title of paper"}, {"year", "2001"}, {"journal", "J. Algebra"},
              {"volume", "12"}, {"number", "3"}, {"pages", "45\u201367"}, {"genus", "article"}}},
      {"ams", "J.-P. Serre, Sur la topologie, Ann. of Math. (1950), pp. 1-10, doi:10.2307/1969",
       Fields{{"author", "J.-P. Serre"}, {"title", "Sur la topologie"}, {"doi", "10.2307/1969"}, {"year", "1950"},
              {"journal", "Ann. of Math."}, {"pages", "1\u201310"}, {"genus", "article"}}},
      {"ams", "A. B. Smith, Paper, Journal (in press, 2020), 5, https://x.org/p.",
       Fields{{"author", "A. B. Smith"}, {"title", "Paper"}, {"url", "https://x.org/p"}, {"year", "2020"},
              {"journal", "Journal"}, {"pages", "5"}, {"genus", "article"}}},
  });
}

// Without a piece that ends in a year in parentheses the reference is read as a book, and the
// pieces after the title are sorted by what they look like and how many remain.
TEST(BibrefAms, Books) {
  // Once the "Math." piece is in note and volume or edition are taken, one piece left is the
  // publisher, two are publisher and address, and three are series, publisher and address. So
  // "Springer, New York, NY" makes Springer the series and New York the publisher, which a reader
  // would not expect.
  run_cases({
      {"ams", "J. Smith, A book title, Lecture Notes in Math., vol. 12, Springer, Berlin, 2001.",
       Fields{{"author", "J. Smith"}, {"title", "A book title"}, {"year", "2001"}, {"note", "Lecture Notes in Math."},
              {"volume", "12"}, {"publisher", "Springer"}, {"address", "Berlin"}, {"genus", "book"}}},
      {"ams", "S. Lang, Algebra, Grad. Texts in Math., 3rd ed, Springer, New York, NY, 2002",
       Fields{{"author", "S. Lang"}, {"title", "Algebra"}, {"year", "2002"}, {"note", "Grad. Texts in Math."},
              {"edition", "3rd ed"}, {"series", "Springer"}, {"publisher", "New York"}, {"address", "NY"},
              {"genus", "book"}}},
      // Four left-over pieces name nothing; the year comes from the whole body.
      {"ams", "A. Bee, Title, One, Two, Three, Four 1999",
       Fields{{"author", "A. Bee"}, {"title", "Title"}, {"year", "1999"}, {"genus", "book"}}},
      {"ams", "A. Bee, Title, 2 ed, Pub, 2001",
       Fields{{"author", "A. Bee"}, {"title", "Title"}, {"year", "2001"}, {"edition", "2 ed"},
              {"publisher", "Pub"}, {"genus", "book"}}},
  });
}

// The author piece has to start with an initial, because that is what tells this style from
// others. A surname in front, as in "Smith, J.", leaves a first piece without one.
TEST(BibrefAms, NotReferences) {
  // A refusal gives no partial record: even with a good author and title, a missing year turns the
  // whole text down.
  run_cases({
      {"ams", "Smith, J., Title, Publisher, 2001", std::nullopt},       // not an initial
      {"ams", "J. Smith, Title, Publisher", std::nullopt},              // no year
      {"ams", "J. Smith (ed.), Title, Publisher, 2001", std::nullopt},  // "(" in the author
      {"ams", "J. Smith, 2001 Title, Publisher", std::nullopt},         // title starts with a digit
      {"ams", "J. Smith 2001 title", std::nullopt},                     // one segment
      {"ams", "j. smith, Title, Publisher, 2001", std::nullopt},
  });
}

// The type code in square brackets is the anchor: author and title stand before it, and the source
// with its date and numbers after it. For a journal the rest reads as name, year, volume with the
// number in parentheses, and pages after a colon.
TEST(BibrefGb7714, Journals) {
  const Fields article = {{"author", "张三, 李四"}, {"title", "题名"}, {"journal", "刊名"}, {"year", "2001"},
                          {"volume", "12"},          {"number", "3"},  {"pages", "45\u201367"}, {"genus", "article"}};
  // The half-width and the full-width spelling of the same entry must both give this record,
  // because punctuation is normalised before it is parsed.
  const Fields one_author = {{"author", "张三"}, {"title", "题名"}, {"journal", "刊名"}, {"year", "2001"},
                             {"volume", "12"},   {"number", "3"},  {"pages", "45\u201367"}, {"genus", "article"}};
  // A newspaper date such as "2001-05-06(3)" gives the year alone, and the 3 becomes neither a
  // number nor a page. A URL at the end is taken off before the pages are read, so there the pages
  // survive.
  run_cases({
      {"gb7714", "张三, 李四. 题名[J]. 刊名, 2001, 12(3): 45-67.", article},
      {"gb7714", "张三. 题名[J]. 刊名, 2001, 12(3): 45-67.", one_author},
      {"gb7714",
       "张三\u3002题名\uFF3BJ\uFF3D\u3002刊名\uFF0C2001\uFF0C12\uFF083\uFF09\uFF1A45-67\u3002", one_author},
      // Two authors in full-width: the head is cut at its first "." and the comma has no space after it.
      {"gb7714", "张三\uFF0C李四\u3002题名\uFF3BJ\uFF3D\u3002刊名\uFF0C2001\uFF0C12\uFF083\uFF09\uFF1A45-67\u3002",
       Fields{{"author", "张三,李四"}, {"title", "题名"}, {"journal", "刊名"}, {"year", "2001"},
              {"volume", "12"}, {"number", "3"}, {"pages", "45\u201367"}, {"genus", "article"}}},
      {"gb7714", "王五. 新闻[N]. 人民日报, 2001-05-06(3).",
       Fields{{"author", "王五"}, {"title", "新闻"}, {"journal", "人民日报"}, {"year", "2001"}, {"genus", "newspaper"}}},
      // The DOI stays in the last piece, which then holds no page range.
      {"gb7714", "Li M. Title[J]. Acta, 2019, 7: 1-9. DOI:10.1000/abc.",
       Fields{{"author", "Li M"}, {"title", "Title"}, {"doi", "10.1000/abc"}, {"journal", "Acta"}, {"year", "2019"},
              {"volume", "7"}, {"genus", "article"}}},
      {"gb7714", "Li M. Title[J]. Acta, 2019, 7: 1-9. https://x.org/p.",
       Fields{{"author", "Li M"}, {"title", "Title"}, {"url", "https://x.org/p"}, {"journal", "Acta"},
              {"year", "2019"}, {"volume", "7"}, {"pages", "1\u20139"}, {"genus", "article"}}},
  });
}

// After the type code a book has place, colon, publisher and year, and a page range may follow a
// second colon. An online entry instead has its date in parentheses and its access date in
// brackets.
TEST(BibrefGb7714, BooksAndOnline) {
  // "EB/OL" is split at the slash: EB decides the genus and OL becomes the medium. Of
  // "(2020-01-15)" the year is kept, while "[2021-03-01]" is stored whole as urldate. Without a
  // colon the text before the year is the publisher, so "Beijing, 2005" gives no address. A head
  // without a period is all title and has no author.
  run_cases({
      {"gb7714", "王五. 书名[M]. 北京: 科学出版社, 2001: 45-67.",
       Fields{{"author", "王五"}, {"title", "书名"}, {"address", "北京"}, {"publisher", "科学出版社"},
              {"year", "2001"}, {"pages", "45\u201367"}, {"genus", "book"}}},
      {"gb7714", "李四. 网页题名[EB/OL]. (2020-01-15)[2021-03-01]. https://example.org/a.",
       Fields{{"author", "李四"}, {"title", "网页题名"}, {"medium", "OL"}, {"year", "2020"}, {"urldate", "2021-03-01"},
              {"url", "https://example.org/a"}, {"genus", "online"}}},
      // A bracket that is no type bracket is stepped over.
      {"gb7714", "赵六. 题名[译本][D]. 上海: 大学, 1999.",
       Fields{{"author", "赵六"}, {"title", "题名[译本]"}, {"address", "上海"}, {"publisher", "大学"},
              {"year", "1999"}, {"genus", "thesis"}}},
      {"gb7714", "Standard title[S]. Beijing, 2005.",
       Fields{{"title", "Standard title"}, {"publisher", "Beijing"}, {"year", "2005"}, {"genus", "standard"}}},
      {"gb7714", "王五. 书名[M]. 出版社, 2001.",
       Fields{{"author", "王五"}, {"title", "书名"}, {"publisher", "出版社"}, {"year", "2001"}, {"genus", "book"}}},
  });
}

// Everything hangs on a bracket with a known code, so a missing, unclosed or unknown one leaves
// nothing to go by.
TEST(BibrefGb7714, NotReferences) {
  // The part after the slash is checked as well: "J/XX" fails although J alone is known. A valid
  // "[M]" with nothing before it fails for want of a title.
  run_cases({
      {"gb7714", "张三. 题名[J/XX]. 刊名, 2001, 12(3): 45-67.", std::nullopt},
      {"gb7714", "张三. 题名[X]. 刊名, 2001.", std::nullopt},
      {"gb7714", "[M]. 北京: 出版社, 2001.", std::nullopt},
      {"gb7714", "张三. 题名[J. 刊名, 2001.", std::nullopt},
      {"gb7714", "张三. 题名. 刊名, 2001.", std::nullopt},
  });
}

TEST(BibrefGost, Books) {
  run_cases({
      {"gost", "Иванов И. И. Основы физики / И. И. Иванов. \u2013 М. : Наука, 2001. \u2013 256 с.",
       Fields{{"author", "Иванов И. И."}, {"title", "Основы физики"}, {"address", "М."}, {"publisher", "Наука"},
              {"year", "2001"}, {"pages", "256"}, {"genus", "book"}}},
      // Hyphens and em dashes separate areas as well.
      {"gost", "Иванов И. И. Основы физики. - М. : Наука, 2001. \u2014 256 с",
       Fields{{"author", "Иванов И. И."}, {"title", "Основы физики"}, {"address", "М."}, {"publisher", "Наука"},
              {"year", "2001"}, {"pages", "256"}, {"genus", "book"}}},
      // The fallback split: "И." and "М." do not cut, "Название." does.
      {"gost", "Иванов И. И. Название. М.: Наука, 2001",
       Fields{{"author", "Иванов И. И."}, {"title", "Название"}, {"address", "М."}, {"publisher", "Наука"},
              {"year", "2001"}, {"genus", "book"}}},
      {"gost", "Основы физики / И. И. Иванов, П. П. Петров ; под ред. С. С. Сидорова. \u2013 2-е изд., перераб. \u2013 "
               "СПб. : Питер, 2010. \u2013 ISBN 978-5-00-000000-0.",
       Fields{{"author", "И. И. Иванов, П. П. Петров"}, {"title", "Основы физики"}, {"edition", "2-е изд., перераб"},
              {"address", "СПб."}, {"publisher", "Питер"}, {"year", "2010"}, {"isbn", "978-5-00-000000-0"},
              {"genus", "book"}}},
      {"gost", "Петров П. П. Теория : дис. ... канд. наук. \u2013 М., 2003. \u2013 120 с.",
       Fields{{"author", "Петров П. П."}, {"title", "Теория : дис. ... канд. наук"}, {"pages", "120"},
              {"year", "2003"}, {"genus", "thesis"}}},
      {"gost", "ГОСТ Р 7.0.5-2008. Библиографическая ссылка / сост. И. И. Иванов. \u2013 М. : Стандартинформ, 2008.",
       Fields{{"title", "ГОСТ Р 7.0.5-2008. Библиографическая ссылка"}, {"address", "М."},
              {"publisher", "Стандартинформ"}, {"year", "2008"}, {"genus", "standard"}}},
      {"gost", "Сборник / под ред. И. И. Иванова. \u2013 М. : Наука, 1999.",
       Fields{{"title", "Сборник"}, {"address", "М."}, {"publisher", "Наука"}, {"year", "1999"}, {"genus", "book"}}},
      // No name and no " / ", but a later area with ":" and a year.
      {"gost", "Физика. \u2013 М. : Наука, 1999. \u2013 Т. 2.",
       Fields{{"title", "Физика"}, {"address", "М."}, {"publisher", "Наука"}, {"year", "1999"}, {"volume", "2"},
              {"genus", "book"}}},
      // The year is taken from the publisher area's digits, not from a longer number before it.
      {"gost", "Иванов И. И. Книга. \u2013 М. : Изд-во 12001, 2001.",
       Fields{{"author", "Иванов И. И."}, {"title", "Книга"}, {"address", "М."}, {"publisher", "Изд-во 12001"},
              {"year", "2001"}, {"genus", "book"}}},
  });
}

// " // " divides the article from the journal or collection it appeared in, and the areas after it
// are told apart by their abbreviations.
TEST(BibrefGost, ArticlesAndOnline) {
  run_cases({
      {"gost", "Петров П. П. Статья // Вестник. \u2013 2005. \u2013 Т. 3, № 2. \u2013 С. 10-20.",
       Fields{{"author", "Петров П. П."}, {"title", "Статья"}, {"journal", "Вестник"}, {"year", "2005"},
              {"volume", "3"}, {"number", "2"}, {"pages", "10\u201320"}, {"genus", "article"}}},
      {"gost", "Петров П. П. Статья // Сборник. \u2013 Вып. 4. \u2013 C. 5.",
       Fields{{"author", "Петров П. П."}, {"title", "Статья"}, {"journal", "Сборник"}, {"number", "4"},
              {"pages", "5"}, {"genus", "article"}}},
      {"gost", "Title [Электронный ресурс] / A. B. Author. \u2013 URL: https://x.org/a (дата обращения: 12.03.2021).",
       Fields{{"author", "A. B. Author"}, {"title", "Title"}, {"url", "https://x.org/a"}, {"urldate", "12.03.2021"},
              {"medium", "электронный"}, {"genus", "book"}}},
      {"gost", "Title [Электронный ресурс] / A. B. Author. \u2013 Текст : непосредственный. \u2013 2020.",
       Fields{{"author", "A. B. Author"}, {"title", "Title"}, {"year", "2020"}, {"medium", "непосредственный"},
              {"genus", "book"}}},
      {"gost", "Smith J. Paper // Journal. \u2013 2019. \u2013 DOI: 10.1000/182.",
       Fields{{"author", "Smith J."}, {"title", "Paper"}, {"journal", "Journal"}, {"year", "2019"},
              {"doi", "10.1000/182"}, {"genus", "article"}}},
  });
}

// The text must show some mark of this style: a name with initials at the head, " / ", " // ", or
// a later area with a colon and a year.
TEST(BibrefGost, NotReferences) {
  run_cases({
      {"gost", "Иванов И. И. Название", std::nullopt},
      {"gost", "ГОСТ 7.1-2003. \u2013 М., 2004.", std::nullopt},
      {"gost", "Название книги. М. : Наука, 2001", std::nullopt},
      {"gost", "История России. \u2013 Москва, 2001.", std::nullopt},
  });
}

// A title in quotation marks makes the reference an article. The sentence before it is the author,
// and the text after it is searched for journal, volume, number, year and pages.
TEST(BibrefCmos, Articles) {
  // The period inside the closing quotation mark is not part of the title. The year is looked for
  // behind the title, so "The Title of 2001" yields no year field and is accepted without one. In
  // the newspaper case no parentheses follow, so the journal ends at the first comma and the year
  // comes from the date.
  run_cases({
      {"cmos", "Smith, John. \u201CThe Title.\u201D Journal of Things 12, no. 3 (2001): 45\u201367.",
       Fields{{"author", "Smith, John"}, {"title", "The Title"}, {"year", "2001"}, {"pages", "45\u201367"},
              {"journal", "Journal of Things"}, {"volume", "12"}, {"number", "3"}, {"genus", "article"}}},
      {"cmos", "Smith, John. \"The Title.\" Journal 7 (1999): 3-9. https://doi.org/10.1/x.",
       Fields{{"author", "Smith, John"}, {"title", "The Title"}, {"doi", "10.1/x"}, {"year", "1999"},
              {"pages", "3\u20139"}, {"journal", "Journal"}, {"volume", "7"}, {"genus", "article"}}},
      // No year in the parentheses: no year field, no fallback.
      {"cmos", "Smith, John. \u201CThe Title.\u201D Journal 12 (Spring): 3\u20139. Reprinted 2001.",
       Fields{{"author", "Smith, John"}, {"title", "The Title"}, {"pages", "3\u20139"}, {"journal", "Journal"},
              {"volume", "12"}, {"genus", "article"}}},
      {"cmos", "Smith, John. \u201CThe Title of 2001.\u201D",
       Fields{{"author", "Smith, John"}, {"title", "The Title of 2001"}, {"genus", "article"}}},
      {"cmos", "Smith, John. \u201CThe Title.\u201D New York Times, May 5, 2001.",
       Fields{{"author", "Smith, John"}, {"title", "The Title"}, {"journal", "New York Times"}, {"year", "2001"},
              {"genus", "article"}}},
      // Periods inside quotation marks never cut.
      {"cmos", "\u201CDr. No. Review.\u201D Film Quarterly 3 (1963): 1\u20132.",
       Fields{{"title", "Dr. No. Review"}, {"year", "1963"}, {"pages", "1\u20132"}, {"journal", "Film Quarterly"},
              {"volume", "3"}, {"genus", "article"}}},
  });
}

// "In" after a quoted title turns the article into a chapter, and the text up to the comma is the
// book's title. Without quotation marks the sentences are read in order as author, title and
// imprint.
TEST(BibrefCmos, ChaptersAndBooks) {
  // The imprint is split at its colon into address and publisher, with the year after the last
  // comma. A volume or an edition is recognised when it forms a sentence of its own between title
  // and imprint. The editor of a chapter's book is passed over, while the pages after the name are
  // kept. An organisation can be the author, since one word such as "UNESCO" is enough.
  run_cases({
      {"cmos", "Smith, John. \u201CChapter.\u201D In Book Title, edited by A. Editor, 12\u201334. Chicago: University "
               "Press, 2001.",
       Fields{{"author", "Smith, John"}, {"title", "Chapter"}, {"booktitle", "Book Title"}, {"pages", "12\u201334"},
              {"year", "2001"}, {"address", "Chicago"}, {"publisher", "University Press"}, {"genus", "incollection"}}},
      {"cmos", "Smith, John. The Book Title. Chicago: University Press, 2001.",
       Fields{{"author", "Smith, John"}, {"title", "The Book Title"}, {"address", "Chicago"},
              {"publisher", "University Press"}, {"year", "2001"}, {"genus", "book"}}},
      {"cmos", "Smith, John. The Book. Vol. 2. Chicago: Press, 2001.",
       Fields{{"author", "Smith, John"}, {"title", "The Book"}, {"volume", "2"}, {"address", "Chicago"},
              {"publisher", "Press"}, {"year", "2001"}, {"genus", "book"}}},
      {"cmos", "Smith, John. The Book. 2nd edition. London: Verso, 1999.",
       Fields{{"author", "Smith, John"}, {"title", "The Book"}, {"edition", "2nd edition"}, {"address", "London"},
              {"publisher", "Verso"}, {"year", "1999"}, {"genus", "book"}}},
      // "ed." is an abbreviation, so the edition stays in the imprint's sentence.
      {"cmos", "Smith, John. The Book. 2nd ed. London: Verso, 1999.",
       Fields{{"author", "Smith, John"}, {"title", "The Book"}, {"address", "2nd ed. London"},
              {"publisher", "Verso"}, {"year", "1999"}, {"genus", "book"}}},
      {"cmos", "UNESCO. Report Title. Paris: UNESCO, 2010.",
       Fields{{"author", "UNESCO"}, {"title", "Report Title"}, {"address", "Paris"}, {"publisher", "UNESCO"},
              {"year", "2010"}, {"genus", "book"}}},
      // The one-character words "J" and "A" do not end the first sentence.
      {"cmos", "Smith, J. A. Title. London, 1990.",
       Fields{{"author", "Smith, J. A. Title"}, {"title", "London, 1990"}, {"genus", "book"}}},
      // A period inside parentheses does not cut.
      {"cmos", "Smith, John. Book (rev. ed. 2). Boston: Beacon, 1995.",
       Fields{{"author", "Smith, John"}, {"title", "Book (rev. ed. 2)"}, {"address", "Boston"},
              {"publisher", "Beacon"}, {"year", "1995"}, {"genus", "book"}}},
  });
}

// In this form the year is a sentence of its own straight after the author, so it comes second in
// the record, and the imprint at the end need not repeat it.
TEST(BibrefCmos, AuthorDate) {
  // The letter in "2020a" is dropped. With the year already known, the parentheses in "12 (3)"
  // hold the issue number, whereas in "12, no. 3 (2001)" they hold the year. What follows a lone
  // year decides its role, so "1984" before an imprint is a title, and the year is then 1949.
  run_cases({
      {"cmos", "Smith, John. 2020. The Title of the Book. Chicago: University Press.",
       Fields{{"author", "Smith, John"}, {"year", "2020"}, {"title", "The Title of the Book"}, {"address", "Chicago"},
              {"publisher", "University Press"}, {"genus", "book"}}},
      {"cmos", "Smith, John. 2020a. \u201CThe Title.\u201D Journal of Things 12 (3): 45\u201367. "
               "https://doi.org/10.1/x.",
       Fields{{"author", "Smith, John"}, {"year", "2020"}, {"title", "The Title"}, {"doi", "10.1/x"},
              {"pages", "45\u201367"}, {"journal", "Journal of Things"}, {"volume", "12"}, {"number", "3"},
              {"genus", "article"}}},
      {"cmos", "Smith, John. 2001. \u201CChapter.\u201D In Book Title, edited by A. Editor, 12\u201334. Chicago: "
               "University Press.",
       Fields{{"author", "Smith, John"}, {"year", "2001"}, {"title", "Chapter"}, {"booktitle", "Book Title"},
              {"pages", "12\u201334"}, {"address", "Chicago"}, {"publisher", "University Press"},
              {"genus", "incollection"}}},
      // A year that an imprint follows is the book's title.
      {"cmos", "Orwell, George. 1984. London: Secker, 1949.",
       Fields{{"author", "Orwell, George"}, {"title", "1984"}, {"address", "London"}, {"publisher", "Secker"},
              {"year", "1949"}, {"genus", "book"}}},
      // Nothing after the year: it stays the title, as before.
      {"cmos", "Smith, John. 2020.", Fields{{"author", "Smith, John"}, {"title", "2020"}, {"genus", "book"}}},
  });
}

// A book needs a year, unlike an article with a quoted title, and a lone author or a name in lower
// case is not enough.
TEST(BibrefCmos, NotReferences) {
  // The first case differs from an accepted book by the missing year alone. The UNESCO text does
  // hold a year, but has no imprint after the title.
  run_cases({
      {"cmos", "Smith, John. The Book Title. Chicago: University Press.", std::nullopt},
      {"cmos", "UNESCO. Report Title 2010.", std::nullopt},
      {"cmos", "smith, john. Book. Place: Pub, 2001.", std::nullopt},
      {"cmos", "Smith, John.", std::nullopt},
  });
}

}  // namespace

namespace {

// Broken bytes and very long runs of one character must still give an ordinary record, and in
// reasonable time: work that grows with the square of the length would show here as a stalled
// test.
TEST(BibrefOddInput, MalformedAndLongTexts) {
  const std::string quotes(100000, '"');
  // One surname with 50,000 initials, about 200,000 bytes, built by a lambda that is called on the
  // spot so that the string can be const.
  const std::string initials = [] {
    std::string s = "Иванов";
    for (int i = 0; i < 50000; ++i) s += " И.";
    return s + " Название. \u2013 М. : Наука, 2001.";
  }();
  // The two bytes E5 BC are the start of a three-byte character and F0 9F of a four-byte one; each
  // broken piece gives one U+FFFD. The 100,000 commas produce empty pieces that are dropped, so
  // none of them counts as a left-over piece of a book.
  run_cases({
      // Malformed bytes read as U+FFFD and never split a character.
      {"cmos", "Smith, John. The \xFF Book. Chicago: Press, 2001.",
       Fields{{"author", "Smith, John"}, {"title", "The \uFFFD Book"}, {"address", "Chicago"}, {"publisher", "Press"},
              {"year", "2001"}, {"genus", "book"}}},
      {"gb7714", "\xE5\xBC \xF0\x9F. Title[M]. 2001",
       Fields{{"author", "\uFFFD \uFFFD"}, {"title", "Title"}, {"year", "2001"}, {"genus", "book"}}},
      {"cmos", "Smith, John. " + quotes + " 2001",
       Fields{{"author", "Smith, John"}, {"title", "2001"}, {"genus", "article"}}},
      {"ams", "A. B, Title, " + std::string(100000, ',') + "2001",
       Fields{{"author", "A. B"}, {"title", "Title"}, {"year", "2001"}, {"genus", "book"}}},
      // Unclosed parentheses keep every later comma inside one segment.
      {"ams", "A. B, Title, " + std::string(50000, '(') + "2001, x",
       Fields{{"author", "A. B"}, {"title", "Title"}, {"publisher", std::string(50000, '(') + "2001, x"},
              {"year", "2001"}, {"genus", "book"}}},
  });
  // Checked by hand because the author field is as long as the input, and a mismatch in a table
  // would print all of it.
  auto got = bibref::parse_reference("gost", initials);
  // Tests both levels before **got is read below: no error, and a reference inside.
  ASSERT_TRUE(got && *got);
  // The exact title shows that all the initials were taken into the name and none of them spilled
  // over.
  EXPECT_EQ(bibref::field_value(**got, "title"), "Название");
  EXPECT_EQ(bibref::field_value(**got, "year"), "2001");
}

}  // namespace
