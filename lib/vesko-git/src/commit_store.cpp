/*
 * Copies commit texts into heap blocks and finds records again by object id through a hash table
 * with linear probing. A caller first gets an index from intern, then may attach a commit with
 * set_info and read it back with info. Both writers go through keep, so records hold only views
 * into the blocks, and a reallocation of records_ leaves those views intact. No method here frees
 * a block, so replaced texts stay readable through older views.
 */
#include "vesko-git/src/commit_store.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "vesko-git/src/channel.hpp"

namespace vesko::git {

namespace {

// Texts are gathered in blocks that double from the first size up to the
// last, so a small repository costs little; a long text has a block of its own.
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
constexpr std::size_t kBlock = std::size_t{64} << 10;

std::size_t hash_of(std::string_view oid) { return std::hash<std::string_view>{}(oid); }

}  // namespace

std::size_t CommitView::parent_count() const {
  std::size_t n = 0;
  each_parent([&](std::string_view) { ++n; });
  return n;
}

std::optional<std::string_view> CommitView::first_parent() const {
  std::optional<std::string_view> first;
  each_parent([&](std::string_view p) {
    if (!first) first = p;
  });
  return first;
}

std::string_view CommitStore::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > room_) {
    if (text.size() > kBlock / 4) {
      // A long message takes a block of its own, so the current block's room stays.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(blocks_.back().get(), text.data(), text.size());
      return {blocks_.back().get(), text.size()};
    }
    // The rest of the old block is given up and the next one doubles, up to 64 KiB. A first text
    // of 10,000 bytes steps from 4,096 past 8,192 to 16,384.
    block_size_ = block_size_ == 0 ? kFirstBlock : std::min(kBlock, block_size_ * 2);
    while (block_size_ < text.size()) block_size_ *= 2;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    free_ = blocks_.back().get();
    room_ = block_size_;
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view kept(free_, text.size());
  free_ += text.size();
  room_ -= text.size();
  return kept;
}

std::optional<CommitStore::Index> CommitStore::find(std::string_view oid) const {
  if (table_.empty()) return std::nullopt;
  const std::size_t mask = table_.size() - 1;
  // The probe ends at an empty slot, which exists because intern keeps the table at most half
  // full. The size is a power of two, so the mask wraps the probe back to slot 0.
  for (std::size_t slot = hash_of(oid) & mask;; slot = (slot + 1) & mask) {
    const Index v = table_[slot];
    if (v == 0) return std::nullopt;
    if (records_[v - 1].oid == oid) return v - 1;
  }
}

void CommitStore::grow_table() {
  std::vector<Index> bigger(table_.empty() ? 64 : table_.size() * 2, 0);
  const std::size_t mask = bigger.size() - 1;
  // A slot depends on the mask, so each record is placed anew. Ids are unique in records_, so none
  // are compared.
  for (Index i = 0; i < records_.size(); ++i) {
    std::size_t slot = hash_of(records_[i].oid) & mask;
    while (bigger[slot] != 0) slot = (slot + 1) & mask;
    bigger[slot] = i + 1;
  }
  table_ = std::move(bigger);
}

CommitStore::Index CommitStore::intern(std::string_view oid) {
  if (auto at = find(oid)) return *at;
  // At most half full, so probes stay short.
  if ((records_.size() + 1) * 2 > table_.size()) grow_table();
  const Index at = static_cast<Index>(records_.size());
  Record r;
  r.oid = keep(oid);
  records_.push_back(r);
  // The mask is taken after grow_table may have run: the 33rd record turns 64 slots into 128.
  const std::size_t mask = table_.size() - 1;
  std::size_t slot = hash_of(oid) & mask;
  while (table_[slot] != 0) slot = (slot + 1) & mask;
  table_[slot] = at + 1;
  return at;
}

CommitView CommitStore::info(Index at) const {
  const Record& r = records_[at];
  CommitView v;
  v.author = r.author;
  v.email = r.email;
  v.committer = r.committer;
  v.subject = r.subject;
  v.body = r.body;
  v.tree = r.tree;
  v.parents = r.parents;
  v.time = r.time;
  if (r.has_offset) v.offset = r.offset;
  return v;
}

void CommitStore::set_info(Index at, const CommitFields& f) {
  Record& r = records_[at];
  r.author = keep(f.author);
  r.email = keep(f.email);
  r.committer = keep(f.committer);
  r.subject = keep(f.subject);
  r.body = keep(f.body);
  r.tree = keep(f.tree);
  r.parents = keep(f.parents);
  r.time = f.time;
  // The flag keeps a missing offset apart from a real offset of 0.
  r.has_offset = f.offset.has_value();
  r.offset = f.offset.value_or(0);
  r.has_info = true;
}

}  // namespace vesko::git
