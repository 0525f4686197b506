#pragma once
// A text as a flat document of its lines: one root whose children are the
// lines in order, each a node named "line" whose value is its text.
//
// The text is kept whole in one buffer and each line is a pair of offsets
// into it, so a large log costs its own size and a few bytes per line, not a
// string per line.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko::lines {

// Empty, or white space only (the Unicode White_Space characters).
bool is_blank(std::string_view line);

class LinesAdapter final : public AdapterBase<LinesAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_lines::LinesAdapter";
  static constexpr bool kChildrenFormTree = true;

  // Cuts after every line feed; a line loses its LF and a CR just before it.
  // The piece after the last LF is a line only when it is not empty.
  static LinesAdapter from_text(std::string text);
  // The same over a text kept by its owner (a mapped file, whose pages are
  // given back as a big one's pieces are left), not copied.
  static LinesAdapter from_held(std::string_view text, std::shared_ptr<const void> owner, bool mapped = false);

  std::uint64_t line_count() const {
    if (pieces_) [[unlikely]] return piece_lines_;
    const std::size_t n = wide_ ? wide_starts_.size() : starts_.size();
    return n == 0 ? 0 : n - 1;
  }
  // Line n (1-based) as a view into the text; empty past the end.
  std::string_view line(std::uint64_t n) const;
  // Whether n names a line (1 to the count) and that line is blank.
  bool blank(std::uint64_t n) const { return n >= 1 && n <= line_count() && is_blank(line(n)); }
  std::uint64_t blank_count() const { return blank_count_; }
  // Whether the text is read a piece at a time, and its size in bytes.
  bool read_in_pieces() const { return pieces_ != nullptr; }
  std::size_t text_bytes() const { return text_.size(); }
  // "/" for the root, "/line[N]" for line N.
  std::string locator(NodeId node) const;
  std::string node_path(NodeId node) const { return locator(node); }

  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node != 0) return;
    const std::uint64_t n = line_count();
    for (std::uint64_t k = 1; k <= n; ++k) {
      if (!f(NodeId{k})) return;
    }
  }
  // The lines handed to a box in runs of counted ids, and counted without a
  // walk, so that a step over every line (`/line`) holds no list of them.
  bool child_runs(NodeId node, const ChildRuns& visit) const {
    if (node != 0) return true;
    std::array<NodeId, 256> run;
    const std::uint64_t n = line_count();
    for (std::uint64_t k = 1; k <= n;) {
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(run.size(), n - k + 1));
      for (std::size_t j = 0; j < len; ++j) run[j] = NodeId{k + j};
      if (!visit(std::span<NodeId>(run.data(), len))) break;
      k += len;
    }
    return true;
  }
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  MetadataKeys metadata_keys(NodeId node) const override;
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return false; }
  bool contains_node(NodeId) const override { return true; }

 private:
  void cut_lines();
  void cut_pieces(bool mapped);
  struct Pieces;
  // Line n (1-based, known to exist) of a text cut in pieces.
  std::string_view piece_line(std::uint64_t n) const;
  std::uint64_t start(std::uint64_t k) const { return wide_ ? wide_starts_[k] : starts_[k]; }

  // The text, kept by its owner (a string of the document's own, or a
  // mapping): a view that moves with the document unchanged.
  std::string_view text_;
  std::shared_ptr<const void> owner_;
  // Line k (1-based) begins at starts_[k - 1]; starts_[k] - 1 is one past
  // its LF, or one past the text's end for an unterminated last line. Past
  // 4 GiB of text the starts are 64-bit.
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint64_t> wide_starts_;
  bool wide_ = false;
  std::uint64_t blank_count_ = 0;
  // Where each piece of a text cut in pieces begins, and its first line.
  std::shared_ptr<const Pieces> pieces_;
  std::uint64_t piece_lines_ = 0;
};

}  // namespace vesko::lines
