#pragma once
// What did not read of an opened source, kept with it: a folder's file that
// no reader took, an archive member that does not decompress, a chunk of a
// document that is not whole. Unlike a run's diagnostic, a warning refuses
// nothing: the source reads without what it names. A source may add to it
// long after the open (a member read on demand), so it is shared.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko {

// The first kKept texts, and a count of the rest.
class Warnings {
 public:
  static constexpr std::size_t kKept = 1000;
  void push(std::string text) {
    if (kept_.size() < kKept) {
      kept_.push_back(std::move(text));
    } else {
      ++dropped_;
    }
  }
  // Every text of `other` added here, in its order; `other` is left empty.
  void take_from(Warnings& other) {
    for (std::string& t : other.kept_) push(std::move(t));
    dropped_ += other.dropped_;
    other.kept_.clear();
    other.dropped_ = 0;
  }
  // Every text of `other` added here, in its order, `other` unchanged.
  void copy_from(const Warnings& other) {
    for (const std::string& t : other.kept_) push(t);
    dropped_ += other.dropped_;
  }
  // `head` put in front of every text kept: the context a route adds.
  void prefix(std::string_view head) {
    for (std::string& t : kept_) t.insert(0, head);
  }
  const std::vector<std::string>& kept() const { return kept_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::vector<std::string> kept_;
  std::uint64_t dropped_ = 0;
};

}  // namespace vesko
