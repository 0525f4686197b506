// Office Open XML workbooks (xlsx, xlsm, xlam): the workbook part, its
// relationships, shared strings, the number formats that mark dates, and
// each worksheet's cells.

#include <charconv>
#include <unordered_map>

#include "encoding/utf8.hpp"
#include "vesko-xlsx/src/readers.hpp"
#include "vesko-xlsx/src/xml_util.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::xlsx {

using zip::ZipArchive;

namespace {

using xml::EventKind;

// A part name relative to the folder of the part that refers to it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_dir) + std::string(target);
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::string_view dir_of(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash + 1);
}

struct Relationship {
  std::string type;
  std::string target;
};

std::unordered_map<std::string, Relationship> read_rels(const ZipArchive& zip, const std::string& part) {
  std::unordered_map<std::string, Relationship> rels;
  const std::string dir(dir_of(part));
  const std::string name(part.substr(dir.size()));
  auto text = zip.read(dir + "_rels/" + name + ".rels");
  if (!text) return rels;
  XmlPart x(*text);
  while (auto e = x.next()) {
    if ((e->kind == EventKind::Start || e->kind == EventKind::Empty) && local_name(e->name) == "Relationship") {
      auto id = x.attribute(*e, "Id");
      auto type = x.attribute(*e, "Type");
      auto target = x.attribute(*e, "Target");
      if (id && target) rels[*id] = {type.value_or(""), resolve_target(dir, *target)};
    }
  }
  return rels;
}

// Decodes the _xHHHH_ escapes that OOXML uses for characters XML cannot carry.
std::string decode_escapes(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_') {
      unsigned v = 0;
      auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
        utf8::append(out, static_cast<char32_t>(v));
        i += 7;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// The text of an <si> or <is> element: its <t> runs, phonetic runs left out.
// Called after the start tag; consumes up to the matching end tag.
std::string rich_text(XmlPart& x) {
  std::string out;
  int depth = 1;
  bool in_t = false;
  int phonetic = 0;
  while (depth > 0) {
    auto e = x.next();
    if (!e) break;
    switch (e->kind) {
      case EventKind::Start:
        ++depth;
        if (local_name(e->name) == "t") in_t = true;
        else if (local_name(e->name) == "rPh") ++phonetic;
        break;
      case EventKind::End:
        --depth;
        if (local_name(e->name) == "t") in_t = false;
        else if (local_name(e->name) == "rPh") --phonetic;
        break;
      case EventKind::Text:
      case EventKind::CData:
      case EventKind::Reference:
        if (in_t && phonetic == 0) x.append_text(*e, out);
        break;
      default:
        break;
    }
  }
  return decode_escapes(std::move(out));
}

std::vector<std::string> read_shared_strings(const std::string& text) {
  std::vector<std::string> strings;
  XmlPart x(text);
  while (auto e = x.next()) {
    if (local_name(e->name) != "si") continue;
    if (e->kind == EventKind::Start) strings.push_back(rich_text(x));
    else if (e->kind == EventKind::Empty) strings.emplace_back();
  }
  return strings;
}

// For each cell format (xf) of cellXfs: whether its number format shows a date.
std::vector<bool> read_date_styles(const std::string& text) {
  std::unordered_map<std::uint32_t, bool> custom;
  std::vector<bool> xfs;
  XmlPart x(text);
  bool in_cell_xfs = false;
  while (auto e = x.next()) {
    const auto name = local_name(e->name);
    if (e->kind == EventKind::End && name == "cellXfs") in_cell_xfs = false;
    if (e->kind != EventKind::Start && e->kind != EventKind::Empty) continue;
    if (name == "numFmt") {
      auto id = x.attribute(*e, "numFmtId");
      auto code = x.attribute(*e, "formatCode");
      std::uint32_t n = 0;
      if (id && code && std::from_chars(id->data(), id->data() + id->size(), n).ec == std::errc()) {
        custom[n] = is_date_format(*code);
      }
    } else if (name == "cellXfs") {
      in_cell_xfs = e->kind == EventKind::Start;
    } else if (name == "xf" && in_cell_xfs) {
      std::uint32_t n = 0;
      auto id = x.attribute(*e, "numFmtId");
      if (id) std::from_chars(id->data(), id->data() + id->size(), n);
      const auto it = custom.find(n);
      xfs.push_back(it != custom.end() ? it->second : is_builtin_date_format(n));
    }
  }
  return xfs;
}

// "B12" gives column 1 (0-based) and row 11 (0-based).
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    if (col > (1u << 20)) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint32_t r = 0;
  auto res = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (res.ec != std::errc() || res.ptr != ref.data() + ref.size() || r == 0) return false;
  row = r - 1;
  column = static_cast<std::uint32_t>(col - 1);
  return true;
}

std::optional<double> parse_double(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

struct SheetContext {
  const std::vector<std::string>& shared;
  const std::vector<bool>& date_styles;
  bool date1904 = false;
};

bool read_worksheet(const std::string& text, const SheetContext& ctx, Sheet& sheet) {
  XmlPart x(text);
  std::uint32_t next_row = 0;
  std::uint32_t row = 0;
  std::uint32_t next_col = 0;
  while (auto e = x.next()) {
    const auto name = local_name(e->name);
    if (e->kind != EventKind::Start && e->kind != EventKind::Empty) continue;
    if (name == "row") {
      std::uint32_t r = 0;
      auto rattr = x.attribute(*e, "r");
      if (rattr && std::from_chars(rattr->data(), rattr->data() + rattr->size(), r).ec == std::errc() && r > 0) {
        row = r - 1;
      } else {
        row = next_row;
      }
      next_row = row + 1;
      next_col = 0;
      continue;
    }
    if (name != "c") continue;
    std::uint32_t cr = row, cc = next_col;
    if (auto ref = x.attribute(*e, "r")) {
      if (!parse_ref(*ref, cr, cc)) cr = row, cc = next_col;
    }
    next_col = cc + 1;
    const std::string type = x.attribute(*e, "t").value_or("n");
    std::uint32_t style = 0;
    if (auto s = x.attribute(*e, "s")) std::from_chars(s->data(), s->data() + s->size(), style);
    if (e->kind == EventKind::Empty) continue;  // no value

    // Read the cell's content: <v>, <is>, and skip <f>.
    std::optional<std::string> v;
    std::optional<std::string> inline_text;
    int depth = 1;
    while (depth > 0) {
      auto inner = x.next();
      if (!inner) break;
      if (inner->kind == EventKind::Start) {
        const auto iname = local_name(inner->name);
        if (iname == "v") {
          std::string t;
          int d2 = 1;
          while (d2 > 0) {
            auto te = x.next();
            if (!te) break;
            if (te->kind == EventKind::Start) ++d2;
            else if (te->kind == EventKind::End) --d2;
            else x.append_text(*te, t);
          }
          v = std::move(t);
        } else if (iname == "is") {
          inline_text = rich_text(x);
        } else {
          ++depth;
        }
      } else if (inner->kind == EventKind::End) {
        --depth;
      } else if (inner->kind == EventKind::Empty && local_name(inner->name) == "v") {
        v = std::string();
      }
    }

    Cell cell;
    if (type == "inlineStr") {
      if (!inline_text) continue;
      cell.kind = Cell::Kind::Text;
      cell.text = std::move(*inline_text);
    } else if (!v) {
      continue;
    } else if (type == "s") {
      std::size_t index = 0;
      auto r = std::from_chars(v->data(), v->data() + v->size(), index);
      if (r.ec != std::errc() || index >= ctx.shared.size()) continue;
      cell.kind = Cell::Kind::Text;
      cell.text = ctx.shared[index];
    } else if (type == "str") {
      cell.kind = Cell::Kind::Text;
      cell.text = decode_escapes(std::move(*v));
    } else if (type == "b") {
      cell.kind = Cell::Kind::Bool;
      cell.truth = *v == "1" || *v == "true";
    } else if (type == "e") {
      cell.kind = Cell::Kind::Error;
      cell.text = std::move(*v);
    } else if (type == "d") {
      cell.kind = Cell::Kind::DateTimeIso;
      cell.text = std::move(*v);
    } else {
      auto d = parse_double(*v);
      if (!d) continue;
      if (style < ctx.date_styles.size() && ctx.date_styles[style]) {
        cell.kind = Cell::Kind::DateTime;
        cell.number = *d + (ctx.date1904 ? kDays1904 : 0.0);
      } else {
        cell.kind = Cell::Kind::Float;
        cell.number = *d;
      }
    }
    sheet.cells.push_back({cr, cc, std::move(cell)});
  }
  return !x.failed();
}

}  // namespace

std::expected<Workbook, std::string> read_xlsx(const std::string& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return std::unexpected(zip.error());
  // The workbook part, from the package relationships.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : read_rels(*zip, "")) {
    if (rel.type.ends_with("/officeDocument")) workbook_part = rel.target;
  }
  auto workbook_text = zip->read(workbook_part);
  if (!workbook_text) return std::unexpected("not an Office Open XML workbook: no " + workbook_part);
  const auto rels = read_rels(*zip, workbook_part);

  std::vector<std::string> shared;
  std::vector<bool> date_styles;
  for (const auto& [id, rel] : rels) {
    if (rel.type.ends_with("/sharedStrings")) {
      if (auto t = zip->read(rel.target)) shared = read_shared_strings(*t);
    } else if (rel.type.ends_with("/styles")) {
      if (auto t = zip->read(rel.target)) date_styles = read_date_styles(*t);
    }
  }

  Workbook book;
  bool date1904 = false;
  std::vector<std::pair<std::string, std::string>> sheet_refs;  // name, relationship id
  {
    XmlPart x(*workbook_text);
    while (auto e = x.next()) {
      if (e->kind != EventKind::Start && e->kind != EventKind::Empty) continue;
      const auto name = local_name(e->name);
      if (name == "workbookPr") {
        auto d = x.attribute(*e, "date1904");
        date1904 = d && (*d == "1" || *d == "true");
      } else if (name == "sheet") {
        auto n = x.attribute(*e, "name");
        auto rid = x.attribute(*e, "id");
        sheet_refs.emplace_back(n.value_or(""), rid.value_or(""));
      }
    }
    if (x.failed()) return std::unexpected("not an Office Open XML workbook: " + workbook_part + " is malformed");
  }

  const SheetContext ctx{shared, date_styles, date1904};
  for (auto& [name, rid] : sheet_refs) {
    Sheet sheet;
    sheet.name = std::move(name);
    const auto rel = rels.find(rid);
    std::optional<std::string> text;
    if (rel != rels.end() && rel->second.type.ends_with("/worksheet")) text = zip->read(rel->second.target);
    sheet.readable = text && read_worksheet(*text, ctx, sheet);
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

}  // namespace vesko::xlsx
