// The HWPX package: the container file names the package file, whose
// metadata and manifest give the header and the numbered section parts. The
// archive is opened once; each member is inflated once within the document's
// bounds and walked once, a section at a time.

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoding/encoding.hpp"
#include "vesko-text-docx/src/package.hpp"
#include "vesko-text-hwpx/src/hwp.hpp"
#include "vesko-text-hwpx/src/hwpx_parts.hpp"
#include "vesko-xml/src/pull_reader.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::text_hwpx {

namespace {

using hwp::HwpParagraph;
using hwp::HwpResult;
using hwp::HwpRun;
using hwp::HwpxError;
using xml::Event;
using xml::EventKind;

// package_path prefers a rootfile of this media type; a rootfile of another type serves only when
// none like this follows.
constexpr std::string_view kPackageMedia = "application/hwpml-package+xml";

// Code that counts nesting or reads on to an end tag tests for Start itself instead, since an
// Empty element has no content to walk through.
bool is_tag(const Event& e) { return e.kind == EventKind::Start || e.kind == EventKind::Empty; }
std::string_view local_of(const Event& e) { return xml::local_name(e.name); }

// `part` is a fixed label such as "section" or "header.xml", not the member's path in the archive.
HwpxError xml_failure(std::string_view part, const xml::ReadError& e) {
  return HwpxError{HwpxError::Kind::Xml, std::string(part), e.message + " at byte " + std::to_string(e.offset)};
}

// Copies the value so that it can be kept while more events are read; where a value is only
// compared or parsed on the spot, the callers use the raw view directly.
std::optional<std::string> attr(const Event& tag, std::string_view local) {
  auto raw = office::raw_attribute_local(tag, local);
  if (!raw) return std::nullopt;
  return std::string(*raw);
}

// What a run of character data may hold, found in one look at its bytes,
// sixteen or eight at a time: a byte that may begin a line end that is
// rewritten (CR, C2 85, E2 80 A8), and a mark byte (01 to 03) that is
// stripped later. Either answer may be a false yes, never a false no; most
// runs hold neither and go in whole, and a paragraph none of whose runs may
// hold a mark is not looked at again.
struct RunBytes {
  bool line_end = false;
  bool mark = false;
};

// The blocks of sixteen, the words of eight and the single bytes share the index `i`, so each loop
// takes up where the one before stopped and no byte is left unlooked at.
RunBytes scan_run(std::string_view s) {
  RunBytes out;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, the answers gathered over the whole run: the
  // runs are a paragraph's words, short enough that an early stop gains
  // nothing.
  {
    __m128i line = _mm_setzero_si128();
    __m128i mark = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
    const __m128i three = _mm_set1_epi8(3);
    for (; i + 16 <= s.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      line = _mm_or_si128(line, _mm_or_si128(_mm_cmpeq_epi8(v, cr),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2))));
      // Bytes 00 to 03: their minimum with 03 is themselves.
      mark = _mm_or_si128(mark, _mm_cmpeq_epi8(_mm_min_epu8(v, three), v));
    }
    // A lane that matched is all ones, so a nonzero movemask means that at least one byte of the
    // blocks matched.
    out.line_end = _mm_movemask_epi8(line) != 0;
    out.mark = _mm_movemask_epi8(mark) != 0;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  // The XOR turns a byte equal to `b` into 00, and subtracting 01 then sets its high bit: 0D ^ 0D
  // = 00, 00 - 01 = FF. The `~x` drops bytes whose high bit was set from the start.
  const auto holds = [](std::uint64_t w, unsigned char b) {
    const std::uint64_t x = w ^ (kOnes * b);
    return ((x - kOnes) & ~x & kHigh) != 0;
  };
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    out.line_end = out.line_end || holds(w, '\r') || holds(w, 0xC2) || holds(w, 0xE2);
    // The same trick for bytes below 04: 02 - 04 = FE has the high bit set and passes, while 41 -
    // 04 = 3D does not. A 00 byte passes too, which is one of the permitted false yeses.
    out.mark = out.mark || ((w - kOnes * 4) & ~w & kHigh) != 0;
    // Once both answers are yes, no later byte can change them.
    if (out.line_end && out.mark) return out;
  }
  // At most seven bytes are left here, so they are compared one by one.
  for (; i < s.size(); ++i) {
    const char c = s[i];
    out.line_end = out.line_end || c == '\r' || c == '\xC2' || c == '\xE2';
    out.mark = out.mark || c == '\x01' || c == '\x02' || c == '\x03';
  }
  return out;
}

// Character data as kept: line ends normalised, references expanded. `mark`
// is set when what was added may hold a mark byte.
bool append_char_data(const Event& e, std::string& out, bool& mark) {
  // The result tells whether the event was character data at all, not whether anything was added;
  // callers use it to tell text from tags.
  switch (e.kind) {
    case EventKind::Text:
    case EventKind::CData: {
      const RunBytes b = scan_run(e.content);
      mark = mark || b.mark;
      // A false yes costs only the slower path here, whereas a false no would leave a line end
      // unnormalised.
      if (b.line_end) {
        xml::append_normalized(e.content, out);
      } else {
        out.append(e.content);
      }
      return true;
    }
    case EventKind::Reference:
      // A reference that does not resolve adds nothing, yet still counts as character data.
      if (auto r = office::resolve_entity(e.name)) {
        out += *r;
        // The expansion is not scanned, and a numeric reference can stand for a control character,
        // so a mark has to be assumed.
        mark = true;
      }
      return true;
    default:
      return false;
  }
}

// For callers that strip no marks afterwards: the package file's metadata and the field
// parameters.
bool append_char_data(const Event& e, std::string& out) {
  bool mark = false;
  return append_char_data(e, out, mark);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool skipped_in_lists(std::string_view n) {
  // Most tags are short ones never skipped ("t", "p", "run", "tbl"): one
  // look at the length turns them away before the list is searched.
  if (n.size() < 3 || n.size() > 12 || n == "run" || n == "tbl") return false;
  // Names in this list must be 3 to 12 characters long, or the length test above rejects them
  // first; "lineSegArray" is exactly at the upper bound.
  return one_of(n, {"arc", "btn", "ole", "pic", "ctrl", "edit", "line", "rect", "curve", "video", "secPr", "dutmal",
                    "footer", "header", "compose", "ellipse", "listBox", "polygon", "textart", "checkBtn",
                    "comboBox", "radioBtn", "equation", "scrollBar", "container", "connectLine", "lineSegArray"});
}

// A "ctrl" is skipped between paragraphs but entered inside one, so that tags within it, such as
// footNote or fieldBegin, reach the paragraph's loop. "hiddenComment" has 13 characters, too long
// for the length test of the shared list, so it is compared here.
bool skipped_in_paragraph(std::string_view n) {
  return n != "ctrl" && (skipped_in_lists(n) || n == "memo" || n == "hiddenComment");
}

}  // namespace

// ---------------------------------------------------------------------------
// Members

MemberReader::MemberReader(const zip::ZipArchive& archive, hwp::InflateLimits limits)
    : archive_(archive), limits_(limits) {}

// There are three outcomes: an empty optional when the archive has no such member, an error when
// the member is there but cannot be read, and its text otherwise. Callers decide whether absence
// matters.
HwpResult<std::optional<std::string>> MemberReader::read(std::string_view name) {
  auto index = archive_.find(name);
  if (!index) return std::optional<std::string>();
  // Taking the smaller value first keeps this unsigned subtraction from wrapping round should
  // `used_` ever exceed the total.
  const std::uint64_t left = limits_.total - std::min(used_, limits_.total);
  // The tighter of the two bounds applies: with a total of 100, 70 used and a member limit of 50,
  // this member may inflate to 30 bytes.
  zip::ReadLimits bounds{std::min(limits_.member, left), limits_.ratio_floor, limits_.max_ratio};
  auto bytes = archive_.read(*index, bounds);
  if (!bytes) {
    std::string why = office::read_failure_text(bytes.error());
    // When the document's remainder was the tighter bound, the message names the document's total,
    // as the member may be well within its own limit.
    if (bytes.error().kind == zip::ReadFailure::Kind::TooLarge && left < limits_.member) {
      why = "inflates past the document's bound of " + std::to_string(limits_.total) + " bytes";
    }
    return std::unexpected(HwpxError::text("member " + std::string(name) + " cannot be read: " + why));
  }
  // The inflated size is what counts, taken before any decoding changes the length.
  used_ += bytes->size();
  // Text that is valid UTF-8 to its end is moved out without a copy; only other bytes pass through
  // the decoder.
  if (office::utf8_valid_prefix(*bytes) == bytes->size()) return std::optional<std::string>(std::move(*bytes));
  return std::optional<std::string>(encoding::decode(encoding::Encoding::Utf8, *bytes).text);
}

// Looks at the entry and its local header only. Nothing is inflated, so asking does not use up the
// document's bound.
bool MemberReader::opens(std::string_view name) const {
  auto index = archive_.find(name);
  if (!index || archive_.entries()[*index].encrypted()) return false;
  return archive_.check_local_header(*index).has_value();
}

std::string resolve_member(const MemberReader& members, std::string_view href, std::string_view dir) {
  while (href.starts_with('/')) href.remove_prefix(1);
  // An href is tried from the archive's root first, then taken as relative to the package file's
  // directory: "section0.xml" with dir "Contents" gives "Contents/section0.xml" if no root member
  // of that name opens. The joined path is not tested here; its absence shows when it is read.
  if (members.opens(href) || dir.empty()) return std::string(href);
  return std::string(dir) + "/" + std::string(href);
}

// Only the last path component is matched, but the pair carries the whole href:
// "Contents/section12.xml" gives 12 and "Contents/section12.xml".
std::optional<std::pair<std::uint32_t, std::string>> section_number(const ManifestItem& item) {
  std::string_view last = item.href;
  if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  // "section" and ".xml" take 11 characters together, so a name this short has no room for a
  // number.
  if (last.size() <= 11) return std::nullopt;
  auto n = hwp::numbered_name(last, "section", ".xml");
  if (!n) return std::nullopt;
  return std::pair{*n, item.href};
}

// The result is in manifest order; sort_sections puts it in reading order once the hrefs are
// resolved.
std::vector<std::pair<std::uint32_t, std::string>> section_parts(const std::vector<ManifestItem>& items) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const ManifestItem& item : items) {
    if (auto s = section_number(item)) out.push_back(std::move(*s));
  }
  return out;
}

// Pairs compare by number first and then by path, so section 2 comes before section 10, which
// sorting the names as text would reverse.
void sort_sections(std::vector<std::pair<std::uint32_t, std::string>>& sections) {
  std::stable_sort(sections.begin(), sections.end());
}

// ---------------------------------------------------------------------------
// The package file

std::string package_path(std::optional<std::string_view> container) {
  // Used when there is no container file, when it names no rootfile, and when a rootfile has no
  // full-path.
  static constexpr std::string_view kDefault = "Contents/content.hpf";
  if (!container) return std::string(kDefault);
  office::PartReader events(*container, false);
  std::optional<std::string> fallback;
  for (;;) {
    auto e = events.next();
    // Malformed XML ends the search just as the end of the file does, and a fallback found before
    // it is still used.
    if (!e || e->kind == EventKind::Eof) break;
    if (!is_tag(*e) || local_of(*e) != "rootfile") continue;
    auto full = attr(*e, "full-path");
    // A rootfile without a path ends the search at once, even if an earlier one was kept as the
    // fallback.
    if (!full) return std::string(kDefault);
    if (attr(*e, "media-type") == kPackageMedia) return std::move(*full);
    // Only the first rootfile of another type is remembered.
    if (!fallback) fallback = std::move(full);
  }
  return fallback ? std::move(*fallback) : std::string(kDefault);
}

HwpResult<PackageFile> read_package_file(std::string_view text) {
  PackageFile out;
  office::PartReader events(text, true);
  // The key under which the next text is filed; while it is empty, text is read and dropped.
  std::optional<std::string> field;
  std::string piece;
  bool in_piece = false;
  // One value can arrive as several events, such as text, a reference and more text, so the pieces
  // are joined until a tag or other event comes and only then trimmed and stored. Blank values are
  // left out.
  auto flush = [&] {
    if (in_piece && field) {
      const std::string_view t = hwp::trim_space(piece);
      if (!t.empty()) out.meta.emplace_back(*field, std::string(t));
    }
    piece.clear();
    in_piece = false;
  };
  for (;;) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_failure("content.hpf", e.error()));
    if (e->kind == EventKind::Eof) break;
    if (append_char_data(*e, piece)) {
      in_piece = true;
      continue;
    }
    // This has to come before the tag is looked at, because the pending text belongs to the field
    // that was set before it.
    flush();
    if (is_tag(*e)) {
      const std::string_view n = local_of(*e);
      if (n == "title" || n == "language") {
        field = std::string(n);
      } else if (n == "meta") {
        // A meta element without a name leaves the field empty, so its text is dropped.
        field = attr(*e, "name");
      } else if (n == "item") {
        auto id = attr(*e, "id");
        auto href = attr(*e, "href");
        // An item lacking either its id or its href is passed over.
        if (id && href) out.items.push_back(ManifestItem{std::move(*id), std::move(*href)});
      } else {
        field.reset();
      }
    } else if (e->kind == EventKind::End) {
      field.reset();
    }
  }
  // The loop leaves at the end of the file before reaching its own flush, so pending text is dealt
  // with here.
  flush();
  return out;
}

// ---------------------------------------------------------------------------
// Styles of the header part

HwpResult<hwp::HwpStyles> read_styles(std::string_view text) {
  hwp::HwpStyles styles;
  // A blank header gives empty styles instead of reaching the parser.
  if (hwp::trim_space(text).empty()) return styles;
  office::PartReader events(text, false);
  // The id of the paraPr being read; a heading found outside one is ignored.
  std::optional<std::string> shape;
  for (;;) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_failure("header.xml", e.error()));
    if (e->kind == EventKind::Eof) break;
    const std::string_view n = local_of(*e);
    if (e->kind == EventKind::End) {
      if (n == "paraPr") shape.reset();
      continue;
    }
    if (!is_tag(*e)) continue;
    if (n == "paraPr") {
      if (auto id = attr(*e, "id")) {
        // The entry exists from the start tag on, so a shape without a heading is still found, as
        // kind 0. A repeated id starts afresh.
        styles.para_shapes[*id] = hwp::ParaShapeInfo{0, 0, 0};
        shape = std::move(id);
      }
    } else if (n == "heading" && shape) {
      hwp::ParaShapeInfo& info = styles.para_shapes[*shape];
      const auto type = attr(*e, "type");
      // A missing or unknown type gives kind 0, the same as a shape with no heading.
      info.kind = type == "NUMBER" ? 2 : type == "BULLET" ? 3 : type == "OUTLINE" ? 1 : 0;
      const auto level = attr(*e, "level");
      // A level that is missing or does not parse becomes 0; the bound of 255 keeps the cast from
      // cutting a larger number down.
      info.level = static_cast<std::uint8_t>(level ? hwp::parse_unsigned(*level, 255).value_or(0) : 0);
      const auto ref = attr(*e, "idRef");
      info.list_id = static_cast<std::uint32_t>(ref ? hwp::parse_unsigned(*ref, 0xFFFFFFFFu).value_or(0) : 0);
    } else if (n == "numbering") {
      const auto id = attr(*e, "id");
      auto number = id ? hwp::parse_unsigned(*id, 0xFFFFFFFFu) : std::nullopt;
      if (!number) continue;
      const auto start_text = attr(*e, "start");
      const auto start = start_text ? hwp::parse_signed(*start_text) : std::nullopt;
      // A start that is missing, unreadable or below 2 becomes 1: "0" gives 1, "5" gives 5.
      styles.numberings[static_cast<std::uint32_t>(*number)] = start && *start >= 2 ? *start : 1;
    }
  }
  return styles;
}

// ---------------------------------------------------------------------------
// Section content

namespace {

// A hyperlink whose fieldBegin has been read and whose fieldEnd has not. `start` is the byte
// offset in the paragraph's text where the link's visible words begin.
struct PendingLink {
  std::string target;
  std::size_t start = 0;
};

// Walks a section with a single forward parser that all the nested calls share. Each method is
// entered just after its element's start tag and returns just after the matching end tag, so a
// method that stopped early or late would put its caller out of step. Nesting runs from a
// paragraph to its notes and tables and back to paragraphs, with `depth` growing by one at each
// note or table.
class SectionReader {
 public:
  using Sink = std::function<void(HwpParagraph&&)>;

  SectionReader(std::string_view text, const hwp::HwpStyles& styles, std::vector<HwpxNote>& notes,
                std::uint32_t& note_counter)
      : events_(text, true), styles_(styles), notes_(notes), note_counter_(note_counter) {}

  // With an empty `end_name` this reads to the end of the text, as for a section; with a name it
  // stops at that end tag, as for a note. Other end tags are passed over, so wrapper elements need
  // no handling.
  HwpResult<void> read_paragraphs(std::string_view end_name, const Sink& sink, std::size_t depth) {
    std::vector<HwpParagraph> out;  // one paragraph and its tables' carriers, reused
    for (;;) {
      auto e = next();
      if (!e) return failed(e.error());
      if (e->kind == EventKind::Eof) return {};
      const std::string_view n = local_of(*e);
      if (e->kind == EventKind::End) {
        if (!end_name.empty() && n == end_name) return {};
        continue;
      }
      if (e->kind != EventKind::Start) continue;
      if (n == "p") {
        hwp::ParaShapeInfo shape;
        if (auto ref = office::raw_attribute_local(*e, "paraPrIDRef")) {
          // A reference to an unknown shape leaves the default one in place and is not an error.
          if (auto it = styles_.para_shapes.find(std::string(*ref)); it != styles_.para_shapes.end()) shape = it->second;
        }
        out.clear();
        if (auto r = read_paragraph(shape, out, depth); !r) return r;
        for (HwpParagraph& p : out) sink(std::move(p));
      } else if (skipped_in_lists(n)) {
        if (auto r = skip_element(n); !r) return r;
      }
    }
  }

 private:
  // Events are handed on as the parser gives them; a failure becomes the
  // reader's error only where it is met, so no event is copied into a wider
  // result on the way.
  xml::ReadResult<Event> next() { return events_.next(); }
  static std::unexpected<HwpxError> failed(const xml::ReadError& e) {
    return std::unexpected(xml_failure("section", e));
  }

  // Only tags of the same name are counted, which is enough to find the matching end: a "rect"
  // holding another "rect" goes 1, 2, 1, 0. The caller must already have taken the start tag,
  // hence the first 1.
  HwpResult<void> skip_element(std::string_view name) {
    std::size_t depth = 1;
    for (;;) {
      auto e = next();
      if (!e) return failed(e.error());
      if (e->kind == EventKind::Eof) return {};
      if (local_of(*e) != name) continue;
      if (e->kind == EventKind::Start) {
        ++depth;
      } else if (e->kind == EventKind::End && --depth == 0) {
        return {};
      }
    }
  }

  // Collects the named parameters and consumes everything up to and including the end of
  // fieldBegin.
  HwpResult<std::unordered_map<std::string, std::string>> read_field_params() {
    std::unordered_map<std::string, std::string> params;
    std::optional<std::string> name;
    for (;;) {
      auto e = next();
      if (!e) return failed(e.error());
      if (e->kind == EventKind::Eof) return params;
      const std::string_view n = local_of(*e);
      if (e->kind == EventKind::End) {
        if (n == "fieldBegin") return params;
        // Clearing the name keeps the whitespace between parameters from being taken as a value.
        if (n == "stringParam" || n == "integerParam") name.reset();
        continue;
      }
      if (e->kind == EventKind::Start && (n == "stringParam" || n == "integerParam")) {
        name = attr(*e, "name");
        // Makes the entry at once, so a parameter without text is found as an empty string instead
        // of being absent.
        if (name) params[*name].clear();
        continue;
      }
      if (name) {
        std::string value;
        if (append_char_data(*e, value)) params[*name] = std::move(value);
      }
    }
  }

  // The paragraph, then the carriers of its tables, into `out`. At the
  // nesting bound notes and tables are read as if their elements were not
  // there, so their text joins this paragraph.
  HwpResult<void> read_paragraph(const hwp::ParaShapeInfo& shape, std::vector<HwpParagraph>& out,
                                 std::size_t depth) {
    // The text grows in a buffer kept for this nesting depth (a paragraph
    // inside reads one level deeper), then is copied out at its own size:
    // no regrowth per paragraph, no slack kept in the model.
    if (scratch_.size() <= depth) scratch_.resize(depth + 1);
    std::string& text = scratch_[depth];
    text.clear();
    HwpParagraph p;
    p.list_id = shape.list_id;
    p.level = shape.level;
    p.kind = shape.kind;
    // Held back until the paragraph itself is in `out`, because read_table takes the first element
    // as the paragraph.
    std::vector<HwpParagraph> extras;
    // The number of deletion ranges open at this point; character data inside them is dropped.
    std::size_t deleting = 0;
    std::size_t inner = 0;  // paragraphs opened inside, read through at the bound
    bool mark = false;      // whether the text may hold a mark byte
    std::optional<PendingLink> link;
    // Turns the text added since the link's start into a Link run. Nothing happens when no link is
    // open, as at the fieldEnd of a lone bookmark.
    auto end_link = [&] {
      if (!link) return;
      const std::size_t start = std::min(link->start, text.size());
      HwpRun run;
      run.kind = HwpRun::Kind::Link;
      run.link.text = std::string(hwp::trim_space(std::string_view(text).substr(start)));
      // Must be worked out before the next statement moves the target away.
      run.link.internal = link->target.starts_with('#');
      run.link.target = std::move(link->target);
      p.runs.push_back(std::move(run));
      link.reset();
    };
    const bool nested_ok = depth + 1 <= hwp::kMaxNesting;
    for (;;) {
      auto e = next();
      if (!e) return failed(e.error());
      if (e->kind == EventKind::Eof) break;
      if (e->kind == EventKind::End) {
        if (local_of(*e) == "p") {
          // With no inner paragraph open, this end tag is the paragraph's own.
          if (inner == 0) break;
          --inner;
        }
        continue;
      }
      if (e->kind == EventKind::Text || e->kind == EventKind::CData || e->kind == EventKind::Reference) {
        if (deleting == 0) append_char_data(*e, text, mark);
        continue;
      }
      if (!is_tag(*e)) continue;
      const std::string_view n = local_of(*e);
      // The tags met most, the runs and their texts, mean nothing here.
      if (n == "t" || n == "run") continue;
      const bool start = e->kind == EventKind::Start;
      if (n == "tab") {
        text += '\t';
      } else if (n == "lineBreak") {
        text += ' ';
      } else if (n == "fieldEnd") {
        end_link();
      } else if (n == "deleteBegin") {
        ++deleting;
      } else if (n == "deleteEnd") {
        // A deleteEnd without its beginning is ignored; lowering the count from zero would wrap it
        // round and drop all the text that follows.
        if (deleting) --deleting;
      } else if (!start) {
        // The branches below read on to an end tag, so an Empty element must not reach them.
        continue;
      } else if (skipped_in_paragraph(n)) {
        if (auto r = skip_element(n); !r) return r;
      } else if ((n == "footNote" || n == "endNote") && nested_ok) {
        // The number is taken before the body is read, so a note inside this one gets a later id.
        // The inner note is nevertheless stored first, since this one joins `notes_` only after
        // its body is complete.
        const std::string id = "n" + std::to_string(++note_counter_);
        std::vector<HwpParagraph> body;
        // The body is read one level deeper and so in a buffer of its own; at the same depth it
        // would clear this paragraph's text.
        auto r = read_paragraphs(n, [&body](HwpParagraph&& q) { body.push_back(std::move(q)); }, depth + 1);
        if (!r) return r;
        HwpRun run;
        run.kind = HwpRun::Kind::Note;
        // The mark's place is taken from the text read so far, and the kind is 1 for an endnote, 0
        // for a footnote.
        run.note = hwp::NoteMark{id, hwp::trimmed_end_length(text), static_cast<std::uint8_t>(n == "endNote")};
        p.runs.push_back(std::move(run));
        notes_.push_back(HwpxNote{id, static_cast<std::uint8_t>(n == "endNote"), std::move(body)});
      } else if (n == "fieldBegin") {
        const auto type = attr(*e, "type");
        auto name = attr(*e, "name");
        // Read for every type of field, so that the parameters' text is consumed here and does not
        // end up in the paragraph.
        auto params = read_field_params();
        if (!params) return std::unexpected(std::move(params.error()));
        if (type == "HYPERLINK") {
          if (auto it = params->find("Command"); it != params->end()) {
            std::string target = link_target(it->second);
            // The offset is the length of the text now, so the link covers only what is added from
            // here on. A blank target opens no link.
            if (!target.empty()) link = PendingLink{std::move(target), text.size()};
          }
        } else if (type == "BOOKMARK") {
          if (auto b = bookmark_name(name, *params)) {
            HwpRun run;
            run.kind = HwpRun::Kind::Bookmark;
            run.bookmark.name = std::move(*b);
            p.runs.push_back(std::move(run));
          }
        }
      } else if (n == "tbl" && nested_ok) {
        auto table = read_table(depth + 1);
        if (!table) return std::unexpected(std::move(table.error()));
        if (*table) extras.push_back(hwp::table_carrier(std::move(**table)));
      } else if (n == "p") {
        ++inner;
      }
    }
    p.text.assign(text);
    if (mark) hwp::strip_marks(p.text);
    // Done whatever `mark` says, since that flag covers only the paragraph's text and not the
    // strings in its runs.
    hwp::strip_run_marks(p);
    out.push_back(std::move(p));
    for (HwpParagraph& x : extras) out.push_back(std::move(x));
    return {};
  }

  // Rows and cells go to TableRows as they are met, and the table is built at the end. When there
  // is no table to give, the result is an empty optional and the caller adds no carrier.
  HwpResult<std::optional<hwp::DecodedTable>> read_table(std::size_t depth) {
    hwp::TableRows rows;
    // Tables met directly by this loop while the outer one is open; their rows and cells are kept
    // out of the outer grid.
    std::size_t inner_tables = 0;
    for (;;) {
      auto e = next();
      if (!e) return failed(e.error());
      if (e->kind == EventKind::Eof) break;
      const std::string_view n = local_of(*e);
      if (e->kind == EventKind::End) {
        if (n == "tbl") {
          if (inner_tables == 0) break;
          --inner_tables;
        }
        continue;
      }
      if (e->kind != EventKind::Start) continue;
      if (n == "tbl") {
        ++inner_tables;
      } else if (n == "tr") {
        if (inner_tables == 0) rows.new_row();
      } else if (n == "tc") {
        hwp::TableRows::GivenCell cell;
        // Anything but exactly "1", a missing attribute included, makes an ordinary cell.
        cell.header = office::raw_attribute_local(*e, "header") == "1";
        std::string text;
        // Cells opened inside this one, so that their end tags do not close it.
        std::size_t inner_cells = 0;
        for (;;) {
          auto c = next();
          if (!c) return failed(c.error());
          if (c->kind == EventKind::Eof) break;
          const std::string_view cn = local_of(*c);
          if (c->kind == EventKind::End) {
            if (cn == "tc") {
              if (inner_cells == 0) break;
              --inner_cells;
            }
            continue;
          }
          if (!is_tag(*c)) continue;
          if (cn == "cellSpan") {
            const auto span = office::raw_attribute_local(*c, "colSpan");
            // A span that is missing or does not parse counts as one column.
            cell.span = span ? hwp::parse_unsigned(*span, ~std::uint64_t{0}).value_or(1) : 1;
          } else if (c->kind == EventKind::Start && cn == "tc") {
            ++inner_cells;
          } else if (c->kind == EventKind::Start && cn == "p") {
            std::vector<HwpParagraph> out;
            // `depth` is already one more than that of the paragraph holding the table, so the
            // cell's text has its own buffer.
            if (auto r = read_paragraph(hwp::ParaShapeInfo{0, 0, 255}, out, depth); !r) {
              return std::unexpected(std::move(r.error()));
            }
            // The first element is the paragraph itself; carriers of tables inside it would follow
            // and do not join the cell's text.
            const std::string_view t = hwp::trim_space(out.front().text);
            if (!t.empty()) {
              // Blank paragraphs add no separator: "a", " " and "b" give "a b".
              if (!text.empty()) text += ' ';
              text += t;
            }
          }
        }
        if (inner_tables == 0) {
          cell.text = std::move(text);
          rows.add_to_last(std::move(cell));
        }
      }
    }
    return std::move(rows).table();
  }

  office::PartReader events_;
  // Paragraph texts being read, by nesting depth; growing at the end keeps
  // the outer levels' references valid.
  std::deque<std::string> scratch_;
  const hwp::HwpStyles& styles_;
  std::vector<HwpxNote>& notes_;
  // Owned by the caller, so note ids run on from one section to the next and stay distinct within
  // the document.
  std::uint32_t& note_counter_;
};

}  // namespace

// The target is what stands before the first semicolon, trimmed: "#mark;1;0" gives "#mark".
// Without a semicolon the whole command is the target.
std::string link_target(std::string_view command) {
  return std::string(hwp::trim_space(command.substr(0, command.find(';'))));
}

// A nonempty name attribute wins; otherwise the "Name" parameter is taken, even when it is empty.
// With neither, no bookmark is made.
std::optional<std::string> bookmark_name(const std::optional<std::string>& name,
                                         const std::unordered_map<std::string, std::string>& params) {
  if (name && !name->empty()) return *name;
  if (auto it = params.find("Name"); it != params.end()) return it->second;
  return std::nullopt;
}

// Each section gets a new reader, while the notes and their counter carry over between calls.
HwpResult<void> read_section(std::string_view text, const hwp::HwpStyles& styles, std::vector<HwpxNote>& notes,
                             std::uint32_t& note_counter, const std::function<void(HwpParagraph&&)>& sink) {
  SectionReader reader(text, styles, notes, note_counter);
  return reader.read_paragraphs({}, sink, 0);
}

// ---------------------------------------------------------------------------
// The document

HwpResult<text::TextModel> read_hwpx_with(std::string_view bytes, const hwp::InflateLimits& limits) {
  auto archive = zip::ZipArchive::lending(bytes);
  if (!archive) return std::unexpected(HwpxError{HwpxError::Kind::NotZip, {}, std::move(archive.error())});
  MemberReader members(*archive, limits);

  auto container = members.read("META-INF/container.xml");
  if (!container) return std::unexpected(std::move(container.error()));
  const std::string path = package_path(*container ? std::optional<std::string_view>(**container) : std::nullopt);
  // `path` is a string of its own, so the container's text can be freed before the next member is
  // inflated.
  container->reset();

  auto package_text = members.read(path);
  if (!package_text) return std::unexpected(std::move(package_text.error()));
  // The package file is the one member that must exist: without a container the default path is
  // used, without a header the styles stay empty, and an absent section is passed over.
  if (!*package_text) return std::unexpected(HwpxError::text("no " + path + " (the OWPML package file)"));
  const std::size_t slash = path.rfind('/');
  // "Contents/content.hpf" gives "Contents"; a package file at the root gives an empty dir, and
  // hrefs then stay as they are.
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  auto package = read_package_file(**package_text);
  if (!package) return std::unexpected(std::move(package.error()));
  package_text->reset();

  std::string header_path = "Contents/header.xml";
  for (const ManifestItem& item : package->items) {
    // The first match decides; if no item matches, the default path above stands.
    if (item.id == "header" || item.href.ends_with("header.xml")) {
      header_path = resolve_member(members, item.href, dir);
      break;
    }
  }
  auto sections = section_parts(package->items);
  for (auto& [number, href] : sections) href = resolve_member(members, href, dir);
  sort_sections(sections);
  // A manifest that lists no numbered section still gets one try at the usual first one.
  if (sections.empty()) sections.emplace_back(0, "Contents/section0.xml");

  // Styles come before the sections because each paragraph's shape is looked up while it is read.
  hwp::HwpStyles styles;
  {
    auto header = members.read(header_path);
    if (!header) return std::unexpected(std::move(header.error()));
    if (*header) {
      auto read = read_styles(**header);
      if (!read) return std::unexpected(std::move(read.error()));
      styles = std::move(*read);
    }
  }

  // Blocks reserved once: from the sections' declared sizes (a short
  // paragraph with its markup runs near 200 bytes, and a reserve touches no
  // page, so the guess errs high), never past what the compressed input
  // could hold.
  std::uint64_t declared = 0;
  for (const auto& [number, member] : sections) {
    if (auto index = archive->find(member)) declared += archive->entries()[*index].size;
  }
  // With 128,000 declared bytes the guess is 1,000 blocks, but an input of 8,000 bytes lowers it
  // to 500, so a large declared size alone cannot force a large reserve.
  text::Assembler assembler(static_cast<std::size_t>(std::min<std::uint64_t>(declared / 128, bytes.size() / 16)));
  assembler.gather_texts();
  std::vector<text::BlockEvent> events;
  // One emitter serves all the sections, so a list left open at the end of one can go on in the
  // next.
  hwp::ParaEmitter emitter(styles, events);
  std::vector<HwpxNote> notes;
  std::uint32_t note_counter = 0;
  for (const auto& [number, member] : sections) {
    auto text = members.read(member);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) continue;
    // Events go on to the assembler a few at a time, while still in cache.
    auto r = read_section(**text, styles, notes, note_counter, [&](HwpParagraph&& p) {
      emitter.emit_paragraph(std::move(p));
      // Tested after a whole paragraph has been emitted, so a batch may hold more than 64 events.
      if (events.size() >= 64) {
        for (auto& e : events) assembler.add(std::move(e));
        events.clear();
      }
    });
    if (!r) return std::unexpected(std::move(r.error()));
    // Sends on the rest of the section's events, fewer than a full batch, before the next member
    // is inflated.
    for (auto& e : events) assembler.add(std::move(e));
    events.clear();
  }
  // Comes before the notes are emitted, so that these do not land inside a list still open in the
  // body.
  emitter.close_all_lists();
  // Notes follow the whole body, in the order in which their reading was completed.
  for (HwpxNote& note : notes) hwp::emit_note(events, note.id, note.kind, std::move(note.paragraphs));
  notes.clear();
  for (auto& e : events) assembler.add(std::move(e));
  events.clear();
  text::TextModel model = std::move(assembler).finish();
  model.set_meta(hwp::build_meta(package->meta));
  return model;
}

// The second argument has no name and is not used; the default limits apply.
HwpResult<text::TextModel> read_hwpx(std::string_view bytes, const std::optional<std::string>&) {
  return read_hwpx_with(bytes, hwp::InflateLimits{});
}

}  // namespace vesko::text_hwpx
