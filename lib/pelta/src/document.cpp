#include "pelta/src/document.hpp"

namespace vesko::pelta {

bool EndoInline::operator==(const EndoInline&) const = default;
bool DiaphaneInline::operator==(const DiaphaneInline&) const = default;
bool AxiomaInline::operator==(const AxiomaInline&) const = default;
bool ParaBlock::operator==(const ParaBlock&) const = default;
bool DiaphaneBlock::operator==(const DiaphaneBlock&) const = default;
bool EnglossisBlock::operator==(const EnglossisBlock&) const = default;
bool AxiomaBlock::operator==(const AxiomaBlock&) const = default;

std::string_view kind_word(const Block& b) {
  static constexpr std::string_view kWords[] = {"paragraph", "para",    "stichoi", "diaphane", "verbatim",   "englossis",
                                                "enmedia",   "enmedia", "anaphor", "anaphor",  "axioma",     "axioma-ref"};
  return kWords[b.index()];
}

std::string_view kind_word(const Inline& i) {
  static constexpr std::string_view kWords[] = {"",       "endo",      "verbatim", "diaphane", "mono",
                                                "anchor", "milestone", "deixis",   "axioma",   "axioma-ref"};
  return kWords[i.index()];
}

}  // namespace vesko::pelta
