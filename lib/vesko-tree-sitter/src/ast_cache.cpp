#include "vesko-tree-sitter/src/ast_cache.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encoding/binary_text.hpp"
#include "platform/regular_file.hpp"
#include "value/value.hpp"
#include "vesko-tree-sitter/src/grammars.hpp"

namespace vesko::tree_sitter {

namespace {

constexpr std::string_view kVersions =
    "tree-sitter=0.24.7;tree-sitter-c=0.23.4;tree-sitter-javascript=0.23.1;tree-sitter-python=0.23.6;"
    "tree-sitter-rust=0.23.3";
constexpr std::string_view kRelease = "0.38.1";
constexpr std::string_view kMagic = "VESKOAST";
constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kHeaderBytes = 124;  // up to the kind table
constexpr std::size_t kMinFileBytes = 132;
constexpr std::uint16_t kErrorSymbol = 0xFFFF;

struct Fingerprint {
  std::array<unsigned char, 32> digest{};
  std::string digest_hex;
  std::uint32_t abi_version = 0;
  std::uint32_t symbol_count = 0;
  std::uint32_t field_count = 0;
  std::uint32_t state_count = 0;
  // Named symbols and fields by their text, for storing.
  std::unordered_map<std::string_view, std::uint16_t> symbol_ids;
  std::unordered_map<std::string_view, std::uint16_t> field_ids;
};

thread_local std::optional<std::string> t_cache_dir;
thread_local std::array<std::unique_ptr<Fingerprint>, 5> t_fingerprints;

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}
std::uint64_t get_le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::uint64_t fnv1a(std::string_view bytes) {
  value::KeyHasher h;
  h.update(bytes.data(), bytes.size());
  return h.state;
}

std::array<unsigned char, 32> sha256_bytes(std::string_view bytes, std::string* hex_out = nullptr) {
  const std::string hex = encoding::sha256_hex(bytes);
  const auto raw = encoding::hex_pairs(hex);
  std::array<unsigned char, 32> out{};
  if (raw && raw->size() == 32) std::memcpy(out.data(), raw->data(), 32);
  if (hex_out) *hex_out = hex;
  return out;
}

const Fingerprint& fingerprint(Grammar grammar) {
  auto& slot = t_fingerprints[static_cast<std::size_t>(grammar)];
  if (slot) return *slot;
  auto fp = std::make_unique<Fingerprint>();
  const TSLanguage* lang = language_of(grammar);
  fp->abi_version = ts_language_abi_version(lang);
  fp->symbol_count = ts_language_symbol_count(lang);
  fp->field_count = ts_language_field_count(lang);
  fp->state_count = ts_language_state_count(lang);
  const std::string text = grammar_fingerprint_text(grammar);
  fp->digest = sha256_bytes(text, &fp->digest_hex);
  fp->symbol_ids.emplace("ERROR", kErrorSymbol);
  const auto symbols = static_cast<std::uint16_t>(fp->symbol_count);
  for (std::uint16_t id = 0; id < symbols; ++id) {
    const char* name = ts_language_symbol_name(lang, id);
    if (name && ts_language_symbol_type(lang, id) == TSSymbolTypeRegular) fp->symbol_ids.emplace(name, id);
  }
  for (std::uint32_t id = 1; id <= fp->field_count && id <= 0xFFFF; ++id) {
    if (const char* name = ts_language_field_name_for_id(lang, static_cast<TSFieldId>(id))) {
      fp->field_ids.emplace(name, static_cast<std::uint16_t>(id));
    }
  }
  slot = std::move(fp);
  return *slot;
}

std::string path_for(std::string_view dir, Grammar grammar, const Fingerprint& fp, std::string_view text_hex) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += "ast/v" + std::to_string(kFormatVersion) + "/";
  out += grammar_name(grammar);
  out += '-';
  out += fp.digest_hex.substr(0, 8);
  out += '/';
  out += text_hex.substr(0, 2);
  out += '/';
  out += text_hex;
  out += ".vast";
  return out;
}

// A varint of at most 10 bytes and 64 bits; none past the end.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at, std::size_t end) {
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (at >= end) return std::nullopt;
    const auto b = static_cast<unsigned char>(bytes[at++]);
    if (i == 9 && b > 1) return std::nullopt;  // past 64 bits
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t limit, std::uint64_t& out) {
  if (b > limit || a > limit - b) return true;
  out = a + b;
  return false;
}

std::optional<std::string> read_file(const std::string& path) {
  auto bytes = platform::read_regular(path, UINT64_MAX, O_NOFOLLOW);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Makes the directory and its missing parents, each new one 0700.
bool make_dirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

void store(const std::string& path, const std::string& bytes) {
  const auto slash = path.find_last_of('/');
  const std::string dir = path.substr(0, slash);
  if (!make_dirs(dir)) return;
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 65536 && fd < 0; ++attempt) {
    tmp = dir + "/.tmp";
    for (int i = 0; i < 6; ++i) tmp += kChars[rng() % kChars.size()];
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  std::size_t put = 0;
  bool ok = true;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

std::optional<std::vector<SyntaxNode>> decode(std::string_view file, Grammar grammar, const Fingerprint& fp,
                                              const std::array<unsigned char, 32>& text_digest,
                                              std::uint64_t text_len) {
  if (file.size() < kMinFileBytes) return std::nullopt;
  const std::size_t end = file.size() - 8;
  if (fnv1a(file.substr(0, end)) != get_le(file, end, 8)) return std::nullopt;
  if (file.substr(0, 8) != kMagic) return std::nullopt;
  if (get_le(file, 8, 2) != kFormatVersion) return std::nullopt;
  if (get_le(file, 12, 2) != static_cast<std::uint16_t>(grammar)) return std::nullopt;
  if (get_le(file, 16, 4) != fp.abi_version || get_le(file, 20, 4) != fp.symbol_count ||
      get_le(file, 24, 4) != fp.field_count || get_le(file, 28, 4) != fp.state_count)
    return std::nullopt;
  if (std::memcmp(file.data() + 40, fp.digest.data(), 32) != 0) return std::nullopt;
  if (std::memcmp(file.data() + 72, text_digest.data(), 32) != 0) return std::nullopt;
  if (get_le(file, 104, 8) != text_len) return std::nullopt;
  const std::uint64_t count = get_le(file, 112, 8);
  const std::size_t kinds_len = get_le(file, 120, 2);
  const std::size_t fields_len = get_le(file, 122, 2);
  const TSLanguage* lang = language_of(grammar);
  std::size_t at = kHeaderBytes;
  std::vector<const char*> kinds;
  kinds.reserve(kinds_len);
  for (std::size_t i = 0; i < kinds_len; ++i) {
    const auto id = read_varint(file, at, end);
    if (!id || *id > 0xFFFF) return std::nullopt;
    const char* name = ts_language_symbol_name(lang, static_cast<TSSymbol>(*id));
    if (!name) return std::nullopt;
    kinds.push_back(name);
  }
  std::vector<const char*> fields;
  fields.reserve(fields_len);
  for (std::size_t i = 0; i < fields_len; ++i) {
    const auto id = read_varint(file, at, end);
    if (!id || *id > 0xFFFF || *id == 0) return std::nullopt;
    const char* name = ts_language_field_name_for_id(lang, static_cast<TSFieldId>(*id));
    if (!name) return std::nullopt;
    fields.push_back(name);
  }
  // A damaged count cannot force a huge allocation.
  if (count > kMaxTextBytes + 1) return std::nullopt;  // more nodes than indexes
  std::vector<SyntaxNode> nodes;
  nodes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({count, end / 7, 1u << 20})));
  std::uint64_t prev_start = 0, prev_line = 0;
  for (std::uint64_t m = 0; m < count; ++m) {
    std::array<std::uint64_t, 7> v{};
    for (auto& x : v) {
      const auto got = read_varint(file, at, end);
      if (!got) return std::nullopt;
      x = *got;
    }
    SyntaxNode n;
    if (m == 0) {
      if (v[0] != 0) return std::nullopt;
    } else {
      if (v[0] < 1 || v[0] > m) return std::nullopt;
      n.parent = static_cast<std::uint32_t>(m - v[0]);
    }
    if (v[1] >= kinds.size()) return std::nullopt;
    n.kind = kinds[v[1]];
    if (v[2] != 0) {
      if (v[2] - 1 >= fields.size()) return std::nullopt;
      n.field = fields[v[2] - 1];
    }
    std::uint64_t start = 0, stop = 0, line = 0, last = 0;
    if (add_overflows(prev_start, v[3], text_len, start) || add_overflows(start, v[4], text_len, stop)) return std::nullopt;
    if (add_overflows(prev_line, v[5], 0xFFFFFFFFu, line) || add_overflows(line, v[6], 0xFFFFFFFFu, last))
      return std::nullopt;
    n.start_byte = static_cast<std::uint32_t>(start);
    n.end_byte = static_cast<std::uint32_t>(stop);
    n.start_line = static_cast<std::uint32_t>(line);
    n.end_line = static_cast<std::uint32_t>(last);
    prev_start = start;
    prev_line = line;
    nodes.push_back(n);
  }
  if (at != end) return std::nullopt;
  return nodes;
}

std::optional<std::string> encode(const TreeSitterAdapter& tree, Grammar grammar, const Fingerprint& fp,
                                  const std::array<unsigned char, 32>& text_digest) {
  const auto nodes = tree.nodes();
  std::vector<std::uint16_t> kind_table, field_table;
  std::unordered_map<const char*, std::uint32_t> kind_index, field_index;
  std::vector<std::uint32_t> kind_of(nodes.size()), field_of(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const SyntaxNode& n = nodes[i];
    auto k = kind_index.find(n.kind);
    if (k == kind_index.end()) {
      const auto id = fp.symbol_ids.find(n.kind);
      if (id == fp.symbol_ids.end() || kind_table.size() >= 0xFFFF) return std::nullopt;
      k = kind_index.emplace(n.kind, static_cast<std::uint32_t>(kind_table.size())).first;
      kind_table.push_back(id->second);
    }
    kind_of[i] = k->second;
    if (n.field) {
      auto f = field_index.find(n.field);
      if (f == field_index.end()) {
        const auto id = fp.field_ids.find(n.field);
        if (id == fp.field_ids.end() || field_table.size() >= 0xFFFF) return std::nullopt;
        f = field_index.emplace(n.field, static_cast<std::uint32_t>(field_table.size())).first;
        field_table.push_back(id->second);
      }
      field_of[i] = f->second + 1;
    }
  }
  std::string out;
  out.reserve(8 * nodes.size() + kMinFileBytes);
  out += kMagic;
  put_u16(out, kFormatVersion);
  put_u16(out, 0);
  put_u16(out, static_cast<std::uint16_t>(grammar));
  put_u16(out, 0);
  put_u32(out, fp.abi_version);
  put_u32(out, fp.symbol_count);
  put_u32(out, fp.field_count);
  put_u32(out, fp.state_count);
  put_u32(out, 0);
  put_u32(out, 0);
  out.append(reinterpret_cast<const char*>(fp.digest.data()), 32);
  out.append(reinterpret_cast<const char*>(text_digest.data()), 32);
  put_u64(out, tree.source().size());
  put_u64(out, nodes.size());
  put_u16(out, static_cast<std::uint16_t>(kind_table.size()));
  put_u16(out, static_cast<std::uint16_t>(field_table.size()));
  for (auto id : kind_table) put_varint(out, id);
  for (auto id : field_table) put_varint(out, id);
  std::uint32_t prev_start = 0, prev_line = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const SyntaxNode& n = nodes[i];
    const bool root = i == 0;
    if (root != (n.parent == kNoParent)) return std::nullopt;
    if (!root && n.parent >= i) return std::nullopt;
    if (n.start_byte < prev_start || n.end_byte < n.start_byte || n.start_line < prev_line ||
        n.end_line < n.start_line)
      return std::nullopt;
    put_varint(out, root ? 0 : i - n.parent);
    put_varint(out, kind_of[i]);
    put_varint(out, field_of[i]);
    put_varint(out, n.start_byte - prev_start);
    put_varint(out, n.end_byte - n.start_byte);
    put_varint(out, n.start_line - prev_line);
    put_varint(out, n.end_line - n.start_line);
    prev_start = n.start_byte;
    prev_line = n.start_line;
  }
  put_u64(out, fnv1a(out));
  return out;
}

}  // namespace

void set_cache_dir(std::optional<std::string> dir) {
  if (dir && dir->empty()) dir.reset();
  t_cache_dir = std::move(dir);
}

std::optional<std::string> cache_dir() { return t_cache_dir; }

std::uint16_t cache_language_code(std::string_view ext) {
  const auto g = language_for_extension(ext);
  return g ? static_cast<std::uint16_t>(*g) : 0;
}

std::string grammar_fingerprint_text(Grammar grammar) {
  const TSLanguage* lang = language_of(grammar);
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(kVersions.size()));
  out += kVersions;
  put_u32(out, static_cast<std::uint32_t>(kRelease.size()));
  out += kRelease;
  const std::uint32_t symbols = ts_language_symbol_count(lang);
  put_u32(out, symbols);
  for (std::uint16_t id = 0; id < static_cast<std::uint16_t>(symbols); ++id) {
    const char* name = ts_language_symbol_name(lang, id);
    if (!name) continue;
    const std::size_t len = std::strlen(name);
    put_u16(out, id);
    out += static_cast<char>(ts_language_symbol_type(lang, id) == TSSymbolTypeRegular ? 1 : 0);
    put_u32(out, static_cast<std::uint32_t>(len));
    out.append(name, len);
  }
  const std::uint32_t fields = ts_language_field_count(lang);
  put_u32(out, fields);
  for (std::uint32_t id = 1; id <= fields && id <= 0xFFFF; ++id) {
    const char* name = ts_language_field_name_for_id(lang, static_cast<TSFieldId>(id));
    if (!name) continue;
    const std::size_t len = std::strlen(name);
    put_u16(out, static_cast<std::uint16_t>(id));
    put_u32(out, static_cast<std::uint32_t>(len));
    out.append(name, len);
  }
  return out;
}

std::optional<std::string> cache_file_for(std::string_view dir, std::string_view text, std::string_view ext) {
  const auto grammar = language_for_extension(ext);
  if (!grammar) return std::nullopt;
  return path_for(dir, *grammar, fingerprint(*grammar), encoding::sha256_hex(text));
}

std::optional<std::vector<SyntaxNode>> decode_cache_file(std::string_view file, Grammar grammar,
                                                         std::string_view text) {
  return decode(file, grammar, fingerprint(grammar), sha256_bytes(text), text.size());
}

std::optional<std::string> encode_cache_file(const TreeSitterAdapter& tree, Grammar grammar) {
  return encode(tree, grammar, fingerprint(grammar), sha256_bytes(tree.source()));
}

std::expected<TreeSitterAdapter, ParseFailure> parse_cached(std::string text, std::string_view ext) {
  const auto dir = t_cache_dir;
  if (!dir) return parse(std::move(text), ext);
  const auto grammar = language_for_extension(ext);
  if (!grammar) return parse(std::move(text), ext);
  const Fingerprint& fp = fingerprint(*grammar);
  std::string text_hex;
  const auto digest = sha256_bytes(text, &text_hex);
  const std::string path = path_for(*dir, *grammar, fp, text_hex);
  if (auto file = read_file(path)) {
    if (auto nodes = decode(*file, *grammar, fp, digest, text.size())) {
      return TreeSitterAdapter::from_records(std::move(text), std::move(*nodes));
    }
  }
  auto tree = parse(std::move(text), ext);
  if (!tree) return tree;
  if (auto bytes = encode(*tree, *grammar, fp, digest)) store(path, *bytes);
  return tree;
}

}  // namespace vesko::tree_sitter
