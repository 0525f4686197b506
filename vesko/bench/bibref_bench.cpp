// Reading speed of the reference reader over 100k mixed references (books,
// articles, chapters and online entries under the four standards, with a few
// that are not references), and of the citation finder over running text.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bibref/bibref.hpp"

namespace {

// A reference text and the name of the standard to read it under. Both pointers refer to string
// literals, so copying a Sample copies no text and nothing needs freeing.
struct Sample {
  const char* standard;
  const char* text;
};

// Sixteen entries, a count that shares no factor with the label period of 3 in corpus(). Over 48
// consecutive entries each sample therefore appears once with an added label and twice without;
// adding or removing samples until the count is a multiple of 3 would tie the label to fixed
// samples.
constexpr Sample kSamples[] = {
    {"gost", "Иванов И. И. Основы физики / И. И. Иванов. – М. : Наука, 2001. – 256 с."},
    {"gost", "Петров П. П. Статья // Вестник. – 2005. – Т. 3, № 2. – С. 10-20."},
    {"gost", "Иванов И. И. Название. М.: Наука, 2001"},
    {"gost", "Title [Электронный ресурс] / A. B. Author. – URL: https://x.org/a (дата обращения: 12.03.2021)."},
    {"gb7714", "张三, 李四. 题名[J]. 刊名, 2001, 12(3): 45-67."},
    {"gb7714", "王五. 书名[M]. 北京: 科学出版社, 2001: 45-67."},
    {"gb7714", "李四. 网页题名[EB/OL]. (2020-01-15)[2021-03-01]. https://example.org/a."},
    {"gb7714", "张三，李四。题名［J］。刊名，2001，12（3）：45-67。"},
    {"cmos", "Smith, John. “The Title.” Journal of Things 12, no. 3 (2001): 45–67."},
    {"cmos", "Smith, John. The Book Title. Chicago: University Press, 2001."},
    {"cmos", "Smith, John. “Chapter.” In Book Title, edited by A. Editor, 12–34. Chicago: University Press, 2001."},
    {"cmos", "UNESCO. Report Title. Paris: UNESCO, 2010."},
    {"ams", "A. Author, Title of paper, J. Algebra 12 (2001), no. 3, 45–67."},
    {"ams", "[7] J. Smith, A book title, Lecture Notes in Math., vol. 12, Springer, Berlin, 2001."},
    {"ams", "Smith, J., Title, Publisher, 2001"},
    {"cmos", "Just a sentence without any year in it at all."},
};

// Cycles through kSamples until there are n (standard, text) pairs. `bytes` is overwritten, not
// added to, and counts the texts with their labels but not the standard names.
std::vector<std::pair<std::string, std::string>> corpus(std::size_t n, std::size_t& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(n);
  bytes = 0;
  constexpr std::size_t kinds = std::size(kSamples);
  for (std::size_t i = 0; i < n; ++i) {
    const Sample& s = kSamples[i % kinds];
    // A label on every third entry, so the label rule is exercised too.
    std::string text = i % 3 == 0 ? "[" + std::to_string(i % 1000) + "] " + s.text : std::string(s.text);
    // The size has to be taken here, because the next statement moves `text` away.
    bytes += text.size();
    out.emplace_back(s.standard, std::move(text));
  }
  return out;
}

void BM_ParseMixedReferences(benchmark::State& state) {
  std::size_t bytes = 0;
  const auto refs = corpus(static_cast<std::size_t>(state.range(0)), bytes);
  std::size_t read = 0;
  for (auto _ : state) {
    // Reset per pass, so the "read" counter is the number of references read in one pass and does
    // not grow with the iteration count.
    read = 0;
    for (const auto& [standard, text] : refs) {
      auto r = vesko::bibref::parse_reference(standard, text);
      // Counts a reference only when the call succeeded and the result it holds is itself
      // non-empty.
      read += r && *r ? 1 : 0;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * refs.size()));
  state.counters["read"] = static_cast<double>(read);
}
// 100,000 entries are exactly 6,250 rounds of the sixteen samples, so each sample weighs the same.
BENCHMARK(BM_ParseMixedReferences)->Arg(100000)->Unit(benchmark::kMillisecond);

// The text grows by whole units and can end slightly past the requested size, so the byte rate
// uses text.size() and not the argument.
void BM_FindCitations(benchmark::State& state) {
  std::string text;
  const std::string unit =
      "As shown earlier [3, 5-7], the effect holds (Smith 2001, p. 45) but not always [12; p. 4] "
      "(see the note (a) and [2]). ";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += unit;
  for (auto _ : state) {
    auto c = vesko::bibref::find_citations(text);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindCitations)->Arg(1 << 20);

}  // namespace
