#include "vesko-json/src/json_lines_pieces.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/memory.hpp"
#include "platform/system_memory.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-json/src/json_reader.hpp"

namespace vesko::json {

namespace {

constexpr std::uint64_t kLocalBits = 32;

NodeId node_of(std::uint64_t piece, std::uint32_t record) {
  return record == 0 ? NodeId{0} : NodeId{((piece + 1) << kLocalBits) | record};
}
std::uint64_t piece_number(NodeId node) { return (node >> kLocalBits) - 1; }
std::uint32_t record_of(NodeId node) { return static_cast<std::uint32_t>(node); }

std::optional<std::uint64_t> position_of(std::string_view name) {
  std::uint64_t v = 0;
  if (name.empty() || (name.size() > 1 && name[0] == '0')) return std::nullopt;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return v;
}

}  // namespace

struct JsonLinesPieces::Pieces {
  std::string_view text;
  std::shared_ptr<const void> owner;
  bool mapped = false;
  // Tells one document's pieces from another's in a thread's held pieces.
  std::uint64_t serial = 0;
  // Piece k is the text [at, next at) and its records are the whole's
  // from `first` on; a last entry marks the end.
  struct Start {
    std::size_t at = 0;
    std::uint64_t first = 0;
  };
  std::vector<Start> starts;
  std::shared_ptr<const Warnings> warnings;
  // Rows read in an order of their own (after a sort, say) go back and forth
  // over the pieces, and parsing a piece for each row would take a piece's
  // time a row. So once a read goes back past the piece before the furthest
  // one read since the last walk from the first record, the pieces read are
  // kept, up to the memory the system then has room for: a query that holds
  // every record runs only where what every piece takes fits there.
  std::mutex kept_mutex;
  std::vector<std::shared_ptr<const Piece>> kept;
  std::uint64_t kept_bytes = 0;
  std::uint64_t keep_up_to = 0;
  std::uint64_t furthest = 0;
  // What every piece parsed at once takes, scaled from the first (0 until asked).
  std::uint64_t every_piece_bytes = 0;
  std::uint64_t count() const { return starts.size() - 1; }
  std::uint64_t records() const { return starts.back().first; }
};

struct JsonLinesPieces::Piece {
  explicit Piece(JsonAdapter d) : doc(std::move(d)) {}
  JsonAdapter doc;
  std::uint64_t number = 0;
  std::uint64_t first = 0;
  // The records that are lines, in order (the root's children).
  std::vector<std::uint32_t> lines;
  // Where a record stands among the lines, if it is one.
  std::optional<std::uint64_t> line_position(std::uint32_t record) const {
    const auto it = std::lower_bound(lines.begin(), lines.end(), record);
    if (it == lines.end() || *it != record) return std::nullopt;
    return first + static_cast<std::uint64_t>(it - lines.begin());
  }
};

namespace {

// The pieces a thread reads from: the one a walk is on and the one before
// it, so that going back over a piece's edge reads nothing again.
struct HeldPiece {
  std::uint64_t serial = 0;
  std::uint64_t number = 0;
  std::uint64_t used = 0;
  std::shared_ptr<const JsonLinesPieces::Piece> piece;
};
thread_local std::array<HeldPiece, 2> t_pieces;
thread_local std::uint64_t t_uses = 0;

// A piece's text parsed as the whole reading parses a JSON Lines text. Its
// strings are read in place from the text, which the document's owner keeps
// (the piece does not, so that a thread's held piece never keeps a document's
// file after the document goes).
ReadResult<JsonAdapter> parse_piece(std::string_view text) {
  const std::shared_ptr<const void> unowned(std::shared_ptr<const void>(), text.data());
  return JsonAdapter::parse_lines_with(text, false, unowned);
}

}  // namespace

std::optional<ReadResult<JsonLinesPieces>> JsonLinesPieces::read(std::string_view text,
                                                                 std::shared_ptr<const void> owner, bool mapped) {
  if (!owner || text.size() < platform::pieces_from()) return std::nullopt;
  static std::atomic<std::uint64_t> serials{0};
  auto pieces = std::make_shared<Pieces>();
  pieces->text = text;
  pieces->owner = std::move(owner);
  pieces->mapped = mapped;
  pieces->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t size = std::max<std::size_t>(platform::piece_bytes(), 1);
  std::size_t at = 0;
  std::uint64_t records = 0;
  std::string wide;
  while (at < text.size()) {
    // A piece ends with the line that passes its size.
    std::size_t end = text.size();
    if (text.size() - at > size) {
      const void* nl = std::memchr(text.data() + at + size - 1, '\n', text.size() - (at + size - 1));
      if (nl) end = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    }
    // Every line is checked now, so that a bad one fails the open; the
    // piece is built when a query reads it.
    std::string piece_wide;
    auto checked = check_json_lines(text.substr(at, end - at), wide.empty() ? &piece_wide : nullptr);
    if (!checked) {
      ReadError error = std::move(checked.error());
      // Where the record stands in the whole text.
      error.record += records;
      error.text_line += static_cast<std::uint64_t>(std::count(text.data(), text.data() + at, '\n'));
      return std::unexpected(std::move(error));
    }
    if (wide.empty() && !piece_wide.empty()) wide = std::move(piece_wide);
    pieces->starts.push_back({at, records});
    records += *checked;
    if (mapped) platform::release_mapped_pages(text.data(), at, end);
    at = end;
  }
  pieces->starts.push_back({text.size(), records});
  if (!wide.empty()) {
    auto w = std::make_shared<Warnings>();
    w->push(JsonAdapter::wide_integer_warning(wide));
    pieces->warnings = std::move(w);
  }
  JsonLinesPieces out;
  out.pieces_ = std::move(pieces);
  return ReadResult<JsonLinesPieces>(std::move(out));
}

JsonLinesPieces::JsonLinesPieces(JsonLinesPieces&&) noexcept = default;
JsonLinesPieces& JsonLinesPieces::operator=(JsonLinesPieces&&) noexcept = default;
JsonLinesPieces::~JsonLinesPieces() = default;

std::uint64_t JsonLinesPieces::record_count() const { return pieces_->records(); }

namespace {
// What a parsed piece takes: a record's arrays and its share of the pool,
// about 24 bytes, and the text it reads in place.
std::uint64_t piece_bytes_of(const JsonAdapter& doc, std::size_t text_bytes) {
  return std::uint64_t{24} * doc.document().size() + text_bytes;
}
}  // namespace

std::uint64_t JsonLinesPieces::every_piece_bytes() const {
  Pieces& pieces = *pieces_;
  {
    std::lock_guard lock(pieces.kept_mutex);
    if (pieces.every_piece_bytes != 0 || pieces.count() == 0) return pieces.every_piece_bytes;
  }
  const std::size_t first = pieces.starts[1].at;
  auto doc = parse_piece(pieces.text.substr(0, first));
  const double per_byte = doc && first != 0 ? static_cast<double>(piece_bytes_of(*doc, first)) / first : 3.0;
  const auto bytes = static_cast<std::uint64_t>(per_byte * static_cast<double>(pieces.text.size())) + 1;
  std::lock_guard lock(pieces.kept_mutex);
  pieces.every_piece_bytes = bytes;
  return bytes;
}
std::shared_ptr<const Warnings> JsonLinesPieces::warnings() const { return pieces_->warnings; }

namespace {
std::atomic<std::uint64_t> g_pieces_parsed{0};
}  // namespace

std::uint64_t JsonLinesPieces::pieces_parsed() { return g_pieces_parsed.load(std::memory_order_relaxed); }

std::shared_ptr<const JsonLinesPieces::Piece> JsonLinesPieces::load(std::uint64_t number) const {
  Pieces& pieces = *pieces_;
  if (number >= pieces.count()) return nullptr;
  for (HeldPiece& held : t_pieces) {
    if (held.serial == pieces.serial && held.number == number) [[likely]] {
      held.used = ++t_uses;
      return held.piece;
    }
  }
  HeldPiece& held = t_pieces[0].used <= t_pieces[1].used ? t_pieces[0] : t_pieces[1];
  if (held.serial == pieces.serial && pieces.mapped) {
    platform::release_mapped_pages(pieces.text.data(), pieces.starts[held.number].at, pieces.starts[held.number + 1].at);
  }
  held = HeldPiece{};
  std::shared_ptr<const Piece> kept;
  bool keep = false;
  {
    std::lock_guard lock(pieces.kept_mutex);
    if (number < pieces.kept.size()) kept = pieces.kept[number];
    if (!kept && pieces.keep_up_to == 0 && number + 1 < pieces.furthest) {
      pieces.keep_up_to = std::max<std::uint64_t>(platform::memory_available(), 1);
      pieces.kept.resize(pieces.count());
    }
    pieces.furthest = std::max(pieces.furthest, number + 1);
    keep = !kept && pieces.keep_up_to != 0 && pieces.kept_bytes < pieces.keep_up_to;
  }
  if (kept) {
    held.serial = pieces.serial;
    held.number = number;
    held.used = ++t_uses;
    held.piece = std::move(kept);
    return held.piece;
  }
  const std::size_t from = pieces.starts[number].at;
  const std::size_t to = pieces.starts[number + 1].at;
  auto doc = parse_piece(pieces.text.substr(from, to - from));
  g_pieces_parsed.fetch_add(1, std::memory_order_relaxed);
  // The piece read as it was at the open: it cannot fail now.
  if (!doc) return nullptr;
  auto piece = std::make_shared<Piece>(std::move(*doc));
  piece->number = number;
  piece->first = pieces.starts[number].first;
  piece->lines.reserve(piece->doc.document().child_count(0));
  piece->doc.document().for_each_child(0, [&](std::uint32_t c) {
    piece->lines.push_back(c);
    return true;
  });
  if (keep) {
    const std::uint64_t bytes = piece_bytes_of(piece->doc, to - from);
    std::lock_guard lock(pieces.kept_mutex);
    if (!pieces.kept[number]) {
      pieces.kept[number] = piece;
      pieces.kept_bytes += bytes;
    }
  }
  held.serial = pieces.serial;
  held.number = number;
  held.used = ++t_uses;
  held.piece = std::move(piece);
  return held.piece;
}

// A read of one node loads no other piece while it runs, so the piece the
// thread holds serves it without a count of its owners taken and given back.
const JsonLinesPieces::Piece* JsonLinesPieces::peek(NodeId node) const {
  if (node == 0) return nullptr;
  const std::uint64_t number = piece_number(node);
  for (HeldPiece& held : t_pieces) {
    if (held.serial == pieces_->serial && held.number == number) [[likely]] {
      held.used = ++t_uses;
      return held.piece.get();
    }
  }
  return load(number).get();
}

std::shared_ptr<const JsonLinesPieces::Piece> JsonLinesPieces::piece_of(NodeId node) const {
  if (node == 0) return nullptr;
  return load(piece_number(node));
}

std::optional<NodeId> JsonLinesPieces::record_at(std::uint64_t position) const {
  const Pieces& pieces = *pieces_;
  if (position >= pieces.records()) return std::nullopt;
  const auto next = std::upper_bound(pieces.starts.begin(), pieces.starts.end(), position,
                                     [](std::uint64_t p, const Pieces::Start& s) { return p < s.first; });
  const std::uint64_t number = static_cast<std::uint64_t>(next - pieces.starts.begin()) - 1;
  const auto piece = load(number);
  if (!piece) return std::nullopt;
  const std::uint64_t local = position - piece->first;
  if (local >= piece->lines.size()) return std::nullopt;
  return node_of(number, piece->lines[local]);
}

bool JsonLinesPieces::child_runs(NodeId node, const ChildRuns& visit) const {
  std::array<NodeId, 256> run;
  if (node != 0) {
    const auto piece = piece_of(node);
    if (!piece) return true;
    const std::uint64_t number = piece->number;
    std::size_t n = 0;
    bool open = true;
    piece->doc.document().for_each_child(record_of(node), [&](std::uint32_t c) {
      run[n++] = node_of(number, c);
      if (n == run.size()) {
        open = visit(std::span<NodeId>(run.data(), n));
        n = 0;
      }
      return open;
    });
    if (open && n != 0) visit(std::span<NodeId>(run.data(), n));
    return true;
  }
  {
    // A walk from the first record goes forward: going back is counted from here.
    std::lock_guard lock(pieces_->kept_mutex);
    pieces_->furthest = 0;
  }
  for (std::uint64_t number = 0; number < pieces_->count(); ++number) {
    // Held for the piece's runs, whatever the visitor reads meanwhile.
    const auto piece = load(number);
    if (!piece) return true;
    for (std::size_t k = 0; k < piece->lines.size();) {
      const std::size_t len = std::min(run.size(), piece->lines.size() - k);
      for (std::size_t j = 0; j < len; ++j) run[j] = node_of(number, piece->lines[k + j]);
      if (!visit(std::span<NodeId>(run.data(), len))) return true;
      k += len;
    }
  }
  return true;
}

std::vector<NodeId> JsonLinesPieces::children(NodeId node) const {
  std::vector<NodeId> out;
  child_runs(node, ChildRuns([&](std::span<NodeId> run) {
    out.insert(out.end(), run.begin(), run.end());
    return true;
  }));
  return out;
}

AdapterText JsonLinesPieces::name(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return {};
  if (const auto position = piece->line_position(record_of(node))) return AdapterText(std::to_string(*position));
  // Owned: the piece's names go with it.
  AdapterText name = piece->doc.name(record_of(node));
  if (!name.has_value()) return {};
  return AdapterText(std::string(name.view()));
}

std::optional<NodeId> JsonLinesPieces::parent(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  const auto up = piece->doc.parent(record_of(node));
  if (!up) return std::nullopt;
  return node_of(piece->number, static_cast<std::uint32_t>(*up));
}

std::vector<AdapterText> JsonLinesPieces::traits(NodeId node) const {
  if (node == 0) return {AdapterText::lend(kind_word(JsonKind::Array))};
  const Piece* piece = peek(node);
  if (!piece) return {};
  // The kind words it lends are the reader's own, not the piece's.
  return piece->doc.traits(record_of(node));
}

bool JsonLinesPieces::has_trait(NodeId node, std::string_view trait) const {
  if (node == 0) return trait == kind_word(JsonKind::Array);
  const Piece* piece = peek(node);
  return piece && piece->doc.has_trait(record_of(node), trait);
}

std::optional<Value> JsonLinesPieces::property(NodeId node, std::string_view name) const {
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  return piece->doc.property(record_of(node), name);
}

std::vector<Property> JsonLinesPieces::properties(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return {};
  return piece->doc.properties(record_of(node));
}

bool JsonLinesPieces::member_places(NodeId node, std::vector<std::uint32_t>& places) const {
  const Piece* piece = peek(node);
  if (!piece) return false;
  return piece->doc.member_places(record_of(node), places);
}

std::vector<NodeId> JsonLinesPieces::children_named(NodeId node, std::string_view name) const {
  if (node == 0) {
    const auto position = position_of(name);
    if (!position) return {};
    const auto record = record_at(*position);
    if (!record) return {};
    return {*record};
  }
  const Piece* piece = peek(node);
  if (!piece) return {};
  std::vector<NodeId> out;
  for (NodeId c : piece->doc.children_named(record_of(node), name)) {
    out.push_back(node_of(piece->number, static_cast<std::uint32_t>(c)));
  }
  return out;
}

bool JsonLinesPieces::has_name(NodeId node, std::string_view name) const {
  const Piece* piece = peek(node);
  if (!piece) return false;
  if (const auto position = piece->line_position(record_of(node))) return std::to_string(*position) == name;
  return piece->doc.has_name(record_of(node), name);
}

std::optional<Value> JsonLinesPieces::default_value(NodeId node) const {
  if (node == 0) return std::nullopt;
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  return piece->doc.default_value(record_of(node));
}

std::optional<Value> JsonLinesPieces::metadata(NodeId node, std::string_view key) const {
  if (node == 0) {
    if (key == "type") return Value::of_text("array");
    if (key == "length") return Value::of_int(static_cast<std::int64_t>(record_count()));
    return std::nullopt;
  }
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  return piece->doc.metadata(record_of(node), key);
}

// A pointer from the root: its first step is a record's position in the
// whole, the rest is read inside that record.
std::optional<NodeId> JsonLinesPieces::resolve_pointer(std::string_view pointer) const {
  if (pointer.empty()) return NodeId{0};
  if (pointer[0] != '/') return std::nullopt;
  const std::size_t slash = pointer.find('/', 1);
  const std::string_view first = pointer.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const auto position = position_of(first);
  if (!position) return std::nullopt;
  const auto record = record_at(*position);
  if (!record) return std::nullopt;
  const auto piece = piece_of(*record);
  if (!piece) return std::nullopt;
  // The same pointer inside the piece, led by the record's place there.
  std::string local = "/" + std::to_string(*position - piece->first);
  if (slash != std::string_view::npos) local.append(pointer.substr(slash));
  const auto found = piece->doc.resolve_pointer(local);
  if (!found) return std::nullopt;
  return node_of(piece->number, static_cast<std::uint32_t>(*found));
}

std::optional<NodeId> JsonLinesPieces::resolve(NodeId node, std::string_view property,
                                               std::optional<std::string_view>) const {
  const auto piece = piece_of(node);
  if (!piece) return std::nullopt;
  const auto text = piece->doc.member_text(record_of(node), property);
  if (!text) return std::nullopt;
  // Pointers are read from the root of the whole, as the whole reading reads them.
  const std::string_view s = *text;
  if (property == "$ref") {
    if (s.empty()) return NodeId{0};
    if (s[0] == '#') return resolve_pointer(percent_decode(s.substr(1)));
    return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  if (s[0] == '/') return resolve_pointer(s);
  if (s[0] == '#') return resolve_pointer(percent_decode(s.substr(1)));
  return std::nullopt;
}

std::optional<ExternalTarget> JsonLinesPieces::external_target(NodeId node, std::string_view property,
                                                               std::optional<std::string_view> hint) const {
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  return piece->doc.external_target(record_of(node), property, hint);
}

std::optional<NodeId> JsonLinesPieces::resolve_fragment(NodeId, std::string_view fragment) const {
  return resolve_pointer(percent_decode(fragment));
}

AdapterText JsonLinesPieces::reference_property(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return {};
  AdapterText text = piece->doc.reference_property(record_of(node));
  if (!text.has_value()) return {};
  return AdapterText(std::string(text.view()));
}

std::optional<std::uint64_t> JsonLinesPieces::count_children(NodeId node, const StepRequest& request) const {
  if (node != 0 || request.descendants || request.name || !request.filters.empty() || request.name_test ||
      !request.conditions.empty()) {
    return std::nullopt;
  }
  return record_count();
}

bool JsonLinesPieces::contains_node(NodeId node) const {
  if (node == 0) return true;
  const std::uint64_t number = piece_number(node);
  if (number >= pieces_->count()) return false;
  const auto piece = load(number);
  return piece && record_of(node) < piece->doc.document().size();
}

std::string JsonLinesPieces::node_path(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return "/";
  std::string path = piece->doc.node_path(record_of(node));
  // The first step is the record's place in the piece: its place in the whole.
  const std::size_t slash = path.find('/', 1);
  const std::string_view first = std::string_view(path).substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const auto local = position_of(first);
  if (!local) return path;
  std::string out = "/" + std::to_string(piece->first + *local);
  if (slash != std::string::npos) out.append(path, slash);
  return out;
}

}  // namespace vesko::json
