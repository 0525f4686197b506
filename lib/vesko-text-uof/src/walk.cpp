// The three passes over a UOF document text: the definition tables, the
// metadata, and the body with its paragraphs, lists, tables and notes.

#include <algorithm>
#include <array>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "vesko-text-ofd/src/ofd_text.hpp"
#include "vesko-text-ofd/src/ofd_xml.hpp"
#include "vesko-text-uof/src/uof.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::text_uof {

namespace {

// Element and attribute names, as stored (UTF-8).
constexpr std::string_view kBody = "\xE4\xB8\xBB\xE4\xBD\x93";                         // 主体
constexpr std::string_view kParagraph = "\xE6\xAE\xB5\xE8\x90\xBD";                    // 段落
constexpr std::string_view kTable = "\xE6\x96\x87\xE5\xAD\x97\xE8\xA1\xA8";            // 文字表
constexpr std::string_view kRow = "\xE8\xA1\x8C";                                      // 行
constexpr std::string_view kHeaderRow = "\xE8\xA1\xA8\xE5\xA4\xB4\xE8\xA1\x8C";        // 表头行
constexpr std::string_view kCell = "\xE5\x8D\x95\xE5\x85\x83\xE6\xA0\xBC";             // 单元格
constexpr std::string_view kValue = "\xE5\x80\xBC";                                    // 值
constexpr std::string_view kParaStyle = "\xE6\xAE\xB5\xE8\x90\xBD\xE5\xBC\x8F\xE6\xA0\xB7";  // 段落式样
constexpr std::string_view kOutline = "\xE5\xA4\xA7\xE7\xBA\xB2\xE7\xBA\xA7\xE5\x88\xAB";    // 大纲级别
constexpr std::string_view kNumbering = "\xE8\x87\xAA\xE5\x8A\xA8\xE7\xBC\x96\xE5\x8F\xB7";  // 自动编号
constexpr std::string_view kLevel = "\xE7\xBA\xA7\xE5\x88\xAB";                              // 级别
constexpr std::string_view kBullet = "\xE9\xA1\xB9\xE7\x9B\xAE\xE7\xAC\xA6\xE5\x8F\xB7";     // 项目符号
constexpr std::string_view kHyperlink = "\xE8\xB6\x85\xE7\xBA\xA7\xE9\x93\xBE\xE6\x8E\xA5";  // 超级链接
constexpr std::string_view kLinkSource = "\xE9\x93\xBE\xE6\xBA\x90";                         // 链源
constexpr std::string_view kLinkTarget = "\xE9\x93\xBE\xE5\xAE\xBF";                         // 链宿
constexpr std::string_view kBookmark = "\xE4\xB9\xA6\xE7\xAD\xBE";                           // 书签
constexpr std::string_view kName = "\xE5\x90\x8D\xE7\xA7\xB0";                               // 名称
constexpr std::string_view kTextPosition = "\xE6\x96\x87\xE6\x9C\xAC\xE4\xBD\x8D\xE7\xBD\xAE";  // 文本位置
constexpr std::string_view kRegionRef = "\xE5\x8C\xBA\xE5\x9F\x9F\xE5\xBC\x95\xE7\x94\xA8";     // 区域引用
constexpr std::string_view kIdentifier = "\xE6\xA0\x87\xE8\xAF\x86\xE7\xAC\xA6";                // 标识符
constexpr std::string_view kMetadata = "\xE5\x85\x83\xE6\x95\xB0\xE6\x8D\xAE";                  // 元数据
constexpr std::string_view kWordProcessing = "\xE6\x96\x87\xE5\xAD\x97\xE5\xA4\x84\xE7\x90\x86";  // 文字处理
constexpr std::string_view kParaProps = "\xE6\xAE\xB5\xE8\x90\xBD\xE5\xB1\x9E\xE6\x80\xA7";      // 段落属性
constexpr std::string_view kStyleRef = "\xE5\xBC\x8F\xE6\xA0\xB7\xE5\xBC\x95\xE7\x94\xA8";       // 式样引用
constexpr std::string_view kNumberingInfo =
    "\xE8\x87\xAA\xE5\x8A\xA8\xE7\xBC\x96\xE5\x8F\xB7\xE4\xBF\xA1\xE6\x81\xAF";                 // 自动编号信息
constexpr std::string_view kNumberingRef = "\xE7\xBC\x96\xE5\x8F\xB7\xE5\xBC\x95\xE7\x94\xA8";  // 编号引用
constexpr std::string_view kTextRun = "\xE6\x96\x87\xE6\x9C\xAC\xE4\xB8\xB2";                   // 文本串
constexpr std::string_view kSpace = "\xE7\xA9\xBA\xE6\xA0\xBC\xE7\xAC\xA6";                     // 空格符
constexpr std::string_view kLineBreak = "\xE6\x8D\xA2\xE8\xA1\x8C\xE7\xAC\xA6";                 // 换行符
constexpr std::string_view kTab = "\xE5\x88\xB6\xE8\xA1\xA8\xE7\xAC\xA6";                       // 制表符
constexpr std::string_view kRegionStart = "\xE5\x8C\xBA\xE5\x9F\x9F\xE5\xBC\x80\xE5\xA7\x8B";   // 区域开始
constexpr std::string_view kRegionEnd = "\xE5\x8C\xBA\xE5\x9F\x9F\xE7\xBB\x93\xE6\x9D\x9F";     // 区域结束
constexpr std::string_view kRevisionStart = "\xE4\xBF\xAE\xE8\xAE\xA2\xE5\xBC\x80\xE5\xA7\x8B";  // 修订开始
constexpr std::string_view kRevisionEnd = "\xE4\xBF\xAE\xE8\xAE\xA2\xE7\xBB\x93\xE6\x9D\x9F";    // 修订结束
constexpr std::string_view kType = "\xE7\xB1\xBB\xE5\x9E\x8B";                                  // 类型
constexpr std::string_view kFootnote = "\xE8\x84\x9A\xE6\xB3\xA8";                              // 脚注
constexpr std::string_view kEndnote = "\xE5\xB0\xBE\xE6\xB3\xA8";                               // 尾注
constexpr std::string_view kAnchor = "\xE9\x94\x9A\xE7\x82\xB9";                                // 锚点
constexpr std::string_view kComment = "\xE6\x89\xB9\xE6\xB3\xA8";                               // 批注
constexpr std::string_view kFieldCode = "\xE5\x9F\x9F\xE4\xBB\xA3\xE7\xA0\x81";                 // 域代码

// The fixed set of code points Unicode calls white space. The zero width space U+200B lies just
// past the end of the 0x2000 range, so it counts as text and is not trimmed.
bool is_white(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Where the text's leading white space ends and its trailing white space
// begins: only the ends are decoded.
std::size_t white_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_white(b)) break;
      ++i;
      continue;
    }
    std::size_t at = i;
    if (!is_white(utf8::next(s, at))) break;
    i = at;
  }
  return i;
}

// Walks back from the end and never goes below floor. trim_white() passes the end of the leading
// white space as floor, so for a text that is all white space both ends meet and the result is
// empty rather than a negative length.
std::size_t white_suffix_start(std::string_view s, std::size_t floor) {
  std::size_t end = s.size();
  while (end > floor) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_white(b)) break;
      --end;
      continue;
    }
    // Steps back over continuation bytes to the lead byte, at most four bytes in all. For U+3000,
    // stored as E3 80 80, start moves from the last byte to E3, and the decoded character must end
    // exactly at end. If it does not, the bytes are not one whole character and trimming stops
    // there.
    std::size_t start = end - 1;
    while (start > floor && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    const char32_t c = utf8::next(s, at);
    if (at != end || !is_white(c)) break;
    end = start;
  }
  return end;
}

// Leading and trailing Unicode white space removed.
std::string_view trim_white(std::string_view s) {
  const std::size_t first = white_prefix(s);
  return s.substr(first, white_suffix_start(s, first) - first);
}

// The byte length without trailing white space.
std::uint32_t trimmed_end(std::string_view s) { return static_cast<std::uint32_t>(white_suffix_start(s, 0)); }

std::string lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  return encoding::decode(encoding::Encoding::Utf8, bytes).text;
}

UofError xml_error(std::string message, std::string_view context) {
  return UofError{UofError::Kind::Xml, std::move(message), std::string(context)};
}

// One event of the passes: tags by local name, and text as whole runs (the
// character data between two markup items other than references).
struct UofEvent {
  enum class Kind : std::uint8_t { Start, Empty, End, Text, Eof };
  Kind kind = Kind::Eof;
  // Set for Start, Empty and End only. A Text event leaves the values of the tag before it here
  // and in tag, so callers must test kind before they compare local.
  std::string_view local;
  xml::Event tag;
  std::string text;
};

// Turns the pull reader's events into the simpler ones the passes use. Each instance walks the
// text once from its start, so every pass makes its own. The pointer from next() refers to one
// event object that the following call overwrites: attributes and text must be taken before next()
// is called again, including through a nested reader such as read_paragraph().
class UofEvents {
 public:
  explicit UofEvents(std::string_view text, bool utf8_checked = false) : reader_(text), utf8_checked_(utf8_checked) {}

  // The next event; the failure is the parser's message.
  std::expected<const UofEvent*, std::string> next() {
    run_.kind = UofEvent::Kind::Eof;
    // The run is built in the one buffer: callers take what they need from
    // an event before asking for the next.
    std::string& run = run_.text;
    run.clear();
    bool in_run = false;
    while (true) {
      xml::Event e;
      // An event that ended a text run on the previous call is delivered first, before the reader
      // is asked for more.
      if (held_) {
        e = *held_;
        held_.reset();
      } else {
        auto got = reader_.next();
        if (!got) return std::unexpected(std::move(got.error().message));
        e = *got;
      }
      if (e.kind == xml::EventKind::Text) {
        // With utf8_checked_ set the validity test is skipped for each run, so the flag may be
        // passed only for a text that was checked as a whole. Otherwise an invalid run takes the
        // decoding path below.
        if (utf8_checked_ || utf8::valid(e.content)) xml::append_normalized(e.content, run);
        else run += text_ofd::event_text(e.content);
        in_run = true;
        continue;
      }
      if (e.kind == xml::EventKind::Reference) {
        std::string error;
        // References are added to the same run as the text around them, so "A&amp;B" reaches the
        // caller as one Text event and a level or title is not seen in pieces.
        if (!text_ofd::append_reference(e.name, run, error)) return std::unexpected(std::move(error));
        in_run = true;
        continue;
      }
      // The run ends at the first event that is neither text nor a reference. That event is
      // already taken from the reader, so it is kept in held_ and the run is returned ahead of it.
      if (in_run) {
        held_ = e;
        run_.kind = UofEvent::Kind::Text;
        return &run_;
      }
      switch (e.kind) {
        case xml::EventKind::Start: run_.kind = UofEvent::Kind::Start; break;
        case xml::EventKind::Empty: run_.kind = UofEvent::Kind::Empty; break;
        case xml::EventKind::End: run_.kind = UofEvent::Kind::End; break;
        case xml::EventKind::Eof: run_.kind = UofEvent::Kind::Eof; return &run_;
        // These also end a run when one is open, since the test above comes first: text on both
        // sides of a comment arrives as two Text events. Passes that add text up don't notice, but
        // one that assigns a value keeps the later piece.
        default: continue;  // CDATA, comments, declarations, instructions, doctype
      }
      run_.local = xml::local_name(e.name);
      run_.tag = e;
      return &run_;
    }
  }

  // The first attribute of that local name, its raw value decoded; a tag
  // whose attributes are malformed has none.
  std::optional<std::string> attribute(const UofEvent& tag, std::string_view local) {
    // The attribute list is rebuilt in scratch_ on each call to reuse its memory. The value is
    // returned as an own string, so it may be kept after the event is gone.
    if (!reader_.attributes(tag.tag, scratch_)) return std::nullopt;
    for (const xml::Attribute& a : scratch_) {
      if (xml::local_name(a.name) == local) return lossy(a.raw_value);
    }
    return std::nullopt;
  }

 private:
  xml::PullReader reader_;
  bool utf8_checked_ = false;
  std::optional<xml::Event> held_;
  UofEvent run_;
  std::vector<xml::Attribute> scratch_;
};

// ---- Body state -------------------------------------------------------------

struct UofNote {
  std::string id;
  bool endnote = false;
  std::vector<text::BlockEvent> blocks;
};

struct OpenList {
  std::string id;
  // Whether an Item is open in this list and still owes a Close. It must change together with the
  // Open and Close events put into blocks, or the events no longer nest.
  bool item_open = false;
};

struct UofBody {
  std::vector<text::BlockEvent> blocks;
  std::vector<UofNote> notes;
  std::vector<OpenList> lists;
  // Not owned. read_body() sets it before the first paragraph is read, and read_paragraph() and
  // place_paragraph() use it without a null test.
  const UofTables* tables = nullptr;
  std::uint64_t note_counter = 0;
};

// Closes the innermost list, its open item first and then the list itself. The item of the parent
// list that holds it stays open, so the parent can go on with further items.
void close_list_level(UofBody& body) {
  if (body.lists.empty()) return;
  if (body.lists.back().item_open) body.blocks.emplace_back(text::ev::Close{});
  body.blocks.emplace_back(text::ev::Close{});
  body.lists.pop_back();
}

void close_all_lists(UofBody& body) {
  while (!body.lists.empty()) close_list_level(body);
}

struct Region {
  std::string type;
  std::string id;
  std::optional<std::string> name;
  // The length of the paragraph text when the region began. The text only grows, so the part from
  // here to the end is what the region covers when it closes.
  std::size_t start = 0;
};

// Reads to the end tag of the element just started, with a same-name depth.
std::expected<void, UofError> skip_element(UofEvents& events, std::string_view local) {
  std::size_t depth = 1;
  while (depth > 0) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "skip"));
    const UofEvent& ev = **e;
    // The end of the text ends the skip without an error, and the caller then meets the end of the
    // text itself.
    if (ev.kind == UofEvent::Kind::Eof) break;
    // Only elements of the same name count. In a comment that holds another comment, the inner end
    // tag takes the depth from 2 to 1 and the outer one ends the skip. Empty elements have no end
    // tag and must not be counted.
    if (ev.kind == UofEvent::Kind::Start && ev.local == local) ++depth;
    if (ev.kind == UofEvent::Kind::End && ev.local == local) --depth;
  }
  return {};
}

UofResult<UofParagraph> read_paragraph(UofEvents& events, UofBody& body, std::size_t note_depth);

// A footnote or endnote after its start tag: its paragraphs become the
// note's body; the call goes into the paragraph at its position.
std::expected<void, UofError> read_note(UofEvents& events, UofBody& body, UofParagraph& p, std::string_view local,
                                        bool empty, std::size_t note_depth) {
  // read_note() and read_paragraph() call each other, and this bound keeps the recursion finite.
  // Notes at depths 0 to 63 are read and one at depth 64 is skipped. The skip must still consume
  // the end tag, or the paragraph reader would take it for one of its own.
  if (note_depth >= kMaxNoteDepth) {
    if (empty) return {};
    return skip_element(events, local);
  }
  UofNote note;
  // The number is taken before the content is read, so an outer note gets n1 and a note inside it
  // n2. The inner one is finished first, though, and therefore stands before the outer one in
  // body.notes.
  note.id = "n" + std::to_string(++body.note_counter);
  note.endnote = local == kEndnote;
  // An empty element has no end tag to wait for, so the loop is not entered and the note is kept
  // without blocks.
  while (!empty) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "note"));
    const UofEvent& ev = **e;
    if (ev.kind == UofEvent::Kind::Eof || (ev.kind == UofEvent::Kind::End && ev.local == local)) break;
    if (ev.kind == UofEvent::Kind::Start && ev.local == kParagraph) {
      auto inner = read_paragraph(events, body, note_depth + 1);
      if (!inner) return std::unexpected(std::move(inner.error()));
      const std::string_view t = trim_white(inner->text);
      if (!t.empty()) note.blocks.emplace_back(text::ev::Paragraph{std::string(t)});
    }
  }
  // The id is copied here because the note itself is moved on the next line, and the call and the
  // note must carry the same id. Trailing white space is left out of the position: after "word "
  // the call sits at 4, not 5.
  p.inlines.emplace_back(NoteCallInline{note.id, trimmed_end(p.text), note.endnote});
  body.notes.push_back(std::move(note));
  return {};
}

void close_region(UofEvents& events, const UofEvent& tag, std::vector<Region>& regions, UofParagraph& p,
                  const UofTables& tables) {
  if (regions.empty()) return;
  // Without an identifier, or with one that matches no open region, the end tag closes the region
  // opened last.
  std::size_t chosen = regions.size() - 1;
  if (const auto id = events.attribute(tag, kIdentifier)) {
    // Searched from the newest, so of two open regions with the same identifier the inner one is
    // closed.
    for (std::size_t k = regions.size(); k-- > 0;) {
      if (regions[k].id == *id) {
        chosen = k;
        break;
      }
    }
  }
  Region r = std::move(regions[chosen]);
  // Regions may overlap, so the closed one need not be the last: with starts a, b and then the end
  // of a, only a is removed and b stays open. The region is moved out before this, since erase
  // shifts the later ones down.
  regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(chosen));
  if (r.type == "bookmark") {
    std::optional<std::string> name = r.name;
    // A name on the start tag wins over the one the tables hold for this identifier. A bookmark
    // with no name or an empty one leaves no inline.
    if (!name) {
      if (auto it = tables.bookmark_names.find(r.id); it != tables.bookmark_names.end()) name = it->second;
    }
    if (name && !name->empty()) p.inlines.emplace_back(BookmarkInline{std::move(*name)});
  } else if (r.type == "hyperlink") {
    auto it = tables.link_targets.find(r.id);
    // A hyperlink region whose identifier has no target in the tables leaves no inline, while its
    // text stays in the paragraph.
    if (it == tables.link_targets.end()) return;
    const std::string_view covered =
        trim_white(std::string_view(p.text).substr(std::min(r.start, p.text.size())));
    // A target that begins with '#' points into the document itself, and is marked internal.
    p.inlines.emplace_back(HyperlinkInline{it->second, std::string(covered), it->second.starts_with('#')});
  }
}

UofResult<UofParagraph> read_paragraph(UofEvents& events, UofBody& body, std::size_t note_depth) {
  UofParagraph p;
  // The names of the open elements, with the paragraph itself at the bottom. Text is judged by the
  // innermost name. Views are enough here because names are compared, not kept beyond the
  // paragraph.
  std::vector<std::string_view> stack{kParagraph};
  std::vector<Region> regions;
  std::size_t deletions = 0;
  std::optional<std::string> style_ref;
  const UofTables& tables = *body.tables;
  while (true) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "paragraph"));
    const UofEvent& ev = **e;
    if (ev.kind == UofEvent::Kind::Eof) break;
    if (ev.kind == UofEvent::Kind::End) {
      // Only an end tag with nothing else open ends the paragraph. A paragraph element nested in
      // this one is pushed like the others, so its end tag just pops it.
      if (ev.local == kParagraph && stack.size() == 1) break;
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    if (ev.kind == UofEvent::Kind::Text) {
      const std::string_view inner = stack.back();
      if (inner == kTextRun) {
        if (deletions == 0) p.text += ev.text;
      } else if (inner == kOutline &&
                 (deletions > 0 || std::find(stack.begin(), stack.end(), kParaProps) != stack.end())) {
        if (auto level = parse_level(trim_white(ev.text))) p.outline_level = *level;
      }
      continue;
    }
    // A start tag or an empty element.
    const bool empty = ev.kind == UofEvent::Kind::Empty;
    const std::string_view local = ev.local;
    if (local == kFootnote || local == kEndnote) {
      // The constant is passed rather than the event's name, as the event is overwritten while the
      // note is read. read_note() consumes the end tag, so the note is never pushed on the stack.
      if (auto read = read_note(events, body, p, local == kFootnote ? kFootnote : kEndnote, empty, note_depth); !read) {
        return std::unexpected(std::move(read.error()));
      }
      continue;
    }
    if (local == kAnchor || local == kComment || local == kFieldCode) {
      if (empty) continue;
      const std::string_view which = local == kAnchor ? kAnchor : local == kComment ? kComment : kFieldCode;
      // The content of these elements is skipped whole, so their paragraphs and text runs don't
      // mix with the text of this paragraph.
      if (auto skipped = skip_element(events, which); !skipped) return std::unexpected(std::move(skipped.error()));
      continue;
    }
    if (local == kParaProps) {
      style_ref = events.attribute(ev, kStyleRef);
    } else if (local == kNumberingInfo) {
      if (auto ref = events.attribute(ev, kNumberingRef)) {
        p.numbering_ref = std::move(*ref);
        const auto level = events.attribute(ev, kLevel);
        // A missing or unreadable level counts as 0, the outermost list.
        p.numbering_level = level ? parse_level(*level).value_or(0) : 0;
      }
    } else if (local == kSpace || local == kLineBreak) {
      p.text.push_back(' ');
    } else if (local == kTab) {
      p.text.push_back('\t');
    } else if (local == kRegionStart) {
      // The attributes must be read now, while the event is still valid. A region that is not
      // closed within this paragraph leaves no inline, because the list of regions is local to it.
      regions.push_back(Region{events.attribute(ev, kType).value_or(""), events.attribute(ev, kIdentifier).value_or(""),
                               events.attribute(ev, kName), p.text.size()});
    } else if (local == kRegionEnd) {
      close_region(events, ev, regions, p, tables);
    } else if (local == kRevisionStart) {
      if (events.attribute(ev, kType) == std::optional<std::string>("delete")) ++deletions;
    } else if (local == kRevisionEnd) {
      if (deletions > 0) --deletions;
    }
    // An empty element gets no End event, so pushing it would leave the stack one name too deep
    // and the paragraph's end would be missed.
    if (!empty) stack.push_back(local);
  }
  // The style only fills a gap. An outline level read from the paragraph wins even when it is 0,
  // so such a paragraph stays plain text although its style is a heading.
  if (!p.outline_level && style_ref) {
    if (auto it = tables.style_levels.find(*style_ref); it != tables.style_levels.end()) p.outline_level = it->second;
  }
  return p;
}

void place_paragraph(UofBody& body, UofParagraph p) {
  const std::string_view t = trim_white(p.text);
  // Level 0 means body text, so the paragraph falls through to the list or plain case. A heading
  // with no text still closes the open lists.
  if (p.outline_level && *p.outline_level != 0) {
    close_all_lists(body);
    if (!t.empty()) body.blocks.emplace_back(text::ev::Heading{*p.outline_level, std::string(t)});
  } else if (p.numbering_ref) {
    const std::string& ref = *p.numbering_ref;
    // The number of lists that must be open for this paragraph. Level 2 with none open gives depth
    // 3, and the loops below emit list, item, list, item, list before the paragraph's own item
    // follows.
    const std::size_t depth = std::size_t{p.numbering_level} + 1;
    while (body.lists.size() > depth) close_list_level(body);
    // At the same depth another numbering reference starts a new list. Only the innermost list is
    // compared, so its parents may carry other references.
    if (body.lists.size() == depth && body.lists.back().id != ref) close_list_level(body);
    while (body.lists.size() < depth) {
      // A nested list has to sit inside an item, so one is opened when the parent has none, as
      // happens when a document jumps straight to a deeper level.
      if (!body.lists.empty() && !body.lists.back().item_open) {
        body.blocks.emplace_back(text::ev::Open{std::nullopt, text::ev::Item{}});
        body.lists.back().item_open = true;
      }
      const auto bullets = body.tables->numbering_bullets.find(ref);
      if (bullets != body.tables->numbering_bullets.end() && bullets->second) {
        body.blocks.emplace_back(text::ev::Open{std::nullopt, text::ev::UnorderedList{}});
      } else {
        // A reference the tables don't know is treated as an ordered list that starts at 1.
        body.blocks.emplace_back(text::ev::Open{std::nullopt, text::ev::OrderedList{1}});
      }
      body.lists.push_back(OpenList{ref, false});
    }
    // Ends the item before this one in the same list. The new item is left open, so that a deeper
    // list may follow inside it.
    if (body.lists.back().item_open) body.blocks.emplace_back(text::ev::Close{});
    body.blocks.emplace_back(text::ev::Open{std::nullopt, text::ev::Item{}});
    body.lists.back().item_open = true;
    if (!t.empty()) body.blocks.emplace_back(text::ev::Text{std::string(t)});
  } else {
    close_all_lists(body);
    if (!t.empty()) body.blocks.emplace_back(text::ev::Paragraph{std::string(t)});
  }
  // Inlines follow the text block and are kept when the paragraph has no text, so a bookmark on an
  // empty paragraph survives. In a list they land inside the item still open.
  push_inline_blocks(body.blocks, std::move(p.inlines));
}

struct TableRow {
  bool header = false;
  std::vector<text::Cell> cells;
};

// A cell after its start tag. A table nested in the cell keeps its text in
// the cell: its rows and cells are not the outer table's.
UofResult<std::string> read_cell(UofEvents& events, UofBody& body) {
  std::vector<std::string> texts;
  std::size_t nested = 0;
  while (true) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "cell"));
    const UofEvent& ev = **e;
    if (ev.kind == UofEvent::Kind::Eof) break;
    if (ev.kind == UofEvent::Kind::End) {
      // An inner table's end lowers the count, and cell ends inside it are ignored. Without the
      // count, the first inner cell would end the outer one and the remaining tags would be read
      // as the outer table's.
      if (ev.local == kTable && nested > 0) --nested;
      else if (ev.local == kCell && nested == 0) break;
      continue;
    }
    // Text directly in the cell is ignored, as only paragraphs give text. Those of a nested table
    // are gathered too, and all non-empty ones are joined with single spaces below.
    if (ev.kind != UofEvent::Kind::Start) continue;
    if (ev.local == kTable) {
      ++nested;
    } else if (ev.local == kParagraph) {
      auto p = read_paragraph(events, body, 0);
      if (!p) return std::unexpected(std::move(p.error()));
      const std::string_view t = trim_white(p->text);
      if (!t.empty()) texts.emplace_back(t);
    }
  }
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out.push_back(' ');
    out += t;
  }
  return out;
}

std::expected<void, UofError> read_table(UofEvents& events, UofBody& body) {
  std::vector<TableRow> rows;
  std::size_t nested = 0;
  while (true) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "table"));
    const UofEvent& ev = **e;
    if (ev.kind == UofEvent::Kind::Eof) break;
    if (ev.kind == UofEvent::Kind::End) {
      if (ev.local == kTable) {
        if (nested == 0) break;
        --nested;
      }
      continue;
    }
    if (ev.kind == UofEvent::Kind::Text) continue;
    const bool empty = ev.kind == UofEvent::Kind::Empty;
    if (ev.local == kTable && !empty) {
      // Counts tables found outside a cell, since read_cell() deals with those inside one. Rows
      // and cells are ignored until the inner table ends. An empty table element is left out
      // because no end tag would lower the count.
      ++nested;
      continue;
    }
    if (nested > 0) continue;
    if (ev.local == kRow) {
      rows.emplace_back();
    } else if (ev.local == kHeaderRow) {
      // The mark comes as an element inside the row, so it belongs to the row added last. Any
      // value but "true", or none, leaves the row an ordinary one.
      if (!rows.empty()) rows.back().header = events.attribute(ev, kValue) == std::optional<std::string>("true");
    } else if (ev.local == kCell) {
      std::string cell_text;
      if (!empty) {
        auto read = read_cell(events, body);
        if (!read) return std::unexpected(std::move(read.error()));
        cell_text = std::move(*read);
      }
      // A cell met before the first row has no place to go and is dropped, but it had to be read
      // to get past its content.
      if (!rows.empty()) rows.back().cells.push_back(text::Cell{std::move(cell_text), std::nullopt});
    }
  }
  std::optional<std::vector<std::string>> header;
  // Only the first row can become the header, and only if another row follows it. A table whose
  // single row is marked as a header keeps it as a data row, so the table still has a body.
  if (rows.size() >= 2 && rows.front().header && !rows.front().cells.empty()) {
    header.emplace();
    for (text::Cell& c : rows.front().cells) header->push_back(std::move(c.text));
    rows.erase(rows.begin());
  }
  // A table without rows leaves nothing behind, and does not even end the lists that are open.
  if (!header && rows.empty()) return {};
  close_all_lists(body);
  text::ev::Table table;
  table.header = std::move(header);
  table.rows.reserve(rows.size());
  for (TableRow& r : rows) table.rows.push_back(std::move(r.cells));
  body.blocks.emplace_back(std::move(table));
  return {};
}

std::string_view metadata_field(std::string_view local) {
  struct Named {
    std::string_view chinese, field;
  };
  static constexpr std::array<Named, 9> kNames{{
      {"\xE6\xA0\x87\xE9\xA2\x98", "title"},                           // 标题
      {"\xE4\xB8\xBB\xE9\xA2\x98", "subject"},                         // 主题
      {"\xE6\x91\x98\xE8\xA6\x81", "description"},                     // 摘要
      {"\xE8\xAF\xAD\xE8\xA8\x80", "language"},                        // 语言
      {"\xE5\x88\x9B\xE5\xBB\xBA\xE8\x80\x85", "creator"},             // 创建者
      {"\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97", "keyword"},             // 关键字
      {"\xE5\x88\x9B\xE5\xBB\xBA\xE6\x97\xA5\xE6\x9C\x9F", "created"},  // 创建日期
      {"\xE7\xBC\x96\xE8\xBE\x91\xE6\x97\xB6\xE9\x97\xB4", "modified"},  // 编辑时间
      {"\xE6\x9C\x80\xE5\x90\x8E\xE4\xBD\x9C\xE8\x80\x85", "last-author"},  // 最后作者
  }};
  for (const Named& n : kNames) {
    if (n.chinese == local) return n.field;
  }
  // An unlisted name is returned as it is. The view then points into the caller's string, which
  // must live as long as the result is used.
  return local;
}

// Keywords cut at ';' and ',', trimmed, kept once by exact bytes.
void add_uof_keywords(text::TextMeta& meta, std::string_view value) {
  std::size_t from = 0;
  // The test is <= so that a value ending in a separator takes one last empty piece, which is
  // dropped. "a; b,,a" gives the pieces a, b, an empty one and a, and the tags a and b. With no
  // separator left, from becomes size + 1 and the loop ends.
  while (from <= value.size()) {
    const std::size_t cut = value.find_first_of(";,", from);
    const std::size_t end = cut == std::string_view::npos ? value.size() : cut;
    const std::string_view piece = trim_white(value.substr(from, end - from));
    if (!piece.empty() && std::find(meta.tags.begin(), meta.tags.end(), piece) == meta.tags.end()) {
      meta.tags.emplace_back(piece);
    }
    from = end + 1;
  }
}

}  // namespace

std::optional<std::uint8_t> parse_level(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the number cannot overflow however long the text is. "+12" gives
    // 12, "255" passes, "256" fails at its last digit, and "+" alone was refused above.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

void push_inline_blocks(std::vector<text::BlockEvent>& out, std::vector<UofInline> inlines) {
  for (UofInline& item : inlines) {
    if (auto* call = std::get_if<NoteCallInline>(&item)) {
      out.emplace_back(text::ev::NoteCall{static_cast<std::uint8_t>(call->endnote ? 1 : 0), 0, call->position,
                                          std::move(call->id)});
    } else if (auto* mark = std::get_if<BookmarkInline>(&item)) {
      out.emplace_back(text::ev::Anchor{std::move(mark->name)});
    } else if (auto* link = std::get_if<HyperlinkInline>(&item)) {
      std::optional<std::string> shown;
      // A link that covers no visible text is passed on without one rather than with an empty
      // string.
      if (link->text && !link->text->empty()) shown = std::move(link->text);
      out.emplace_back(text::ev::Ref{static_cast<std::uint8_t>(link->internal ? 1 : 0), std::move(shown),
                                     std::move(link->target)});
    }
  }
}

UofResult<UofTables> read_tables(std::string_view text) {
  UofTables tables;
  UofEvents events(text);
  std::vector<std::string_view> stack;
  // The definition being read, from its start tag to its end tag. Each holds the identifier or
  // name under which the elements inside it are filed.
  std::optional<std::string> style, numbering, bookmark;
  bool level_seen = false;
  while (true) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "sets"));
    const UofEvent& ev = **e;
    if (ev.kind == UofEvent::Kind::Eof) break;
    if (ev.kind == UofEvent::Kind::Text) {
      if (!stack.empty() && stack.back() == kOutline && style &&
          std::find(stack.begin(), stack.end(), kParaStyle) != stack.end()) {
        if (auto level = parse_level(trim_white(ev.text))) tables.style_levels[*style] = *level;
      }
      continue;
    }
    if (ev.kind == UofEvent::Kind::End) {
      if (ev.local == kBookmark) bookmark.reset();
      else if (ev.local == kParaStyle) style.reset();
      else if (ev.local == kNumbering) numbering.reset();
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    const std::string_view local = ev.local;
    // Definitions are taken only from before the body. The body can be by far the larger part, and
    // this pass has no need to read it.
    if (local == kBody) break;
    if (local == kParaStyle) {
      style = events.attribute(ev, kIdentifier);
    } else if (local == kNumbering) {
      numbering = events.attribute(ev, kIdentifier);
      level_seen = false;
    } else if (local == kLevel) {
      if (numbering && !level_seen) {
        // The first level enters the numbering as not bulleted, and try_emplace leaves an entry
        // that is already there alone.
        tables.numbering_bullets.try_emplace(*numbering, false);
        level_seen = true;
      }
    } else if (local == kBullet) {
      // The bullet counts only with exactly one level element open around it, and marks the
      // numbering as a whole: place_paragraph() looks up the reference without its level.
      if (numbering && std::count(stack.begin(), stack.end(), kLevel) == 1) tables.numbering_bullets[*numbering] = true;
    } else if (local == kHyperlink) {
      auto source = events.attribute(ev, kLinkSource);
      auto target = events.attribute(ev, kLinkTarget);
      if (source && target) tables.link_targets[*source] = std::move(*target);
    } else if (local == kBookmark) {
      bookmark = events.attribute(ev, kName);
    } else if (local == kTextPosition) {
      auto region = events.attribute(ev, kRegionRef);
      // Filed under the region's identifier, not the bookmark's name, because close_region() knows
      // the region and looks for the name.
      if (bookmark && region) tables.bookmark_names[*region] = *bookmark;
    }
    if (ev.kind == UofEvent::Kind::Start) stack.push_back(local);
  }
  return tables;
}

UofResult<text::TextMeta> read_metadata(std::string_view text) {
  text::TextMeta meta;
  UofEvents events(text);
  bool inside = false;
  bool subject_set = false;
  std::optional<std::string> current;
  while (true) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "metadata"));
    const UofEvent& ev = **e;
    if (ev.kind == UofEvent::Kind::Eof) break;
    if (ev.kind == UofEvent::Kind::Start) {
      if (ev.local == kMetadata) inside = true;
      else if (inside) current = lossy(ev.local);
      else if (ev.local == kWordProcessing || ev.local == kBody) break;
      continue;
    }
    if (ev.kind == UofEvent::Kind::End) {
      if (ev.local == kMetadata) break;
      current.reset();
      continue;
    }
    if (ev.kind != UofEvent::Kind::Text || !inside || !current) continue;
    const std::string_view value = trim_white(ev.text);
    if (value.empty()) continue;
    const std::string_view field = metadata_field(*current);
    // Every value is added under its field name, repeated ones too. Of the single fields below,
    // the last value wins for the title, description, author and dates, but the first one for the
    // category.
    meta.add(field, value);
    if (field == "title") meta.title = std::string(value);
    else if (field == "description") meta.description = std::string(value);
    else if (field == "creator") meta.author = std::string(value);
    else if (field == "subject") {
      if (!subject_set) meta.category = std::string(value);
      subject_set = true;
    } else if (field == "keyword") add_uof_keywords(meta, value);
    else if (field == "created") meta.published = Value::of_text(std::string(value));
    else if (field == "modified") meta.modified = Value::of_text(std::string(value));
  }
  return meta;
}

UofResult<std::vector<text::BlockEvent>> read_body(std::string_view text, const UofTables& tables,
                                                   bool utf8_checked) {
  UofBody body;
  body.tables = &tables;
  // A rough guess that only saves reallocations. The number of blocks is not bound by it.
  body.blocks.reserve(text.size() / 256);
  UofEvents events(text, utf8_checked);
  bool begun = false;
  while (true) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(std::move(e.error()), "body"));
    const UofEvent& ev = **e;
    if (ev.kind == UofEvent::Kind::Eof) break;
    if (!begun) {
      // Everything before the body's start tag is passed over, so paragraphs in the definitions
      // don't become text.
      begun = ev.kind == UofEvent::Kind::Start && ev.local == kBody;
      continue;
    }
    if (ev.kind == UofEvent::Kind::End && ev.local == kBody) break;
    // Elements the body holds besides paragraphs and tables are not skipped but entered, so a
    // paragraph inside a wrapper is still found.
    if (ev.kind != UofEvent::Kind::Start) continue;
    if (ev.local == kParagraph) {
      auto p = read_paragraph(events, body, 0);
      if (!p) return std::unexpected(std::move(p.error()));
      place_paragraph(body, std::move(*p));
    } else if (ev.local == kTable) {
      if (auto t = read_table(events, body); !t) return std::unexpected(std::move(t.error()));
    }
  }
  // Must come before the notes: an open list would otherwise take them in as part of its last
  // item.
  close_all_lists(body);
  for (UofNote& note : body.notes) {
    body.blocks.emplace_back(
        text::ev::Open{std::nullopt, text::ev::Note{static_cast<std::uint8_t>(note.endnote ? 1 : 0), 0, note.id}});
    for (text::BlockEvent& b : note.blocks) body.blocks.push_back(std::move(b));
    body.blocks.emplace_back(text::ev::Close{});
  }
  // The move is needed: a member of a local object is not moved on return by itself, and the whole
  // block list would be copied.
  return std::move(body.blocks);
}

UofResult<std::pair<std::vector<text::BlockEvent>, text::TextMeta>> walk(std::string_view text,
                                                                         bool utf8_checked) {
  // The tables come first because read_body() resolves styles, list kinds, links and bookmark
  // names through them. An error in any one pass ends the walk, and the results of the earlier
  // ones are dropped.
  auto tables = read_tables(text);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto meta = read_metadata(text);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Only the body pass gets the flag. The other two check each run they read themselves, and they
  // stop before the bulk of the text.
  auto blocks = read_body(text, *tables, utf8_checked);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return std::pair{std::move(*blocks), std::move(*meta)};
}

}  // namespace vesko::text_uof
