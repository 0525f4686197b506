#pragma once
// A full-layout document from records that a reader has set in pre-order
// itself (the TOML reader orders tables that the text writes in pieces), so
// its arrays become the document's as they are, with no copy.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "names/names.hpp"
#include "vesko-json/src/json_document.hpp"

namespace vesko::json {

// A record's meta byte as the document reads it.
inline std::uint8_t record_meta(JsonKind k, NameTag t, SlotTag s) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(k) | (static_cast<unsigned>(t) << 3) |
                                   (static_cast<unsigned>(s) << 5));
}

struct FullRecords {
  // One entry a record, in pre-order: a container's payload is the end of
  // its subtree (low 32 bits) and its child count (high 32 bits).
  std::vector<std::uint8_t> meta;
  std::vector<std::uint32_t> name;
  std::vector<std::uint64_t> payload;
  std::string pool;  // the texts of PoolText slots
  NameTable names;
  // The text of SourceText slots and its owner, where they are lent.
  std::string_view lent;
  std::shared_ptr<const void> lender;
  std::string wide_integer;  // the first integer past 64 bits, as written
};

JsonDocument adopt_records(FullRecords&& records);
// The arrays of a document read no further, emptied with their room kept,
// and its names, for a reader that reads its text again into them: the
// room a large reading reserved is taken over, not let go and reserved
// anew (which would leave the allocator serving what follows from pages
// it keeps once freed).
FullRecords reuse_records(JsonDocument&& doc);

}  // namespace vesko::json
