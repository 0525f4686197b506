// Tokenizing an HTML document: the file named by VESKO_BENCH_HTML, or else
// a generated page of about 50 MB (text, links, tables, references, a
// script and comments), with the raw-text elements switched as the tree
// builder does. Reports MB/s and tokens/s.
#include <string>

#include "document_build.hpp"
#include "vesko-html/src/tokenizer.hpp"

namespace {

std::string tok_bench_page() {
  std::string out = "<!DOCTYPE html>\n<html><head><title>Generated &amp; long</title>\n"
                    "<style>body { margin: 0 } p > a { color: red }</style></head><body>\n";
  std::size_t i = 0;
  while (out.size() < 50u * 1024 * 1024) {
    const std::string n = std::to_string(i++);
    out += "<div class=\"entry\" id=\"e" + n + "\" data-index=" + n + ">\n";
    out += "  <h2><a href=\"/items/" + n + "?view=full&amp;lang=en\" title='Item " + n + "'>Item " + n +
           "</a></h2>\n";
    out += "  <p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
           "incididunt ut labore et dolore magna aliqua &mdash; ut enim ad minim veniam, quis "
           "nostrud exercitation <b>ullamco</b> laboris nisi ut aliquip ex ea commodo consequat.</p>\n";
    out += "  <table><tr><td>" + n + "</td><td>&euro;&nbsp;12.50</td><td><img src=\"/i/" + n +
           ".png\" alt=\"\" width=16 height=16></td></tr></table>\n";
    if (i % 16 == 0) out += "  <!-- section " + n + " -->\n  <script>var x = " + n + "; if (x < 3) go();</script>\n";
    out += "</div>\n";
  }
  out += "</body></html>\n";
  return out;
}

void BM_Tokenize(benchmark::State& state) {
  static const std::string text = [] {
    std::string t = vesko::bench::load("VESKO_BENCH_HTML");
    return t.empty() ? tok_bench_page() : t;
  }();
  std::size_t tokens = 0;
  for (auto _ : state) {
    vesko::html::Tokenizer t(text);
    tokens = 0;
    for (;;) {
      const vesko::html::Token& k = t.next();
      if (k.kind == vesko::html::TokenKind::kEof) break;
      ++tokens;
      if (k.kind == vesko::html::TokenKind::kStartTag) {
        if (k.name == "script") t.switch_to(vesko::html::TextState::kScriptData);
        else if (k.name == "style") t.switch_to(vesko::html::TextState::kRawtext);
        else if (k.name == "title" || k.name == "textarea") t.switch_to(vesko::html::TextState::kRcdata);
      }
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["tokens/s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["input_mb"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
