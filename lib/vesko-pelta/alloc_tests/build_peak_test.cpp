// This binary watches its own resident peak: a native document's table must
// grow with its bytes, whatever its shape. Side tables that grow by doubling
// (a copy of themselves while they grow, room kept after) or that keep a heap
// record per reference outweighed the node table on documents dense with
// notes and references.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

#include "vesko-pelta/src/pelta_adapter.hpp"

namespace vesko::pelta {
namespace {

std::size_t status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
  }
  return 0;
}

// The resident peak `open` adds over what the process held before it, with
// the adapter alive, in times the text.
double added_peak(const std::string& text) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const std::size_t before = status_bytes("VmRSS");
  auto a = PeltaAdapter::open(text, ".");
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().display());
  const std::size_t peak = status_bytes("VmHWM");
  return static_cast<double>(peak - std::min(peak, before)) / static_cast<double>(text.size());
}

// Sections of short paragraphs, each calling a note that follows the
// section; and the same with a cross reference to the section before.
std::string document(std::string_view shape, std::size_t bytes) {
  std::string t = "@@@!velluma\n\n";
  for (std::size_t s = 0; t.size() < bytes; ++s) {
    const std::string id = std::to_string(s);
    t += "@# S" + id + "\n";
    for (int k = 0; k < 20; ++k) {
      const std::string n = id + "x" + std::to_string(k);
      if (shape == "notes") {
        t += "arma virum cano troiae qui primus @^(n" + n + ") ab oris.\n\n";
      } else {
        t += "arma @/virum/@ cano @*troiae*@ qui @>(s" + std::to_string(s == 0 ? 0 : s - 1) + ") primus.\n\n";
      }
    }
    t += "#@(s" + id + ")\n\n";
    if (shape == "notes") {
      for (int k = 0; k < 20; ++k) t += "@^\nitaliam fato profugus venit\n^@(n" + id + "x" + std::to_string(k) + ")\n";
      t += "\n";
    }
  }
  return t;
}

TEST(BuildPeak, DenseNotesAndReferencesStayWithinTheirBytes) {
  // The node table (24 bytes a node), the extras of the named and the
  // referring nodes and the texts come to about 3.1 and 3.6 times these
  // documents; doubled side tables and a record per link took them to 4.9
  // and 5.5.
  for (std::string_view shape : {"notes", "references"}) {
    const std::string text = document(shape, 4'000'000);
    EXPECT_LT(added_peak(text), 4.0) << shape;
  }
}

}  // namespace
}  // namespace vesko::pelta
