// Block and inline lowering: pelta blocks to the text model's reader
// events, with the marks of inline content collected on the side and
// flushed after each block's own events.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/text.hpp"
#include "vesko-text-koine/src/koine.hpp"

namespace vesko::koine {

using namespace vesko::pelta;
using pelta::dialektos::Dialektos;
namespace ev = text::ev;

namespace {

// The body of an inline note, waiting for `flush`. Its call sits in `marks` under the same label,
// so the two can be matched once both are records.
struct PendingNote {
  std::string label;
  std::uint8_t kind = 0;
  std::string text;
};

// State shared by one reading. Block records go straight to `records`; what inline content yields
// besides text goes to `marks` and `notes`, which join the records when a block calls `flush`.
struct LoweringState {
  // The records not yet handed on; those before them (`delivered`) keep
  // their indexes, so `count` and `record` read as if the list were whole.
  std::deque<text::BlockEvent> records;
  // How many records have already gone out. With 10 delivered and 3 waiting, `count` is 13 and
  // `record(11)` is `records[1]`.
  std::size_t delivered = 0;
  // Marks of the text being built. Their offsets are byte positions in the buffer they were made
  // with, so they must follow the record that gets that text.
  Events marks;
  // Indexes into `marks` of the spans whose content is being written, innermost last. `mono` uses
  // the last one to find where a property belongs.
  std::vector<std::size_t> open_spans;
  // Properties found outside any open span. `flush` leaves them alone; a literary paragraph or
  // dialogue line takes them.
  text::Pairs block_attributes;
  std::vector<PendingNote> notes;
  // Runs through the whole reading without a reset, so the labels note-1, note-2 and so on stay
  // distinct across blocks.
  std::uint32_t note_counter = 0;
  bool literary = false;
  bool dictionary = false;
  // Set by the first dictionary entry and left set: a definition list met before that point is
  // marked as abbreviations, a later one is not.
  bool entries_started = false;
  std::uint32_t section_depth = 0;  // the level written saturates at 255
  // Set when a subtree is skipped for its depth, and not reset. The records then have gaps, so the
  // lowering ends in an error even though the walk went on.
  bool too_deep = false;
  // Classes that follow a record once the stream is complete, outermost
  // sim's first: a generic sim's classes go after every paragraph made
  // inside it, and recording them by index keeps nested sims from copying
  // the stream once per level.
  std::unordered_map<std::size_t, std::vector<std::vector<std::string>>> classes_after;
  // Where a streamed reading hands records on as each block below the top
  // is lowered, so a long top-level block (a book of verses) is never whole
  // as records too; `hold` counts the sims that still read or mark the
  // records made inside them.
  const std::function<void(text::BlockEvent)>* eager = nullptr;
  std::uint32_t hold = 0;
  // The top-level block is the caller's to spend: its children go once
  // lowered, so its tree shrinks as the model grows.
  bool consume = false;
  // citora, resolved at the first bibliography region of the reading.
  std::optional<std::optional<Dialektos>> citora;

  void push(text::BlockEvent e) { records.push_back(std::move(e)); }
  std::size_t count() const { return delivered + records.size(); }
  // `k` counts from the start of the reading and must not be below `delivered`. Code that looks
  // back keeps `hold` raised so that the record is still here.
  text::BlockEvent& record(std::size_t k) { return records[k - delivered]; }
  // Every record so far to `f`, each followed by the classes recorded after it.
  template <class F>
  void deliver(F&& f) {
    // `delivered` rises after the body, also through `continue`, so inside the loop it is the
    // index of the record just handed on, the key that `classes_after` uses.
    for (; !records.empty(); ++delivered) {
      f(std::move(records.front()));
      records.pop_front();
      auto it = classes_after.find(delivered);
      if (it == classes_after.end()) continue;
      // An inner sim closes first and so adds its classes first. For a paragraph in sim B inside
      // sim A the list is B, A, and reading it backwards gives A, B.
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) f(ev::Traits{std::move(*c)});
      classes_after.erase(it);
    }
  }
  // Called after a block has pushed its own record, so the order is record, marks, then note
  // bodies. A record pushed without it would leave its marks to the next block that flushes.
  void flush() {
    for (auto& m : marks) records.push_back(std::move(m));
    marks.clear();
    // These are indexes into `marks`, which is now empty, so they have to go with it.
    open_spans.clear();
    // Each body becomes a small Open, Paragraph, Close group. The label can be moved out because
    // the `NoteCall` holds its own copy.
    for (PendingNote& n : notes) {
      records.push_back(ev::Open{std::nullopt, ev::Note{n.kind, 0, std::move(n.label)}});
      records.push_back(ev::Paragraph{std::move(n.text)});
      records.push_back(ev::Close{std::nullopt});
    }
    notes.clear();
  }
};

// A byte offset cut to 32 bits. The cap stops one short of 0xFFFFFFFF, which `paragraph` uses for
// a milestone that has no text to point into.
std::uint32_t pos(const std::string& buf) { return static_cast<std::uint32_t>(std::min<std::size_t>(buf.size(), 0xFFFFFFFEu)); }

// Only the length of the trimmed view is used, and the string is cut in place, so no second copy
// is made.
std::string trimmed_end(std::string s) {
  s.resize(trim_end(s).size());
  return s;
}

// Turns an empty text into no value, so a missing lemma or hypograph leaves its field unset and
// not set to an empty string.
std::optional<std::string> present(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// ---- inlines ----------------------------------------------------------------

class Lowerer {
 public:
  // Both are kept by reference and must outlive the lowerer.
  Lowerer(LoweringState& st, const Dialektos& d) : st_(st), d_(d) {}

  // True tells the caller to stop here. A depth equal to `kMaxLoweringDepth` still passes; one
  // more sets `too_deep`, which later turns the whole result into an error.
  bool deep(std::uint32_t depth) {
    if (depth <= kMaxLoweringDepth) return false;
    st_.too_deep = true;
    return true;
  }

  std::string name_of(std::string_view symbol) const { return sim_name(d_, symbol); }

  // Appends to `buf`, so offsets taken inside count from the start of the caller's text. A list
  // past the depth limit adds nothing.
  void inlines(const Inlines& list, std::string& buf, std::uint32_t depth) {
    if (deep(depth)) return;
    for (const Inline& i : list) one_inline(i, buf, depth);
  }

  // Lowered into a fresh text, trailing white space removed.
  std::string inline_text(const Inlines& list, std::uint32_t depth) {
    // Marks made here count from the start of this buffer and stay in the state. The caller pushes
    // the record that holds the returned text and then flushes.
    std::string buf;
    inlines(list, buf, depth);
    return trimmed_end(std::move(buf));
  }

  // Text goes to `buf` and everything else to the marks. An inline that matches none of the cases
  // adds nothing.
  void one_inline(const Inline& i, std::string& buf, std::uint32_t depth) {
    if (const auto* t = i.get<TextInline>()) {
      buf += t->text;
    } else if (const auto* v = i.get<VerbatimInline>()) {
      buf += v->text;
    } else if (const auto* e = i.get<EndoInline>()) {
      endo(*e, buf, depth);
    } else if (const auto* x = i.get<DiaphaneInline>()) {
      diaphane(*x, buf, depth);
    } else if (const auto* m = i.get<MonoInline>()) {
      mono(*m, buf);
    } else if (const auto* a = i.get<AnchorInline>()) {
      st_.marks.push_back(ev::Anchor{a->onym});
    } else if (const auto* ms = i.get<MilestoneInline>()) {
      // The offset is taken before any later text is added, so the milestone points between what
      // came before and what follows. Outside literary readings it is dropped.
      if (st_.literary) st_.marks.push_back(ev::Milestone{pos(buf), ms->scheme, ms->value});
    } else if (const auto* dx = i.get<DeixisInline>()) {
      // The codes 0, 1 and 2 are the ones `para` gives to the note bodies, so a call and its body
      // agree on the kind. Other names leave no mark.
      const std::string name = name_of(dx->symbol);
      std::optional<std::uint8_t> kind;
      if (name == "footnote") kind = 0;
      if (name == "endnote" || name == "chapter-endnote") kind = 1;
      if (name == "aside") kind = 2;
      // Unlike the call made in `endo`, this one has no text offset; it refers to a note by its
      // target, and the body comes from a block elsewhere.
      if (kind) st_.marks.push_back(ev::NoteCall{*kind, 0, std::nullopt, dx->target});
    }
  }

  // A named span over content written by `write`.
  template <class F>
  void span(std::string name, std::vector<std::string> classes, text::Pairs attributes, std::string& buf, F&& write) {
    std::uint32_t start = pos(buf);
    // An index and not a pointer, because marks pushed while the content is written can move the
    // vector's storage.
    const std::size_t at = st_.marks.size();
    // Pushed before the content, with a provisional end, so an outer span precedes the inner ones
    // and `mono` can add attributes to it while the content is written.
    st_.marks.push_back(ev::Span{start, 0, std::move(name), std::move(classes), std::move(attributes)});
    st_.open_spans.push_back(at);
    write();
    if (!st_.open_spans.empty()) st_.open_spans.pop_back();
    // Trailing white space is left out here and leading spaces are skipped below. If "ab" is
    // followed by the content " cd ", the start moves from 2 to 3 and the end is 5, which covers
    // "cd".
    auto end = static_cast<std::uint32_t>(std::min<std::size_t>(trim_end(buf).size(), 0xFFFFFFFEu));
    while (start < end && buf[start] == ' ') ++start;
    // For empty content after "ab " the start is 3 but the trimmed end is 2. Raising the end gives
    // an empty span at 3, so the end is not below the start.
    end = std::max(end, start);
    if (at < st_.marks.size()) {
      if (auto* s = std::get_if<ev::Span>(&st_.marks[at])) {
        s->start = start;
        s->end = end;
      }
    }
  }

  // The first match wins: notes, links and index terms come before dictionary fields, and those
  // before literary spans. In the remaining case the content is kept as bare text.
  void endo(const EndoInline& e, std::string& buf, std::uint32_t depth) {
    const std::string name = name_of(e.symbol);
    if (name == "note") {
      ++st_.note_counter;
      const std::string label = fmt::format("note-{}", st_.note_counter);
      const std::uint8_t kind = std::find(e.genoses.begin(), e.genoses.end(), "fe") != e.genoses.end() ? 1 : 0;
      // The offset marks where the call stands in the running text. The note's own words are not
      // added to `buf`.
      st_.marks.push_back(ev::NoteCall{kind, 0, pos(buf), label});
      // The body is taken as shown text and not through `inlines`, so what is nested in it adds no
      // marks to the surrounding block.
      st_.notes.push_back(PendingNote{label, kind, koine::inline_shown_text(e.grammata)});
      return;
    }
    if (name == "link" || e.symbol == "><") {
      // The target is the trimmed plain text of the content, while the content is also lowered as
      // the visible words. A blank target leaves the words without a reference.
      const std::string target(trim(koine::inline_plain_text(e.grammata)));
      inlines(e.grammata, buf, depth + 1);
      // The first field is 1 for a target such as "#ch2", as for the named references below, and 0
      // for one without the leading '#'.
      if (!target.empty()) st_.marks.push_back(ev::Ref{static_cast<std::uint8_t>(target.starts_with('#')), std::nullopt, target});
      return;
    }
    if (name == "index" || name == "index-hidden") {
      std::string key = koine::inline_plain_text(e.grammata);
      // A key such as "Trees>Oak" keeps its full path in the mark, but only "Oak", the part after
      // the last '>', enters the text. A hidden index term adds no text.
      if (name == "index") {
        const std::size_t gt = key.rfind('>');
        buf += trim(gt == std::string::npos ? std::string_view(key) : std::string_view(key).substr(gt + 1));
      }
      // The key is moved only now, because the view appended to `buf` above reads from it.
      st_.marks.push_back(ev::IndexMark{std::move(key)});
      return;
    }
    // A name that is no dictionary field falls through, so in a reading that is both dictionary
    // and literary it still becomes a span.
    if (st_.dictionary) {
      if (auto field = dictora_field(name)) {
        dictora(*field, e, buf, depth);
        return;
      }
    }
    if (st_.literary) {
      span(name, e.genoses, {}, buf, [&] { inlines(e.grammata, buf, depth + 1); });
      return;
    }
    inlines(e.grammata, buf, depth + 1);
  }

  void dictora(const DictoraField& field, const EndoInline& e, std::string& buf, std::uint32_t depth) {
    // Dropped with its content: neither text nor mark remains.
    if (field.name == "languages") return;
    if (field.name == "inflection") {
      text::Pairs attrs;
      if (std::find(e.genoses.begin(), e.genoses.end(), "sort") != e.genoses.end()) attrs.emplace_back("kind", "sort");
      // The forms travel in the mark alone; `buf` is untouched, so they do not show in the running
      // text.
      st_.marks.push_back(ev::HiddenSpan{"inflection", koine::inline_plain_text(e.grammata), {}, std::move(attrs)});
      return;
    }
    std::vector<std::string> classes;
    text::Pairs attrs;
    // The field's qualifier decides how a genos is read. Without one it stays a class, and with
    // "lang" it becomes a language attribute. Otherwise the table is asked: "reg" on a "label"
    // gives kind "register", and an unknown genos is kept as a class.
    for (const std::string& g : e.genoses) {
      if (field.qualifier.empty()) {
        classes.push_back(g);
      } else if (field.qualifier == "lang") {
        attrs.emplace_back("lang", g);
      } else if (auto v = kind_value(field.name, g)) {
        attrs.emplace_back("kind", std::string(*v));
      } else {
        classes.push_back(g);
      }
    }
    span(std::string(field.name), std::move(classes), std::move(attrs), buf,
         [&] { inlines(e.grammata, buf, depth + 1); });
  }

  // Looks up the pair of field and genos, since the same genos may mean nothing on another field.
  // The returned view points at a string literal, so it stays valid after the call.
  static std::optional<std::string_view> kind_value(std::string_view field, std::string_view genos) {
    static constexpr std::array<std::array<std::string_view, 3>, 11> kTable = {{
        {"pronunciation", "ipa", "ipa"},
        {"pronunciation", "respell", "respell"},
        {"variant", "dialect", "dialect"},
        {"variant", "spelling", "spelling"},
        {"variant", "inflected", "inflected"},
        {"variant", "inflection", "inflected"},
        {"label", "reg", "register"},
        {"label", "dom", "domain"},
        {"label", "geo", "geography"},
        {"label", "time", "period"},
        {"label", "lang", "language"},
    }};
    for (const auto& row : kTable) {
      if (row[0] == field && row[1] == genos) return row[2];
    }
    return std::nullopt;
  }

  // The end of a sentence or word without trailing white space, and not below `start` when nothing
  // was written.
  std::uint32_t tier_end(const std::string& buf, std::uint32_t start) const {
    const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(trim_end(buf).size(), 0xFFFFFFFEu));
    return std::max(end, start);
  }

  // A leading mono decides what the group is. Without one, or when it matches no case, the members
  // are lowered in order with nothing around them.
  void diaphane(const DiaphaneInline& x, std::string& buf, std::uint32_t depth) {
    if (st_.dictionary && std::find(x.genoses.begin(), x.genoses.end(), "secondary") != x.genoses.end()) {
      span("span", {}, {{"kind", "secondary"}}, buf, [&] { inlines(x.inlines, buf, depth + 1); });
      return;
    }
    const MonoInline* first = x.inlines.empty() ? nullptr : x.inlines.front().get<MonoInline>();
    if (first) {
      const Inlines rest(x.inlines.begin() + 1, x.inlines.end());
      // The whole list is lowered, marker included, because `mono` gives no text for it. The
      // parameter goes into the sentence mark.
      if (first->symbol == "!.") {
        const std::uint32_t start = pos(buf);
        inlines(x.inlines, buf, depth + 1);
        st_.marks.push_back(ev::Sentence{start, tier_end(buf, start), first->param});
        return;
      }
      if (name_of(first->symbol) == "cite") {
        std::string fresh;
        inlines(rest, fresh, depth + 1);
        buf += fresh;
        st_.marks.push_back(ev::Cit{present(std::string(trim(fresh))), first->param});
        return;
      }
      // A reference on its own has no words to carry, so it is left to `mono`, which shows its
      // parameter as the text.
      if (is_ref_name(name_of(first->symbol)) && x.inlines.size() > 1) {
        // The targets lead, the link's words follow: the words are the text,
        // each target a property of the link.
        std::size_t k = 0;
        // Counts the leading references. If the list holds nothing else, `k` reaches its size and
        // the case is passed over, so their parameters become the text.
        while (k < x.inlines.size()) {
          const auto* m = x.inlines[k].get<MonoInline>();
          if (!m || !is_ref_name(name_of(m->symbol))) break;
          ++k;
        }
        if (k < x.inlines.size()) {
          // The length before the words were added, used to cut them out of `buf` again. With two
          // targets and the words "see here", both references get "see here".
          const std::size_t from = buf.size();
          for (std::size_t j = k; j < x.inlines.size(); ++j) one_inline(x.inlines[j], buf, depth + 1);
          std::optional<std::string> words = present(std::string(trim(std::string_view(buf).substr(from))));
          for (std::size_t j = 0; j < k; ++j) {
            st_.marks.push_back(ev::Ref{1, words, x.inlines[j].get<MonoInline>()->param});
          }
          return;
        }
      }
      // The marker becomes the first attribute of the span, so just `rest` is lowered; lowering
      // the marker too would let `mono` add it a second time.
      if (first->symbol.starts_with("?") && st_.literary) {
        span("choice", x.genoses, {{name_of(first->symbol), first->param}}, buf,
             [&] { inlines(rest, buf, depth + 1); });
        return;
      }
      if (is_parsing_symbol(first->symbol)) {
        std::vector<text::WordAnalysis> parsings;
        // Reads the leading parsing monos and stops at the first other inline. They give no text
        // in `mono`, so the full list can be lowered below.
        for (const Inline& i : x.inlines) {
          const auto* m = i.get<MonoInline>();
          if (!m || !is_parsing_symbol(m->symbol)) break;
          // A second lemma starts a new analysis. The run "!=" a, "!/" n, "!=" b, "!/" v gives
          // two, each with its lemma and pos, while a "!/" ahead of the first "!=" stays in the
          // same analysis as that lemma.
          if (parsings.empty() || (m->symbol == "!=" && parsings.back().lemma)) parsings.emplace_back();
          text::WordAnalysis& p = parsings.back();
          const std::string_view s = m->symbol;
          (s == "!=" ? p.lemma : s == "!/" ? p.pos : s == "!%" ? p.features : s == "!&" ? p.semantic
           : s == "!>" ? p.head : p.relation) = m->param;
        }
        const std::uint32_t start = pos(buf);
        inlines(x.inlines, buf, depth + 1);
        st_.marks.push_back(ev::Word{start, tier_end(buf, start), x.onym, std::move(parsings)});
        return;
      }
    }
    inlines(x.inlines, buf, depth + 1);
  }

  // The names that count as references, both for a mono standing alone and for one leading a
  // group, so the two places must agree.
  static bool is_ref_name(std::string_view name) {
    return name == "ref" || name == "page-ref" || name == "line-ref" || name == "heading-ref";
  }

  void mono(const MonoInline& m, std::string& buf) {
    // These are read by the enclosing group in `diaphane`. Giving them text here would put the
    // analysis into the running words.
    if (m.symbol == "!." || is_parsing_symbol(m.symbol)) return;
    if (m.symbol.starts_with("?")) {
      if (!st_.literary) return;
      std::pair<std::string, std::string> pair{name_of(m.symbol), m.param};
      // The innermost open span takes the property. With no span open it belongs to the block and
      // waits in `block_attributes`.
      if (!st_.open_spans.empty() && st_.open_spans.back() < st_.marks.size()) {
        if (auto* s = std::get_if<ev::Span>(&st_.marks[st_.open_spans.back()])) {
          s->attributes.push_back(std::move(pair));
          return;
        }
      }
      st_.block_attributes.push_back(std::move(pair));
      return;
    }
    // The parameter is both the visible text and the target. A mono with another name leaves
    // nothing.
    const std::string name = name_of(m.symbol);
    if (is_ref_name(name)) {
      buf += m.param;
      st_.marks.push_back(ev::Ref{1, std::nullopt, m.param});
    } else if (name == "cite") {
      buf += m.param;
      st_.marks.push_back(ev::Cit{std::nullopt, m.param});
    }
  }

  // ---- blocks -----------------------------------------------------------------

  static const ParaBlock* item_para(const Block& b, const Dialektos& d, std::string_view& kind) {
    const auto* p = b.get<ParaBlock>();
    if (!p) return nullptr;
    const std::string name = sim_name(d, p->symbol);
    if (name == "ordered-item") kind = "ordered";
    else if (name == "unordered-item") kind = "unordered";
    else return nullptr;
    return p;
  }

  // `spent`, when given, is `blocks` itself, owned by the caller: each block
  // is dropped once lowered, so the document shrinks as the events grow.
  // `sink`, with `spent`, takes the records made so far after each block:
  // nothing looks back past a top-level block.
  void walk(const Blocks& blocks, std::uint32_t depth, Blocks* spent = nullptr, const EventSink* sink = nullptr) {
    if (deep(depth)) return;
    // Belongs to this walk alone, so a list nested in an item opens and closes without touching
    // the list around it.
    std::string_view open;
    for (std::size_t at = 0; at < blocks.size(); ++at) {
      step(blocks[at], depth, open);
      // Moved into a local that dies at once, which frees the block's content. The vector keeps
      // its length, so `at` and `size` stay right.
      if (spent) {
        Block gone = std::move((*spent)[at]);
      }
      if (sink) {
        // With a sink given, `hold` is not asked: this is the top level, where the sims that
        // raised it have closed again.
        st_.deliver(*sink);
      } else if (st_.eager != nullptr && st_.hold == 0) {
        st_.deliver(*st_.eager);
      }
    }
    // A list that runs to the last block is closed after the final delivery in the loop, so
    // whoever passes on records has to deliver once more.
    close_list(open);
  }

  // One block of a list: items of a kind are gathered into one list, `open`
  // naming the kind of the list left open by the blocks before.
  void step(const Block& b, std::uint32_t depth, std::string_view& open) {
    std::string_view kind;
    const bool item = item_para(b, d_, kind) != nullptr;
    // For two ordered items, one unordered item and a paragraph, the first list closes before the
    // third block and the second before the paragraph, so items of different kinds do not share a
    // list.
    if (!open.empty() && (!item || kind != open)) {
      st_.push(ev::Close{std::nullopt});
      open = {};
    }
    if (item && open.empty()) {
      if (kind == "ordered") {
        st_.push(ev::Open{std::nullopt, ev::OrderedList{1}});
      } else {
        st_.push(ev::Open{std::nullopt, ev::UnorderedList{}});
      }
      // `kind` views a string literal set in `item_para`, so it can be kept after the block has
      // gone.
      open = kind;
    }
    block(b, depth);
  }
  // Clearing `open` makes a second call do nothing, so one list does not get two ends.
  void close_list(std::string_view& open) {
    if (!open.empty()) st_.push(ev::Close{std::nullopt});
    open = {};
  }

  // The children of a top-level para the caller gave to be spent, read
  // once and never after their walk.
  Blocks* spent_children(const ParaBlock& p, std::uint32_t depth) {
    // The cast rests on `consume`, which is set just in `take_spent`, where the caller passes a
    // block that may be changed. Depth 1 limits it to that block's own children.
    return st_.consume && depth == 1 ? const_cast<Blocks*>(&p.grammata) : nullptr;  // NOLINT: the caller's own
  }

  // For containers that have already opened their list. Going through `walk` would gather the
  // items into a second list inside it.
  void each(const Blocks& blocks, std::uint32_t depth) {
    for (const Block& b : blocks) block(b, depth);
  }

  // Checks the depth itself, since `each` and `step` reach it without a check of their own. A
  // block that matches no case leaves no record.
  void block(const Block& b, std::uint32_t depth) {
    if (deep(depth)) return;
    if (const auto* p = b.get<ParagraphBlock>()) return paragraph(*p, depth);
    if (const auto* p = b.get<ParaBlock>()) return para(*p, depth);
    if (const auto* s = b.get<StichoiBlock>()) return stichoi(*s, depth);
    if (const auto* x = b.get<DiaphaneBlock>()) return walk(x->blocks, depth + 1);
    if (const auto* v = b.get<VerbatimBlock>()) {
      // Newlines at both ends go, but spaces stay, so the indentation of the first line is kept.
      // The first genos, if there is one, is taken as the language.
      std::string_view t = v->text;
      while (t.starts_with('\n')) t.remove_prefix(1);
      while (t.ends_with('\n')) t.remove_suffix(1);
      std::optional<std::string> lang;
      if (!v->genoses.empty()) lang = v->genoses.front();
      st_.push(ev::Verbatim{std::move(lang), std::string(t)});
      return;
    }
    if (const auto* e = b.get<EnglossisBlock>()) return englossis(*e);
  }

  void englossis(const EnglossisBlock& e) {
    if (e.dialektos == "citora") {
      // The outer optional says whether resolving was tried, the inner one whether it worked. A
      // failure is remembered too, so later regions do not try again.
      if (!st_.citora) {
        auto resolved = pelta::dialektos::resolve(".", "citora");
        st_.citora = resolved ? std::optional<Dialektos>(std::move(*resolved)) : std::nullopt;
      }
      // When the dialect could not be resolved, the region falls through and is kept as verbatim
      // text.
      if (*st_.citora) {
        for (const Block& c : e.blocks) {
          if (auto bib = bibliography_entry(c, **st_.citora)) st_.push(std::move(*bib));
        }
        return;
      }
    }
    // The blocks are joined with an empty line between them, and the name of the embedded dialect
    // stands in the language field.
    std::string text;
    for (std::size_t k = 0; k < e.blocks.size(); ++k) {
      if (k != 0) text += "\n\n";
      text += block_plain_text(e.blocks[k]);
    }
    st_.push(ev::Verbatim{e.dialektos, std::move(text)});
  }

  // Gives 2 for "heading-2" and 3 for "heading-+3", but nothing for "heading-7" or "heading-2x".
  // Names such as "heading-ref" share the prefix and fail as numbers.
  static std::optional<std::uint8_t> heading_level(std::string_view name) {
    if (!name.starts_with("heading-")) return std::nullopt;
    std::string_view rest = name.substr(8);
    // `from_chars` does not accept a plus sign, so one is removed first; a second one makes the
    // parse fail.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    // The parse must use up the whole rest, otherwise a number followed by letters would count as
    // a level.
    if (ec != std::errc() || p != rest.data() + rest.size() || v > 255) return std::nullopt;
    if (v < 1 || v > 6) return std::nullopt;
    return static_cast<std::uint8_t>(v);
  }

  void paragraph(const ParagraphBlock& p, std::uint32_t depth) {
    // A heading must be the paragraph's only inline; with text beside it, the paragraph is lowered
    // as ordinary text.
    if (p.inlines.size() == 1) {
      if (const auto* e = p.inlines.front().get<EndoInline>()) {
        if (auto level = heading_level(name_of(e->symbol))) {
          st_.push(ev::Heading{*level, inline_text(e->grammata, depth + 1)});
          // The id follows its heading directly, ahead of the marks that `flush` adds.
          if (e->onym) st_.push(ev::Id{*e->onym});
          st_.flush();
          return;
        }
      }
    }
    if (st_.literary && !p.inlines.empty()) {
      if (const auto* e = p.inlines.front().get<EndoInline>()) {
        const std::string name = name_of(e->symbol);
        if (name == "dramatis-persona") {
          st_.push(ev::Character{e->onym.value_or(""), inline_text(e->grammata, depth + 1), "", e->genoses});
          st_.flush();
          return;
        }
        if (name == "dialogue-line") {
          // Lowered before the attributes are read, because properties inside the line are put in
          // `block_attributes` while its text is built.
          std::string t = inline_text(e->grammata, depth + 1);
          text::Pairs attrs;
          for (auto& a : st_.block_attributes) {
            if (!a.first.empty()) attrs.push_back(std::move(a));
          }
          st_.block_attributes.clear();
          st_.push(ev::DialogueLine{std::move(t), e->genoses, std::move(attrs)});
          st_.flush();
          return;
        }
      }
    }
    // Remembers where this paragraph's marks begin, so that marks already waiting are not changed
    // below.
    const std::size_t first_mark = st_.marks.size();
    std::string t = inline_text(p.inlines, depth + 1);
    if (t.empty()) {
      for (std::size_t k = first_mark; k < st_.marks.size(); ++k) {
        // There is no text to point into, so the offset becomes a value that `pos` cannot return,
        // which sets it apart from a real position such as 0.
        if (auto* m = std::get_if<ev::Milestone>(&st_.marks[k])) m->at = 0xFFFFFFFFu;
      }
    }
    st_.push(ev::Paragraph{std::move(t)});
    if (st_.literary && !st_.block_attributes.empty()) {
      st_.push(ev::Attributes{std::move(st_.block_attributes)});
      // A moved-from container has no promised content, so it is cleared explicitly; a leftover
      // would end up on the next paragraph.
      st_.block_attributes.clear();
    }
    st_.flush();
  }

  // Other kinds of taxis give no number, so the entry or sense is left unnumbered.
  static std::optional<std::uint64_t> number(const Taxis& t) {
    if (t.kind == Taxis::Kind::Number) return t.value;
    return std::nullopt;
  }

  // Picks the case by name, in order. A name that needs the dictionary or literary mode falls on
  // to the later cases without it, and in the end to `generic`.
  void para(const ParaBlock& p, std::uint32_t depth) {
    const std::string name = name_of(p.symbol);
    if (p.plain && name != "table") {
      // Read as rows of blocks, as any other para's children.
      ParaBlock full = p;
      expand_plain(full);
      return para(full, depth);
    }
    auto is = [&](std::initializer_list<std::string_view> names) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Left out entirely: neither their lemma nor their children are lowered.
    if (is({"toc", "ordinal", "section-break", "manuscript-note", "index-marker"})) return;
    if (is_section(name)) {
      section_open(p, depth);
      walk(p.grammata, depth + 1, spent_children(p, depth));
      section_close();
      return;
    }
    if (st_.dictionary && name == "entry") {
      st_.entries_started = true;
      st_.push(ev::Open{present(inline_text(p.lemma, depth + 1)), ev::Entry{number(p.taxis), p.onym}});
      // Flushed before the children, so that marks of the lemma follow the Open and do not land
      // after the first child's record.
      st_.flush();
      walk(p.grammata, depth + 1);
      st_.push(ev::Close{std::nullopt});
      return;
    }
    if (st_.dictionary && name == "sense") {
      st_.push(ev::Open{present(inline_text(p.lemma, depth + 1)), ev::Sense{number(p.taxis)}});
      st_.flush();
      walk(p.grammata, depth + 1);
      st_.push(ev::Close{std::nullopt});
      return;
    }
    if (name == "table") return p.plain ? plain_table(p, depth) : table(p.lemma, p.grammata, p.hypograph, depth);
    if (st_.dictionary && name == "abbreviations") {
      for (const Block& c : p.grammata) {
        const auto* list = c.get<ParaBlock>();
        if (list && name_of(list->symbol) == "definition-list") {
          st_.push(ev::Open{std::nullopt, ev::UnorderedList{}});
          st_.push(ev::Attributes{{{"kind", "abbreviations"}}});
          // Declared before the call so that blocks placed in it live until `each` has finished.
          Blocks made;
          each(grammata_of(*list, made), depth + 1);
          st_.push(ev::Close{std::nullopt});
        } else {
          block(c, depth + 1);
        }
      }
      return;
    }
    if (is({"dialogue", ":"})) return dialogue(p, depth);
    if (is({"footnote", "endnote", "chapter-endnote", "aside"})) {
      // The codes match those in `one_inline`. Both endnote names fall into the last case, 1.
      const std::uint8_t kind = name == "footnote" ? 0 : name == "aside" ? 2 : 1;
      st_.push(ev::Open{std::nullopt, ev::Note{kind, 0, p.onym.value_or("")}});
      walk(p.grammata, depth + 1);
      st_.push(ev::Close{std::nullopt});
      return;
    }
    if (is({"epigraph", "blockquote"})) {
      st_.push(ev::Open{std::nullopt, ev::Blockquote{}});
      walk(p.grammata, depth + 1);
      // The hypograph is lowered after the children and travels on the Close. The flush comes
      // after it, so its marks stand outside the quotation.
      st_.push(ev::Close{present(inline_text(p.hypograph, depth + 1))});
      st_.flush();
      return;
    }
    if (st_.literary && name == "character") {
      std::string description;
      for (const Block& c : p.grammata) {
        const auto* para = c.get<ParagraphBlock>();
        if (!para) continue;
        // Paragraphs are joined with an empty line between them; children of other kinds are
        // passed over.
        if (!description.empty()) description += "\n\n";
        description += inline_text(para->inlines, depth + 1);
      }
      st_.push(ev::Character{p.onym.value_or(""), inline_text(p.lemma, depth + 1), std::move(description),
                             p.genoses});
      st_.flush();
      return;
    }
    // Adds no record of its own: its children join the records of the item around it.
    if (name == "definition") return walk(p.grammata, depth + 1);
    if (is({"ordered-list", "unordered-list"})) {
      if (name == "ordered-list") {
        st_.push(ev::Open{std::nullopt, ev::OrderedList{1}});
      } else {
        st_.push(ev::Open{std::nullopt, ev::UnorderedList{}});
      }
      each(p.grammata, depth + 1);
      st_.push(ev::Close{std::nullopt});
      return;
    }
    if (name == "definition-list") {
      st_.push(ev::Open{std::nullopt, ev::UnorderedList{}});
      // Before the first entry a definition list is taken for the dictionary's abbreviations. The
      // mark comes right after the Open it belongs to.
      if (st_.dictionary && !st_.entries_started) st_.push(ev::Attributes{{{"kind", "abbreviations"}}});
      each(p.grammata, depth + 1);
      st_.push(ev::Close{std::nullopt});
      return;
    }
    if (is({"ordered-item", "unordered-item", "definition-item"})) {
      // The lemma's marks are not flushed here; they wait for the next block that flushes.
      st_.push(ev::Open{present(inline_text(p.lemma, depth + 1)), ev::Item{}});
      walk(p.grammata, depth + 1);
      st_.push(ev::Close{std::nullopt});
      return;
    }
    generic(p, name, depth);
  }

  void dialogue(const ParaBlock& p, std::uint32_t depth) {
    std::string speaker = inline_text(p.lemma, depth + 1);
    // The index the first child record will get. Seen from the whole reading, it stays right
    // however many records were delivered earlier.
    const std::size_t mark = st_.count();
    // Without this, an eager walk could hand on the first record before it is turned into speech
    // below.
    ++st_.hold;
    walk(p.grammata, depth + 1);
    --st_.hold;
    if (!speaker.empty() && st_.count() > mark) {
      if (auto* para = std::get_if<ev::Paragraph>(&st_.record(mark))) {
        // Copied first, because `para` points into the record that the next line replaces.
        // Replacing in place keeps the later indexes as they are.
        std::string t = para->text;
        st_.record(mark) = ev::Speech{st_.literary, std::move(speaker), std::move(t)};
      }
    }
    if (std::string h = inline_text(p.hypograph, depth + 1); !h.empty()) {
      st_.push(ev::Paragraph{std::move(h)});
      st_.flush();
    }
  }

  // These names share one treatment, a heading whose level comes from nesting. `StreamLowering`
  // asks the same question to choose how a para is opened and closed.
  static bool is_section(std::string_view name) {
    static constexpr std::string_view kNames[] = {"part",  "chapter",          "section", "subsection", "subsubsection",
                                                  "subsubsubsection", "act", "scene",   "title"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
  }
  // A section's heading before its children, and its end after them.
  void section_open(const ParaBlock& p, std::uint32_t depth) {
    // Counts open sections and not block depth: a chapter in a part gets level 2, a chapter at the
    // top gets 1. `section_close` must follow once for each call.
    ++st_.section_depth;
    const auto level = static_cast<std::uint8_t>(std::min<std::uint32_t>(st_.section_depth, 255));
    st_.push(ev::Heading{level, inline_text(p.lemma, depth + 1)});
    if (p.onym) st_.push(ev::Id{*p.onym});
    st_.flush();
  }
  void section_close() { --st_.section_depth; }

  // A generic sim: its lemma, its children, its hypograph; `open` and
  // `close` are its two ends, for a para whose children come one by one.
  struct GenericFrame {
    // The index of the first record made by this sim, its lemma paragraph included.
    std::size_t mark = 0;
    // Kept so that the closing end lowers `hold` exactly when the opening end raised it.
    bool classed = false;
  };
  GenericFrame generic_open(const ParaBlock& p, std::uint32_t depth) {
    // The count is taken before the lemma is pushed, so the lemma's paragraph gets the sim's
    // classes too.
    GenericFrame f{st_.count(), false};
    if (std::string l = inline_text(p.lemma, depth + 1); !l.empty()) {
      st_.push(ev::Paragraph{std::move(l)});
      st_.flush();
    }
    // Its classes go after the paragraphs made inside it, which stay until then.
    f.classed = st_.literary && d_.sim_by_symbol(p.symbol);
    if (f.classed) ++st_.hold;
    return f;
  }

  void generic(const ParaBlock& p, std::string_view name, std::uint32_t depth) {
    const GenericFrame f = generic_open(p, depth);
    walk(p.grammata, depth + 1, spent_children(p, depth));
    // The children may have been spent by now. This end reads the hypograph, symbol name and
    // genoses, which the walk leaves in place.
    generic_close(p, name, depth, f);
  }

  void generic_close(const ParaBlock& p, std::string_view name, std::uint32_t depth, const GenericFrame& f) {
    const std::size_t mark = f.mark;
    // Lowering it here is in time: nothing is delivered before this function returns, so the
    // records from `mark` on are still at hand.
    if (f.classed) --st_.hold;
    if (std::string h = inline_text(p.hypograph, depth + 1); !h.empty()) {
      st_.push(ev::Paragraph{std::move(h)});
      st_.flush();
    }
    if (!f.classed) return;
    std::string base(name);
    while (base.ends_with("-block")) base.resize(base.size() - 6);
    // The first class is the sim's name without its "-block" endings, so "verse-block" gives
    // "verse"; the genoses follow in their own order.
    std::vector<std::string> classes{std::move(base)};
    classes.insert(classes.end(), p.genoses.begin(), p.genoses.end());
    for (std::size_t k = mark; k < st_.count(); ++k) {
      // Paragraphs alone get the classes, those of notes and of the hypograph included. A
      // paragraph that became speech no longer counts as one.
      if (std::holds_alternative<ev::Paragraph>(st_.record(k))) st_.classes_after[k].push_back(classes);
    }
  }

  void stichoi(const StichoiBlock& s, std::uint32_t depth) {
    // Verse without a symbol gets a fixed name, so the test for a table below works for both.
    const std::string name = s.symbol ? name_of(*s.symbol) : std::string("stichoi");
    if (name == "table") return stichic_table(s, depth);
    ev::Verse verse;
    verse.title = present(inline_text(s.lemma, depth + 1));
    verse.attribution = present(inline_text(s.hypograph, depth + 1));
    for (const Strophe& strophe : s.strophes) {
      // Strophes stay separate, and lines are trimmed one by one. An empty line is kept as an
      // empty string, so the line count is unchanged.
      std::vector<std::string> lines;
      for (const Stichos& line : strophe) lines.push_back(inline_text(line, depth + 1));
      verse.strophes.push_back(std::move(lines));
    }
    st_.push(std::move(verse));
    st_.flush();
  }

  std::optional<std::string> caption(const Inlines& lemma, const Inlines& hypograph, std::uint32_t depth) {
    // The hypograph is lowered only when the lemma gives no text, so its marks are not collected
    // for a caption that is not used.
    if (auto c = present(inline_text(lemma, depth + 1))) return c;
    return present(inline_text(hypograph, depth + 1));
  }

  // Gives 2 for "2" and 3 for " +3 ". An empty value, zero, trailing letters or an overflow give
  // 1, so a cell takes up at least its own place.
  static std::uint64_t span_count(std::string_view param) {
    std::string_view t = trim(param);
    if (t.starts_with('+')) t.remove_prefix(1);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v == 0) return 1;
    return v;
  }

  // Builds a full grid: places that a spanning cell covers are filled with empty cells, so later
  // cells land in their right columns.
  void table(const Inlines& lemma, const Blocks& body, const Inlines& hypograph, std::uint32_t depth) {
    ev::Table out;
    // The widest grid a table may describe, so spans cannot grow it unbounded.
    constexpr std::uint64_t kMaxSpan = 1000;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;  // (column, rows still covered)
    bool header_seen = false;
    for (const Block& rb : body) {
      const auto* row = rb.get<ParaBlock>();
      if (!row) continue;
      const std::string rname = name_of(row->symbol);
      if (rname != "row" && rname != "header-row") continue;
      std::vector<text::Cell> cells;
      std::uint64_t col = 0;
      // Fills the places that cells from rows above still cover. If the cell at column 0 spanned
      // two rows, it left (0, 1); the next row puts an empty cell there, drops the entry and goes
      // on at column 1.
      auto fill_covered = [&] {
        for (;;) {
          auto it = std::find_if(covered.begin(), covered.end(), [&](const auto& c) { return c.first == col; });
          if (it == covered.end()) return;
          if (--it->second == 0) covered.erase(it);
          cells.push_back(text::Cell{});
          ++col;
        }
      };
      for (const Block& cb : row->grammata) {
        const auto* cell = cb.get<ParaBlock>();
        if (!cell || name_of(cell->symbol) != "cell") continue;
        // Needed before a cell is placed, since `col` must first move past the covered columns.
        fill_covered();
        std::uint64_t hspan = 1, vspan = 1;
        std::string text;
        for (std::size_t k = 0; k < cell->grammata.size(); ++k) {
          const Block& part = cell->grammata[k];
          std::string piece;
          if (const auto* para = part.get<ParagraphBlock>()) {
            std::size_t skip = 0;
            // Spans are read at the very start of the cell's first paragraph and end at the first
            // other inline. `skip` leaves them out of the text.
            if (k == 0) {
              for (const Inline& i : para->inlines) {
                const auto* m = i.get<MonoInline>();
                if (!m) break;
                const std::string mn = name_of(m->symbol);
                if (mn == "hspan") hspan = span_count(m->param);
                else if (mn == "vspan") vspan = span_count(m->param);
                else break;
                ++skip;
              }
            }
            const Inlines rest(para->inlines.begin() + static_cast<std::ptrdiff_t>(skip), para->inlines.end());
            piece = inline_text(rest, depth + 1);
          } else {
            std::string plain = block_plain_text(part);
            // A part that is not a paragraph is flattened to one line, so a list or verbatim block
            // can stand in a cell. One that holds just white space adds nothing.
            if (!trim(plain).empty()) piece = text::collapse_whitespace(plain);
          }
          if (piece.empty()) continue;
          if (!text.empty()) text += ' ';
          text += piece;
        }
        // A cell asking for 5000 columns gets 1000, which bounds the empty cells that a single
        // cell can add.
        hspan = std::min(hspan, kMaxSpan);
        vspan = std::min(vspan, kMaxSpan);
        cells.push_back(text::Cell{std::move(text), present(inline_text(cell->lemma, depth + 1))});
        // The current row counts as one of the spanned rows, so a span of 3 leaves 2 still to
        // cover.
        if (vspan > 1) covered.emplace_back(col, vspan - 1);
        ++col;
        // With a span of 3 at column 1, empty cells go to columns 2 and 3 and the next cell starts
        // at 4.
        for (std::uint64_t s = 1; s < hspan; ++s, ++col) cells.push_back(text::Cell{});
      }
      // Covered columns directly after the last cell have no later cell to trigger the fill, so it
      // runs once more.
      fill_covered();
      add_row(out, rname == "row", std::move(cells), header_seen);
    }
    // Lowered after the cells, so its marks follow theirs when the table is flushed.
    out.caption = caption(lemma, hypograph, depth);
    st_.push(std::move(out));
    st_.flush();
  }

  // A row of a table, or its header: the first header row only, its cells'
  // texts.
  static void add_row(ev::Table& out, bool body, std::vector<text::Cell> cells, bool& header_seen) {
    if (body) {
      out.rows.push_back(std::move(cells));
    } else if (!header_seen) {
      header_seen = true;
      std::vector<std::string> header;
      for (auto& c : cells) header.push_back(std::move(c.text));
      out.header = std::move(header);
    }
  }

  // A plain table's record, read as `table` reads the rows it stands for:
  // its cells span one column and one row, have no lemma, and hold one run.
  void plain_table(const ParaBlock& p, std::uint32_t depth) {
    const PlainTable& t = *p.plain;
    ev::Table out;
    const std::string row_name = name_of(t.row.symbol), header_name = name_of(t.header_row.symbol);
    // The cell's symbol is shared by the whole table. If it does not name a cell, the rows stay
    // but are empty, as `table` passes over children that are not cells.
    const bool cells_named = name_of(t.cell.symbol) == "cell";
    bool header_seen = false;
    for (std::size_t r = 0; r < t.row_count(); ++r) {
      const std::string& rname = t.is_header(r) ? header_name : row_name;
      if (rname != "row" && rname != "header-row") continue;
      std::vector<text::Cell> cells;
      const std::size_t first = t.row_begin(r), given = t.row_end(r) - first;
      // A short row is padded to the table's width and a long one keeps its extra cells: width 3
      // with 2 given makes 3 cells, the last one empty.
      const std::size_t n = cells_named ? std::max<std::size_t>(t.width, given) : 0;
      // As a cell's lemma and text are lowered: nothing past the depth.
      const bool too_deep = n != 0 && deep(depth + 1);
      cells.reserve(n);
      for (std::size_t k = 0; k < n; ++k) {
        std::string text;
        // `cell_text` counts cells across the whole table, so the row's first index is added.
        // Padding cells stay empty and do not ask for a text.
        if (k < given && !too_deep) text = trimmed_end(std::string(t.cell_text(first + k)));
        cells.push_back(text::Cell{std::move(text), std::nullopt});
      }
      add_row(out, rname == "row", std::move(cells), header_seen);
    }
    out.caption = caption(p.lemma, p.hypograph, depth);
    st_.push(std::move(out));
    st_.flush();
  }

  static std::vector<std::string> split_bars(std::string_view line) {
    std::vector<std::string> cells;
    // The bars that open and close a row ("| a | b |") stand outside its
    // cells: no cell lies before the first or after the last.
    line = trim(line);
    if (line.starts_with('|')) line.remove_prefix(1);
    if (line.ends_with('|')) line.remove_suffix(1);
    std::size_t from = 0;
    // Runs until no bar is left, so the result has at least one cell. "a||b" gives "a", an empty
    // cell and "b"; an empty line gives one empty cell.
    for (;;) {
      const std::size_t bar = line.find('|', from);
      cells.emplace_back(trim(line.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from)));
      if (bar == std::string_view::npos) break;
      from = bar + 1;
    }
    return cells;
  }

  void stichic_table(const StichoiBlock& s, std::uint32_t depth) {
    std::vector<std::string> lines;
    for (const Strophe& strophe : s.strophes) {
      // Strophes are flattened into one list of lines. Plain text is used because the cells are
      // cut at their bars, where offsets of marks would no longer fit.
      for (const Stichos& line : strophe) lines.push_back(koine::inline_plain_text(line));
    }
    ev::Table out;
    std::size_t first_row = 0;
    auto sep = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return is_separator_line(l); });
    if (sep != lines.end()) {
      const auto at = static_cast<std::size_t>(sep - lines.begin());
      if (at > 0) out.header = split_bars(lines[at - 1]);
      first_row = at + 1;
    }
    for (std::size_t k = first_row; k < lines.size(); ++k) {
      // Later separators and blank lines give no row, so strophe breaks or extra rules do not show
      // as empty rows.
      if (is_separator_line(lines[k]) || trim(lines[k]).empty()) continue;
      std::vector<text::Cell> row;
      for (std::string& c : split_bars(lines[k])) row.push_back(text::Cell{std::move(c), std::nullopt});
      out.rows.push_back(std::move(row));
    }
    out.caption = caption(s.lemma, s.hypograph, depth);
    st_.push(std::move(out));
  }

 private:
  LoweringState& st_;
  const Dialektos& d_;
};

}  // namespace

namespace {

// The common path of both `lower_queue` forms. `spent`, when given, must be the document's own
// block list, because `walk` uses the same index for both.
KoineResult<LoweredEvents> lower_into_queue(const Document& document, const Dialektos& d, bool literary,
                                            Blocks* spent, const EventSink* sink) {
  LoweringState st;
  st.literary = literary;
  st.dictionary = document.dialektos == "dictora";
  Lowerer l(st, d);
  l.walk(document.blocks, 1, spent, sink);
  // Checked after the walk, so with a sink some records may already be out; the returned error is
  // what tells the caller that they are incomplete.
  if (st.too_deep) {
    return std::unexpected(KoineError::pelta(
        Error::of(ErrorKind::Syntax, fmt::format("nesting exceeds {} levels", kMaxLoweringDepth))));
  }
  // Takes what the walk left behind, such as the Close of a list that ran to the end.
  if (sink) st.deliver(*sink);
  // Without a sink nothing was delivered, so the indexes in `classes_after` match places in
  // `records` and the two must stay together.
  return LoweredEvents{std::move(st.records), std::move(st.classes_after)};
}

}  // namespace

// What a streamed reading keeps between calls: the state, the list left open at the top level and,
// while a head is open, that para with its own open list.
struct StreamLowering::Impl {
  Impl(const Dialektos& d, std::string_view dialektos, bool literary, const EventSink& sink)
      : st(state(dialektos, literary)), l(st, d), d(d), sink(sink) {}
  static LoweringState state(std::string_view dialektos, bool literary) {
    LoweringState st;
    st.literary = literary;
    st.dictionary = dialektos == "dictora";
    return st;
  }
  // Declared before the lowerer, which is built from it and holds a reference to it; members are
  // initialized in the order they are declared.
  LoweringState st;
  Lowerer l;
  const Dialektos& d;
  // Kept by reference, like the dialect, so both must live as long as the streaming object.
  const EventSink& sink;
  std::string_view open;
  // The para whose children come one by one, while they come.
  std::optional<Block> head;
  // Chooses the matching end in `close_head`. `frame` has meaning only when this is false.
  bool section = false;
  Lowerer::GenericFrame frame;
  std::string_view child_open;
};

StreamLowering::StreamLowering(const Dialektos& d, std::string_view dialektos, bool literary, const EventSink& sink)
    : impl_(std::make_unique<Impl>(d, dialektos, literary, sink)) {}
// Defined here, where `Impl` is complete, because `unique_ptr` needs the full type to delete it.
StreamLowering::~StreamLowering() = default;

// Leaves the block as it was. The records are handed on once the whole block is lowered; `open`
// carries a list over to the next call.
void StreamLowering::take(const Block& b) {
  impl_->l.step(b, 1, impl_->open);
  impl_->st.deliver(impl_->sink);
}

void StreamLowering::take_spent(Block& b) {
  LoweringState& st = impl_->st;
  // Set for this one call and reset below, so a later `take` neither delivers early nor empties a
  // block that its caller still owns.
  st.eager = &impl_->sink;
  st.consume = true;
  impl_->l.step(b, 1, impl_->open);
  st.eager = nullptr;
  st.consume = false;
  // Picks up what was made after the last eager delivery, or was kept back by `hold`.
  st.deliver(impl_->sink);
}

// True only for a para that has no children yet, since they are to come one by one. A caller that
// gets true goes on with `take_head`, then `take_child` for each child, then `close_head`.
bool StreamLowering::opens(const Block& head) const {
  // A book (a generic sim) or a section: read in order, never looked back at.
  const auto* p = head.get<ParaBlock>();
  if (p == nullptr || p->plain || !p->grammata.empty()) return false;
  const std::string name = sim_name(impl_->d, p->symbol);
  return name == "book" || Lowerer::is_section(name);
}

void StreamLowering::take_head(Block&& head) {
  Impl& m = *impl_;
  // Stored because its hypograph and genoses are needed at the end, after the children have passed
  // through.
  m.head.emplace(std::move(head));
  // As a top-level step meets a block that is no list item.
  m.l.close_list(m.open);
  // Stays set until `close_head`, so a long child hands on its records while it is being lowered.
  m.st.eager = &m.sink;
  const ParaBlock& p = *m.head->get<ParaBlock>();
  m.section = Lowerer::is_section(sim_name(m.d, p.symbol));
  if (m.section) {
    m.l.section_open(p, 1);
  } else {
    // In a literary reading whose dialect knows the sim, this raises `hold`, and the records then
    // wait until `close_head` has added the classes.
    m.frame = m.l.generic_open(p, 1);
  }
  m.child_open = {};
  if (m.st.hold == 0) m.st.deliver(m.sink);
}

void StreamLowering::take_child(Block& b) {
  Impl& m = *impl_;
  // A child stands at depth 2, as it would in `walk` under a top-level para. `child_open` joins
  // neighbouring items into one list across calls.
  if (!m.l.deep(2)) m.l.step(b, 2, m.child_open);
  // Frees the child also when it was skipped for its depth.
  Block gone = std::move(b);
  if (m.st.hold == 0) m.st.deliver(m.sink);
}

void StreamLowering::close_head() {
  Impl& m = *impl_;
  // A list among the children has to end before the hypograph's paragraph, or that paragraph would
  // fall inside it.
  m.l.close_list(m.child_open);
  if (m.section) {
    m.l.section_close();
  } else {
    // The name is fixed because, besides sections, "book" is the one name that `opens` accepts.
    m.l.generic_close(*m.head->get<ParaBlock>(), "book", 1, m.frame);
  }
  // Dropped only now, since the closing end still reads from it.
  m.head.reset();
  m.st.eager = nullptr;
  m.st.deliver(m.sink);
}

// Ends a list left open at the top level before the last delivery. On success the returned queue
// is empty, as the sink has taken the records; on a depth error the remaining ones are not
// delivered.
KoineResult<LoweredEvents> StreamLowering::finish() {
  Impl& m = *impl_;
  m.l.close_list(m.open);
  if (m.st.too_deep) {
    return std::unexpected(KoineError::pelta(
        Error::of(ErrorKind::Syntax, fmt::format("nesting exceeds {} levels", kMaxLoweringDepth))));
  }
  m.st.deliver(m.sink);
  return LoweredEvents{std::move(m.st.records), std::move(m.st.classes_after)};
}

// Leaves the document intact and returns the whole queue at once.
KoineResult<LoweredEvents> lower_queue(const Document& document, const Dialektos& d, bool literary) {
  return lower_into_queue(document, d, literary, nullptr, nullptr);
}

KoineResult<LoweredEvents> lower_queue(Document&& document, const Dialektos& d, bool literary, const EventSink& sink) {
  // The same object is passed as the document to read and as the blocks to spend, and each block
  // is dropped once its own step is done.
  return lower_into_queue(document, d, literary, &document.blocks, &sink);
}

std::size_t block_estimate(const Blocks& blocks) {
  // Two blocks for each pelta block (a paragraph and a link in it, say),
  // counted without recursion so a deep document costs no deep stack.
  std::size_t n = 16;
  // Points into the given tree, so the blocks must not change while this runs. The order of the
  // visits does not matter for a sum.
  std::vector<const Blocks*> stack{&blocks};
  while (!stack.empty()) {
    const Blocks* list = stack.back();
    stack.pop_back();
    n += 2 * list->size();
    for (const Block& b : *list) {
      if (const auto* p = b.get<ParaBlock>()) {
        stack.push_back(&p->grammata);
        // A plain table's rows, cells and cell paragraphs, as blocks.
        if (p->plain) {
          const PlainTable& t = *p->plain;
          n += 2 * t.row_count();
          for (std::size_t r = 0; r < t.row_count(); ++r) {
            // The same width rule as in `plain_table`. Two full rows of width 3 add 4 for the
            // rows, 12 for the cells and 12 for their paragraphs; an empty cell has no paragraph
            // to count.
            const std::size_t given = t.row_end(r) - t.row_begin(r);
            n += 2 * std::max<std::size_t>(t.width, given);
            for (std::size_t k = t.row_begin(r); k < t.row_end(r); ++k) n += t.cell_text(k).empty() ? 0 : 2;
          }
        }
      }
      if (const auto* x = b.get<DiaphaneBlock>()) stack.push_back(&x->blocks);
      if (const auto* x = b.get<EnglossisBlock>()) stack.push_back(&x->blocks);
      if (const auto* x = b.get<AxiomaBlock>()) stack.push_back(&x->blocks);
    }
  }
  return n;
}

KoineResult<Events> lower_blocks(const Document& document, const Dialektos& d, bool literary) {
  auto lowered = lower_queue(document, d, literary);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  Events out;
  // One extra place for each record that has classes. A paragraph inside several sims has more
  // than one set, so the vector may still grow.
  out.reserve(lowered->records.size() + lowered->classes_after.size());
  lowered->drain([&](text::BlockEvent e) { out.push_back(std::move(e)); });
  return out;
}

}  // namespace vesko::koine
