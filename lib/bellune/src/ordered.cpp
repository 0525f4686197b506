/*
 * Turns a tailoring's text form into weights and a lead-byte reorder table that apply over the
 * base table. parse collects directives and buckets; resolve_ordered finds the buckets whose base
 * primaries can stay, lets anchor_chain choose an increasing run of them, and gives the other
 * buckets new primaries next to these anchors. Reordering comes last, because anchors and
 * insertions are worked out on the base's own primaries.
 */
#include "bellune/src/ordered.hpp"

#include <algorithm>
#include <unordered_map>

#include <unicode/uchar.h>

namespace vesko::bellune {

namespace {

bool is_white(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Steps by whole code points, so white space of several UTF-8 bytes, such as U+3000, goes as a
// unit. The result views the caller's bytes.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t pos = 0;
    char32_t c = decode_forward(s, pos);
    if (!is_white(c)) break;
    s.remove_prefix(pos);
  }
  while (!s.empty()) {
    std::size_t end = s.size();
    char32_t c = decode_backward(s, end);
    if (!is_white(c)) break;
    s = s.substr(0, end);
  }
  return s;
}

std::vector<std::string> split_white(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    char32_t c = decode_forward(s, pos);
    if (is_white(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(start, pos - start));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

// Each non-blank line that does not start with "#" becomes one bucket, so a parsed bucket has at
// least one code point. A repeated directive replaces the earlier value.
std::expected<OrderedTailoring, TailoringError> OrderedTailoring::parse(std::string_view text) {
  OrderedTailoring t;
  std::unordered_map<char32_t, std::uint64_t> first_line;
  std::uint64_t line_no = 0;
  while (true) {
    std::size_t nl = text.find('\n');
    bool last = nl == std::string_view::npos;
    std::string_view raw = last ? text : text.substr(0, nl);
    // The empty rest after a final newline is not counted as a line.
    if (last && raw.empty()) break;
    ++line_no;
    if (!last && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trim(raw);
    if (!line.empty()) {
      if (line.starts_with("#!")) {
        std::string_view body = trim(line.substr(2));
        std::size_t pos = 0;
        std::size_t name_end = 0;
        // Stops at the first white space or the end: "#!tier perfect" gives "tier" and "perfect",
        // and a bare name leaves arg empty.
        while (pos < body.size()) {
          std::size_t start = pos;
          if (is_white(decode_forward(body, pos))) {
            name_end = start;
            break;
          }
          name_end = pos;
        }
        std::string_view name = body.substr(0, name_end);
        std::string_view arg = trim(body.substr(name_end));
        if (name == "gen" || name == "cldr") {
        } else if (name == "tier") {
          if (arg == "perfect") t.tier = Tier::Perfect;
          else if (arg == "deliberate") t.tier = Tier::Deliberate;
          else if (arg == "approximate") t.tier = Tier::Approximate;
          else if (arg == "unsupported") t.tier = Tier::Unsupported;
          else return std::unexpected(TailoringError::unknown_directive(line_no, "tier " + std::string(arg)));
        } else if (name == "locale") {
          t.locale = std::string(arg);
        } else if (name == "aliases") {
          t.aliases = split_white(arg);
        } else if (name == "reorder") {
          t.reorder = split_white(arg);
        } else {
          return std::unexpected(TailoringError::unknown_directive(line_no, std::string(name)));
        }
      } else if (!line.starts_with("#")) {
        std::vector<char32_t> bucket;
        for (std::size_t pos = 0; pos < line.size();) {
          char32_t c = decode_forward(line, pos);
          if (is_white(c)) continue;
          auto [it, fresh] = first_line.try_emplace(c, line_no);
          if (!fresh) return std::unexpected(TailoringError::duplicate(line_no, c, it->second));
          bucket.push_back(c);
        }
        t.buckets.push_back(std::move(bucket));
      }
    }
    if (last) break;
    text.remove_prefix(nl + 1);
  }
  return t;
}

// Keys 5, 3, 4, 7 mark 3, 4 and 7. A position without a key is never marked and does not interrupt
// the run.
std::vector<bool> anchor_chain(const std::vector<std::optional<std::uint32_t>>& keys) {
  // Longest strictly increasing subsequence in O(n log n): a Fenwick tree over
  // the ranks of the keys answers "best (length, earliest index) among keys
  // below this one", which is the quadratic method's choice exactly.
  std::size_t n = keys.size();
  std::vector<bool> anchors(n, false);
  std::vector<std::uint32_t> sorted;
  sorted.reserve(n);
  for (const auto& k : keys)
    if (k) sorted.push_back(*k);
  if (sorted.empty()) return anchors;
  std::sort(sorted.begin(), sorted.end());
  // Equal keys share one rank, and the query below leaves that rank out, so at most one of them
  // joins the chain.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  struct Best {
    std::uint32_t len = 0;
    std::size_t index = 0;
  };
  auto better = [](const Best& a, const Best& b) {
    return a.len != b.len ? a.len > b.len : a.index < b.index;
  };
  std::vector<Best> tree(sorted.size() + 1);
  std::vector<std::uint32_t> len(n, 0);
  std::vector<std::size_t> pred(n, SIZE_MAX);
  std::size_t best_end = SIZE_MAX;
  std::uint32_t best_len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keys[i]) continue;
    std::size_t rank = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), *keys[i]) - sorted.begin());
    Best q;  // best over ranks [0, rank)
    // Tree slots count from 1, so slots 1 to rank hold just the smaller keys. r & (~r + 1) is the
    // lowest set bit: from rank 6 the walk reads slots 6 and 4.
    for (std::size_t r = rank; r > 0; r -= r & (~r + 1))
      if (tree[r].len > 0 && (q.len == 0 || better(tree[r], q))) q = tree[r];
    len[i] = q.len + 1;
    pred[i] = q.len > 0 ? q.index : SIZE_MAX;
    Best mine{len[i], i};
    for (std::size_t r = rank + 1; r <= sorted.size(); r += r & (~r + 1))
      if (tree[r].len == 0 || better(mine, tree[r])) tree[r] = mine;
    // Strictly greater, so the earliest end of the greatest length is kept.
    if (len[i] > best_len) {
      best_len = len[i];
      best_end = i;
    }
  }
  for (std::size_t i = best_end; i != SIZE_MAX; i = pred[i]) anchors[i] = true;
  return anchors;
}

// Adds one to the anchor's last significant byte and puts s in the byte after it, which sorts
// above the anchor and its own extensions. 0x2A340000, with two significant bytes, gives
// 0x2A350400 for n = 1 and 0x2A350600 for n = 2. Four significant bytes leave no room, and a last
// byte of 0xFF would carry. The caller must keep n at 126 or less, so that s fits its byte.
std::optional<std::uint32_t> primary_after(std::uint32_t anchor, std::uint32_t n) {
  int k = significant_bytes(anchor);
  if (k == 4) return std::nullopt;
  int shift = 8 * (4 - k);
  if (((anchor >> shift) & 0xFF) == 0xFF) return std::nullopt;
  std::uint32_t s = 2 * n + 2;
  return (anchor + (1u << shift)) | (s << (shift - 8));
}

// The last significant byte goes down by one while s still grows with n, so successive insertions
// ascend yet stay below the anchor: 0x2A340000 gives 0x2A330400, then 0x2A330600.
std::optional<std::uint32_t> primary_before(std::uint32_t first_anchor, std::uint32_t n) {
  int k = significant_bytes(first_anchor);
  if (k == 4) return std::nullopt;
  int shift = 8 * (4 - k);
  if (((first_anchor >> shift) & 0xFF) < 4) return std::nullopt;
  std::uint32_t s = 2 * n + 2;
  return (first_anchor - (1u << shift)) | (s << (shift - 8));
}

std::expected<OrderedTables, TailoringError> resolve_ordered(const OrderedTailoring& tailoring, const BaseTable& base) {
  OrderedTables out;
  if (!tailoring.reorder.empty()) {
    auto table = build_reorder_table(base, tailoring.reorder);
    if (!table) return std::unexpected(table.error());
    out.reorder = *table;
  }
  const auto& buckets = tailoring.buckets;
  std::vector<std::optional<std::uint32_t>> keys(buckets.size());
  // A bucket gets a key only if the base has every member, their first elements share one nonzero
  // primary, later elements have none, and at least one member is a single element.
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    std::optional<std::uint32_t> p;
    bool ok = !buckets[b].empty();
    bool single = false;
    for (char32_t m : buckets[b]) {
      auto slice = base.lookup(m);
      if (!slice || slice->empty()) { ok = false; break; }
      for (std::uint32_t i = 1; i < slice->size(); ++i)
        if (primary_of((*slice)[i]) != 0) ok = false;
      std::uint32_t first = primary_of((*slice)[0]);
      if (first == 0 || (p && *p != first)) ok = false;
      if (!ok) break;
      p = first;
      if (slice->size() == 1) single = true;
    }
    if (ok && single) keys[b] = p;
  }
  // A bucket whose key falls outside the run is placed like an insertion: of keys 10, 30, 20 the
  // first two anchor, and the third bucket gets a new primary after 30.
  std::vector<bool> anchors = anchor_chain(keys);
  std::optional<std::uint32_t> first_anchor;
  for (std::size_t b = 0; b < buckets.size() && !first_anchor; ++b)
    if (anchors[b]) first_anchor = keys[b];

  std::optional<std::uint32_t> current;
  std::uint32_t n = 0;
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    if (anchors[b]) {
      // The lookup needs no check, because a bucket has a key only when each member was found with
      // at least one element.
      for (char32_t m : buckets[b]) out.weights.insert_or_assign(m, (*base.lookup(m))[0]);
      current = keys[b];
      n = 0;
      continue;
    }
    // Counts the insertions since the last anchor, or from the start before the first one. The
    // 126th has s = 254; the next would need 256 and is refused.
    ++n;
    std::uint32_t s = 2 * n + 2;
    std::optional<std::uint32_t> p;
    if (!current) {
      if (!first_anchor) return std::unexpected(TailoringError::unanchored_insertion());
      if (s > 255) return std::unexpected(TailoringError::primary_gap_exhausted(n));
      p = primary_before(*first_anchor, n);
    } else {
      if (s > 255) return std::unexpected(TailoringError::primary_gap_exhausted(n));
      p = primary_after(*current, n);
    }
    if (!p) return std::unexpected(TailoringError::anchor_too_deep(b));
    const auto& members = buckets[b];
    for (std::size_t i = 0; i < members.size(); ++i) {
      // This default holds only where the base has no element for the member or a zero tertiary;
      // otherwise the base's tertiary is kept, so members can still differ under their shared
      // primary.
      std::uint8_t t = (i == 0 && members.size() > 1) ? 0x85 : 0x05;
      if (auto slice = base.lookup(members[i]); slice && !slice->empty() && tertiary_of((*slice)[0]) != 0)
        t = tertiary_of((*slice)[0]);
      out.weights.insert_or_assign(members[i], make_element(*p, 0x0500, t));
    }
  }
  if (out.reorder) {
    const ReorderTable& r = *out.reorder;
    // Only the top byte, the primary's lead, is mapped. An element without a primary has no lead
    // byte to move.
    out.weights.transform([&](CollationElement e) -> CollationElement {
      if (primary_of(e) == 0) return e;
      return (e & 0x00FFFFFFFFFFFFFFull) | (CollationElement{r[e >> 56]} << 56);
    });
  }
  return out;
}

// Lays the blocks out again from the first block's lead, in the new order. With blocks at lead 3
// (special, span 2), 5 (span 3) and 8 (span 2), and implicit primaries from 10, naming the third
// maps 8-9 to 5-6 and 5-7 to 7-9; 3, 4 and 10 stay.
std::expected<ReorderTable, TailoringError> build_reorder_table(const BaseTable& base,
                                                                const std::vector<std::string>& names) {
  struct Block {
    std::vector<std::string_view> names;
    std::uint8_t lead = 0;
    unsigned span = 0;
    bool special = false;
  };
  std::vector<Block> blocks;
  const auto& groups = base.groups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Groups on one lead byte cannot be moved apart, so they form one block: naming one moves all,
    // and one special group makes the whole block special.
    if (g == 0 || groups[g].new_lead) {
      blocks.push_back({});
      blocks.back().lead = static_cast<std::uint8_t>(groups[g].first_primary >> 24);
    }
    blocks.back().names.push_back(groups[g].name);
    static constexpr std::string_view kSpecial[] = {"space", "punct", "symbol", "currency", "digit"};
    if (std::find(std::begin(kSpecial), std::end(kSpecial), groups[g].name) != std::end(kSpecial))
      blocks.back().special = true;
  }
  unsigned implicit_lead = base.first_implicit() >> 24;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    // The last block reaches up to the first implicit primary. A lead that does not ascend gives
    // span 0, which keeps the unsigned subtraction from wrapping.
    unsigned next = b + 1 < blocks.size() ? blocks[b + 1].lead : implicit_lead;
    blocks[b].span = next > blocks[b].lead ? next - blocks[b].lead : 0;
  }

  // Check the names; the requested blocks in request order ("others" = SIZE_MAX).
  std::vector<std::size_t> requested;
  for (const std::string& name : names) {
    if (name == "others") {
      requested.push_back(SIZE_MAX);
      continue;
    }
    if (name == "Hani" || name == "Hang") return std::unexpected(TailoringError::unsupported_reorder_group(name));
    std::size_t found = SIZE_MAX;
    for (std::size_t b = 0; b < blocks.size() && found == SIZE_MAX; ++b)
      if (std::find(blocks[b].names.begin(), blocks[b].names.end(), name) != blocks[b].names.end()) found = b;
    if (found == SIZE_MAX) return std::unexpected(TailoringError::unknown_reorder_group(name));
    requested.push_back(found);
  }
  std::vector<bool> is_requested(blocks.size(), false);
  for (std::size_t r : requested)
    if (r != SIZE_MAX) is_requested[r] = true;

  std::vector<bool> placed(blocks.size(), false);
  std::vector<std::size_t> order;
  order.reserve(blocks.size());
  // A block named twice, or by two of its groups, keeps the place of its first mention.
  auto place = [&](std::size_t b) {
    if (!placed[b]) {
      placed[b] = true;
      order.push_back(b);
    }
  };
  // Special blocks stay in front unless requested; a requested one takes its place in the request
  // order.
  for (std::size_t b = 0; b < blocks.size(); ++b)
    if (blocks[b].special && !is_requested[b]) place(b);
  for (std::size_t r : requested) {
    if (r == SIZE_MAX) {
      for (std::size_t b = 0; b < blocks.size(); ++b)
        if (!blocks[b].special && !is_requested[b]) place(b);
    } else {
      place(r);
    }
  }
  // Without "others" the remaining blocks follow in base order; with it, they are already placed.
  for (std::size_t b = 0; b < blocks.size(); ++b) place(b);

  ReorderTable table;
  for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  if (blocks.empty()) return table;
  unsigned v = blocks.front().lead;
  for (std::size_t b : order) {
    for (unsigned j = 0; j < blocks[b].span; ++j)
      if (blocks[b].lead + j < 256 && v + j < 256) table[blocks[b].lead + j] = static_cast<std::uint8_t>(v + j);
    v += blocks[b].span;
  }
  return table;
}

}  // namespace vesko::bellune
