#pragma once
// The node table of the fixed-layout text views (PDF, OFD, DjVu): a root,
// sections, pages and lines (DjVu: nested text zones), built once at open and
// only read afterwards.
//
// - `layout::Builder` appends nodes; each node joins its parent's children
//   when it is made, so every child list is in creation order. `finish` turns
//   the parent fields into one flat child array (CSR) and hands out the
//   `layout::Table`.
// - `layout::hang_sections` is the one section-stack builder of the views: it
//   opens sections by outline level on a stack and hands the view's items
//   (PDF and OFD lines, DjVu pages), in order, to the innermost open section,
//   each view saying by its own test whether an item lies at or after an
//   entry's target. `Builder::hang_lines` hangs the lines of a table already
//   built the same way, in the table's own storage.
// - The table answers what the views share: names, parents, children, the
//   joined line texts below a node and the locator texts. Each view answers its
//   own properties and metadata from the node fields.
// - A node keeps eight bytes of its own: its texts lie one after another in
//   node order, so an end offset names each, and its two positions are
//   indices into one list of the distinct coordinates (lines on a page, and
//   pages of one layout, share few baselines and margins), two bytes each
//   while that list is short, four past it. Kind, level, parent and page are
//   kept once for a run of consecutive nodes that share them (a page's
//   lines), and the child lists are those runs ordered by parent. `node`
//   hands out the fields whole, by value.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko::layout {

enum class Kind : std::uint8_t { Root, Section, Page, Line, Zone };

// DjVu zone kinds, in the order of their words.
enum class Zone : std::uint8_t { Column = 0, Region = 1, Paragraph = 2, Line = 3 };
std::string_view zone_word(std::uint8_t zone);  // "column", "region", "paragraph", "line"; "" past them

struct Node {
  std::uint32_t parent = 0;  // the root names itself
  std::uint32_t page = 0;    // a page's number, or the page that holds a line or zone
  std::uint32_t text = 0;    // a section's title, a line's or zone's text: offset into the text arena
  std::uint32_t text_size = 0;
  double x = 0;
  double y = 0;
  Kind kind = Kind::Root;
  std::uint8_t tag = 0;  // a section's level, a zone's kind
};

// The two coordinate indices of each node, packed two bytes apiece until an
// index needs more, then four.
class Positions {
 public:
  std::size_t size() const { return wide_ ? wide_list_.size() : narrow_.size(); }
  std::pair<std::uint32_t, std::uint32_t> operator[](std::size_t i) const {
    if (wide_) return {static_cast<std::uint32_t>(wide_list_[i]), static_cast<std::uint32_t>(wide_list_[i] >> 32)};
    return {narrow_[i] & 0xFFFFu, narrow_[i] >> 16};
  }
  void push_back(std::uint32_t x, std::uint32_t y);
  void set(std::size_t i, std::uint32_t x, std::uint32_t y);
  void resize(std::size_t n);
  void reserve(std::size_t n);
  // Bytes a node takes while the indices are narrow.
  static constexpr std::size_t kNarrowBytes = sizeof(std::uint32_t);

 private:
  static bool fits(std::uint32_t x, std::uint32_t y) { return x <= 0xFFFFu && y <= 0xFFFFu; }
  void widen();
  bool wide_ = false;
  std::vector<std::uint32_t> narrow_;
  std::vector<std::uint64_t> wide_list_;
};

// Consecutive nodes from `first` on that share these fields; a run ends
// where the next run starts.
struct NodeRun {
  std::uint32_t first = 0;
  std::uint32_t parent = 0;
  std::uint32_t page = 0;
  Kind kind = Kind::Root;
  std::uint8_t tag = 0;
};

class Table {
 public:
  // A node's children, in creation order: the nodes of its runs, run after run.
  class Children {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::uint32_t;
      using difference_type = std::ptrdiff_t;
      using pointer = const std::uint32_t*;
      using reference = std::uint32_t;
      iterator() = default;
      std::uint32_t operator*() const { return id_; }
      iterator& operator++() {
        if (++id_ == stop_) next_run();
        return *this;
      }
      iterator operator++(int) {
        iterator was = *this;
        ++*this;
        return was;
      }
      bool operator==(const iterator& o) const { return at_ == o.at_ && id_ == o.id_; }

     private:
      friend class Children;
      friend class Table;
      iterator(const Table* t, const std::uint32_t* at, const std::uint32_t* end) : t_(t), at_(at), end_(end) { enter(); }
      void enter() {
        if (at_ == end_) {
          id_ = stop_ = 0;
          return;
        }
        id_ = t_->runs_[*at_].first;
        stop_ = t_->run_end(*at_);
      }
      void next_run() {
        ++at_;
        enter();
      }
      std::uint32_t run() const { return *at_; }
      // Past the rest of this run's nodes.
      void skip_run() { next_run(); }
      const Table* t_ = nullptr;
      const std::uint32_t* at_ = nullptr;
      const std::uint32_t* end_ = nullptr;
      std::uint32_t id_ = 0;
      std::uint32_t stop_ = 0;
    };
    iterator begin() const { return iterator(t_, from_, to_); }
    iterator end() const { return iterator(t_, to_, to_); }
    bool empty() const { return from_ == to_; }
    std::size_t size() const;

   private:
    friend class Table;
    Children(const Table* t, const std::uint32_t* from, const std::uint32_t* to) : t_(t), from_(from), to_(to) {}
    const Table* t_ = nullptr;
    const std::uint32_t* from_ = nullptr;
    const std::uint32_t* to_ = nullptr;
  };

  Table() = default;

  std::size_t size() const { return ends_.size(); }
  // None for an id past the table.
  std::optional<Node> node(NodeId id) const;
  Children children(NodeId id) const;
  std::optional<NodeId> parent(NodeId id) const;
  std::string_view text(NodeId id) const;
  // "section", "page", "line", a zone's word; absent for the root and past the table.
  AdapterText name(NodeId id) const;
  // Whether the node's text is line text: a line, or a zone of the line kind.
  bool carries_line_text(NodeId id) const;
  // A line-like node: its own text. Any other node: the line texts below it in
  // child order, joined by "\n"; absent when there is none.
  std::optional<Value> joined_text(NodeId id) const;
  // A view's properties: the document's metadata (name, text pairs) on the
  // root, "text" as `joined_text`, and a section's "lemma", its title.
  using Metadata = std::vector<std::pair<std::string, std::string>>;
  std::optional<Value> property(NodeId id, std::string_view key, const Metadata& root_meta) const;
  std::vector<Property> properties(NodeId id, const Metadata& root_meta) const;
  // "/", "section '{}'", "page {}", "p{}:y{}" (y in shortest positional
  // digits), "p{}:{}@{},{}" for a zone; "" past the table.
  std::string locator(NodeId id) const;

  template <class F>
  void each_child(NodeId id, F&& f) const {
    for (std::uint32_t c : children(id)) {
      if (!f(NodeId{c})) return;
    }
  }

 private:
  friend class Builder;
  // Runs are indexed every so many nodes, so that finding a node's run
  // searches only the few runs between two marks.
  static constexpr unsigned kMarkShift = 6;
  std::uint32_t text_begin(NodeId id) const { return id == 0 ? 0 : ends_[id - 1]; }
  const NodeRun& run_of(NodeId id) const;
  std::uint32_t run_end(std::uint32_t run) const {
    return run + 1 < runs_.size() ? runs_[run + 1].first : static_cast<std::uint32_t>(ends_.size());
  }
  std::vector<std::uint32_t> ends_;  // each node's text end in `texts_`
  Positions at_;                     // each node's x and y, as indices into `coords_`
  std::vector<NodeRun> runs_;
  std::vector<std::uint32_t> marks_;  // the run holding node k << kMarkShift
  std::vector<double> coords_;        // distinct by their bits, in order of first use
  std::string texts_;
  // Every run but the root's, by parent, then in order: a node's children.
  std::vector<std::uint32_t> child_runs_;
  std::vector<std::uint32_t> child_parents_;  // the parent of each of `child_runs_`
};

// "p{}:y{}": a line's locator from its page and the position that names it.
std::string line_locator(std::uint32_t page, double y);

// One outline entry as the section stack sees it.
struct SectionEntry {
  std::string_view title;
  std::uint8_t level = 1;
};

// The section stack (see `hang_sections`), which makes each section by
// `open(entry, parent)` and gets back its id.
template <class AtOrAfter, class Attach, class Open>
void stack_sections(std::span<const SectionEntry> entries, std::size_t items, AtOrAfter&& at_or_after,
                    Attach&& attach, Open&& open) {
  struct Opened {
    std::uint8_t level;
    NodeId node;
  };
  std::vector<Opened> stack;
  std::size_t next = 0;
  auto top = [&] { return stack.empty() ? NodeId{0} : stack.back().node; };
  for (std::size_t e = 0; e < entries.size(); ++e) {
    while (next < items && !at_or_after(next, e)) attach(next++, top());
    while (!stack.empty() && stack.back().level >= entries[e].level) stack.pop_back();
    const NodeId section = open(e, top());
    stack.push_back({entries[e].level, section});
  }
  while (next < items) attach(next++, top());
}

class Builder {
 public:
  // What one node takes in the table, besides its text.
  static constexpr std::size_t kNodeBytes = sizeof(std::uint32_t) + Positions::kNarrowBytes;

  Builder();  // node 0, the root

  void reserve(std::size_t nodes, std::size_t text_bytes);
  std::size_t size() const { return table_.ends_.size(); }
  NodeId add_section(NodeId parent, std::string_view title, std::uint8_t level);
  NodeId add_page(NodeId parent, std::uint32_t page);
  NodeId add_line(NodeId parent, std::string_view text, double x, double y, std::uint32_t page);
  NodeId add_zone(NodeId parent, std::string_view text, Zone zone, double x, double y, std::uint32_t page);
  Node node(NodeId id) const { return *table_.node(id); }

  // Keeps the root and the lines built so far, in order, and hangs the lines
  // under sections made from `entries` as `hang_sections` would on a fresh
  // builder handed them one by one, `at_or_after(line, entry)` seeing each
  // line's fields. Records and texts are moved within the table's own
  // storage, so that a second table is never built beside the first.
  template <class AtOrAfter>
  void hang_lines(std::span<const SectionEntry> entries, AtOrAfter&& at_or_after) {
    const std::size_t lines = keep_lines();
    Hanging plan;
    plan.sections.reserve(entries.size());
    std::size_t handed = 0;
    stack_sections(
        entries, lines, [&](std::size_t line, std::size_t entry) { return at_or_after(node(1 + line), entry); },
        [&](std::size_t line, NodeId parent) {
          ++handed;
          if (plan.runs.empty() || plan.runs.back().parent != parent) plan.runs.push_back({line, parent});
        },
        [&](std::size_t entry, NodeId parent) {
          plan.sections.push_back({handed, parent});
          return NodeId{1 + handed + entry};
        });
    spread(entries, lines, plan);
  }

  Table finish() &&;

 private:
  // Where `hang_lines` puts each node: a section after the first `lines`
  // lines, under `parent`; lines from `first` on (to the next run) under
  // `parent`. Ids are those of the finished table.
  struct Hanging {
    struct Section {
      std::size_t lines;
      NodeId parent;
    };
    struct Run {
      std::size_t first;
      NodeId parent;
    };
    std::vector<Section> sections;
    std::vector<Run> runs;
  };
  // Drops every node but the root and the lines, moving those down; the
  // number of lines.
  std::size_t keep_lines();
  void spread(std::span<const SectionEntry> entries, std::size_t lines, const Hanging& plan);
  void start();
  NodeId add(const NodeRun& run, std::string_view text, double x, double y);
  // Appends node `id` to the last run, or starts a run with `run`'s fields.
  static void join_run(Table& t, std::uint32_t id, NodeRun run);
  // The index of a coordinate in the table's list, added when new: found by
  // its bits through an open-addressed table of indices, dropped at finish.
  std::uint32_t coordinate(double value);
  Table table_;
  std::vector<std::uint32_t> coord_slots_;  // index + 1; 0 is an empty slot
};

// Hangs the entries, in order, as sections: each entry pops the open sections
// whose level is at least its own, opens its section under the innermost one
// left (the root when none is), and becomes the innermost itself. Before an
// entry's section opens, the items that lie before it (`at_or_after(item,
// entry)` false), from the first not yet handed out, go to the innermost open
// section by `attach(item, parent)`; the items left after the last entry go
// to the last one. Items are handed out once and in order: an entry whose
// target lies before the next item receives none. A view whose entries may
// name a target after every item leaves those entries out itself.
template <class AtOrAfter, class Attach>
void hang_sections(Builder& builder, std::span<const SectionEntry> entries, std::size_t items,
                   AtOrAfter&& at_or_after, Attach&& attach) {
  stack_sections(entries, items, at_or_after, attach, [&](std::size_t e, NodeId parent) {
    return builder.add_section(parent, entries[e].title, entries[e].level);
  });
}

}  // namespace vesko::layout
