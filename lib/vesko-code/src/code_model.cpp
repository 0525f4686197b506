#include "vesko-code/src/code_model.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "target/target.hpp"
#include "vesko-tree-sitter/src/ast_cache.hpp"

namespace vesko::code {

namespace {

// Below this many syntax nodes what the lowering frees is a few MiB, left
// for the next file to reuse.
constexpr std::size_t kTrimAfterSyntaxNodes = std::size_t{1} << 15;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string path_shown(std::string_view path) {
  if (utf8::valid(path)) return excerpt(target::redact_target(path));
  return excerpt(target::redact_target(utf8::encode(utf8::decode(path))));
}

// The lower-cased part of the last component after its last "."; empty when
// there is none, the only "." leads the name, or it is not UTF-8.
std::string extension_of_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!utf8::valid(ext)) return {};
  return lower_ascii(ext);
}

CodeFailure io_failure(const std::string& path, std::string what) {
  return CodeFailure{CodeError::io(ForeignError{path_shown(path) + ": " + std::move(what)}), {}, false};
}

std::expected<std::string, CodeFailure> read_whole(const std::string& path) {
  auto bytes = platform::read_regular(path, tree_sitter::kMaxTextBytes);
  if (!bytes) {
    const platform::FileRefusal& refusal = bytes.error();
    if (refusal.err == EFBIG) return std::unexpected(io_failure(path, "the file is 4 GiB or more"));
    return std::unexpected(io_failure(path, refusal.is_directory() ? std::strerror(EISDIR) : refusal.reason()));
  }
  return std::move(*bytes);
}

bool is_key_char(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  }
  if (u_isUAlphabetic(c)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view strip_marks(std::string_view text) {
  while (!text.empty() && (text.back() == '?' || text.back() == '!')) text.remove_suffix(1);
  return text;
}

// The trailing run of key characters.
std::string_view trailing_run(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t at = static_cast<std::int32_t>(text.size());
  while (at > 0) {
    std::int32_t prev = at;
    UChar32 c = 0;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !is_key_char(c)) break;
    at = prev;
  }
  return text.substr(static_cast<std::size_t>(at));
}

bool unnarrowing(std::string_view q) {
  return q == "self" || q == "this" || q == "Self" || q == "super" || q == "crate";
}

}  // namespace

std::string_view call_key(std::string_view callee) { return trailing_run(strip_marks(callee)); }

std::expected<CodeModel, CodeFailure> CodeModel::open(const std::string& path, const source::DecodeOptions& options) {
  const std::string ext = extension_of_path(path);
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto text = source::decode_owned(options, path, std::move(*bytes));
  if (!text) {
    const auto& e = text.error();
    const std::string message = e.kind == source::DecodeError::Kind::UnknownLabel
                                    ? encoding::TextDecodeError::unknown_label(e.label).display()
                                    : encoding::TextDecodeError::not_utf8(e.valid_up_to, e.line).display();
    return std::unexpected(CodeFailure{CodeError::encoding(path_shown(path) + ": " + message), {}, false});
  }
  return from_source(std::move(text->text), ext);
}

std::expected<CodeModel, CodeFailure> CodeModel::from_source(std::string text, std::string_view extension) {
  const std::string ext = lower_ascii(extension);
  const auto language = language_of(ext);
  if (!language) return std::unexpected(CodeFailure{CodeError::language(ext), {}, false});
  std::vector<LoweredNode> records;
  bool large = false;
  {
    auto tree = tree_sitter::parse_cached(text, ext);
    if (!tree) return std::unexpected(CodeFailure{CodeError::backend(std::move(tree.error().error)), tree.error().reason, false});
    large = tree->size() >= kTrimAfterSyntaxNodes;
    auto lowered = lower_tree(*tree, *language);
    if (!lowered) {
      return std::unexpected(CodeFailure{CodeError::backend(TreeSitterError::parse()), std::move(lowered.error()), true});
    }
    records = std::move(*lowered);
  }
  CodeModel model = build(std::move(text), *language, std::move(records));
  // The model is a small part of the syntax tree it was lowered from; the
  // lowering's working memory, freed in small chunks, would stay resident.
  if (large) ::malloc_trim(0);
  return model;
}

CodeModel CodeModel::build(std::string text, CodeLanguage language, std::vector<LoweredNode> records) {
  CodeModel m;
  m.language_ = language;
  const std::size_t lf = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  m.line_count_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, lf + (text.empty() || text.back() != '\n' ? 1 : 0)));
  m.nodes_.reserve(records.size() + 1);
  Node root;
  root.end_byte = static_cast<std::uint32_t>(text.size());
  root.end_line = m.line_count_;
  m.nodes_.push_back(root);
  for (LoweredNode& r : records) {
    Node n;
    n.parent = r.parent == kNone ? 0 : r.parent + 1;
    n.n_params = r.fields.n_params;
    n.kind = r.kind;
    n.construct = r.fields.construct;
    n.doc_form = r.fields.doc_form;
    n.name = r.fields.name;
    n.signature = r.fields.signature;
    n.callee = r.fields.callee;
    n.docstring = r.fields.docstring;
    if (r.fields.doc_form == DocForm::Text) {
      n.doc_text = static_cast<std::uint32_t>(m.doc_texts_.size());
      m.doc_texts_.push_back(std::move(r.fields.doc));
    }
    n.start_byte = r.start_byte;
    n.end_byte = r.end_byte;
    n.start_line = r.start_line;
    n.end_line = r.end_line;
    m.nodes_.push_back(n);
  }
  records.clear();
  records.shrink_to_fit();
  // Child lists as one list of slices: count, place, fill in index order
  // (parents come before their children, so each slice is in source order).
  for (std::size_t i = 1; i < m.nodes_.size(); ++i) ++m.nodes_[m.nodes_[i].parent].child_count;
  std::uint32_t at = 0;
  for (Node& n : m.nodes_) {
    n.first_child = at;
    at += n.child_count;
    n.child_count = 0;
  }
  m.child_ids_.resize(at);
  for (std::uint32_t i = 1; i < m.nodes_.size(); ++i) {
    Node& p = m.nodes_[m.nodes_[i].parent];
    m.child_ids_[p.first_child + p.child_count++] = i;
  }
  m.source_ = std::make_shared<const std::string>(std::move(text));
  for (std::uint32_t i = 1; i < m.nodes_.size(); ++i) {
    const Node& n = m.nodes_[i];
    if ((n.construct == Construct::Function || n.construct == Construct::Type) && n.name.present()) {
      m.definitions_[m.slice(n.name)].push_back(i);
    }
  }
  for (std::uint32_t i = 1; i < m.nodes_.size(); ++i) {
    const Node& n = m.nodes_[i];
    if (!n.callee.present()) continue;
    const std::string_view key = call_key(m.slice(n.callee));
    if (key.empty() || !m.definitions_.contains(key)) continue;
    m.calls_[key].push_back(i);
  }
  return m;
}

std::string_view CodeModel::slice(Span s) const {
  if (!s.present() || !source_) return {};
  const std::size_t end = std::min<std::size_t>(s.end, source_->size());
  const std::size_t start = std::min<std::size_t>(s.start, end);
  return std::string_view(*source_).substr(start, end - start);
}

std::optional<std::string> CodeModel::doc(NodeId id) const {
  const Node* n = node(id);
  if (!n) return std::nullopt;
  if (n->doc_form == DocForm::Text && n->doc_text < doc_texts_.size()) return doc_texts_[n->doc_text];
  if (n->doc_form == DocForm::Docstring) return lower::clean_docstring(slice(n->docstring));
  return std::nullopt;
}

std::optional<std::string> CodeModel::signature_text(NodeId id) const {
  const Node* n = node(id);
  if (!n || !n->signature.present()) return std::nullopt;
  return lower::collapse_signature(slice(n->signature));
}

std::span<const std::uint32_t> CodeModel::kids(NodeId node) const {
  if (node >= nodes_.size()) return {};
  const Node& n = nodes_[node];
  return std::span<const std::uint32_t>(child_ids_).subspan(n.first_child, n.child_count);
}

std::string_view CodeModel::segment(std::uint32_t node) const {
  const Node& n = nodes_[node];
  return n.name.present() ? slice(n.name) : construct_word(n.construct);
}

std::string CodeModel::locator(NodeId node) const {
  if (node >= nodes_.size() || node == 0) return "/";
  std::vector<std::string> segments;
  // Parents have smaller indexes than their children: the climb ends.
  for (std::uint32_t at = static_cast<std::uint32_t>(node); at != 0; at = nodes_[at].parent) {
    const std::string_view text = segment(at);
    std::size_t equal = 0, position = 0;
    for (std::uint32_t s : kids(nodes_[at].parent)) {
      if (segment(s) == text) {
        ++equal;
        if (s == at) position = equal;
      }
    }
    std::string seg(text);
    if (equal >= 2) seg += "[" + std::to_string(position) + "]";
    segments.push_back(std::move(seg));
  }
  std::string out;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out;
}

std::vector<NodeId> CodeModel::children(NodeId node) const {
  const auto k = kids(node);
  return std::vector<NodeId>(k.begin(), k.end());
}

AdapterText CodeModel::name(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return {};
  return AdapterText::lend(segment(static_cast<std::uint32_t>(node)));
}

std::optional<NodeId> CodeModel::parent(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return std::nullopt;
  return NodeId{nodes_[node].parent};
}

std::vector<AdapterText> CodeModel::traits(NodeId node) const {
  if (node >= nodes_.size()) return {};
  const std::string_view t = construct_trait(nodes_[node].construct);
  if (t.empty()) return {};
  return {AdapterText::lend(t)};
}

std::optional<Value> CodeModel::property(NodeId node, std::string_view name) const {
  const Node* n = this->node(node);
  if (!n) return std::nullopt;
  if (name == "doc") {
    auto d = doc(node);
    if (!d || d->empty()) return std::nullopt;
    return Value::of_text(std::move(*d));
  }
  if (name == "callee") {
    if (!n->callee.present()) return std::nullopt;
    return Value::of_text(std::string(slice(n->callee)));
  }
  if (name == "signature") {
    auto s = signature_text(node);
    if (!s) return std::nullopt;
    return Value::of_text(std::move(*s));
  }
  return std::nullopt;
}

std::optional<Value> CodeModel::default_value(NodeId node) const {
  const Node* n = this->node(node);
  if (!n) return std::nullopt;
  return Value::of_text(std::string(slice(Span::of(n->start_byte, n->end_byte))));
}

std::optional<Value> CodeModel::metadata(NodeId node, std::string_view key) const {
  const Node* n = this->node(node);
  if (!n) return std::nullopt;
  if (key == "kind") {
    if (node == 0) return std::nullopt;
    return Value::of_text(n->kind);
  }
  if (key == "construct") {
    if (n->construct == Construct::None) return std::nullopt;
    return Value::of_text(construct_word(n->construct));
  }
  if (key == "start-line") return Value::of_int(n->start_line);
  if (key == "end-line") return Value::of_int(n->end_line);
  if (key == "lang") return Value::of_text(lang_word(language_));
  if (key == "n-children") return Value::of_int(n->child_count);
  if (key == "n-params") {
    if (n->n_params == kNone) return std::nullopt;
    return Value::of_int(n->n_params);
  }
  return std::nullopt;
}

MetadataKeys CodeModel::metadata_keys(NodeId) const {
  static constexpr std::array<std::string_view, 7> kKeys{"kind", "construct", "start-line", "end-line",
                                                         "lang", "n-children", "n-params"};
  return MetadataKeys(kKeys);
}

std::vector<Link> CodeModel::links(NodeId node) const {
  const Node* n = this->node(node);
  if (!n || !n->callee.present()) return {};
  const std::string_view stripped = strip_marks(slice(n->callee));
  const std::string_view key = trailing_run(stripped);
  if (key.empty()) return {};
  const auto found = definitions_.find(key);
  if (found == definitions_.end()) return {};
  const std::vector<std::uint32_t>& candidates = found->second;
  // The qualifier before "::" or "." narrows to definitions inside a
  // construct of that name, when there are any.
  std::string_view prefix = stripped.substr(0, stripped.size() - key.size());
  const std::size_t before = prefix.size();
  while (prefix.ends_with("::")) prefix.remove_suffix(2);
  while (prefix.ends_with('.')) prefix.remove_suffix(1);
  std::vector<std::uint32_t> narrowed;
  if (prefix.size() != before) {
    const std::string_view qualifier = trailing_run(strip_marks(prefix));
    if (!qualifier.empty() && !unnarrowing(qualifier)) {
      for (std::uint32_t c : candidates) {
        const Node& p = nodes_[nodes_[c].parent];
        if (p.name.present() && slice(p.name) == qualifier) narrowed.push_back(c);
      }
    }
  }
  const std::vector<std::uint32_t>& chosen = narrowed.empty() ? candidates : narrowed;
  std::vector<Link> out;
  out.reserve(chosen.size());
  for (std::uint32_t c : chosen) out.push_back(Link{"definition", c});
  return out;
}

std::vector<Link> CodeModel::backlinks(NodeId node) const {
  const Node* n = this->node(node);
  if (!n || !n->name.present() || (n->construct != Construct::Function && n->construct != Construct::Type)) return {};
  const auto found = calls_.find(slice(n->name));
  if (found == calls_.end()) return {};
  std::vector<Link> out;
  out.reserve(found->second.size());
  for (std::uint32_t c : found->second) out.push_back(Link{"definition", c});
  return out;
}

}  // namespace vesko::code
