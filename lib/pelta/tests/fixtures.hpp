#pragma once
// Small dialektos texts and folders that the pelta tests write for themselves.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "pelta/src/dialektos/dialektos.hpp"

namespace vesko::pelta::testing {

// A small dialect in the shape of the common core: a few para sims (with and
// without taxis, lemma and hypograph), endo sims, monosims and a verse sim.
inline constexpr std::string_view kTestDialektos = R"(@@@!pelta

@@/ t: the test dialect
@=== section
@#[(taxis)] lemma
grammata
#@
@"section"@
===@

@=== subsection
@##[(taxis)] lemma
grammata
##@
@^(#)
===@

@=== emphasis
@/ grammata /@
===@

@=== strong
@* grammata *@
===@

@=== strong-emphasis
@*/ grammata /*@
===@

@=== link
@>< grammata ><@
===@

@=== footnote
@^
grammata
^@
===@

@=== blockquote
@"
grammata
"@ [hypograph]
===@

@=== ordered-item
@.-(taxis)
grammata
-.@
===@

@=== ref
@>(onym)
===@

@=== prosopon
@?:(who)
===@

@=== lexema
@!=(lemma)
===@

@=== verse
@~ [lemma]
stichos
~@ [hypograph]
===@

@=== figure
@<[(taxis)] [lemma]
grammata
<@
===@

@=== epigraph
@"/
grammata
/"@ hypograph
===@
)";

inline constexpr dialektos::LibraryDefinition kTestDefinitions[] = {{"t", kTestDialektos}};
inline constexpr std::string_view kTestGlossa = "@@@!pelta-glossa\n@=t=>en\n@?: person\n@/ italic\n";
inline constexpr dialektos::LibraryGlossa kTestGlossai[] = {{"t", "en", kTestGlossa}};
inline const dialektos::Library kTestLibrary{kTestDefinitions, kTestGlossai};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelta-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view text) const {
    std::ofstream out(file(name), std::ios::binary);
    out << text;
  }

 private:
  std::string path_;
};

}  // namespace vesko::pelta::testing
