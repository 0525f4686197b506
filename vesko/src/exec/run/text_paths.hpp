#pragma once
// Node paths of a plain path query over JSON text, found as the text is read,
// with no document made: a run that only lists where names occur then costs
// the text and its results, not the document besides.

#include <optional>
#include <string_view>

#include "exec/run/entry.hpp"
#include "vesko-json/src/json_reader.hpp"

namespace vesko::run {

// The query read with no input at hand, when its text is '/' and '//' steps
// and names alone: nothing in such a text runs while it is read (a macro's
// body would run again if the document were read after all). nullopt for any
// other text, and for one the parser refuses (the document's run reports it).
std::optional<QueryRecord> parse_plain_path(std::string_view text, const RunOptions& options);

// Where the paths go, one line at a time, in document order; false stops the
// walk.
class PathLines {
 public:
  virtual ~PathLines() = default;
  virtual bool line(std::string_view path) = 0;
};

// The outcome of json_text_paths when the query was of its shape.
enum class TextPaths : std::uint8_t { Done, Stopped, NotJson };

// The node paths a query gives over JSON text in the full layout, as
// node_path writes them: nullopt unless the query reads names only and is
// one path from the root of child steps, the last of which may be a
// descendant step, whose tests are names or '*'. A text the JSON reader refuses gives NotJson, with the lines given
// so far to be dropped: the document's reading reports the error.
std::optional<TextPaths> json_text_paths(const QueryRecord& query, const RunOptions& options, std::string_view text,
                                         PathLines& out);

}  // namespace vesko::run
