#include "exec/context/edge_label.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

namespace vesko {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Node-based, so an interned text never moves; never shrinks, as the labels
// a process meets are few.
struct Interned {
  std::shared_mutex lock;
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

Interned& interned() {
  static Interned* table = new Interned();  // never destroyed: labels outlive every static
  return *table;
}

}  // namespace

EdgeLabel EdgeLabel::intern(std::string_view text) {
  Interned& table = interned();
  EdgeLabel out;
  {
    std::shared_lock read(table.lock);
    if (auto it = table.texts.find(text); it != table.texts.end()) {
      out.text_ = *it;
      return out;
    }
  }
  std::unique_lock write(table.lock);
  out.text_ = *table.texts.emplace(text).first;
  return out;
}

}  // namespace vesko
