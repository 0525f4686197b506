#pragma once
// The pelta document parser: the declaration line, blocks, and inline content.

#include <optional>
#include <string>
#include <string_view>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::parser {

// Block and inline nesting share one counter with this bound.
inline constexpr std::uint64_t kMaxNesting = 256;

// Takes a document's top-level blocks as they are parsed, so a reader can
// build from each and let it go; `begin` comes first, once the declaration
// is read and its dialektos resolved.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual void begin(std::string_view dialektos, const std::optional<std::string>& version) = 0;
  virtual void block(Block&& b) = 0;
  // The source before `end` is read no more: a sink whose caller gave it the
  // text to read through may hand those pages back.
  virtual void read_through([[maybe_unused]] const char* end) {}
  // A sink that takes a long top-level para (a book) a child at a time:
  // `open` gets the para without its children, `child` each of them in
  // order, `close` its end. Any other gets each para whole by `block`.
  virtual bool takes_children() const { return false; }
  virtual void open([[maybe_unused]] Block&& head) {}
  virtual void child([[maybe_unused]] Block&& b) {}
  virtual void close() {}
};

// Parses a document's source text (in Form C); `source` labels error
// locations and its folder is where the declared dialektos is looked up.
// With a sink the top-level blocks go to it and the result holds none.
Result<Document> parse_source(std::string_view text, std::string_view source,
                              const dialektos::Library& library = dialektos::standard_library(),
                              BlockSink* sink = nullptr);

}  // namespace vesko::pelta::parser
