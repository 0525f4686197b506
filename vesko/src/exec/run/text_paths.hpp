#pragma once
// The results of a plain path query over JSON text, found as the text is
// read, with no document made: a run that only lists where names occur, or
// reads one member of the nodes it reaches, then costs the text and its
// results, not the document besides.

#include <optional>
#include <string_view>

#include "exec/run/entry.hpp"
#include "value/value.hpp"

namespace vesko::run {

// The query read with no input at hand, when its text is '/' and '//' steps,
// names and '::' alone: nothing in such a text runs while it is read (a
// macro's body would run again if the document were read after all).
// nullopt for any other text, and for one the parser refuses (the
// document's run reports it).
std::optional<QueryRecord> parse_plain_path(std::string_view text, const RunOptions& options);

// Where the results go, in the run's order: node paths as node_path writes
// them, or the values a projection reads. False stops the walk.
class TextResults {
 public:
  virtual ~TextResults() = default;
  virtual bool path(std::string_view path) = 0;
  virtual bool value(Value&& v) = 0;
};

// The outcome of json_text_results when the query was of its shape.
enum class TextRun : std::uint8_t { Done, Stopped, NotJson };

// The results a query gives over JSON text in the full layout: nullopt
// unless the query walks names only along one path from the root of child
// steps whose tests are names or '*', the last of which may be a descendant
// step when the path reads no member, and reads nothing or one member by its
// key. A text the JSON reader refuses gives NotJson, with the results given
// so far to be dropped: the document's reading reports the error. A member
// that holds an object (or an array holding one) gives nullopt too, the
// results given so far to be dropped: the document's reading builds it.
// `wide` as for json::walk_json_names.
std::optional<TextRun> json_text_results(const QueryRecord& query, const RunOptions& options, std::string_view text,
                                         TextResults& out, std::string* wide = nullptr);

}  // namespace vesko::run
