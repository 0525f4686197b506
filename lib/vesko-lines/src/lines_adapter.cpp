#include "vesko-lines/src/lines_adapter.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "encoding/utf8.hpp"
#include "platform/memory.hpp"
#include "vesko-html/src/whitespace.hpp"

namespace vesko::lines {

bool is_blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      // ASCII white space: tab to carriage return, and the space.
      if (c != ' ' && (c < '\t' || c > '\r')) return false;
      ++i;
      continue;
    }
    if (!html::is_unicode_space(utf8::next(line, i))) return false;
  }
  return true;
}

namespace {

// One pass with memchr, which reads many bytes at a time; a line's blank
// test stops at its first byte in nearly every line.
template <class Offset>
std::uint64_t cut(std::string_view text, std::vector<Offset>& starts) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t from = 0;
  std::uint64_t blanks = 0;
  starts.reserve(size / 48 + 2);
  while (from < size) {
    const void* lf = std::memchr(data + from, '\n', size - from);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    starts.push_back(static_cast<Offset>(from));
    std::size_t stop = end;
    if (lf && stop > from && data[stop - 1] == '\r') --stop;
    if (is_blank(std::string_view(data + from, stop - from))) ++blanks;
    from = end + 1;
  }
  if (!starts.empty()) starts.push_back(static_cast<Offset>(from));
  return blanks;
}

}  // namespace

struct LinesAdapter::Pieces {
  std::string_view text;
  bool mapped = false;
  std::uint64_t serial = 0;
  // Piece k is the text [at, next at), its lines the whole's from `first`
  // (1-based); a last entry marks the end.
  struct Start {
    std::size_t at = 0;
    std::uint64_t first = 1;
  };
  std::vector<Start> starts;
};

void LinesAdapter::cut_pieces(bool mapped) {
  static std::atomic<std::uint64_t> serials{0};
  auto pieces = std::make_shared<Pieces>();
  pieces->text = text_;
  pieces->mapped = mapped;
  pieces->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t size = std::max<std::size_t>(platform::piece_bytes(), 1);
  // 64-bit: a piece ends with the line that passes its size, however long.
  std::vector<std::uint64_t> starts;
  std::uint64_t first = 1;
  std::size_t at = 0;
  while (at < text_.size()) {
    std::size_t end = text_.size();
    if (text_.size() - at > size) {
      const void* lf = std::memchr(text_.data() + at + size - 1, '\n', text_.size() - (at + size - 1));
      if (lf) end = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
    }
    // The lines are counted and tested blank as the whole cut does.
    starts.clear();
    blank_count_ += cut(text_.substr(at, end - at), starts);
    pieces->starts.push_back({at, first});
    first += starts.empty() ? 0 : starts.size() - 1;
    if (mapped) platform::release_mapped_pages(text_.data(), at, end);
    at = end;
  }
  pieces->starts.push_back({text_.size(), first});
  piece_lines_ = first - 1;
  pieces_ = std::move(pieces);
}

namespace {

// The pieces a thread reads lines from: the one a walk is on and the one
// before it.
struct HeldPiece {
  std::uint64_t serial = 0;
  std::uint64_t first = 0;  // the lines [first, end) start at `starts`
  std::uint64_t end = 0;
  std::size_t from = 0;     // its bytes in the text
  std::size_t to = 0;
  std::uint64_t used = 0;
  std::vector<std::uint64_t> starts;
};
thread_local std::array<HeldPiece, 2> t_pieces;
thread_local std::uint64_t t_uses = 0;

}  // namespace

std::string_view LinesAdapter::piece_line(std::uint64_t n) const {
  const Pieces& pieces = *pieces_;
  HeldPiece* found = nullptr;
  for (HeldPiece& held : t_pieces) {
    if (held.serial == pieces.serial && n >= held.first && n < held.end) [[likely]] {
      found = &held;
      break;
    }
  }
  if (!found) {
    const auto next = std::upper_bound(pieces.starts.begin(), pieces.starts.end(), n,
                                       [](std::uint64_t line, const Pieces::Start& s) { return line < s.first; });
    if (next == pieces.starts.begin() || next == pieces.starts.end()) return {};
    const Pieces::Start& start = *(next - 1);
    HeldPiece& held = t_pieces[0].used <= t_pieces[1].used ? t_pieces[0] : t_pieces[1];
    if (held.serial == pieces.serial && pieces.mapped) platform::release_mapped_pages(pieces.text.data(), held.from, held.to);
    held.serial = pieces.serial;
    held.first = start.first;
    held.end = next->first;
    held.from = start.at;
    held.to = next->at;
    held.starts.clear();
    cut(pieces.text.substr(start.at, next->at - start.at), held.starts);
    found = &held;
  }
  found->used = ++t_uses;
  const std::string_view text = pieces.text.substr(found->from, found->to - found->from);
  const std::size_t k = static_cast<std::size_t>(n - found->first);
  const std::size_t from = found->starts[k];
  std::size_t to = static_cast<std::size_t>(found->starts[k + 1]) - 1;
  if (to > text.size()) to = text.size();
  if (to < text.size() && to > from && text[to - 1] == '\r') --to;
  return text.substr(from, to - from);
}

void LinesAdapter::cut_lines() {
  // The end offset is one past the text's end: 32 bits hold it below 4 GiB.
  wide_ = text_.size() >= UINT32_MAX;
  blank_count_ = wide_ ? cut(text_, wide_starts_) : cut(text_, starts_);
  if (wide_) {
    wide_starts_.shrink_to_fit();
  } else {
    starts_.shrink_to_fit();
  }
}

LinesAdapter LinesAdapter::from_text(std::string text) {
  auto own = std::make_shared<const std::string>(std::move(text));
  const std::string_view view = *own;
  return from_held(view, std::move(own));
}

LinesAdapter LinesAdapter::from_held(std::string_view text, std::shared_ptr<const void> owner, bool mapped) {
  LinesAdapter out;
  out.text_ = text;
  out.owner_ = std::move(owner);
  if (text.size() >= platform::pieces_from()) {
    out.cut_pieces(mapped);
  } else {
    out.cut_lines();
  }
  return out;
}

std::string_view LinesAdapter::line(std::uint64_t n) const {
  if (n < 1 || n > line_count()) return {};
  if (pieces_) [[unlikely]] return piece_line(n);
  const std::size_t from = static_cast<std::size_t>(start(n - 1));
  std::size_t to = static_cast<std::size_t>(start(n)) - 1;  // the LF, or the text's end
  if (to > text_.size()) to = text_.size();
  // Only the CR of a CR LF pair goes: the line's last byte when an LF follows.
  if (to < text_.size() && to > from && text_[to - 1] == '\r') --to;
  return text_.substr(from, to - from);
}

std::string LinesAdapter::locator(NodeId node) const {
  if (node == 0) return "/";
  return "/line[" + std::to_string(node) + "]";
}

// Every child of the root is a line, and lines have none: a count with no
// filter is the line count.
std::optional<std::uint64_t> LinesAdapter::count_children(NodeId node, const StepRequest& request) const {
  if (!request.filters.empty() || request.name_test != nullptr) return std::nullopt;
  if (node != 0) return 0;
  if (request.name && *request.name != "line") return 0;
  return line_count();
}

std::vector<NodeId> LinesAdapter::children(NodeId node) const {
  std::vector<NodeId> out;
  if (node != 0) return out;
  out.reserve(line_count());
  for (std::uint64_t k = 1; k <= line_count(); ++k) out.push_back(k);
  return out;
}

AdapterText LinesAdapter::name(NodeId node) const {
  if (node == 0) return {};
  return AdapterText::lend("line");
}

std::optional<NodeId> LinesAdapter::parent(NodeId node) const {
  if (node == 0) return std::nullopt;
  return NodeId{0};
}

std::vector<AdapterText> LinesAdapter::traits(NodeId node) const {
  if (node != 0 && blank(node)) return {AdapterText::lend("blank")};
  return {};
}

std::optional<Value> LinesAdapter::default_value(NodeId node) const {
  if (node == 0 || node > line_count()) return std::nullopt;
  return Value::of_text(std::string(line(node)));
}

std::optional<Value> LinesAdapter::metadata(NodeId node, std::string_view key) const {
  if (node == 0) {
    if (key == "n-lines") return Value::of_int(static_cast<std::int64_t>(line_count()));
    if (key == "n-blank") return Value::of_int(static_cast<std::int64_t>(blank_count_));
    return std::nullopt;
  }
  if (key == "n") return Value::of_int(static_cast<std::int64_t>(node));
  if (key == "blank") return Value::of_bool(blank(node));
  return std::nullopt;
}

MetadataKeys LinesAdapter::metadata_keys(NodeId node) const {
  static constexpr std::array<std::string_view, 2> kRoot{"n-lines", "n-blank"};
  static constexpr std::array<std::string_view, 2> kLine{"n", "blank"};
  return node == 0 ? MetadataKeys(kRoot) : MetadataKeys(kLine);
}

}  // namespace vesko::lines
