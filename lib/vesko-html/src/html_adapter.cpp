#include "vesko-html/src/html_adapter.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "adapter/element_adapter_impl.hpp"
#include "error/interrupt.hpp"
#include "platform/lazy_library.hpp"
#include "platform/guarded_library.hpp"
#include "platform/memory.hpp"
#include "vesko-html/src/markdown_pieces.hpp"
#include "vesko-html/src/markdown_shared.hpp"
#include "vesko-html/src/url.hpp"
#include "vesko-html/src/whitespace.hpp"

namespace vesko::element_adapter {
template class ElementAdapter<html::HtmlAdapter, html::HtmlDocument>;
}  // namespace vesko::element_adapter

namespace vesko::html {

namespace {

constexpr std::array<std::string_view, 35> kBlockElements = {
    "address", "article", "aside", "blockquote", "body",   "details", "dialog", "dd", "div",
    "dl",      "dt",      "fieldset", "figcaption", "figure", "footer", "form",  "h1", "h2",
    "h3",      "h4",      "h5",    "h6",         "header", "hgroup",  "hr",    "html", "li",
    "main",    "nav",     "ol",    "p",          "pre",    "section", "table", "ul"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

ExternalTarget split_target(std::string_view text) { return ExternalTarget::parse(text); }

// Containers whose nesting costs the HTML reader: it counts block quotes and
// lists; list items sit inside lists.
bool is_container(cmark_node* n) {
  const cmark_node_type t = cmark_node_get_type(n);
  return t == CMARK_NODE_BLOCK_QUOTE || t == CMARK_NODE_LIST || t == CMARK_NODE_ITEM;
}

bool counts(cmark_node* n) {
  const cmark_node_type t = cmark_node_get_type(n);
  return t == CMARK_NODE_BLOCK_QUOTE || t == CMARK_NODE_LIST;
}

// Moves the blocks inside the containers within `top` (a block quote or a
// list item, which hold any block) up into `top`, in document order, and
// frees the emptied containers.
void flatten(cmark_node* top) {
  std::vector<cmark_node*> blocks;
  std::vector<cmark_node*> emptied;
  for (cmark_node* c = cmark_node_first_child(top); c != nullptr; c = cmark_node_next(c)) {
    if (is_container(c)) emptied.push_back(c);
  }
  if (emptied.empty()) return;
  cmark_node* n = cmark_node_first_child(top);
  while (n != nullptr) {
    cmark_node* down = is_container(n) ? cmark_node_first_child(n) : nullptr;
    if (down != nullptr) {
      n = down;
      continue;
    }
    if (!is_container(n)) blocks.push_back(n);
    while (n != top && cmark_node_next(n) == nullptr) n = cmark_node_parent(n);
    n = n == top ? nullptr : cmark_node_next(n);
  }
  bool moved = true;
  for (cmark_node* b : blocks) moved = cmark_node_append_child(top, b) != 0 && moved;
  if (!moved) return;  // a block that stayed behind keeps its containers
  for (cmark_node* c : emptied) cmark_node_free(c);
  // A tight list renders its items' paragraphs as bare text, which would run
  // the moved paragraphs together.
  if (cmark_node_get_type(top) == CMARK_NODE_ITEM) {
    cmark_node* first = cmark_node_first_child(top);
    if (first != nullptr && first != cmark_node_last_child(top)) cmark_node_set_list_tight(cmark_node_parent(top), 0);
  }
}

// Walks the tree without recursion; a container that reaches the cap takes
// the blocks of every container inside it.
void cap_nesting(cmark_node* root, std::size_t cap) {
  struct Frame {
    cmark_node* node;
    std::size_t depth;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.depth >= cap && counts(f.node)) {
      if (cmark_node_get_type(f.node) == CMARK_NODE_BLOCK_QUOTE) {
        flatten(f.node);
      } else {
        for (cmark_node* item = cmark_node_first_child(f.node); item != nullptr; item = cmark_node_next(item)) {
          flatten(item);
        }
      }
      continue;
    }
    for (cmark_node* c = cmark_node_first_child(f.node); c != nullptr; c = cmark_node_next(c)) {
      if (is_container(c)) stack.push_back(Frame{c, f.depth + (counts(c) ? 1 : 0)});
    }
  }
}

}  // namespace

bool is_block_element(std::string_view name) {
  return std::find(kBlockElements.begin(), kBlockElements.end(), name) != kBlockElements.end();
}

namespace {

// cmark-gfm's own allocator aborts the process when an allocation fails,
// and the library checks no result; its parser and renderer calls run
// guarded instead. The tree stays consistent at every allocation, so
// freeing it after a jump out of a call is safe; the renderer's output is
// held only on its stack, so the large blocks are noted to be freed too.
[[noreturn]] void cmark_fail(const char* what, std::size_t) {
  std::fprintf(stderr, "[cmark] %s returned null pointer, aborting\n", what);
  std::abort();
}

constexpr platform::GuardedLibrary kCmark{true, &cmark_fail};

void* guarded_calloc(std::size_t n, std::size_t size) { return kCmark.allocate_zeroed(n, size); }
void* guarded_realloc(void* old, std::size_t size) { return kCmark.reallocate(old, size); }
void guarded_free(void* p) { kCmark.release(p); }

class CmarkRun : public platform::GuardedRun {
 public:
  CmarkRun() : GuardedRun(kCmark) {}
  static cmark_mem* mem() {
    static cmark_mem m{&guarded_calloc, &guarded_realloc, &guarded_free};
    return &m;
  }
};

// The parser and the tree of one parse, freed whatever way the parse ends.
struct CmarkParse {
  CmarkRun run;
  cmark_parser* parser = nullptr;
  cmark_node* root = nullptr;
  ~CmarkParse() {
    if (root != nullptr) cmark_node_free(root);
    if (parser != nullptr) cmark_parser_free(parser);
    run.free_leftovers();
  }
};

// f(root, parser) over the capped tree; false when a signal stopped the
// parse. Memory running out in the library is std::bad_alloc, as anywhere.
template <class F>
bool parse_markdown_tree(std::string_view markdown, std::size_t cap, F&& use, std::string_view lead = {}) {
  // Without the library (or its extensions) the text would read as empty.
  if (auto missing = platform::library_missing(platform::LazyLibrary::Cmark)) {
    throw platform::LibraryMissing(std::move(*missing));
  }
  cmark_gfm_core_extensions_ensure_registered();
  const int options = CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES;
  CmarkParse parse;
  const auto call = [&](auto&& f) {
    if (!parse.run.call(f)) throw std::bad_alloc();
  };
  call([&] { parse.parser = cmark_parser_new_with_mem(options, CmarkRun::mem()); });
  for (const char* ext : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* e = cmark_find_syntax_extension(ext)) {
      call([&] { cmark_parser_attach_syntax_extension(parse.parser, e); });
    }
  }
  // Fed in slices so that a pending signal stops a long text between them;
  // the parser joins lines across slice ends itself.
  constexpr std::size_t kSlice = std::size_t{1} << 20;
  std::size_t at = 0;
  if (!lead.empty()) {
    // The lead goes after a byte order mark, which the parser skips only at the very start.
    if (markdown.starts_with("\xEF\xBB\xBF")) {
      call([&] { cmark_parser_feed(parse.parser, markdown.data(), 3); });
      at = 3;
    }
    call([&] { cmark_parser_feed(parse.parser, lead.data(), lead.size()); });
  }
  for (; at < markdown.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, markdown.size() - at);
    call([&] { cmark_parser_feed(parse.parser, markdown.data() + at, n); });
    if (interrupt::poll(n)) return false;
  }
  call([&] { parse.root = cmark_parser_finish(parse.parser); });
  cap_nesting(parse.root, cap);
  use(parse.root, parse.parser, parse.run);
  if (parse.run.ran_out()) throw std::bad_alloc();
  return true;
}

}  // namespace

bool with_markdown_tree(std::string_view markdown, const std::function<void(cmark_node*)>& use, std::size_t cap,
                        std::string_view lead) {
  return parse_markdown_tree(markdown, cap, [&](cmark_node* root, cmark_parser*, CmarkRun&) { use(root); }, lead);
}

namespace {

// The HTML of one tree, appended to `out`; false when a signal stopped it.
void append_html(cmark_node* root, cmark_parser* parser, CmarkRun& run, std::string& out) {
  char* html = nullptr;
  const bool rendered = run.call([&] {
    html = cmark_render_html(root, CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES, cmark_parser_get_syntax_extensions(parser));
  });
  if (!rendered) throw std::bad_alloc();
  struct Free {
    char* p;
    ~Free() { CmarkRun::mem()->free(p); }
  } owned{html};
  if (html) out.append(html);
}

std::string render_whole(std::string_view markdown, std::size_t cap) {
  std::string out;
  parse_markdown_tree(markdown, cap,
                      [&](cmark_node* root, cmark_parser* parser, CmarkRun& run) { append_html(root, parser, run, out); });
  return out;
}

// Takes the HTML written so far (and empties it) as a rendering goes;
// false stops the rendering.
using HtmlSink = std::function<bool(std::string&)>;

// Room for the HTML of most texts (tags roughly double a dense text, and a
// footnote's call and its return link take some two hundred bytes for the
// few of "[^label]"), taken once: pages never written cost nothing, and
// growing would copy.
std::size_t html_room(std::string_view markdown) {
  std::size_t calls = 0;
  for (std::size_t at = markdown.find("[^"); at != std::string_view::npos; at = markdown.find("[^", at + 2)) ++calls;
  return markdown.size() * 2 + calls * 256 + 4096;
}

// The footnotes of a text rendered in pieces, numbered as the whole text
// numbers them: a note's number is where its first call comes among all the
// calls, and each call's place among its note's calls names it. Each piece
// is led by stand-in definitions of the notes it calls, whose bodies are
// their entries in `Shared::notes`: the notes the renderer lists after the
// piece say which note each of the piece's own numbers stands for.
class NoteCalls {
 public:
  static constexpr std::string_view kSection = "<section class=\"footnotes\" data-footnotes>\n<ol>\n";
  static constexpr std::string_view kSectionEnd = "</ol>\n</section>\n";

  // A note by the place its key first comes among the labels written as
  // definitions (`Shared::notes`): its number (0 until it is called), its
  // calls so far, and its first definition's lines in `Shared::note_lines`
  // (none: size 0). Sixteen bytes a note, where maps of the numbers and of
  // the first definitions took some sixty.
  struct Note {
    std::uint32_t number = 0, calls = 0, at = 0, size = 0;
  };
  explicit NoteCalls(const Shared* shared) : shared_(shared) {
    if (!shared) return;
    std::uint32_t places = 0;
    for (const NoteDefinition& d : shared->definitions) places = std::max(places, shared->notes.number(d.key));
    of_.resize(places);
    // A note is put in order once, when first called: room for all, so that
    // the order never grows by copying beside the page's tree.
    order_.reserve(places);
    for (const NoteDefinition& d : shared->definitions) {
      if (Note& n = of(d.key); n.size == 0) n = Note{0, 0, d.at, d.size};
    }
  }
  const Note& note(std::uint32_t entry) const { return of(entry); }

  // The piece's HTML from `start` to the end of `out`: its list of notes
  // taken off, its calls numbered as the whole text's. False when it does
  // not read as the renderer writes them.
  bool take_piece(std::string& out, std::size_t start) {
    std::vector<std::uint32_t> local;  // the note of each of the piece's numbers
    if (const std::size_t at = out.find(kSection, start); at != std::string::npos) {
      if (!std::string_view(out).ends_with(kSectionEnd)) return false;
      const std::string_view items = std::string_view(out).substr(at + kSection.size());
      constexpr std::string_view kItem = "<li id=\"fn-", kBody = "\">\n<p>";
      for (std::size_t i = items.find(kItem); i != std::string_view::npos; i = items.find(kItem, i + 1)) {
        const std::size_t body = items.find(kBody, i);
        if (body == std::string_view::npos) return false;
        const auto entry = number_at(items, body + kBody.size());
        if (!entry) return false;
        local.push_back(*entry);
      }
      out.resize(at);
    }
    constexpr std::string_view kCall = "<sup class=\"footnote-ref\"><a href=\"#fn-";
    if (out.find(kCall, start) == std::string::npos) return local.empty();
    std::string fixed;
    fixed.reserve(out.size() - start + 64);
    std::size_t from = start;
    for (std::size_t c = out.find(kCall, start); c != std::string::npos; c = out.find(kCall, c + kCall.size())) {
      // <sup class="footnote-ref"><a href="#fn-L" id="fnref-L[-k]" data-footnote-ref>n</a></sup>
      const std::size_t label = c + kCall.size();
      const std::size_t label_end = out.find('"', label);
      constexpr std::string_view kId = "\" id=\"fnref-", kRef = "\" data-footnote-ref>";
      if (label_end == std::string::npos || out.compare(label_end, kId.size(), kId) != 0) return false;
      const std::size_t id_end = out.find('"', label_end + kId.size());
      if (id_end == std::string::npos || out.compare(id_end, kRef.size(), kRef) != 0) return false;
      const std::size_t digits = id_end + kRef.size();
      const auto n = number_at(out, digits);
      if (!n || *n == 0 || *n > local.size()) return false;
      std::size_t digits_end = digits;
      while (digits_end < out.size() && out[digits_end] >= '0' && out[digits_end] <= '9') ++digits_end;
      auto& [number, calls, at, size] = of(local[*n - 1]);
      if (number == 0) {
        number = static_cast<std::uint32_t>(order_.size() + 1);
        order_.push_back(local[*n - 1]);
      }
      ++calls;
      const std::string_view href = std::string_view(out).substr(label, label_end - label);
      fixed.append(out, from, label_end + kId.size() - from).append(href);
      if (calls > 1) fixed.append("-").append(std::to_string(calls));
      fixed.append(kRef).append(std::to_string(number));
      from = digits_end;
    }
    fixed.append(out, from, std::string::npos);
    out.resize(start);
    out.append(fixed);
    return true;
  }
  // The same where note bodies call notes. The whole text numbers every
  // call where it stands, in the bodies too (a definition's calls count
  // where the definition is written, whether it serves or not), so the
  // piece's own notes list says it all: its notes in the order their first
  // calls come, stand-ins or the real bodies of the notes first defined in
  // the piece (`here`, each called once more at the piece's end so that it
  // is listed), each with a return link a call in the piece. The calls of a
  // real body are kept to number them in the notes rendered at the end.
  bool take_nested_piece(std::string& out, std::size_t start, const Shared& shared,
                         const std::unordered_set<std::uint32_t>& here) {
    const std::size_t at = out.find(kSection, start);
    if (at == std::string::npos) return here.empty() && out.find(kCallOpen, start) == std::string::npos;
    if (!std::string_view(out).ends_with(kSectionEnd)) return false;
    struct Listed {
      std::uint32_t entry, before, calls;
      std::size_t from, to;  // the item in `out`
    };
    std::vector<Listed> listed;
    const std::string_view items = std::string_view(out).substr(0, out.size() - kSectionEnd.size());
    constexpr std::string_view kItem = "<li id=\"fn-", kBack = "class=\"footnote-backref\"";
    std::size_t seen_here = 0;
    for (std::size_t i = items.find(kItem, at); i != std::string_view::npos;) {
      const std::size_t label = i + kItem.size(), label_end = items.find('"', label);
      if (label_end == std::string_view::npos) return false;
      const auto entry = shared.notes.find(label_key(items.substr(label, label_end - label)));
      if (!entry || shared.notes.value(*entry) != items.substr(label, label_end - label)) return false;
      const std::size_t next = items.find(kItem, label_end);
      const std::size_t to = next == std::string_view::npos ? items.size() : next;
      std::uint32_t backs = 0;
      for (std::size_t b = items.find(kBack, label_end); b < to; b = items.find(kBack, b + 1)) ++backs;
      const bool mine = here.contains(*entry);
      seen_here += mine;
      // A note of the piece's own is called once more than the text calls it.
      if (backs == 0) return false;
      listed.push_back({*entry, of(*entry).calls, backs - (mine ? 1u : 0u), label_end, to});
      i = next;
    }
    if (seen_here != here.size()) return false;
    // Numbered where their first calls come; a note the piece only lists
    // for its own body waits for a call.
    for (const Listed& l : listed) {
      if (l.calls == 0) continue;
      std::uint32_t& number = of(l.entry).number;
      if (number == 0) {
        number = static_cast<std::uint32_t>(order_.size() + 1);
        order_.push_back(l.entry);
      }
    }
    // A call's number is its note's place in the list.
    const auto of_call = [&](const Call& c) -> const Listed* {
      return c.number >= 1 && c.number <= listed.size() ? &listed[c.number - 1] : nullptr;
    };
    // A real body's calls, each as the whole text numbers it.
    for (const Listed& l : listed) {
      if (!here.contains(l.entry)) continue;
      const bool read = each_call(std::string_view(out).substr(l.from, l.to - l.from), [&](const Call& c) {
        const Listed* target = of_call(c);
        if (!target) return false;
        nested_.push_back({l.entry, target->entry, target->before + c.k});
        return true;
      });
      if (!read) return false;
    }
    out.resize(at);
    // The piece's own calls, numbered as the whole text's.
    std::string fixed;
    std::size_t from = start;
    const bool read = each_call(std::string_view(out).substr(start), [&](const Call& c) {
      const Listed* target = of_call(c);
      if (!target || of(target->entry).number == 0) return false;
      fixed.append(out, from, start + c.id_at - from);
      append_call_end(fixed, target->before + c.k, of(target->entry).number);
      from = start + c.end;
      return true;
    });
    if (!read) return false;
    fixed.append(out, from, std::string::npos);
    out.resize(start);
    out.append(fixed);
    for (const Listed& l : listed) {
      if (l.calls) of(l.entry).calls += l.calls;
    }
    return true;
  }

  // The notes called, by number: their entries and how often each is called.
  const std::vector<std::uint32_t>& order() const { return order_; }
  std::uint32_t calls(std::uint32_t entry) const { return of(entry).calls; }
  std::uint32_t number(std::uint32_t entry) const {
    return of(entry).number;
  }
  // A call in a note's body: the note it calls and its place among that
  // note's calls in the whole text.
  struct Nested {
    std::uint32_t owner, target, k;
  };
  // The calls of the bodies, by body, each body's in order.
  std::vector<Nested>& nested() { return nested_; }

  // A call as the renderer writes it, within a stretch of HTML: its label,
  // its place among its note's calls there (1 for the first), where its id
  // ends the label and where the call ends.
  struct Call {
    std::string_view label;
    std::uint32_t k;
    std::uint32_t number;  // as the renderer numbered it
    std::size_t id_at, end;
  };
  // Each call of `html` in order, while `f` answers true; false when one
  // does not read as the renderer writes it.
  template <class F>
  static bool each_call(std::string_view html, F&& f) {
    for (std::size_t c = html.find(kCallOpen); c != std::string_view::npos; c = html.find(kCallOpen, c + kCallOpen.size())) {
      // <sup class="footnote-ref"><a href="#fn-L" id="fnref-L[-k]" data-footnote-ref>n</a></sup>
      const std::size_t label = c + kCallOpen.size();
      const std::size_t label_end = html.find('"', label);
      constexpr std::string_view kId = "\" id=\"fnref-", kRef = "\" data-footnote-ref>";
      if (label_end == std::string_view::npos || html.compare(label_end, kId.size(), kId) != 0) return false;
      const std::string_view name = html.substr(label, label_end - label);
      const std::size_t id = label_end + kId.size();
      if (html.compare(id, name.size(), name) != 0) return false;
      std::size_t i = id + name.size();
      std::uint32_t k = 1;
      if (i < html.size() && html[i] == '-') {
        const auto n = number_at(html, i + 1);
        if (!n) return false;
        k = *n;
        while (++i < html.size() && html[i] >= '0' && html[i] <= '9') {
        }
      }
      if (html.compare(i, kRef.size(), kRef) != 0) return false;
      std::size_t end = i + kRef.size();
      const auto number = number_at(html, end);
      if (!number) return false;
      while (end < html.size() && html[end] >= '0' && html[end] <= '9') ++end;
      if (!f(Call{name, k, *number, id + name.size(), end})) return false;
    }
    return true;
  }
  // A call's id from its label's end on, and its number.
  static void append_call_end(std::string& out, std::uint32_t k, std::uint32_t number) {
    if (k > 1) out.append("-").append(std::to_string(k));
    out.append("\" data-footnote-ref>").append(std::to_string(number));
  }

 private:
  static std::optional<std::uint32_t> number_at(std::string_view t, std::size_t at) {
    std::uint64_t v = 0;
    std::size_t i = at;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && i - at < 10; ++i) v = v * 10 + static_cast<std::uint64_t>(t[i] - '0');
    if (i == at || v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  static constexpr std::string_view kCallOpen = "<sup class=\"footnote-ref\"><a href=\"#fn-";
  Note& of(std::uint32_t entry) { return of_[shared_->notes.number(entry) - 1]; }
  const Note& of(std::uint32_t entry) const { return of_[shared_->notes.number(entry) - 1]; }
  const Shared* shared_;
  std::vector<Note> of_;
  std::vector<std::uint32_t> order_;
  std::vector<Nested> nested_;
};

// Whether every footnote body reads alone: one that calls a note itself
// would number that call where the whole text does not.
bool bodies_stand_alone(const Shared& shared) {
  for (const NoteDefinition& d : shared.definitions) {
    const std::string_view lines = std::string_view(shared.note_lines).substr(d.at, d.size);
    const std::size_t colon = lines.find("]:");
    if (colon == std::string_view::npos || lines.find("[^", colon) != std::string_view::npos) return false;
  }
  return true;
}

// The items of the notes section that ends a rendering, or none.
std::optional<std::string_view> section_items(std::string_view html) {
  const std::size_t at = html.find(NoteCalls::kSection);
  if (at == std::string_view::npos || !html.ends_with(NoteCalls::kSectionEnd)) return std::nullopt;
  return html.substr(at + NoteCalls::kSection.size(),
                     html.size() - at - NoteCalls::kSection.size() - NoteCalls::kSectionEnd.size());
}

// The pages of the notes' lines, each given back once the last body of a
// note called that lies on it is read: the notes are listed last, in the
// order of their calls, mostly the order their bodies were written in, and
// the page's tree grows beside them.
class LinesLeft {
 public:
  LinesLeft(std::string& lines, const NoteCalls& calls) : lines_(lines) {
    off_ = reinterpret_cast<std::uintptr_t>(lines.data()) % kBlock;
    left_.assign((off_ + lines.size()) / kBlock + 1, 0);
    for (const std::uint32_t e : calls.order()) {
      const NoteCalls::Note& n = calls.note(e);
      each_block(n.at, n.size, [&](std::size_t b) { ++left_[b]; });
    }
    for (std::size_t b = 0; b < left_.size(); ++b) {
      if (left_[b] == 0) release(b);
    }
  }
  void read(const NoteCalls::Note& n) {
    each_block(n.at, n.size, [&](std::size_t b) {
      if (--left_[b] == 0) release(b);
    });
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  template <class F>
  void each_block(std::size_t at, std::size_t size, F&& f) {
    if (size == 0) return;
    for (std::size_t b = (off_ + at) / kBlock; b <= (off_ + at + size - 1) / kBlock; ++b) f(b);
  }
  // Blocks counted from an address a whole number of blocks, so that each
  // gives back whole pages.
  void release(std::size_t b) {
    const std::size_t from = b * kBlock > off_ ? b * kBlock - off_ : 0;
    platform::release_read_pages(lines_.data(), from, std::min(lines_.size(), (b + 1) * kBlock - off_));
  }
  std::string& lines_;
  std::size_t off_ = 0;
  std::vector<std::uint32_t> left_;
};

// The list of the notes called, as the whole text's rendering ends: each
// note's body (its first definition) rendered in groups of about
// `piece_bytes`, each group led by as many calls of each of its notes as the
// text makes, in their order, so that the renderer lists them in that order
// with their return links. False when a group does not render so.
bool append_notes(Shared& shared, const NoteCalls& calls, std::size_t cap, std::size_t piece_bytes,
                  std::string& out, const HtmlSink& sink) {
  if (calls.order().empty()) return true;
  LinesLeft left(shared.note_lines, calls);
  out.append(NoteCalls::kSection);
  const std::vector<std::uint32_t>& order = calls.order();
  for (std::size_t i = 0; i < order.size();) {
    std::string bodies, refs;
    std::unordered_set<std::uint32_t> mine;  // the group's notes, defined here
    std::size_t notes = 0;
    for (; i < order.size() && (notes == 0 || bodies.size() < piece_bytes); ++i, ++notes) {
      const NoteCalls::Note& n = calls.note(order[i]);
      if (n.size == 0) return false;
      bodies.append(shared.note_lines, n.at, n.size);
      left.read(n);
      mine.insert(order[i]);
      const std::string_view label = shared.notes.value(order[i]);
      for (std::uint32_t k = calls.calls(order[i]); k > 0; --k) refs.append("[^").append(label).append("] ");
    }
    const std::string lead = shared_lead(shared, bodies, mine) + refs + "\n\n";
    bool fits = false;
    const bool done = parse_markdown_tree(
        bodies, cap,
        [&](cmark_node* root, cmark_parser* parser, CmarkRun& run) {
          std::string html;
          append_html(root, parser, run, html);
          const std::optional<std::string_view> section = section_items(html);
          if (!section) return;
          const std::string_view items = *section;
          std::size_t listed = 0;
          for (std::size_t k = items.find("<li id=\"fn-"); k != std::string_view::npos; k = items.find("<li id=\"fn-", k + 1)) {
            ++listed;
          }
          if (listed != notes) return;
          out.append(items);
          fits = true;
        },
        lead);
    if (!done || !fits || !sink(out)) return false;
  }
  out.append(NoteCalls::kSectionEnd);
  return sink(out);
}

// The list of the notes called where bodies call notes: as `append_notes`,
// each group's bodies led by as many calls of each as the text makes less
// those the group's bodies make, and by stand-ins of the notes they call
// from outside the group (left out of the list here); the calls in the
// bodies then take their numbers and places among their notes' calls as the
// piece that held the body found them.
bool append_nested_notes(Shared& shared, NoteCalls& calls, std::size_t cap, std::size_t piece_bytes,
                         std::string& out, const HtmlSink& sink) {
  if (calls.order().empty()) return true;
  LinesLeft left(shared.note_lines, calls);
  std::vector<NoteCalls::Nested>& nested = calls.nested();
  std::stable_sort(nested.begin(), nested.end(),
                   [](const NoteCalls::Nested& a, const NoteCalls::Nested& b) { return a.owner < b.owner; });
  const auto calls_of = [&](std::uint32_t owner) {
    const auto lo = std::lower_bound(nested.begin(), nested.end(), owner,
                                     [](const NoteCalls::Nested& n, std::uint32_t o) { return n.owner < o; });
    auto hi = lo;
    while (hi != nested.end() && hi->owner == owner) ++hi;
    return std::pair{lo, hi};
  };
  out.append(NoteCalls::kSection);
  const std::vector<std::uint32_t>& order = calls.order();
  for (std::size_t i = 0; i < order.size();) {
    std::string bodies, refs;
    std::unordered_map<std::uint32_t, std::int64_t> mine;  // the group's notes: the calls the lead makes
    std::vector<std::uint32_t> members;
    for (; i < order.size() && (members.empty() || bodies.size() < piece_bytes); ++i) {
      const NoteCalls::Note& n = calls.note(order[i]);
      if (n.size == 0) return false;
      bodies.append(shared.note_lines, n.at, n.size);
      left.read(n);
      mine.emplace(order[i], calls.calls(order[i]));
      members.push_back(order[i]);
    }
    for (const std::uint32_t m : members) {
      const auto [lo, hi] = calls_of(m);
      for (auto it = lo; it != hi; ++it) {
        if (const auto t = mine.find(it->target); t != mine.end()) --t->second;
      }
    }
    std::unordered_set<std::uint32_t> keys;
    for (const std::uint32_t m : members) {
      const std::int64_t lead_calls = mine.at(m);
      if (lead_calls < 0) return false;
      const std::string_view label = shared.notes.value(m);
      for (std::int64_t k = lead_calls; k > 0; --k) refs.append("[^").append(label).append("] ");
      keys.insert(m);
    }
    const std::string lead = shared_lead(shared, bodies, keys, true) + refs + "\n\n";
    std::vector<std::pair<std::uint32_t, std::string>> items;  // by number
    bool fits = true;
    const bool done = parse_markdown_tree(
        bodies, cap,
        [&](cmark_node* root, cmark_parser* parser, CmarkRun& run) {
          std::string html;
          append_html(root, parser, run, html);
          const std::optional<std::string_view> section = section_items(html);
          if (!section) return void(fits = false);
          const std::string_view listed = *section;
          constexpr std::string_view kItem = "<li id=\"fn-";
          // The group's notes and stand-ins by the renderer's numbers.
          std::vector<std::pair<std::uint32_t, std::string_view>> numbered;
          for (std::size_t k = listed.find(kItem); k != std::string_view::npos;) {
            const std::size_t next = listed.find(kItem, k + 1);
            const std::string_view item = listed.substr(k, (next == std::string_view::npos ? listed.size() : next) - k);
            k = next;
            const std::size_t label_end = item.find('"', kItem.size());
            if (label_end == std::string_view::npos) return void(fits = false);
            const auto entry = shared.notes.find(label_key(item.substr(kItem.size(), label_end - kItem.size())));
            if (!entry) return void(fits = false);
            numbered.emplace_back(*entry, item);
          }
          for (const auto& [entry, item] : numbered) {
            if (!keys.contains(entry)) continue;  // a stand-in
            auto [lo, hi] = calls_of(entry);
            std::string fixed;
            std::size_t from = 0;
            const bool read = NoteCalls::each_call(item, [&](const NoteCalls::Call& c) {
              if (lo == hi || c.number < 1 || c.number > numbered.size()) return false;
              const std::uint32_t target = numbered[c.number - 1].first;
              if (target != lo->target || calls.number(target) == 0) return false;
              fixed.append(item, from, c.id_at - from);
              NoteCalls::append_call_end(fixed, lo->k, calls.number(target));
              from = c.end;
              ++lo;
              return true;
            });
            if (!read || lo != hi) return void(fits = false);
            fixed.append(item, from, std::string_view::npos);
            items.emplace_back(calls.number(entry), std::move(fixed));
          }
        },
        lead);
    if (!done || !fits || items.size() != members.size()) return false;
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [number, item] : items) out.append(item);
    if (!sink(out)) return false;
  }
  out.append(NoteCalls::kSectionEnd);
  return sink(out);
}

// The HTML of the text's pieces one after another, each piece's tree freed
// before the next is parsed; the pieces' HTML joins where a list or a table
// goes on across a cut: its tags that close it before the cut, and those
// that open it again after it (a table's header rows, parsed again), are
// left out. With the definitions the pieces share, each piece is led by
// those it needs, and the notes come after the last piece. None when a
// rendering does not have the shape a join needs.
// Where bodies call notes (`nested`), each piece is also told which notes
// it holds the first definition of (see `NoteCalls::take_nested_piece`).
// Each piece's HTML goes to `sink` once joined, and the notes a group at a
// time, so that the whole HTML is never held here.
enum class Rendered { kDone, kStopped, kMisfit };
Rendered render_pieces(std::string_view markdown, std::size_t cap, const Plan& plan, Shared* shared,
                       std::size_t piece_bytes, bool nested, const HtmlSink& sink) {
  std::string out;  // the piece's HTML, and what joins it to the one before
  std::size_t from = 0;
  std::string_view head;  // the head of a table whose rows go on
  bool list_goes_on = false, table_goes_on = false, fits = true;
  bool body_open = false;  // the table that goes on has opened its body
  std::string_view list_close;  // the end tag of the list that goes on
  NoteCalls notes(shared);
  // The notes' first definitions are theirs now: the list of all goes.
  if (shared) std::vector<NoteDefinition>().swap(shared->definitions);
  // Nested: the labels written as definitions so far, the count that
  // numbers each key's first one (`gather_shared`).
  std::uint32_t written = 0;
  // A label no note has, for the piece's calls of its own notes.
  const std::string extra = "vesko-own-notes";
  if (nested && shared->notes.find(label_key(extra))) return Rendered::kMisfit;
  for (std::size_t i = 0; i < plan.cuts.size() && fits; ++i) {
    bool rendered = false;
    while (!rendered && fits) {
      const Cut& cut = plan.cuts[i];
      const std::string_view source = markdown.substr(from, cut.at - from);
      std::string_view piece = source;
      std::unordered_set<std::uint32_t> here;
      std::uint32_t piece_written = written;
      std::string own;  // the piece with its own notes called at its end
      if (nested) {
        std::string calls;
        // A label written so that is no definition, first of its key, leaves
        // the note unlisted in its piece: the text is then read whole.
        each_definition_label(piece, [&](std::string_view label) {
          ++piece_written;
          const auto e = shared->notes.find(label_key(label));
          if (e && shared->notes.number(*e) == piece_written && here.insert(*e).second) {
            calls.append("[^").append(shared->notes.value(*e)).append("] ");
          }
        });
        if (!here.empty()) {
          own.reserve(piece.size() + calls.size() + extra.size() + 8);
          own.append(piece).append("\n\n[^").append(extra).append("]: ").append(calls).append("\n");
          piece = own;
        }
      }
      const std::string lead = (shared ? shared_lead(*shared, piece, here, true) : std::string()) + std::string(head);
      const bool done = parse_markdown_tree(
          piece, cap,
          [&](cmark_node* root, cmark_parser* parser, CmarkRun& run) {
            const std::optional<Join> joined =
                join_piece(root, plan, cut, list_goes_on, table_goes_on, lead, source);
            // Rows that were not one table's after all: no cut among them.
            if (!joined) return;
            const Join& join = *joined;
            if (table_goes_on && !join.table_in) out.append(body_open ? "</tbody>\n</table>\n" : "</table>\n");
            if (list_goes_on && !join.list_in) out.append(list_close);
            const std::size_t start = out.size();
            append_html(root, parser, run, out);
            if (shared && !(nested ? notes.take_nested_piece(out, start, *shared, here) : notes.take_piece(out, start))) {
              fits = false;
              return;
            }
            // The tags of a join are the renderer's own, each on its line.
            const auto drop_through = [&](std::string_view tag) {
              const std::size_t at = out.find(tag, start);
              if (at == std::string::npos) {
                fits = false;
                return;
              }
              out.erase(start, at + tag.size() - start);
            };
            const auto ends_with = [&](std::string_view tag) { return std::string_view(out).substr(start).ends_with(tag); };
            const auto drop_last = [&](std::string_view tag) {
              if (!ends_with(tag)) {
                fits = false;
                return;
              }
              out.erase(out.size() - tag.size());
            };
            // A piece may end after a table's head, before its body opens.
            if (join.table_in) drop_through(body_open ? "<tbody>\n" : "</thead>\n");
            if (join.list_in) drop_through("\n");
            if (join.table_out) {
              body_open = ends_with("</tbody>\n</table>\n");
              drop_last(body_open ? "</tbody>\n</table>\n" : "</table>\n");
            }
            if (join.list_out) {
              list_close = cmark_node_get_list_type(join.list_out) == CMARK_ORDERED_LIST ? "</ol>\n" : "</ul>\n";
              drop_last(list_close);
            }
            list_goes_on = join.list_out != nullptr;
            table_goes_on = join.table_out != nullptr;
            rendered = true;
            written = piece_written;
          },
          lead);
      if (!done) return Rendered::kStopped;
      if (!rendered) {
        const std::uint32_t h = cut.head;
        while (i + 1 < plan.cuts.size() && plan.cuts[i].head == h) ++i;
      }
    }
    // A piece that did not read as the renderer writes it leaves the
    // joins as they were: nothing more is read.
    if (!fits || !sink(out)) return Rendered::kMisfit;
    const Cut& cut = plan.cuts[i];
    head = table_goes_on ? std::string_view(plan.heads[cut.head - 1]) : std::string_view();
    from = cut.at;
  }
  if (!fits) return Rendered::kMisfit;
  if (shared && !(nested ? append_nested_notes(*shared, notes, cap, piece_bytes, out, sink)
                         : append_notes(*shared, notes, cap, piece_bytes, out, sink))) {
    return Rendered::kMisfit;
  }
  return Rendered::kDone;
}

}  // namespace

#if defined(__GLIBC__)
constexpr std::size_t kTrimFrom = std::size_t{1} << 20;
#endif

namespace {

// The text rendered in pieces into `sink`, when it is cut at all (see
// `render_pieces`); kMisfit when it is to be rendered whole.
Rendered render_in_pieces(std::string_view markdown, std::size_t cap, std::size_t piece_bytes, const HtmlSink& sink) {
  const bool defines = markdown.find("]:") != std::string_view::npos;
  if (defines) piece_bytes = std::min(piece_bytes, kMarkdownSharedPieceBytes);
  const Plan plan = plan_pieces(markdown, piece_bytes);
  if (plan.cuts.size() <= 1) return Rendered::kMisfit;
  // Definitions serve the whole text: each piece is led by those it needs.
  std::optional<Shared> shared;
  if (defines) {
    shared = gather_shared(markdown, piece_bytes);
    if (!shared) return Rendered::kMisfit;
  }
  const bool nested = shared && !bodies_stand_alone(*shared);
  const Rendered r = render_pieces(markdown, cap, plan, shared ? &*shared : nullptr, piece_bytes, nested, sink);
#if defined(__GLIBC__)
  // The definitions' lists were made at their sizes, in the heap: their
  // pages go back once the pieces are read, rather than staying beside the
  // page (or the whole rendering that follows a misfit).
  if (shared && markdown.size() >= kTrimFrom) {
    shared.reset();
    ::malloc_trim(0);
  }
#endif
  return r;
}

}  // namespace

std::string render_markdown(std::string_view markdown, std::size_t cap, std::size_t piece_bytes) {
  std::string html;
  html.reserve(html_room(markdown));
  const Rendered r = render_in_pieces(markdown, cap, piece_bytes, [&](std::string& part) {
    html.append(part);
    part.clear();
    return true;
  });
  if (r == Rendered::kDone) return html;
  if (r == Rendered::kStopped) return std::string();
  return render_whole(markdown, cap);
}

std::expected<HtmlAdapter, HtmlError> HtmlAdapter::parse(std::string_view text) {
  auto doc = HtmlDocument::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return HtmlAdapter(std::move(*doc));
}

std::expected<HtmlDocument, HtmlError> read_markdown(std::string_view markdown, std::size_t piece_bytes) {
  const auto interrupted = [] { return std::unexpected(HtmlError{interrupt::kInterruptedMessage}); };
  {
    HtmlDocument::Feed feed(html_room(markdown));
    const Rendered r = render_in_pieces(markdown, kMaxNestingDepth, piece_bytes, [&](std::string& part) {
      const bool fed = feed.add(part).has_value();
      part.clear();
      return fed;
    });
    if (r == Rendered::kStopped || interrupt::stopped()) return interrupted();
    if (r == Rendered::kDone) {
      if (auto doc = std::move(feed).finish()) return doc;
      if (interrupt::stopped()) return interrupted();
    }
  }
  // A text read whole, or one whose pieces' HTML did not read in parts.
  std::string html = render_whole(markdown, kMaxNestingDepth);
  if (interrupt::stopped()) return interrupted();
  return HtmlDocument::parse_owned(std::move(html));
}

std::expected<HtmlAdapter, HtmlError> HtmlAdapter::parse_markdown(std::string_view markdown) {
  auto doc = read_markdown(markdown);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return HtmlAdapter(std::move(*doc));
}

std::vector<AdapterText> HtmlAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (!is_element(node)) return out;
  const auto n = static_cast<NodeIndex>(node);
  const std::string_view nm = *doc_.name(n);
  out.push_back(AdapterText::lend(is_block_element(nm) ? "block" : "inline"));
  if (nm == "a" && doc_.attribute(n, "href")) out.push_back(AdapterText::lend("link"));
  if (nm == "table") out.push_back(AdapterText::lend("tabula"));
  if (nm.size() == 2 && nm[0] == 'h' && nm[1] >= '1' && nm[1] <= '6') out.push_back(AdapterText::lend("heading"));
  return out;
}

std::optional<Value> HtmlAdapter::metadata(NodeId node, std::string_view key) const {
  if (!doc_.contains(node)) return std::nullopt;
  const auto n = static_cast<NodeIndex>(node);
  if (key == "n-attrs") return Value::of_int(static_cast<std::int64_t>(n == 0 ? 0 : doc_.attribute_count(n)));
  if (key == "attrs") {
    std::vector<std::string_view> names = n == 0 ? std::vector<std::string_view>{} : doc_.attribute_names(n);
    std::sort(names.begin(), names.end());
    std::vector<Value> items;
    items.reserve(names.size());
    for (std::string_view s : names) items.push_back(Value::of_text(s));
    return value::share_list(std::move(items));
  }
  if (n == 0) return std::nullopt;
  if (key == "tag") return Value::of_text(*doc_.name(n));
  if (key == "classes") {
    auto cls = doc_.attribute(n, "class");
    if (!cls) return std::nullopt;
    std::vector<Value> items;
    for (std::string_view piece : split_unicode_space(*cls)) items.push_back(Value::of_text(piece));
    return value::share_list(std::move(items));
  }
  return std::nullopt;
}

bool HtmlAdapter::relation_passes(NodeIndex n, std::optional<std::string_view> hint) const {
  if (!hint || *hint == "*") return true;
  auto rel = doc_.attribute(n, "rel");
  if (!rel) return false;
  for (std::string_view piece : split_unicode_space(*rel)) {
    if (ascii_iequal(piece, *hint)) return true;
  }
  return false;
}

std::optional<NodeId> HtmlAdapter::resolve(NodeId node, std::string_view property,
                                           std::optional<std::string_view> hint) const {
  if (!is_element(node)) return std::nullopt;
  const auto n = static_cast<NodeIndex>(node);
  if (property == "href" && !relation_passes(n, hint)) return std::nullopt;
  auto value = doc_.attribute(n, property);
  if (!value || !value->starts_with('#')) return std::nullopt;
  if (auto found = doc_.find_id(value->substr(1))) return NodeId{*found};
  return std::nullopt;
}

std::optional<ExternalTarget> HtmlAdapter::external_target(NodeId node, std::string_view property,
                                                           std::optional<std::string_view> hint) const {
  if (!is_element(node)) return std::nullopt;
  const auto n = static_cast<NodeIndex>(node);
  if (property == "href" && !relation_passes(n, hint)) return std::nullopt;
  auto value = doc_.attribute(n, property);
  if (!value) return std::nullopt;
  const std::string_view text = trim_unicode_space(*value);
  if (text.empty() || text.starts_with('#')) return std::nullopt;
  const url::Parsed parsed = url::parse_absolute(text);
  switch (parsed.status) {
    case url::Parsed::Status::Http:
      return split_target(parsed.serialized);
    case url::Parsed::Status::Relative:
      return split_target(text);
    case url::Parsed::Status::Other:
    case url::Parsed::Status::Failure:
      break;
  }
  return std::nullopt;
}

std::optional<NodeId> HtmlAdapter::resolve_fragment(NodeId, std::string_view fragment) const {
  if (auto found = doc_.find_id(fragment)) return NodeId{*found};
  return std::nullopt;
}

AdapterText HtmlAdapter::reference_property(NodeId node) const {
  if (!is_element(node)) return {};
  const auto n = static_cast<NodeIndex>(node);
  const std::string_view nm = *doc_.name(n);
  if ((nm == "a" || nm == "link" || nm == "area") && doc_.attribute(n, "href")) return AdapterText::lend("href");
  if ((nm == "frame" || nm == "iframe") && doc_.attribute(n, "src")) return AdapterText::lend("src");
  return {};
}

AdapterText HtmlAdapter::reference_label(NodeId node, std::string_view property) const {
  if (!is_element(node) || property != "href") return {};
  auto rel = doc_.attribute(static_cast<NodeIndex>(node), "rel");
  if (!rel) return {};
  const std::string_view trimmed = trim_unicode_space(*rel);
  if (trimmed.empty()) return {};
  return AdapterText::lend(trimmed);
}

}  // namespace vesko::html
