#pragma once
// The koine: and lit: routes (`koine_route.cpp`): the source's options are
// read once, at its first "?", and the path travels apart from them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesko-open/src/open.hpp"
#include "vesko-open/src/prose.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::open {

// "koine:" and its rest: the import chosen by "format=", the file name or
// the extension; a model or the open error.
OpenResult<text::TextModel> open_koine(std::string_view rest, OpenContext& context);
// The same over a path already apart from its options (a file of a
// directory, the prose reading of corpus:), the import forced by `format`;
// `plain_cells`: a native file's plain table cells kept as one record, for
// a model that is never segmented.
OpenResult<text::TextModel> open_koine_path(std::string_view path, const std::optional<std::string>& format,
                                            OpenContext& context, bool plain_cells = false);
// The dispatcher's koine: rule: open_koine, the references= style, boxed.
OpenResult<OpenedSource> open_koine_source(std::string_view rest, OpenContext& context);

// The text: reading of a native pelta file (.pld, .plk) whose path is
// already apart from its options: the koine view of the file, a failure
// under "reading {path} as a pelta document".
OpenResult<text::TextModel> open_pelta_text(std::string_view path);

// The options of a lit: source.
struct LitOptions {
  std::optional<std::string> format;
  std::optional<std::string> scheme;
  // The corpus options (conllu=, sentences=, ...) in order; kobr= repeats.
  std::vector<std::pair<std::string, std::string>> corpus;
};
// The option list after the first "?"; encoding= goes to the context.
OpenResult<LitOptions> parse_lit_options(std::string_view list, OpenContext& context);
// One file under the lit: route with options already read: a directory walk
// passes each file here, so a file's name is never read as options.
OpenResult<text::TextModel> open_lit_path(std::string_view path, const LitOptions& options, bool allow_shell,
                                          OpenContext& context);
// The same with the corpus options already apart (a file of a prose
// directory read under lit:).
OpenResult<text::TextModel> open_lit_file(std::string_view path, const CorpusOptions& corpus,
                                          const std::optional<std::string>& format,
                                          const std::optional<std::string>& scheme, bool allow_shell,
                                          OpenContext& context);
// The corpus options among a lit: source's options.
CorpusOptions corpus_options_of(const LitOptions& options);
// The dispatcher's lit: rule: a prose directory grafted file by file, else
// one source.
OpenResult<OpenedSource> open_lit_source(std::string_view rest, const OpenOptions& options, OpenContext& context);

}  // namespace vesko::open
