#include "vesko-tree-sitter/src/syntax_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/guarded_library.hpp"
#include "platform/regular_file.hpp"
#include "source/source.hpp"
#include "target/target.hpp"
#include "vesko-tree-sitter/src/ast_cache.hpp"
#include "vesko-tree-sitter/src/grammars.hpp"

extern "C" {
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_rust(void);
}

namespace vesko::tree_sitter {

namespace {

// Below this many named nodes the parser's freed tree is a few MiB, left for
// the next parse to reuse.
constexpr std::size_t kTrimAfterNodes = std::size_t{1} << 15;

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct CursorGuard {
  TSTreeCursor cursor;
  explicit CursorGuard(TSTreeCursor made) : cursor(made) {}
  ~CursorGuard() { ts_tree_cursor_delete(&cursor); }
  CursorGuard(const CursorGuard&) = delete;
  CursorGuard& operator=(const CursorGuard&) = delete;
};

// What the progress callback watches: the time limit and the host's interrupt.
struct Watch {
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;
  bool interrupted = false;
};

bool keep_going_check(TSParseState* state) {
  auto* watch = static_cast<Watch*>(state->payload);
  // The library asks about every hundred operations.
  if (interrupt::poll(128)) {
    watch->interrupted = true;
    return true;
  }
  if (std::chrono::steady_clock::now() > watch->deadline) {
    watch->timed_out = true;
    return true;
  }
  return false;
}

struct TextInput {
  const char* data;
  std::uint32_t size;
};

const char* read_text(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) {
  const auto* in = static_cast<const TextInput*>(payload);
  if (byte_index >= in->size) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = in->size - byte_index;
  return in->data + byte_index;
}

ParseFailure failure(TreeSitterError error, std::string reason = {}) {
  return ParseFailure{std::move(error), std::move(reason)};
}

std::string path_shown(std::string_view path) {
  if (utf8::valid(path)) return excerpt(target::redact_target(path));
  return excerpt(target::redact_target(utf8::encode(utf8::decode(path))));
}

// The part of the last path component after its last ".", ASCII lower-cased;
// empty when there is none, the only "." leads the name, or it is not UTF-8.
std::string extension_of_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  if (!utf8::valid(ext)) return {};
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::expected<std::string, ParseFailure> read_whole(const std::string& path) {
  auto bytes = platform::read_regular(path, kMaxTextBytes);
  if (!bytes) {
    const platform::FileRefusal& refusal = bytes.error();
    if (refusal.err == EFBIG) return std::unexpected(failure(TreeSitterError::parse(), "the text is 4 GiB or more"));
    const std::string reason = refusal.is_directory() ? std::strerror(EISDIR) : refusal.reason();
    return std::unexpected(failure(TreeSitterError::io(ForeignError{path_shown(path) + ": " + reason})));
  }
  return std::move(*bytes);
}

}  // namespace

std::optional<Grammar> language_for_extension(std::string_view ext) {
  if (ext == "c" || ext == "h") return Grammar::C;
  if (ext == "js" || ext == "mjs" || ext == "cjs" || ext == "jsx") return Grammar::JavaScript;
  if (ext == "py") return Grammar::Python;
  if (ext == "rs") return Grammar::Rust;
  return std::nullopt;
}

bool has_grammar(std::string_view ext) { return language_for_extension(ext).has_value(); }

std::string_view grammar_name(Grammar grammar) {
  switch (grammar) {
    case Grammar::Rust: return "rust";
    case Grammar::Python: return "python";
    case Grammar::JavaScript: return "javascript";
    case Grammar::C: return "c";
  }
  return "unknown";
}

const TSLanguage* language_of(Grammar grammar) {
  switch (grammar) {
    case Grammar::Rust: return tree_sitter_rust();
    case Grammar::Python: return tree_sitter_python();
    case Grammar::JavaScript: return tree_sitter_javascript();
    case Grammar::C: return tree_sitter_c();
  }
  return nullptr;
}

namespace {

// tree-sitter's own allocator aborts the process when an allocation fails;
// a parse runs guarded instead, and the parser, which holds what the parse
// made, is let go after a jump out of it.
[[noreturn]] void ts_fail(const char*, std::size_t size) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes", size);
  std::abort();
}

constexpr platform::GuardedLibrary kTreeSitter{false, &ts_fail};

void* guarded_malloc(std::size_t size) { return kTreeSitter.allocate(size); }
void* guarded_calloc(std::size_t count, std::size_t size) { return kTreeSitter.allocate_zeroed(count, size); }
void* guarded_realloc(void* old, std::size_t size) { return kTreeSitter.reallocate(old, size); }
void guarded_free(void* p) { kTreeSitter.release(p); }

class TsRun : public platform::GuardedRun {
 public:
  TsRun() : GuardedRun(kTreeSitter) {
    static std::once_flag installed;
    std::call_once(installed, [] { ts_set_allocator(&guarded_malloc, &guarded_calloc, &guarded_realloc, &guarded_free); });
  }
};

}  // namespace

// Memory running out in the library is std::bad_alloc, as anywhere.
std::expected<TreeSitterAdapter, ParseFailure> parse(std::string text, std::string_view ext) {
  const auto grammar = language_for_extension(ext);
  if (!grammar) return std::unexpected(failure(TreeSitterError::language(std::string(ext))));
  if (text.size() > kMaxTextBytes) return std::unexpected(failure(TreeSitterError::parse(), "the text is 4 GiB or more"));
  TsRun run;
  std::unique_ptr<TSParser, ParserDeleter> parser;
  std::unique_ptr<TSTree, TreeDeleter> tree;
  // Letting go of a tree or a parser allocates too (the library walks what
  // it frees on a stack of its own): guarded as its other calls, so that a
  // shortage there is memory running out, never the end of the process.
  const auto let_go = [&] {
    return run.call([&] {
      tree.reset();
      parser.reset();
    });
  };
  // And on the way out of any failure below, ours included (a record that
  // cannot be pushed): before the run ends, never by the holders' deleters.
  struct LetGoOnExit {
    const decltype(let_go)& release;
    ~LetGoOnExit() { release(); }
  } let_go_on_exit{let_go};
  bool set = false;
  if (!run.call([&] {
        parser.reset(ts_parser_new());
        set = parser && ts_parser_set_language(parser.get(), language_of(*grammar));
      })) {
    throw std::bad_alloc();
  }
  if (!set) {
    if (!let_go()) throw std::bad_alloc();
    return std::unexpected(failure(TreeSitterError::language(std::string(ext))));
  }
  TextInput in{text.data(), static_cast<std::uint32_t>(text.size())};
  TSInput input{};
  input.payload = &in;
  input.read = read_text;
  input.encoding = TSInputEncodingUTF8;
  Watch watch{std::chrono::steady_clock::now() + std::chrono::microseconds(kParseTimeoutMicros)};
  TSParseOptions options{};
  options.payload = &watch;
  options.progress_callback = keep_going_check;
  if (!run.call([&] { tree.reset(ts_parser_parse_with_options(parser.get(), nullptr, input, options)); })) {
    throw std::bad_alloc();
  }
  if (!tree) {
    if (!let_go()) throw std::bad_alloc();
    std::string reason;
    if (watch.interrupted) {
      reason = interrupt::kInterruptedMessage;
    } else if (watch.timed_out) {
      reason = "stopped after " + std::to_string(kParseTimeoutMicros / 1'000'000) + " s";
    }
    return std::unexpected(failure(TreeSitterError::parse(), std::move(reason)));
  }

  // One pre-order pass over a single cursor. Anonymous nodes are tokens: they
  // and anything below them are skipped. `attach[d]` is the record that a
  // named node at cursor depth d + 1 hangs under.
  const TSNode root = ts_tree_root_node(tree.get());
  std::vector<SyntaxNode> nodes;
  nodes.reserve(ts_node_descendant_count(root));
  std::vector<std::uint32_t> attach;
  const auto record = [&](TSNode node, std::uint32_t parent, const char* field) {
    SyntaxNode n;
    n.kind = ts_node_type(node);
    n.field = field;
    n.parent = parent;
    n.start_byte = ts_node_start_byte(node);
    n.end_byte = ts_node_end_byte(node);
    n.start_line = ts_node_start_point(node).row + 1;
    n.end_line = ts_node_end_point(node).row + 1;
    nodes.push_back(n);
    return static_cast<std::uint32_t>(nodes.size() - 1);
  };
  // The cursor's own stack grows as it descends: its making and its moves
  // are library calls, guarded as the parse is, so a shortage there is
  // memory running out, never the library's end of the process.
  TSTreeCursor made{};
  if (!run.call([&] { made = ts_tree_cursor_new(root); })) throw std::bad_alloc();
  CursorGuard guard(made);
  TSTreeCursor* cursor = &guard.cursor;
  attach.push_back(record(root, kNoParent, nullptr));
  std::size_t depth = 0;  // of the cursor's node below the root
  bool short_of_memory = false;
  const auto move = [&](bool (*step)(TSTreeCursor*)) {
    bool went = false;
    if (!run.call([&] { went = step(cursor); })) short_of_memory = true;
    return went;
  };
  while (!short_of_memory && !run.ran_out()) {
    // Descend when the current node was kept (a named node); otherwise, or
    // at a leaf, move on to the next sibling, climbing as needed.
    bool moved = false;
    if (attach.size() > depth && move(&ts_tree_cursor_goto_first_child)) {
      ++depth;
      moved = true;
    } else {
      while (depth > 0 && !short_of_memory) {
        if (move(&ts_tree_cursor_goto_next_sibling)) {
          moved = true;
          break;
        }
        move(&ts_tree_cursor_goto_parent);
        --depth;
      }
    }
    if (!moved || short_of_memory) break;
    attach.resize(depth);  // the records of depths below `depth` stay
    const TSNode node = ts_tree_cursor_current_node(cursor);
    if (ts_node_is_named(node)) {
      attach.push_back(record(node, attach[depth - 1], ts_tree_cursor_current_field_name(cursor)));
    }
  }
  if (!let_go() || short_of_memory || run.ran_out()) throw std::bad_alloc();
  return TreeSitterAdapter::from_records(std::move(text), std::move(nodes));
}

TreeSitterAdapter TreeSitterAdapter::from_records(std::string source, std::vector<SyntaxNode> nodes) {
  TreeSitterAdapter out;
  // Children in one list, each node's slice in source order: count, place
  // the slices, then fill them in index order (pre-order keeps siblings in
  // source order).
  for (SyntaxNode& n : nodes) n.child_count = 0;
  for (const SyntaxNode& n : nodes) {
    if (n.parent != kNoParent) ++nodes[n.parent].child_count;
  }
  std::uint32_t at = 0;
  for (SyntaxNode& n : nodes) {
    n.first_child = at;
    at += n.child_count;
    n.child_count = 0;
  }
  out.child_ids_.resize(at);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t p = nodes[i].parent;
    if (p == kNoParent) continue;
    out.child_ids_[nodes[p].first_child + nodes[p].child_count++] = i;
  }
  out.source_ = std::move(source);
  out.nodes_ = std::move(nodes);
  return out;
}

std::expected<TreeSitterAdapter, ParseFailure> TreeSitterAdapter::open(const std::string& path) {
  const std::string ext = extension_of_path(path);
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto text = source::decode_owned(source::DecodeOptions{}, path, std::move(*bytes));
  if (!text) {
    const auto& e = text.error();
    const std::string message = e.kind == source::DecodeError::Kind::UnknownLabel
                                    ? encoding::TextDecodeError::unknown_label(e.label).display()
                                    : encoding::TextDecodeError::not_utf8(e.valid_up_to, e.line).display();
    return std::unexpected(failure(TreeSitterError::encoding(path_shown(path) + ": " + message)));
  }
  auto tree = parse_cached(std::move(text->text), ext);
  // The library's tree is several times the records made from it, freed in
  // small chunks that would stay resident: a large one is handed back.
  if (tree && tree->size() >= kTrimAfterNodes) ::malloc_trim(0);
  return tree;
}

std::span<const std::uint32_t> TreeSitterAdapter::children_of(std::uint64_t i) const {
  if (i >= nodes_.size()) return {};
  const SyntaxNode& n = nodes_[i];
  return std::span<const std::uint32_t>(child_ids_).subspan(n.first_child, n.child_count);
}

std::string_view TreeSitterAdapter::node_text(std::uint64_t i) const {
  if (i >= nodes_.size()) return {};
  const SyntaxNode& n = nodes_[i];
  const std::size_t to = std::min<std::size_t>(n.end_byte, source_.size());
  const std::size_t from = std::min<std::size_t>(n.start_byte, to);
  return std::string_view(source_).substr(from, to - from);
}

std::vector<std::pair<std::string_view, std::uint32_t>> TreeSitterAdapter::fields_of(std::uint64_t i) const {
  std::vector<std::pair<std::string_view, std::uint32_t>> out;
  const auto kids = children_of(i);
  for (std::uint32_t k = 0; k < kids.size(); ++k) {
    if (const char* f = nodes_[kids[k]].field) out.emplace_back(f, k);
  }
  return out;
}

std::optional<std::uint32_t> TreeSitterAdapter::field_child(std::uint64_t i, std::string_view field) const {
  for (std::uint32_t c : children_of(i)) {
    const char* f = nodes_[c].field;
    if (f && field == f) return c;
  }
  return std::nullopt;
}

std::string TreeSitterAdapter::locator(NodeId node) const {
  if (node >= nodes_.size() || node == 0) return "/";
  std::vector<std::uint32_t> chain;
  for (std::uint64_t at = node; at != 0 && at < nodes_.size(); at = nodes_[at].parent) chain.push_back(static_cast<std::uint32_t>(at));
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += nodes_[*it].kind;
    out += ':';
    out += std::to_string(nodes_[*it].start_line);
  }
  return out;
}

std::vector<NodeId> TreeSitterAdapter::children(NodeId node) const {
  const auto kids = children_of(node);
  return std::vector<NodeId>(kids.begin(), kids.end());
}

AdapterText TreeSitterAdapter::name(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return {};
  return AdapterText::lend(nodes_[node].kind);
}

std::optional<NodeId> TreeSitterAdapter::parent(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return std::nullopt;
  return NodeId{nodes_[node].parent};
}

std::vector<AdapterText> TreeSitterAdapter::traits(NodeId node) const {
  if (node >= nodes_.size()) return {};
  return {AdapterText::lend(nodes_[node].kind)};
}

std::optional<Value> TreeSitterAdapter::property(NodeId node, std::string_view name) const {
  const auto child = field_child(node, name);
  if (!child) return std::nullopt;
  return Value::of_text(std::string(node_text(*child)));
}

std::optional<Value> TreeSitterAdapter::default_value(NodeId node) const {
  if (node >= nodes_.size()) return std::nullopt;
  return Value::of_text(std::string(node_text(node)));
}

std::optional<Value> TreeSitterAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= nodes_.size()) return std::nullopt;
  const SyntaxNode& n = nodes_[node];
  if (key == "kind") return Value::of_text(n.kind);
  if (key == "field") {
    if (!n.field) return std::nullopt;
    return Value::of_text(n.field);
  }
  if (key == "start-line") return Value::of_int(n.start_line);
  if (key == "end-line") return Value::of_int(n.end_line);
  if (key == "n-children") return Value::of_int(n.child_count);
  return std::nullopt;
}

}  // namespace vesko::tree_sitter
