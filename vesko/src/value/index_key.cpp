#include "value/index_key.hpp"

namespace vesko::value {

// The one key writer is memo_key's (text.cpp), which shares the number and
// text readings with the value texts.
std::optional<std::string> index_key(const Value& v) { return memo_key(v); }

bool append_index_key(const Value& v, std::string& out) {
  std::optional<std::string> key = memo_key(v);
  if (!key) return false;
  out += *key;
  return true;
}

}  // namespace vesko::value
