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

#include <sys/wait.h>
#include <unistd.h>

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

// The resident peak an open adds over what the process held before it (the
// text among it), with the adapter alive, in times the text; -1 when the
// open fails. Read through, the open spends the text. Measured in a child
// of its own, the dialect already loaded, so that neither what an earlier
// open left in the heap nor the first load counts.
double added_peak(const std::string& text, bool read_through = false) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    double figure = -1;
    if (PeltaAdapter::open("@@@!velluma\n\nwarm\n", ".")) {
      std::string own = text;
      {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
      }
      const std::size_t before = status_bytes("VmRSS");
      auto a = read_through ? PeltaAdapter::open_read_through(own, ".") : PeltaAdapter::open(own, ".");
      const std::size_t peak = status_bytes("VmHWM");
      if (a) figure = static_cast<double>(peak - std::min(peak, before)) / static_cast<double>(text.size());
    }
    [[maybe_unused]] const auto n = ::write(fds[1], &figure, sizeof figure);
    ::_exit(0);
  }
  ::close(fds[1]);
  double figure = -1;
  if (child < 0 || ::read(fds[0], &figure, sizeof figure) != sizeof figure) figure = -1;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return figure;
}

// Lists nested eight deep, two items of a few words a level, on short lines.
std::string deep_lists(std::size_t bytes) {
  std::string t = "@@@!velluma\n\n";
  const auto level = [](auto&& self, int d) -> std::string {
    if (d == 8) return "arma virum\n";
    std::string items;
    for (int k = 0; k < 2; ++k) items += "@-\ncano troiae\n" + (k == 0 ? self(self, d + 1) : std::string()) + "-@\n";
    return "@--\n" + items + "--@\n";
  };
  for (std::size_t i = 0; t.size() < bytes; ++i) t += "@# Part " + std::to_string(i) + "\n" + level(level, 0) + "#@\n\n";
  return t;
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
  // referring nodes and the texts come to about 3.1 and 3.8 times these
  // documents; doubled side tables, room for every rare field in each extra
  // and a record per link took them to about 5.
  for (std::string_view shape : {"notes", "references"}) {
    const std::string text = document(shape, 4'000'000);
    const double figure = added_peak(text);
    EXPECT_GT(figure, 0) << shape;
    EXPECT_LT(figure, 4.3) << shape;
  }
}

TEST(BuildPeak, ATextReadThroughIsGivenBackAsTheTableGrows) {
  // Items of a few bytes a line: the node table alone is twice the text.
  // Opened over a text its caller keeps, the peak adds about 3.6 times it;
  // read through, the text's pages and the parser's line offsets go back
  // as the table grows, and it adds about 2.1.
  const std::string text = deep_lists(4'000'000);
  const double spent = added_peak(text, true), kept = added_peak(text);
  EXPECT_GT(spent, 0);
  EXPECT_LT(spent, 3.1);
  EXPECT_LT(spent, kept - 0.6);
}

}  // namespace
}  // namespace vesko::pelta
