/*
 * Keeps a document's layout as a flat tree in parallel arrays and answers queries on it by node
 * id. Neighbouring ids that agree in parent, page, kind and tag share one run, so a node's own
 * record is just the end of its text and a pair of coordinate numbers. Builder appends nodes in id
 * order, can then drop all but the lines and lay sections between them, and hands the table over
 * through finish(). The index that child lists are looked up in is built there, so children()
 * finds nothing before that call.
 */
#include "adapter/layout_table.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "value/value.hpp"

namespace vesko::layout {

namespace {

constexpr std::string_view kZoneWords[] = {"column", "region", "paragraph", "line"};

// The value's bits are mixed before masking, so that doubles differing only in their high bits
// still spread over the slots. The mask must be a power of two less one.
std::size_t slot_of(double value, std::size_t mask) {
  std::uint64_t h = std::bit_cast<std::uint64_t>(value);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h) & mask;
}

}  // namespace

std::string_view zone_word(std::uint8_t zone) { return zone < 4 ? kZoneWords[zone] : std::string_view(); }

// Moves every pair from one 32-bit word (x in the low half, y in the high half) to one 64-bit
// word. The word 0x00030005, x 5 and y 3, becomes 5 | 3 << 32. The room reserved earlier is
// carried over, and no method here goes back to the narrow form.
void Positions::widen() {
  wide_list_.reserve(std::max(narrow_.capacity(), narrow_.size() + 1));
  for (const std::uint32_t v : narrow_) wide_list_.push_back((v & 0xFFFFu) | (std::uint64_t{v >> 16} << 32));
  narrow_ = std::vector<std::uint32_t>();
  wide_ = true;
}

// The first pair that does not fit converts the whole list, so all entries have one width at any
// time. The cast of y comes before the shift because shifting a 32-bit value by 32 is undefined.
void Positions::push_back(std::uint32_t x, std::uint32_t y) {
  if (!wide_ && !fits(x, y)) widen();
  if (wide_) {
    wide_list_.push_back(x | (std::uint64_t{y} << 32));
  } else {
    narrow_.push_back(x | (y << 16));
  }
}

void Positions::set(std::size_t i, std::uint32_t x, std::uint32_t y) {
  if (!wide_ && !fits(x, y)) widen();
  if (wide_) {
    wide_list_[i] = x | (std::uint64_t{y} << 32);
  } else {
    narrow_[i] = x | (y << 16);
  }
}

// Added entries are zero, which reads as coordinate number 0 on both axes, the origin that start()
// stores first.
void Positions::resize(std::size_t n) {
  if (wide_) {
    wide_list_.resize(n);
  } else {
    narrow_.resize(n);
  }
}

void Positions::reserve(std::size_t n) {
  if (wide_) {
    wide_list_.reserve(n);
  } else {
    narrow_.reserve(n);
  }
}

// Finds the last run that starts at or before id. The marks hold, for the first id of each block,
// the run it lies in, so the search covers one block's runs only. The id must be in range; callers
// check that.
const NodeRun& Table::run_of(NodeId id) const {
  const std::size_t mark = id >> kMarkShift;
  const std::uint32_t lo = marks_[mark];
  // The run holding the next block's first id may have begun inside this block, hence the + 1 to
  // keep it in the search.
  const std::uint32_t hi = mark + 1 < marks_.size() ? marks_[mark + 1] + 1 : static_cast<std::uint32_t>(runs_.size());
  const auto found = std::upper_bound(runs_.begin() + lo, runs_.begin() + hi, id,
                                      [](std::uint64_t v, const NodeRun& r) { return v < r.first; });
  return *(found - 1);
}

std::optional<Node> Table::node(NodeId id) const {
  if (id >= ends_.size()) return std::nullopt;
  const NodeRun& r = run_of(id);
  const auto [x, y] = at_[id];
  Node n;
  n.parent = id == 0 ? 0 : r.parent;
  n.page = r.page;
  // A node's text starts where the preceding one's ends, so only ends are stored and the texts
  // must lie in id order without gaps.
  n.text = text_begin(id);
  n.text_size = ends_[id] - n.text;
  n.x = coords_[x];
  n.y = coords_[y];
  n.kind = r.kind;
  n.tag = r.tag;
  return n;
}

// Adds up run lengths, so the cost grows with the number of runs and not with the number of
// children.
std::size_t Table::Children::size() const {
  std::size_t n = 0;
  for (const std::uint32_t* r = from_; r != to_; ++r) n += t_->run_end(*r) - t_->runs_[*r].first;
  return n;
}

// child_parents_ is sorted and parallel to child_runs_, so the positions of the equal range carry
// over directly. The result points into this table and must not outlive it.
Table::Children Table::children(NodeId id) const {
  if (id >= ends_.size()) return Children(this, nullptr, nullptr);
  const auto [lo, hi] = std::equal_range(child_parents_.begin(), child_parents_.end(), static_cast<std::uint32_t>(id));
  const std::uint32_t* base = child_runs_.data();
  return Children(this, base + (lo - child_parents_.begin()), base + (hi - child_parents_.begin()));
}

std::optional<NodeId> Table::parent(NodeId id) const {
  if (id == 0 || id >= ends_.size()) return std::nullopt;
  return NodeId{run_of(id).parent};
}

std::string_view Table::text(NodeId id) const {
  if (id >= ends_.size()) return {};
  const std::uint32_t begin = text_begin(id);
  return std::string_view(texts_).substr(begin, ends_[id] - begin);
}

AdapterText Table::name(NodeId id) const {
  if (id >= ends_.size()) return {};
  const NodeRun& r = run_of(id);
  switch (r.kind) {
    case Kind::Root: return {};
    case Kind::Section: return AdapterText::lend("section");
    case Kind::Page: return AdapterText::lend("page");
    case Kind::Line: return AdapterText::lend("line");
    case Kind::Zone: return AdapterText::lend(zone_word(r.tag));
  }
  return {};
}

namespace {

bool line_like(const NodeRun& r) {
  return r.kind == Kind::Line || (r.kind == Kind::Zone && r.tag == static_cast<std::uint8_t>(Zone::Line));
}

}  // namespace

bool Table::carries_line_text(NodeId id) const {
  if (id >= ends_.size()) return false;
  return line_like(run_of(id));
}

// On the root, metadata is looked up first: an entry named "text" hides the joined text, and of
// duplicate keys the first wins. A key not found there still falls through to the checks below.
std::optional<Value> Table::property(NodeId id, std::string_view key, const Metadata& root_meta) const {
  const std::optional<Node> n = node(id);
  if (!n) return std::nullopt;
  if (n->kind == Kind::Root) {
    for (const auto& [k, v] : root_meta) {
      if (k == key) return Value::of_text(v);
    }
  }
  if (key == "text") return joined_text(id);
  if (key == "lemma" && n->kind == Kind::Section) return Value::of_text(text(id));
  return std::nullopt;
}

std::vector<Property> Table::properties(NodeId id, const Metadata& root_meta) const {
  const std::optional<Node> n = node(id);
  std::vector<Property> out;
  if (!n) return out;
  if (n->kind == Kind::Root) {
    out.reserve(root_meta.size());
    for (const auto& [k, v] : root_meta) out.push_back(Property{k, Value::of_text(v)});
  } else if (n->kind == Kind::Section) {
    out.push_back(Property{"lemma", Value::of_text(text(id))});
  }
  return out;
}

std::optional<Value> Table::joined_text(NodeId id) const {
  if (id >= ends_.size()) return std::nullopt;
  if (carries_line_text(id)) return Value::of_text(text(id));
  // Depth first in child order, a stack of child lists being walked. A run
  // of line-like nodes is taken whole; their children (DjVu words never
  // become nodes) are not entered.
  std::string joined;
  // Tracks whether a line was seen, which joined.empty() could not tell: an empty line followed by
  // "b" must give "\nb", and a lone empty line gives an empty text rather than no value.
  bool any = false;
  std::vector<Children::iterator> stack;
  const Children top = children(id);
  if (top.empty()) return std::nullopt;
  stack.push_back(top.begin());
  while (!stack.empty()) {
    Children::iterator& at = stack.back();
    if (at.at_ == at.end_) {
      stack.pop_back();
      continue;
    }
    if (line_like(runs_[at.run()])) {
      for (std::uint32_t n = at.id_; n < at.stop_; ++n) {
        if (any) joined.push_back('\n');
        joined.append(std::string_view(texts_).substr(text_begin(n), ends_[n] - text_begin(n)));
        any = true;
      }
      at.skip_run();
      continue;
    }
    const std::uint32_t n = *at;
    // The iterator has to advance before the push below, which may reallocate the stack and leave
    // the reference at dangling.
    ++at;
    const Children kids = children(n);
    if (!kids.empty()) stack.push_back(kids.begin());
  }
  if (!any) return std::nullopt;
  return Value::of_text(joined);
}

// Page 3 gives "p3:y" followed by the y value, which is appended in place.
std::string line_locator(std::uint32_t page, double y) {
  std::string out = "p" + std::to_string(page) + ":y";
  value::write_float_positional(y, out);
  return out;
}

std::string Table::locator(NodeId id) const {
  const std::optional<Node> found = node(id);
  if (!found) return {};
  const Node& n = *found;
  switch (n.kind) {
    case Kind::Root: return "/";
    case Kind::Section: return "section '" + std::string(text(id)) + "'";
    case Kind::Page: return "page " + std::to_string(n.page);
    case Kind::Line: return line_locator(n.page, n.y);
    case Kind::Zone: {
      std::string out = "p" + std::to_string(n.page) + ":" + std::string(zone_word(n.tag)) + "@";
      value::write_float_positional(n.x, out);
      out.push_back(',');
      value::write_float_positional(n.y, out);
      return out;
    }
  }
  return {};
}

Builder::Builder() { start(); }

// Run 0, mark 0 and coordinate 0 all belong to the root from here on. Later code relies on it:
// join_run reads the last run without a check for none, and finish() skips run 0.
void Builder::start() {
  // The root, at (0, 0), the first coordinate.
  table_.ends_.push_back(0);
  const std::uint32_t origin = coordinate(0.0);
  table_.at_.push_back(origin, origin);
  table_.runs_.push_back(NodeRun{});
  table_.marks_.push_back(0);
}

void Builder::reserve(std::size_t nodes, std::size_t text_bytes) {
  table_.ends_.reserve(nodes);
  table_.at_.reserve(nodes);
  table_.texts_.reserve(text_bytes);
}

// Returns the number of a value, storing it on first sight. Slots hold that number plus one, so
// that 0 can mean empty. Values are compared by bits: 0.0 and -0.0 get separate numbers, while a
// NaN matches itself.
std::uint32_t Builder::coordinate(double value) {
  std::vector<double>& coords = table_.coords_;
  // Kept at most half full, so that every probe ends at an empty slot.
  if ((coords.size() + 1) * 2 > coord_slots_.size()) {
    // The slot count starts at 64 and doubles, so it stays a power of two as the mask needs. With
    // 32 values stored, (32 + 1) * 2 = 66 exceeds 64 and the next call grows it to 128.
    std::vector<std::uint32_t> grown(std::max<std::size_t>(64, coord_slots_.size() * 2), 0);
    const std::size_t mask = grown.size() - 1;
    for (std::uint32_t k = 0; k < coords.size(); ++k) {
      std::size_t i = slot_of(coords[k], mask);
      while (grown[i] != 0) i = (i + 1) & mask;
      grown[i] = k + 1;
    }
    coord_slots_ = std::move(grown);
  }
  const std::size_t mask = coord_slots_.size() - 1;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = slot_of(value, mask);; i = (i + 1) & mask) {
    const std::uint32_t k = coord_slots_[i];
    if (k == 0) {
      coords.push_back(value);
      coord_slots_[i] = static_cast<std::uint32_t>(coords.size());
      return static_cast<std::uint32_t>(coords.size() - 1);
    }
    if (std::bit_cast<std::uint64_t>(coords[k - 1]) == bits) return k - 1;
  }
}

// Must be called once for each id after the root, in rising order. The node joins the last run if
// all four shared fields agree, otherwise it opens a new one.
void Builder::join_run(Table& t, std::uint32_t id, NodeRun run) {
  const NodeRun& last = t.runs_.back();
  if (last.parent != run.parent || last.page != run.page || last.kind != run.kind || last.tag != run.tag) {
    run.first = id;
    t.runs_.push_back(run);
  }
  // Runs after the push above, so the mark names the run that holds this id. One mark per block
  // start keeps marks_ indexed by id >> kMarkShift.
  if ((id & ((std::uint32_t{1} << Table::kMarkShift) - 1)) == 0) {
    t.marks_.push_back(static_cast<std::uint32_t>(t.runs_.size() - 1));
  }
}

// The id is the node's index in ends_, so ends_, at_ and the runs must each gain exactly this one
// node, in step.
NodeId Builder::add(const NodeRun& run, std::string_view text, double x, double y) {
  // Offsets are 32-bit: the views bound their text far below; past 4 GiB a
  // node would keep no text rather than alias another's.
  if (table_.texts_.size() + text.size() > UINT32_MAX) text = {};
  table_.texts_.append(text);
  const auto id = static_cast<std::uint32_t>(table_.ends_.size());
  table_.ends_.push_back(static_cast<std::uint32_t>(table_.texts_.size()));
  const std::uint32_t cx = coordinate(x);
  table_.at_.push_back(cx, coordinate(y));
  join_run(table_, id, run);
  return id;
}

// The level travels in the run's tag, so neighbouring sections of different levels fall into
// separate runs. Sections have page 0 and sit at the origin.
NodeId Builder::add_section(NodeId parent, std::string_view title, std::uint8_t level) {
  return add(NodeRun{0, static_cast<std::uint32_t>(parent), 0, Kind::Section, level}, title, 0, 0);
}

NodeId Builder::add_page(NodeId parent, std::uint32_t page) {
  return add(NodeRun{0, static_cast<std::uint32_t>(parent), page, Kind::Page, 0}, {}, 0, 0);
}

NodeId Builder::add_line(NodeId parent, std::string_view text, double x, double y, std::uint32_t page) {
  return add(NodeRun{0, static_cast<std::uint32_t>(parent), page, Kind::Line, 0}, text, x, y);
}

NodeId Builder::add_zone(NodeId parent, std::string_view text, Zone zone, double x, double y, std::uint32_t page) {
  return add(NodeRun{0, static_cast<std::uint32_t>(parent), page, Kind::Zone, static_cast<std::uint8_t>(zone)}, text,
             x, y);
}

// Drops every node but the root and the lines, in place, and returns how many lines remain. The
// lines are renumbered from 1 but keep their former parent ids, which spread() replaces.
// Coordinates used only by dropped nodes stay in the list.
std::size_t Builder::keep_lines() {
  Table& t = table_;
  char* texts = t.texts_.data();
  std::vector<NodeRun> runs = std::move(t.runs_);
  const std::size_t n = t.ends_.size();
  t.runs_ = {runs[0]};
  t.marks_ = {0};
  // Front to back: each kept node moves down, in its fields and in text,
  // onto room already read.
  std::uint32_t kept = 1;
  std::uint32_t text_at = t.ends_[0];
  std::uint32_t from = text_at;
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const std::uint32_t stop = r + 1 < runs.size() ? runs[r + 1].first : static_cast<std::uint32_t>(n);
    for (std::uint32_t i = runs[r].first; i < stop; ++i) {
      // Read before anything is written: kept never passes i, but when they are equal the store
      // below hits this same entry.
      const std::uint32_t end = t.ends_[i];
      if (runs[r].kind == Kind::Line) {
        const std::uint32_t size = end - from;
        if (text_at != from) std::memmove(texts + text_at, texts + from, size);
        text_at += size;
        t.ends_[kept] = text_at;
        const auto [x, y] = t.at_[i];
        t.at_.set(kept, x, y);
        // Rebuilding through join_run also merges two line runs that a dropped node had kept
        // apart, if their parent and page agree.
        join_run(t, kept, runs[r]);
        ++kept;
      }
      // Advances for dropped nodes too, so that their text is skipped over and not taken into the
      // next line.
      from = end;
    }
  }
  t.ends_.resize(kept);
  t.at_.resize(kept);
  t.texts_.resize(text_at);
  return kept - 1;
}

// Expects a table of just the root and the given number of lines, as keep_lines() leaves it.
// Section e goes in front of line plan.sections[e].lines, counted from 0, so those numbers must
// not fall from one entry to the next. The titles must not view this table's own text, which is
// resized and shifted before they are copied.
void Builder::spread(std::span<const SectionEntry> entries, std::size_t lines, const Hanging& plan) {
  Table& t = table_;
  std::uint64_t text_size = t.texts_.size();
  for (const SectionEntry& e : entries) text_size += e.title.size();
  // As `add` does, past 32-bit offsets a node keeps no text; the views bound
  // theirs far below, so only titles are left out here.
  const bool titled = text_size <= UINT32_MAX;
  if (!titled) text_size = t.texts_.size();
  const std::uint32_t origin = coordinate(0);
  const std::size_t total = 1 + lines + entries.size();
  std::size_t at = total;
  t.ends_.resize(at);
  t.at_.resize(at);
  t.texts_.resize(text_size);
  // Taken after the resize, which may have moved the buffer.
  char* texts = t.texts_.data();
  // Back to front: every node's place lies at or after the one it had, in
  // its fields and in text, and whatever lies past it has already moved.
  std::uint32_t text_end = static_cast<std::uint32_t>(text_size);
  std::size_t line = lines;
  auto move_lines = [&](std::size_t down_to) {
    while (line > down_to) {
      --line;
      // Line k is node 1 + k, so its text begins at the end stored for node k. That entry is still
      // the old one, since writing has only reached places from 1 + k upward.
      const std::uint32_t begin = t.ends_[line];
      const std::uint32_t size = t.ends_[1 + line] - begin;
      const auto [x, y] = t.at_[1 + line];
      t.ends_[--at] = text_end;
      t.at_.set(at, x, y);
      text_end -= size;
      // The old and new places of a line can overlap, which memcpy does not allow.
      std::memmove(texts + text_end, texts + begin, size);
    }
  };
  for (std::size_t e = entries.size(); e-- > 0;) {
    move_lines(plan.sections[e].lines);
    const std::string_view title = titled ? entries[e].title : std::string_view();
    t.ends_[--at] = text_end;
    t.at_.set(at, origin, origin);
    text_end -= static_cast<std::uint32_t>(title.size());
    if (!title.empty()) std::memcpy(texts + text_end, title.data(), title.size());
  }
  // Places the lines ahead of the first section and brings line down to 0, where place_lines
  // starts counting.
  move_lines(0);

  // The runs anew, front to back: the lines keep their pages (the runs of
  // the kept lines) and take the parents planned for them.
  const std::vector<NodeRun> line_runs = std::move(t.runs_);
  t.runs_ = {line_runs[0]};
  t.marks_ = {0};
  std::size_t page_run = 1;
  std::size_t parent_run = 0;
  std::uint32_t id = 1;
  // Walks two run lists side by side. Those of the old table start at node ids, hence 1 + line,
  // while those of the plan start at line numbers. Both cursors only move forward, so the pass is
  // linear.
  auto place_lines = [&](std::size_t upto) {
    for (; line < upto; ++line, ++id) {
      while (page_run + 1 < line_runs.size() && line_runs[page_run + 1].first <= 1 + line) ++page_run;
      while (parent_run + 1 < plan.runs.size() && plan.runs[parent_run + 1].first <= line) ++parent_run;
      join_run(t, id,
               NodeRun{0, static_cast<std::uint32_t>(plan.runs[parent_run].parent), line_runs[page_run].page, Kind::Line,
                       0});
    }
  };
  for (std::size_t e = 0; e < entries.size(); ++e) {
    place_lines(plan.sections[e].lines);
    join_run(t, id++, NodeRun{0, static_cast<std::uint32_t>(plan.sections[e].parent), 0, Kind::Section, entries[e].level});
  }
  place_lines(lines);
}

Table Builder::finish() && {
  Table t = std::move(table_);
  // Emptied before start() below: old slots would refer to coordinates that the fresh table does
  // not have.
  coord_slots_ = std::vector<std::uint32_t>();
  if (t.coords_.capacity() - t.coords_.size() > t.coords_.size() / 2) t.coords_.shrink_to_fit();
  t.runs_.shrink_to_fit();
  t.marks_.shrink_to_fit();
  // The runs by parent, stable in run order: each child list comes out in
  // creation order, which is the order of attachment.
  const std::size_t runs = t.runs_.size();
  // Run 0 is left out, or the root would be listed as its own child.
  t.child_runs_.resize(runs > 0 ? runs - 1 : 0);
  for (std::size_t r = 1; r < runs; ++r) t.child_runs_[r - 1] = static_cast<std::uint32_t>(r);
  // Runs 1 to 4 with parents 0, 1, 0, 1 come out as 1, 3, 2, 4, with child_parents_ 0, 0, 1, 1, so
  // a search for parent 0 yields runs 1 and 3.
  std::stable_sort(t.child_runs_.begin(), t.child_runs_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return t.runs_[a].parent < t.runs_[b].parent; });
  t.child_parents_.resize(t.child_runs_.size());
  for (std::size_t k = 0; k < t.child_runs_.size(); ++k) t.child_parents_[k] = t.runs_[t.child_runs_[k]].parent;
  // Giving back reserved room copies the whole text at once, beside itself;
  // room that was never written to costs no memory, so only a text that
  // filled less than two thirds of its room is copied into a tight one.
  if (t.texts_.capacity() - t.texts_.size() > t.texts_.size() / 2) t.texts_.shrink_to_fit();
  // Leaves the builder with a new root, ready for another table.
  table_ = Table();
  start();
  return t;
}

}  // namespace vesko::layout
