#pragma once
// Writing tesk: the document builder (one checked flat data line per call),
// unbuilding a flat data stream into rendering items, the canonical nested
// rendering of those items, and the results writer that puts query values
// into a builder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/src/error.hpp"
#include "value/value.hpp"

namespace vesko::tesk {

// One item of the canonical renderer.
struct RenderItem {
  enum class Kind : std::uint8_t { Raw, Blank, Entry };
  Kind kind = Kind::Raw;
  std::string raw;                       // Raw
  std::vector<std::string> segments;     // Entry: the namespace path, no slashes
  std::string field;                     // Entry: empty for a scalar-list member
  std::string index;                     // Entry: a scalar-list member's index as written
  std::vector<std::string> annotations;  // Entry: whole annotation lines
  std::string value;                     // Entry
};

// Compact one-line forms are written up to this many bytes.
inline constexpr std::size_t kCompactLineLimit = 72;

std::string render_canonical(std::vector<RenderItem> items);
// A canonical `besk` or `wesk` stream as nested tesk text.
Result<std::string> unbuild(std::string_view text);

struct ProvenanceEntry {
  std::string source;
  std::optional<std::string> instant;
  std::optional<std::string> dpid;
};
struct LineProvenance {
  std::vector<ProvenanceEntry> entries;
  std::uint32_t elided = 0;
};

class DocumentBuilder {
 public:
  const std::vector<std::pair<std::string, std::string>>& sources() const { return sources_; }
  const std::vector<std::string>& type_libraries() const { return type_libraries_; }
  const std::vector<std::string>& schemas() const { return schemas_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  friend Result<void> add_type_library(DocumentBuilder&, std::string_view);
  friend Result<void> declare_source(DocumentBuilder&, std::string_view, std::string_view);
  friend Result<void> add_schema(DocumentBuilder&, std::string_view);
  friend Result<void> build_line(DocumentBuilder&, std::string_view, std::string_view, std::optional<std::string_view>,
                                 std::string_view, const LineProvenance*);
  std::vector<std::pair<std::string, std::string>> sources_;
  std::vector<std::string> type_libraries_;
  std::vector<std::string> schemas_;
  std::vector<std::string> lines_;
};

Result<void> add_type_library(DocumentBuilder& b, std::string_view path);
// A source id ([A-Za-z0-9_][A-Za-z0-9_-]*) and a one-line description.
Result<void> declare_source(DocumentBuilder& b, std::string_view id, std::string_view description);
// A schema line's text ("/path Name"): one line, no NUL.
Result<void> add_schema(DocumentBuilder& b, std::string_view schema);
Result<void> build_line(DocumentBuilder& b, std::string_view namepath, std::string_view type,
                        std::optional<std::string_view> unit, std::string_view value,
                        const LineProvenance* provenance = nullptr);
std::string render_document(const DocumentBuilder& b, std::string_view declaration);
std::string finish_text(const DocumentBuilder& b);
Result<std::string> finish_canonical(const DocumentBuilder& b);

// Query results as tesk text that the tesk reader reads back as those
// values: result n under "/@results/n"; or the message "emitting tesk: …"
// naming what no tesk text carries.
std::expected<std::string, std::string> emit_results(const std::vector<Value>& results);

}  // namespace vesko::tesk
