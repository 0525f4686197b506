#pragma once
// The steps of the HWP 5 reader, exposed for tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesko-text-hwpx/src/hwp.hpp"

namespace vesko::cfb {
class CompoundFile;
}

namespace vesko::hwp5 {

inline constexpr std::uint16_t kNumbering = 23;
inline constexpr std::uint16_t kParaShape = 25;
inline constexpr std::uint16_t kParaHeader = 66;
inline constexpr std::uint16_t kParaText = 67;
inline constexpr std::uint16_t kCtrlHeader = 71;
inline constexpr std::uint16_t kListHeader = 72;

// One record; its data borrow the stream's bytes.
struct Record {
  std::uint16_t tag = 0;
  std::uint16_t level = 0;
  std::string_view data;
};

struct FieldSpan {
  std::size_t start = 0;
  std::optional<std::size_t> end;
};

struct HwpNote {
  std::string id;
  std::uint8_t kind = 0;
  std::vector<hwp::HwpParagraph> paragraphs;
};

// The records of a stream; a record that runs past the stream's end is the
// failure's text.
std::expected<std::vector<Record>, std::string> parse_records(std::string_view bytes);
// The same into `out`, whose room is kept (its records replaced).
std::expected<void, std::string> parse_records(std::string_view bytes, std::vector<Record>& out);
void decode_para_text(std::string_view data, std::string& text, std::vector<FieldSpan>& spans);
std::optional<std::string> counted_utf16(std::string_view data, std::size_t pos);

struct ParseContext {
  const hwp::HwpStyles& styles;
  std::vector<HwpNote>& notes;
  std::uint32_t& note_counter;
};
// The paragraph at `index` (records up to `end` only) and its carriers into
// `out`; the index after its scope.
std::size_t parse_paragraph(const std::vector<Record>& records, std::size_t index, std::size_t end,
                            ParseContext& context, std::vector<hwp::HwpParagraph>& out, std::size_t depth = 0);

// The stream's bytes to parse: stored, or raw-inflated to its end within the
// limits. A stream that is corrupt or cut short fails, naming it; with
// `stored_if_unreadable`, bytes that do not inflate at all are taken as
// stored. `used` is the document's running total; `room`, a buffer whose
// capacity the output may take over.
hwp::HwpResult<std::string> inflate_stream(std::string stored, bool compressed, std::string_view name,
                                           const hwp::InflateLimits& limits, std::uint64_t& used,
                                           bool stored_if_unreadable, std::string room = {});
// The same for bytes the caller keeps, compressed and never taken as stored.
hwp::HwpResult<std::string> inflate_section(std::string_view stored, std::string_view name,
                                            const hwp::InflateLimits& limits, std::uint64_t& used,
                                            std::string room = {});
hwp::HwpStyles read_doc_info(const std::vector<Record>& records);
std::vector<std::pair<std::string, std::string>> read_summary(std::string_view stream);
// The body sections among the stream paths, by number (stable).
std::vector<std::pair<std::uint32_t, std::string>> section_paths(const std::vector<std::string>& paths);

// What of the document did not read, when it still reads, goes to `warnings`.
hwp::HwpResult<text::TextModel> read_hwp5_with(std::string_view bytes, const hwp::InflateLimits& limits,
                                               std::vector<std::string>* warnings = nullptr);

}  // namespace vesko::hwp5
