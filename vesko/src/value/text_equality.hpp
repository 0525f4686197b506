#pragma once
// Equality of many texts with one fixed text, as a condition's "=" decides
// it for two texts: two texts that both read as finite numbers compare as
// numbers ("1.0" equals "1", "1e3" equals "1000"), any other pair byte for
// byte. For a source that tests its own texts against one literal; the fixed
// text is read as a number once.

#include <optional>
#include <string>
#include <string_view>

#include "value/value.hpp"

namespace vesko::value {

class TextEquality {
 public:
  // `key` is borrowed and must outlive the test.
  explicit TextEquality(std::string_view key);
  bool operator()(std::string_view text) const;

 private:
  std::string_view key_;
  std::optional<Value> number_;  // the key's number, when it reads as a finite one
  // The digits of the key's number when it is a whole number from 0 below
  // 10^15; empty when it is none. A text of plain digits short enough reads
  // as exactly its integer, so it equals the key when it spells these digits.
  std::string digits_;
};

}  // namespace vesko::value
