// Legacy binary workbooks: BIFF8 records in the "Workbook" stream of an OLE2
// compound file. The globals give the sheets, shared strings, formats and the
// date system; each sheet's records give its cells.

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "adapter/compound_file.hpp"
#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "vesko-xlsx/src/biff.hpp"
#include "vesko-xlsx/src/readers.hpp"

namespace vesko::xlsx {

namespace {

using namespace biff;

constexpr std::uint64_t kMaxWorkbookFile = std::uint64_t{1} << 30;

struct Record {
  std::uint16_t id = 0;
  std::string_view data;
  std::size_t offset = 0;
};

// Records of a stream from an offset; stops at the end or at a cut record.
class Records {
 public:
  Records(std::string_view stream, std::size_t from) : s_(stream), pos_(from) {}
  std::optional<Record> next() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    Record r{u16(s_, pos_), {}, pos_};
    const std::size_t len = u16(s_, pos_ + 2);
    if (pos_ + 4 + len > s_.size()) return std::nullopt;
    r.data = s_.substr(pos_ + 4, len);
    pos_ += 4 + len;
    return r;
  }
  std::optional<Record> peek() {
    const std::size_t save = pos_;
    auto r = next();
    pos_ = save;
    return r;
  }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// A reader of unicode strings that may run on into CONTINUE records: at
// each record boundary inside the characters a new flags byte says the width.
class Fragments {
 public:
  void add(std::string_view d) { parts_.push_back(d); }
  bool at_end() const { return part_ >= parts_.size(); }
  bool need(std::size_t n) {
    while (part_ < parts_.size() && at_ >= parts_[part_].size()) next_part();
    return part_ < parts_.size() && parts_[part_].size() - at_ >= n;
  }
  std::optional<std::uint8_t> byte() {
    if (!need(1)) return std::nullopt;
    return static_cast<std::uint8_t>(parts_[part_][at_++]);
  }
  std::optional<std::uint16_t> word() {
    if (!need(2)) return std::nullopt;
    const auto v = u16(parts_[part_], at_);
    at_ += 2;
    return v;
  }
  std::optional<std::uint32_t> dword() {
    if (!need(4)) return std::nullopt;
    const auto v = u32(parts_[part_], at_);
    at_ += 4;
    return v;
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (!need(1)) return false;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, parts_[part_].size() - at_));
      at_ += take;
      n -= take;
    }
    return true;
  }
  // cch characters, 8- or 16-bit by the flags; a new record restates the width.
  bool chars(std::size_t cch, bool wide, std::string& out) {
    std::u16string units;
    for (std::size_t i = 0; i < cch; ++i) {
      if (at_ >= current_size()) {
        next_part();
        if (part_ >= parts_.size()) return false;
        const auto flags = byte();
        if (!flags) return false;
        wide = (*flags & 1) != 0;
      }
      if (wide) {
        auto w = word();
        if (!w) return false;
        units.push_back(static_cast<char16_t>(*w));
      } else {
        auto b = byte();
        if (!b) return false;
        units.push_back(static_cast<char16_t>(*b));  // Latin-1 compressed form
      }
    }
    append_utf16(units, out);
    return true;
  }

  static void append_utf16(const std::u16string& units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = utf8::kReplacement;
      }
      utf8::append(out, c);
    }
  }

 private:
  std::size_t current_size() const { return part_ < parts_.size() ? parts_[part_].size() : 0; }
  void next_part() {
    ++part_;
    at_ = 0;
  }
  std::vector<std::string_view> parts_;
  std::size_t part_ = 0;
  std::size_t at_ = 0;
};

// An XLUnicodeRichExtendedString, as in the shared strings table.
std::optional<std::string> rich_string(Fragments& f) {
  auto cch = f.word();
  auto flags = f.byte();
  if (!cch || !flags) return std::nullopt;
  std::uint16_t runs = 0;
  std::uint32_t ext = 0;
  if (*flags & 0x8) {
    auto r = f.word();
    if (!r) return std::nullopt;
    runs = *r;
  }
  if (*flags & 0x4) {
    auto e = f.dword();
    if (!e) return std::nullopt;
    ext = *e;
  }
  std::string out;
  if (!f.chars(*cch, (*flags & 1) != 0, out)) return std::nullopt;
  if (!f.skip(static_cast<std::uint64_t>(runs) * 4 + ext)) return std::nullopt;
  return out;
}

// An XLUnicodeString inside one record: 16-bit count, flags, characters.
std::optional<std::string> unicode_string(std::string_view d, std::size_t at, bool short_count = false) {
  Fragments f;
  f.add(d.substr(std::min(at, d.size())));
  std::size_t cch = 0;
  if (short_count) {
    auto c = f.byte();
    if (!c) return std::nullopt;
    cch = *c;
  } else {
    auto c = f.word();
    if (!c) return std::nullopt;
    cch = *c;
  }
  auto flags = f.byte();
  if (!flags) return std::nullopt;
  std::string out;
  if (!f.chars(cch, (*flags & 1) != 0, out)) return std::nullopt;
  return out;
}

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kSst = 0x00FC, kBoundSheet = 0x0085,
                        kFormat = 0x041E, kXf = 0x00E0, kDateMode = 0x0022, kFilePass = 0x002F, kLabelSst = 0x00FD,
                        kLabel = 0x0204, kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kBoolErr = 0x0205,
                        kFormula = 0x0006, kString = 0x0207;

struct Globals {
  bool date1904 = false;
  std::vector<std::string> sst;
  std::vector<bool> xf_is_date;
  struct SheetRef {
    std::string name;
    std::uint32_t offset;
    std::uint8_t type;
  };
  std::vector<SheetRef> sheets;
};

bool read_sheet(std::string_view stream, std::uint32_t offset, const Globals& g, Sheet& sheet) {
  Records rec(stream, offset);
  auto bof = rec.next();
  if (!bof || bof->id != kBof) return false;
  auto number_cell = [&](std::uint16_t xf, double v, bool integer) {
    Cell c;
    if (xf < g.xf_is_date.size() && g.xf_is_date[xf]) {
      c.kind = Cell::Kind::DateTime;
      c.number = v + (g.date1904 ? kDays1904 : 0.0);
    } else if (integer) {
      c.kind = Cell::Kind::Int;
      c.integer = static_cast<std::int64_t>(v);
    } else {
      c.kind = Cell::Kind::Float;
      c.number = v;
    }
    return c;
  };
  auto place = [&](std::uint16_t row, std::uint16_t col, Cell c) { sheet.cells.push_back({row, col, std::move(c)}); };
  while (auto r = rec.next()) {
    const std::string_view d = r->data;
    switch (r->id) {
      case kEof:
        return true;
      case kLabelSst:
        if (d.size() >= 10) {
          const std::uint32_t i = u32(d, 6);
          if (i < g.sst.size()) place(u16(d, 0), u16(d, 2), Cell{Cell::Kind::Text, 0, 0, false, g.sst[i]});
        }
        break;
      case kLabel:
        if (d.size() >= 9) {
          if (auto s = unicode_string(d, 6)) place(u16(d, 0), u16(d, 2), Cell{Cell::Kind::Text, 0, 0, false, *s});
        }
        break;
      case kNumber:
        if (d.size() >= 14) place(u16(d, 0), u16(d, 2), number_cell(u16(d, 4), f64(d, 6), false));
        break;
      case kRk:
        if (d.size() >= 10) {
          bool integer = false;
          const double v = rk_value(u32(d, 6), integer);
          place(u16(d, 0), u16(d, 2), number_cell(u16(d, 4), v, integer));
        }
        break;
      case kMulRk:
        if (d.size() >= 6) {
          const std::uint16_t row = u16(d, 0);
          std::uint16_t col = u16(d, 2);
          for (std::size_t at = 4; at + 6 <= d.size() - 2; at += 6, ++col) {
            bool integer = false;
            const double v = rk_value(u32(d, at + 2), integer);
            place(row, col, number_cell(u16(d, at), v, integer));
          }
        }
        break;
      case kBoolErr:
        if (d.size() >= 8) {
          Cell c;
          if (d[7] == 0) {
            c.kind = Cell::Kind::Bool;
            c.truth = d[6] != 0;
          } else {
            c.kind = Cell::Kind::Error;
            c.text = error_code_text(static_cast<std::uint8_t>(d[6]));
          }
          place(u16(d, 0), u16(d, 2), std::move(c));
        }
        break;
      case kFormula:
        if (d.size() >= 14) {
          const std::uint16_t row = u16(d, 0), col = u16(d, 2);
          if (u16(d, 12) != 0xFFFF) {
            place(row, col, number_cell(u16(d, 4), f64(d, 6), false));
            break;
          }
          const auto kind = static_cast<std::uint8_t>(d[6]);
          Cell c;
          if (kind == 0) {
            // The text result follows in a STRING record, which may continue.
            auto s = rec.peek();
            if (s && s->id == kString) {
              rec.next();
              Fragments f;
              f.add(s->data);
              while (auto cont = rec.peek()) {
                if (cont->id != kContinue) break;
                rec.next();
                f.add(cont->data);
              }
              auto cch = f.word();
              auto flags = f.byte();
              std::string text;
              if (cch && flags && f.chars(*cch, (*flags & 1) != 0, text)) {
                c.kind = Cell::Kind::Text;
                c.text = std::move(text);
              }
            }
          } else if (kind == 1) {
            c.kind = Cell::Kind::Bool;
            c.truth = d[8] != 0;
          } else if (kind == 2) {
            c.kind = Cell::Kind::Error;
            c.text = error_code_text(static_cast<std::uint8_t>(d[8]));
          }
          if (c.kind != Cell::Kind::Empty) place(row, col, std::move(c));
        }
        break;
      default:
        break;
    }
  }
  return true;  // a sheet whose EOF is missing keeps what was read
}

}  // namespace

std::expected<Workbook, std::string> read_xls(const std::string& path) {
  auto read = platform::read_regular(path, kMaxWorkbookFile);
  if (!read && read.error().err == EFBIG) return std::unexpected(path + ": larger than the 1 GiB a workbook is read to");
  if (!read) return std::unexpected(path + ": " + read.error().reason());
  const std::string bytes = std::move(*read);
  auto cf = cfb::CompoundFile::open(bytes);
  if (!cf) return std::unexpected(cf.error());
  auto entry = cf->find_stream(u"Workbook");
  if (!entry) {
    if (cf->find_stream(u"Book")) return std::unexpected(std::string("BIFF5 workbooks (Excel 95 and older) are not read"));
    return std::unexpected(std::string("not an Excel workbook: no Workbook stream"));
  }
  auto stream = cf->read_stream(*entry);
  if (!stream) return std::unexpected(stream.error());
  const std::string_view s = *stream;

  Globals g;
  std::unordered_map<std::uint16_t, bool> formats;
  std::vector<std::uint16_t> xf_formats;
  Records rec(s, 0);
  auto bof = rec.next();
  if (!bof || bof->id != kBof || bof->data.size() < 4 || u16(bof->data, 0) != 0x0600) {
    return std::unexpected(std::string("not a BIFF8 workbook"));
  }
  while (auto r = rec.next()) {
    const std::string_view d = r->data;
    if (r->id == kEof) break;
    switch (r->id) {
      case kFilePass:
        return std::unexpected(std::string("workbook is encrypted"));
      case kDateMode:
        if (d.size() >= 2) g.date1904 = u16(d, 0) == 1;
        break;
      case kFormat:
        if (d.size() >= 5) {
          if (auto code = unicode_string(d, 2)) formats[u16(d, 0)] = is_date_format(*code);
        }
        break;
      case kXf:
        if (d.size() >= 4) xf_formats.push_back(u16(d, 2));
        break;
      case kBoundSheet:
        if (d.size() >= 8) {
          auto name = unicode_string(d, 6, true);
          g.sheets.push_back({name.value_or(""), u32(d, 0), static_cast<std::uint8_t>(d[5])});
        }
        break;
      case kSst: {
        Fragments f;
        f.add(d.substr(std::min<std::size_t>(8, d.size())));
        while (auto cont = rec.peek()) {
          if (cont->id != kContinue) break;
          rec.next();
          f.add(cont->data);
        }
        const std::uint32_t unique = d.size() >= 8 ? u32(d, 4) : 0;
        for (std::uint32_t i = 0; i < unique; ++i) {
          auto str = rich_string(f);
          if (!str) break;
          g.sst.push_back(std::move(*str));
        }
        break;
      }
      default:
        break;
    }
  }
  g.xf_is_date.reserve(xf_formats.size());
  for (std::uint16_t id : xf_formats) {
    const auto it = formats.find(id);
    g.xf_is_date.push_back(it != formats.end() ? it->second : is_builtin_date_format(id));
  }

  Workbook book;
  for (const auto& ref : g.sheets) {
    Sheet sheet;
    sheet.name = ref.name;
    sheet.readable = ref.type == 0 && read_sheet(s, ref.offset, g, sheet);
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

}  // namespace vesko::xlsx
