#pragma once
// The commit records of one git adapter, kept compactly: every text (object
// ids, names, messages, trees, parent lists) in one arena of blocks that
// never move, a flat array of fixed-size records, and an open-addressed
// table of record indices keyed on the object id's text. A listing of many
// thousands of commits is a few large allocations rather than several per
// commit, so it is stored quickly and goes quickly.
//
// Views handed out (`CommitView`, `oid`) point into the arena and stay valid
// for the store's life, also across later additions; record indices too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko::git {

struct CommitFields;

// One commit as its record reads, lent from the store.
struct CommitView {
  std::string_view author;
  std::string_view email;
  std::string_view committer;
  std::string_view subject;
  std::string_view body;  // the raw message, trailing white space removed
  std::string_view tree;
  std::string_view parents;  // the parent ids as git lists them, separated by white space
  std::int64_t time = 0;     // author time, seconds since 1970
  std::optional<std::int16_t> offset;  // author date's offset in minutes, east positive

  // The parent ids, first parent first.
  template <class F>
  void each_parent(F&& f) const;
  std::size_t parent_count() const;
  std::optional<std::string_view> first_parent() const;
};

class CommitStore {
 public:
  using Index = std::uint32_t;

  CommitStore() = default;
  CommitStore(CommitStore&&) noexcept = default;
  CommitStore& operator=(CommitStore&&) noexcept = default;

  std::optional<Index> find(std::string_view oid) const;
  // The record of the id, added without a commit record when new.
  Index intern(std::string_view oid);
  std::size_t size() const { return records_.size(); }

  std::string_view oid(Index at) const { return records_[at].oid; }
  bool has_info(Index at) const { return records_[at].has_info; }
  // The commit record; only where has_info.
  CommitView info(Index at) const;
  // Copies the fields in (a second record of the same id replaces the first).
  void set_info(Index at, const CommitFields& fields);

  std::optional<NodeId> node(Index at) const {
    const Record& r = records_[at];
    return r.has_node ? std::optional<NodeId>(r.node) : std::nullopt;
  }
  void set_node(Index at, NodeId node) {
    records_[at].node = node;
    records_[at].has_node = true;
  }

 private:
  struct Record {
    std::string_view oid;
    std::string_view author, email, committer, subject, body, tree, parents;
    std::int64_t time = 0;
    NodeId node = 0;
    std::int16_t offset = 0;
    bool has_offset = false;
    bool has_info = false;
    bool has_node = false;
  };

  std::string_view keep(std::string_view text);
  void grow_table();

  std::vector<Record> records_;
  // Slot values are record index + 1; 0 is an empty slot.
  std::vector<Index> table_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t room_ = 0;
  std::size_t block_size_ = 0;
};

namespace commit_text {
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace commit_text

template <class F>
void CommitView::each_parent(F&& f) const {
  std::size_t i = 0;
  const std::string_view s = parents;
  while (i < s.size()) {
    while (i < s.size() && commit_text::is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !commit_text::is_space(s[i])) ++i;
    if (i > start) f(s.substr(start, i - start));
  }
}

}  // namespace vesko::git
