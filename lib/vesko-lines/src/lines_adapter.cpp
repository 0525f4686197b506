#include "vesko-lines/src/lines_adapter.hpp"

#include <array>
#include <cstring>

#include "encoding/utf8.hpp"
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
  starts.shrink_to_fit();
  return blanks;
}

}  // namespace

void LinesAdapter::cut_lines() {
  // The end offset is one past the text's end: 32 bits hold it below 4 GiB.
  wide_ = text_.size() >= UINT32_MAX;
  blank_count_ = wide_ ? cut(text_, wide_starts_) : cut(text_, starts_);
}

LinesAdapter LinesAdapter::from_text(std::string text) {
  auto own = std::make_shared<const std::string>(std::move(text));
  const std::string_view view = *own;
  return from_held(view, std::move(own));
}

LinesAdapter LinesAdapter::from_held(std::string_view text, std::shared_ptr<const void> owner) {
  LinesAdapter out;
  out.text_ = text;
  out.owner_ = std::move(owner);
  out.cut_lines();
  return out;
}

std::string_view LinesAdapter::line(std::uint64_t n) const {
  if (n < 1 || n > line_count()) return {};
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
