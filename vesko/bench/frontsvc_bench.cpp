// Throughput of source decoding, target redaction's neighbour the highlighter,
// and XML writing, over inputs of a few megabytes.
#include <benchmark/benchmark.h>

#include <string>

#include "highlight/highlight.hpp"
#include "source/source.hpp"
#include "value/xml_value.hpp"

namespace {

// Repeats the chunk until at least n bytes are there; the last copy is kept whole, so the result
// may run over n by less than one chunk.
std::string latin_text(std::size_t n) {
  std::string s;
  s.reserve(n);
  // The literal is split after \xDF because a hex escape takes every hex digit that follows:
  // joined, the "e" would become part of the escape. Byte \x80 is the euro sign in Windows-1252
  // but a control code in Latin-1.
  const std::string_view chunk = "Gr\xFC\xDF" "e aus K\xF6ln, caf\xE9 \x80 12,50; ";
  while (s.size() < n) s.append(chunk);
  return s;
}

// The input mixes one-, two- and three-byte UTF-8 sequences, and no encoding is named in the call,
// unlike in the two benchmarks below.
void BM_DecodeDefaultUtf8(benchmark::State& state) {
  std::string bytes;
  while (bytes.size() < (4u << 20)) bytes.append("plain ascii with some \xC3\xA9 accents and \xE2\x82\xAC signs\n");
  for (auto _ : state) benchmark::DoNotOptimize(vesko::source::decode_bytes({}, "x", bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeDefaultUtf8);

void BM_DecodeWindows1252(benchmark::State& state) {
  const std::string bytes = latin_text(4u << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(vesko::source::decode_with(bytes, vesko::encoding::Encoding::Windows1252,
                                                        vesko::source::DecodeOrigin::Declared));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeWindows1252);

// The two-byte characters include \x96\x7B, whose second byte alone would be an ASCII "{", so the
// bytes cannot be read one at a time.
void BM_DecodeShiftJis(benchmark::State& state) {
  std::string bytes;
  while (bytes.size() < (4u << 20)) bytes.append("\x82\xA0\x82\xA2\x82\xA4 abc \x93\xFA\x96\x7B\x8C\xEA\n");
  for (auto _ : state)
    benchmark::DoNotOptimize(vesko::source::decode_with(bytes, vesko::encoding::Encoding::ShiftJis,
                                                        vesko::source::DecodeOrigin::Declared));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeShiftJis);

// The highlighter gets the raw query text, with no lexing beforehand. Each line holds a string
// with an escaped quote inside it.
void BM_HighlightQuery(benchmark::State& state) {
  std::string query;
  while (query.size() < (1u << 20))
    query.append("/items/*[price >= 10 and .name =~ 'x\\'y'] :: $rec @| sort_by(.price) | upper -- 2.5kg\n");
  for (auto _ : state) benchmark::DoNotOptimize(vesko::highlight::highlight_ansi(query));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_HighlightQuery);

// The names contain "<", "&" and quotes, so writing each row includes text with XML markup
// characters. The list is built once, outside the timed loop.
void BM_ValueToXml(benchmark::State& state) {
  std::vector<vesko::Value> rows;
  for (int i = 0; i < 20000; ++i) {
    vesko::Record r;
    r.push_back({"@id", vesko::Value::of_int(i)});
    r.push_back({"name", vesko::Value::of_text("a <b> & 'c'")});
    r.push_back({"price", vesko::Value::of_float(i * 0.5)});
    rows.push_back(vesko::Value::of_record(std::move(r)));
  }
  const vesko::Value list = vesko::value::share_list(std::move(rows));
  // Sums the output over all iterations, since the input has no byte size of its own. That is why
  // the total is reported below without multiplying by the iteration count.
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string xml = vesko::value_to_xml(list, "row");
    bytes += xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ValueToXml);

}  // namespace
