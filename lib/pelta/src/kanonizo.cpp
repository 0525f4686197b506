#include "pelta/src/kanonizo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::kanonizo {
namespace {

using dialektos::ContentKind;
using dialektos::Dialektos;
using dialektos::Sim;

Error syntax(std::string text) { return Error::of(ErrorKind::Syntax, std::move(text)); }

bool is_blank4(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const Sim* first_sim(const Sims& sims, auto&& pred) {
  for (const auto& [symbol, sim] : sims) {
    if (pred(sim)) return &sim;
  }
  return nullptr;
}

Block new_para(const Sim& sim, Blocks grammata) {
  ParaBlock p;
  p.episim_mirrored = sim.episim_mirrored;
  p.symbol = sim.symbol;
  p.grammata = std::move(grammata);
  return Block(std::move(p));
}

// Splits inlines at each occurrence of `sep` inside text runs; other inlines
// go whole into the current piece; empty text pieces add nothing.
std::vector<Inlines> split_at(Inlines inlines, char sep) {
  std::vector<Inlines> out(1);
  for (Inline& i : inlines) {
    TextInline* t = i.get<TextInline>();
    if (t == nullptr) {
      out.back().push_back(std::move(i));
      continue;
    }
    std::string_view s = t->text;
    for (;;) {
      const std::size_t cut = s.find(sep);
      const std::string_view piece = s.substr(0, cut);
      if (!piece.empty()) out.back().push_back(TextInline{std::string(piece)});
      if (cut == std::string_view::npos) break;
      out.emplace_back();
      s.remove_prefix(cut + 1);
    }
  }
  return out;
}

bool is_rule_line(const Inlines& line) {
  bool dash = false;
  for (const Inline& i : line) {
    const TextInline* t = i.get<TextInline>();
    if (t == nullptr) return false;
    for (char c : t->text) {
      if (c == '-') {
        dash = true;
      } else if (c != ' ' && c != '\t' && c != '+' && c != ':' && c != '|') {
        return false;
      }
    }
  }
  return dash;
}

bool line_starts_with_pipe(const Inlines& line) {
  const TextInline* t = line.empty() ? nullptr : line.front().get<TextInline>();
  return t != nullptr && trim_start(t->text).starts_with('|');
}
bool line_ends_with_pipe(const Inlines& line) {
  const TextInline* t = line.empty() ? nullptr : line.back().get<TextInline>();
  return t != nullptr && trim_end(t->text).ends_with('|');
}

bool is_rule_text(std::string_view line) {
  bool dash = false;
  for (char c : line) {
    if (c == '-') {
      dash = true;
    } else if (c != ' ' && c != '\t' && c != '+' && c != ':' && c != '|') {
      return false;
    }
  }
  return dash;
}

// A cell's text as `normalize_inlines` leaves a single run, appended to
// `out`: blank runs one space, none at either end; nothing when the piece is
// all blank.
void append_cell_text(std::string_view piece, std::string& out) {
  std::size_t b = 0, e = piece.size();
  while (b < e && is_blank4(piece[b])) ++b;
  while (e > b && is_blank4(piece[e - 1])) --e;
  const std::string_view core = piece.substr(b, e - b);
  // Most cells' blanks are single spaces already: one copy then. The last
  // byte is not blank, so a blank always has a successor.
  std::size_t k = 0;
  for (; k < core.size(); ++k) {
    const char c = core[k];
    if (c == '\t' || c == '\n' || c == '\r' || (c == ' ' && is_blank4(core[k + 1]))) break;
  }
  out.append(core.substr(0, k));
  for (; k < core.size(); ++k) {
    if (!is_blank4(core[k])) {
      out += core[k];
    } else if (!is_blank4(core[k - 1])) {
      out += ' ';
    }
  }
}

std::string cell_text(std::string_view piece) {
  std::string out;
  append_cell_text(piece, out);
  return out;
}

// The rows above a shorthand table's rule line are its header rows.
void mark_header_rows(Blocks& rows, std::size_t first_row, const TableSims& roles) {
  for (std::size_t r = first_row; r < rows.size(); ++r) {
    ParaBlock* p = rows[r].get<ParaBlock>();
    p->symbol = roles.header_row->symbol;
    p->episim_mirrored = roles.header_row->episim_mirrored;
  }
}

// A row or cell para of the sim, made in its box and appended: the plain
// road makes one for every cell, so none is built aside and moved in.
ParaBlock& add_para(Blocks& into, const Sim& sim) {
  std::unique_ptr<ParaBlock> p(
      new ParaBlock{sim.episim_mirrored, sim.symbol, {}, {}, {}, {}, std::nullopt, Taxis::none()});
  ParaBlock& made = *p;
  into.emplace_back(Box<ParaBlock>(std::move(p)));
  return made;
}

// Rows of more cells than any table may have, which fail on their width
// once the rows above them pass: building them whole would cost a boxed cell
// for every `|` of the line. Row indices ascending.
struct WideRows {
  // Plain rows, left without cells.
  std::vector<std::size_t> plain;
  // Rows of other inlines keep one cell past the cap, which decides how the
  // row fails; of the cells dropped, only the first bad span is kept, since
  // spans are read before any row is placed.
  std::vector<std::pair<std::size_t, Error>> bad_span;
};

bool is_wide(const WideRows& wide, std::size_t row) {
  return std::binary_search(wide.plain.begin(), wide.plain.end(), row);
}

// Calls `take` with each piece of inlines split at `sep` inside text runs,
// as `split_at` makes them, one at a time; a piece `take` leaves in place
// lends its room to the next.
template <class Take>
void each_piece(Inlines inlines, char sep, Take&& take) {
  Inlines piece;
  for (Inline& i : inlines) {
    const TextInline* t = i.get<TextInline>();
    if (t == nullptr) {
      piece.push_back(std::move(i));
      continue;
    }
    std::string_view s = t->text;
    for (;;) {
      const std::size_t cut = s.find(sep);
      const std::string_view sub = s.substr(0, cut);
      if (!sub.empty()) piece.push_back(TextInline{std::string(sub)});
      if (cut == std::string_view::npos) break;
      take(piece);
      piece.clear();
      s.remove_prefix(cut + 1);
    }
  }
  take(piece);
}

Result<std::pair<std::uint64_t, std::uint64_t>> spans_of(const Inlines& first, const TableSims& roles);

// Each row of a shorthand text run, read in place: `rule()` at its first
// rule line, then `row(cells)` for every other line not blank, its cells'
// pieces without the blank ends a leading or trailing `|` leaves, or
// `row({})` with `wide` set for a row of more cells than any table may have
// (split only that far).
template <class Rule, class Row>
void each_shorthand_row(std::string_view text, Rule&& rule, Row&& row) {
  bool rule_seen = false;
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t lf = text.find('\n', at);
    const std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (trim(line).empty()) continue;
    if (!rule_seen && is_rule_text(line)) {
      rule_seen = true;
      rule();
      continue;
    }
    const bool lead = trim_start(line).starts_with('|');
    const bool trail = trim_end(line).ends_with('|');
    pieces.clear();
    // More pieces than the cap and both blank ends allow: the row is wide
    // whatever follows, and the rest of the line need not be split.
    bool over = false;
    for (std::string_view rest = line;;) {
      const std::size_t cut = rest.find('|');
      pieces.push_back(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      if (pieces.size() > kMaxTableColumns + 2) {
        over = true;
        break;
      }
      rest.remove_prefix(cut + 1);
    }
    auto all_blank = [](std::string_view p) { return std::all_of(p.begin(), p.end(), is_blank4); };
    std::size_t from = 0, to = pieces.size();
    if (lead && all_blank(pieces.front())) from = 1;
    if (!over && trail && to - from >= 2 && all_blank(pieces.back())) --to;
    if (over || to - from > kMaxTableColumns) {
      row(std::span<const std::string_view>(), true);
    } else {
      row(std::span<const std::string_view>(pieces.data() + from, to - from), false);
    }
  }
}

// The common shorthand paragraph, one text run, read in place: the same
// rows as the general road below, without a copy of each line and cell.
void expand_text_shorthand(std::string_view text, const TableSims& roles, Blocks& rows, WideRows& wide) {
  const std::size_t first_row = rows.size();
  each_shorthand_row(
      text, [&] { mark_header_rows(rows, first_row, roles); },
      [&](std::span<const std::string_view> cells, bool is_wide) {
        ParaBlock& row = add_para(rows, *roles.row);
        if (is_wide) {
          wide.plain.push_back(rows.size() - 1);
          return;
        }
        row.grammata.reserve(cells.size());
        for (std::string_view piece : cells) {
          ParaBlock& cell = add_para(row.grammata, *roles.cell);
          std::string t = cell_text(piece);
          if (t.empty()) continue;
          cell.grammata.reserve(1);
          Inlines& inlines = cell.grammata.emplace_back(ParagraphBlock{}).get<ParagraphBlock>()->inlines;
          inlines.reserve(1);
          inlines.emplace_back(TextInline{std::move(t)});
        }
      });
}

// The same rows into a plain table's record: a row's given cells and its
// header bit; a wide row is left without cells.
void record_text_shorthand(std::string_view text, PlainTable& t, WideRows& wide) {
  const std::size_t first_row = t.rows.size();
  each_shorthand_row(
      text,
      [&] {
        for (std::size_t r = first_row; r < t.rows.size(); ++r) t.rows[r] |= PlainTable::kHeader;
      },
      [&](std::span<const std::string_view> cells, bool is_wide) {
        if (is_wide) wide.plain.push_back(t.rows.size());
        for (std::string_view piece : cells) {
          append_cell_text(piece, t.text);
          t.ends.push_back(static_cast<std::uint32_t>(t.text.size()));
        }
        t.rows.push_back(static_cast<std::uint32_t>(t.ends.size()));
      });
}

// The rows of one shorthand paragraph, appended to rows.
void expand_shorthand(ParagraphBlock& paragraph, const TableSims& roles, Blocks& rows, WideRows& wide) {
  if (paragraph.inlines.size() == 1) {
    if (const TextInline* t = paragraph.inlines.front().get<TextInline>()) {
      expand_text_shorthand(t->text, roles, rows, wide);
      return;
    }
  }
  std::vector<Inlines> lines = split_at(std::move(paragraph.inlines), '\n');
  std::erase_if(lines, [](const Inlines& line) {
    return std::all_of(line.begin(), line.end(), [](const Inline& i) {
      const auto* t = i.get<TextInline>();
      return t != nullptr && trim(t->text).empty();
    });
  });
  const std::size_t first_row = rows.size();
  bool rule_seen = false;
  for (Inlines& line : lines) {
    if (!rule_seen && is_rule_line(line)) {
      rule_seen = true;
      mark_header_rows(rows, first_row, roles);
      continue;
    }
    const bool lead = line_starts_with_pipe(line);
    const bool trail = line_ends_with_pipe(line);
    std::size_t pipes = 0;
    for (const Inline& i : line) {
      if (const TextInline* t = i.get<TextInline>()) pipes += std::count(t->text.begin(), t->text.end(), '|');
    }
    Blocks cell_blocks;
    cell_blocks.reserve(std::min<std::size_t>(pipes + 1, kMaxTableColumns + 1));
    bool first = true, dropped = false;
    std::optional<Error> bad;
    each_piece(std::move(line), '|', [&](Inlines& c) {
      normalize_inlines(c);
      const bool lead_piece = std::exchange(first, false);
      if (lead_piece && lead && c.empty()) return;
      if (cell_blocks.size() <= kMaxTableColumns) {
        cell_blocks.push_back(make_cell(*roles.cell, std::move(c)));
        return;
      }
      dropped = true;
      if (bad) return;
      if (auto spans = spans_of(c, roles); !spans) bad = std::move(spans.error());
    });
    if (!dropped && trail && cell_blocks.size() >= 2 && cell_blocks.back().get<ParaBlock>()->grammata.empty()) {
      cell_blocks.pop_back();
    }
    rows.push_back(new_para(*roles.row, std::move(cell_blocks)));
    if (bad) wide.bad_span.emplace_back(rows.size() - 1, std::move(*bad));
  }
}

// Tables whose rows one check made from plain shorthand text, with the sims
// of their rows and cells: every row is a row or header row of cells, every
// cell empty or one paragraph of one text run, nothing else set.
struct SettledTable {
  ParaBlock* table;
  const Sim* row;
  const Sim* header_row;
  const Sim* cell;
};
struct Settled {
  std::vector<SettledTable> tables;
};

Result<void> canonize_table_as(ParaBlock& table, const TableSims& roles, const Sims& sims, PadBudget& budget,
                               bool& plain);

bool parse_span(std::string_view p, std::uint64_t& out) {
  if (p.starts_with('+')) p.remove_prefix(1);
  if (p.empty()) return false;
  std::uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return v >= 2;
}

// Dialektoi that englossis regions name, resolved once per check; a name
// that does not resolve is remembered as such and the region is read with
// the enclosing dialektos.
class RegionDialektoi {
 public:
  explicit RegionDialektoi(std::string_view base_dir) : base_dir_(base_dir.empty() ? "." : base_dir) {}
  const Dialektos* get(const std::string& name) {
    auto it = cache_.find(name);
    if (it == cache_.end()) {
      auto r = dialektos::resolve(base_dir_, name);
      std::unique_ptr<Dialektos> d = r ? std::make_unique<Dialektos>(std::move(*r)) : nullptr;
      it = cache_.emplace(name, std::move(d)).first;
    }
    return it->second.get();
  }

 private:
  std::string base_dir_;
  std::map<std::string, std::unique_ptr<Dialektos>, std::less<>> cache_;
};

bool is_autonym_sim(const Sim* sim) {
  const dialektos::ParaForm* p = sim ? sim->para() : nullptr;
  return p != nullptr && p->autonym;
}

std::unordered_set<std::string> autonym_symbols(const Dialektos& d) {
  std::unordered_set<std::string> out;
  for (const auto& [symbol, sim] : d.sims) {
    if (is_autonym_sim(&sim)) out.insert(symbol);
  }
  return out;
}

struct Homographs {
  std::uint64_t without_taxis = 0;
  std::vector<std::uint64_t> numbers;
};

class AutonymPass {
 public:
  explicit AutonymPass(RegionDialektoi& regions) : regions_(regions) {}

  Result<void> walk(std::span<Block> blocks, const Dialektos& d) {
    const std::unordered_set<std::string>& autonyms = autonyms_of(d);
    for (Block& b : blocks) {
      if (ParaBlock* p = b.get<ParaBlock>()) {
        if (!autonyms.empty() && autonyms.contains(p->symbol)) {
          if (auto r = process(*p); !r) return r;
        }
        if (skip_ != nullptr && skip_->contains(p)) continue;
        if (auto r = walk(p->grammata, d); !r) return r;
      } else if (DiaphaneBlock* dia = b.get<DiaphaneBlock>()) {
        if (auto r = walk(dia->blocks, d); !r) return r;
      } else if (EnglossisBlock* e = b.get<EnglossisBlock>()) {
        const Dialektos* inner = e->dialektos == d.name ? &d : regions_.get(e->dialektos);
        if (auto r = walk(e->blocks, inner ? *inner : d); !r) return r;
      }
    }
    return {};
  }

  // Paras whose content the next walks leave unvisited (none when null).
  void skip(const std::unordered_set<const ParaBlock*>* paras) { skip_ = paras; }

  // Homographs in the order their keys were first met.
  Result<void> finish() {
    for (const std::string& key : order_) {
      Homographs& h = table_.at(key);
      if (h.numbers.empty()) continue;
      if (h.without_taxis != 0) return fail(syntax(fmt::format("autonym homographs of `{}` must all carry a taxis", key)));
      std::sort(h.numbers.begin(), h.numbers.end());
      for (std::size_t i = 0; i < h.numbers.size(); ++i) {
        if (h.numbers[i] != i + 1) {
          return fail(syntax(fmt::format("autonym homographs of `{}`: taxis must run 1..n (found {} where {} was expected)",
                                         key, h.numbers[i], i + 1)));
        }
      }
    }
    return {};
  }

 private:
  Result<void> process(ParaBlock& p) {
    if (std::optional<std::string> key = derive_onym(p.lemma, Taxis::none())) {
      auto [it, added] = table_.try_emplace(*key);
      if (added) order_.push_back(*key);
      Homographs& h = it->second;
      if (p.taxis.kind == Taxis::Kind::Auto) p.taxis = Taxis::number(h.numbers.size() + 1);
      if (p.taxis.kind == Taxis::Kind::Number) {
        h.numbers.push_back(p.taxis.value);
      } else {
        ++h.without_taxis;
      }
    }
    std::optional<std::string> onym = derive_onym(p.lemma, p.taxis);
    if (!onym) return fail(syntax(fmt::format("autonym sim `{}`: the lemma yields no valid onym", p.symbol)));
    if (!p.onym) {
      p.onym = *onym;
    } else if (*p.onym != *onym) {
      return fail(syntax(
          fmt::format("autonym sim `{}`: explicit onym `{}` contradicts the computed `{}`", p.symbol, *p.onym, *onym)));
    }
    if (!onyms_.insert(*onym).second) {
      return fail(syntax(
          fmt::format("autonym sim `{}`: duplicate onym `{}` (disambiguate homographs with a taxis)", p.symbol, *onym)));
    }
    return {};
  }

 public:
  // The autonym symbols of each dialektos met, found once.
  const std::unordered_set<std::string>& autonyms_of(const Dialektos& d) {
    auto it = autonym_sets_.find(&d);
    if (it == autonym_sets_.end()) it = autonym_sets_.emplace(&d, autonym_symbols(d)).first;
    return it->second;
  }

 private:
  RegionDialektoi& regions_;
  const std::unordered_set<const ParaBlock*>* skip_ = nullptr;
  std::unordered_map<const Dialektos*, std::unordered_set<std::string>> autonym_sets_;
  std::unordered_map<std::string, Homographs> table_;
  std::vector<std::string> order_;
  std::unordered_set<std::string> onyms_;
};

class TaxisPass {
 public:
  explicit TaxisPass(RegionDialektoi& regions) : regions_(regions) {}

  // A run of numbered siblings: its symbol and the last number given.
  struct Run {
    std::optional<std::string> symbol;
    std::uint64_t counter = 0;
  };

  // `outer` carries the run across calls that hand in one list piece by piece.
  Result<void> walk(std::span<Block> blocks, const std::unordered_set<std::string>& autonyms, const std::string& name,
                    Run* outer = nullptr) {
    Run local;
    Run& state = outer != nullptr ? *outer : local;
    std::optional<std::string>& run = state.symbol;
    std::uint64_t& counter = state.counter;
    // Numbers one block of a run; the run stays open for its siblings.
    auto number = [&](const std::string& symbol, Taxis& taxis) -> Result<void> {
      if (run && *run == symbol) {
        ++counter;
      } else {
        run = symbol;
        counter = 1;
      }
      if (taxis.kind == Taxis::Kind::Auto) taxis = Taxis::number(counter);
      if (taxis.value != counter) {
        Error e = Error::count(ErrorKind::TaxisInconsistent, counter);
        e.n2 = taxis.value;
        return fail(std::move(e));
      }
      return {};
    };
    for (Block& b : blocks) {
      if (ParaBlock* p = b.get<ParaBlock>()) {
        if (p->taxis.kind == Taxis::Kind::None || autonyms.contains(p->symbol)) {
          run.reset();
        } else if (auto r = number(p->symbol, p->taxis); !r) {
          return r;
        }
        if (skip_ != nullptr && skip_->contains(p)) continue;
        if (auto r = walk(p->grammata, autonyms, name); !r) return r;
      } else if (StichoiBlock* s = b.get<StichoiBlock>()) {
        if (s->symbol && s->taxis.kind != Taxis::Kind::None) {
          if (auto r = number(*s->symbol, s->taxis); !r) return r;
        } else {
          run.reset();
        }
      } else if (DiaphaneBlock* dia = b.get<DiaphaneBlock>()) {
        run.reset();
        if (auto r = walk(dia->blocks, autonyms, name); !r) return r;
      } else if (EnglossisBlock* e = b.get<EnglossisBlock>()) {
        run.reset();
        const Dialektos* inner = e->dialektos == name ? nullptr : regions_.get(e->dialektos);
        if (inner != nullptr) {
          const std::unordered_set<std::string> inner_autonyms = autonym_symbols(*inner);
          if (auto r = walk(e->blocks, inner_autonyms, inner->name); !r) return r;
        } else if (auto r = walk(e->blocks, autonyms, name); !r) {
          return r;
        }
      } else {
        run.reset();
      }
    }
    return {};
  }

  // Paras whose content the next walks leave unvisited (none when null).
  void skip(const std::unordered_set<const ParaBlock*>* paras) { skip_ = paras; }

 private:
  RegionDialektoi& regions_;
  const std::unordered_set<const ParaBlock*>* skip_ = nullptr;
};

Result<void> tables_in(std::span<Block> blocks, const Dialektos& d, const std::vector<std::string_view>& tables,
                       PadBudget& budget, Settled* settled) {
  for (Block& b : blocks) {
    if (ParaBlock* p = b.get<ParaBlock>()) {
      if (std::find(tables.begin(), tables.end(), p->symbol) != tables.end()) {
        auto roles = table_sims(d.sims, p->symbol);
        if (!roles) return fail(std::move(roles.error()));
        bool plain = false;
        if (auto r = canonize_table_as(*p, *roles, d.sims, budget, plain); !r) return r;
        if (plain) {
          // Rows and cells of plain text hold no table and nothing a later
          // pass changes; only the autonym pass may still have to see them.
          if (settled != nullptr) settled->tables.push_back({p, roles->row, roles->header_row, roles->cell});
          continue;
        }
      }
      if (auto r = tables_in(p->grammata, d, tables, budget, settled); !r) return r;
    } else if (DiaphaneBlock* dia = b.get<DiaphaneBlock>()) {
      if (auto r = tables_in(dia->blocks, d, tables, budget, settled); !r) return r;
    }
  }
  return {};
}

}  // namespace

bool is_table_sim(const Sim& sim) {
  const dialektos::ParaForm* p = sim.para();
  return p != nullptr && p->content == ContentKind::Rows;
}

Result<TableSims> table_sims(const Sims& sims, std::string_view t) {
  TableSims roles;
  auto cells_form = [&](const Sim& s, bool header) {
    const dialektos::ParaForm* p = s.para();
    return p != nullptr && p->content == ContentKind::Cells && p->header == header && s.parent == t;
  };
  roles.row = first_sim(sims, [&](const Sim& s) { return cells_form(s, false); });
  if (roles.row == nullptr) {
    return fail(syntax(fmt::format("table sim `{}` declares no row sim (a `cells`-form sim with parent `{}`)", t, t)));
  }
  roles.header_row = first_sim(sims, [&](const Sim& s) { return cells_form(s, true); });
  if (roles.header_row == nullptr) {
    return fail(syntax(
        fmt::format("table sim `{}` declares no header-row sim (a `header` `cells`-form sim with parent `{}`)", t, t)));
  }
  const std::string& row = roles.row->symbol;
  roles.cell = first_sim(sims, [&](const Sim& s) {
    const dialektos::ParaForm* p = s.para();
    return p != nullptr && p->content == ContentKind::Grammata && s.parent == row;
  });
  if (roles.cell == nullptr) {
    return fail(
        syntax(fmt::format("row sim `{}` declares no cell sim (a grammata-form sim with parent `{}`)", row, row)));
  }
  const std::string& cell = roles.cell->symbol;
  auto span = [&](std::string_view parameter) -> std::optional<std::string> {
    const Sim* s = first_sim(sims, [&](const Sim& x) {
      const dialektos::MonosimForm* m = x.monosim();
      return m != nullptr && m->parameter == parameter && x.parent == cell;
    });
    return s ? std::optional<std::string>(s->symbol) : std::nullopt;
  };
  roles.hspan = span("columns");
  roles.vspan = span("rows");
  return roles;
}

std::string describe_block(const Block& block, const Sims& sims) {
  if (block.get<ParagraphBlock>()) return "a paragraph";
  if (const ParaBlock* p = block.get<ParaBlock>()) {
    const Sim* sim = sims.find(p->symbol);
    return sim ? sim->name : fmt::format("`{}`", p->symbol);
  }
  if (block.get<StichoiBlock>()) return "stichoi";
  return "a core form";
}

void normalize_inlines(Inlines& inlines) {
  // Adjacent text runs merge in place: the common cell of one run allocates nothing.
  std::size_t w = 0;
  for (std::size_t r = 0; r < inlines.size(); ++r) {
    Inline& i = inlines[r];
    if (EndoInline* e = i.get<EndoInline>()) normalize_inlines(e->grammata);
    if (DiaphaneInline* d = i.get<DiaphaneInline>()) normalize_inlines(d->inlines);
    TextInline* t = i.get<TextInline>();
    TextInline* last = w == 0 ? nullptr : inlines[w - 1].get<TextInline>();
    if (t != nullptr && last != nullptr) {
      last->text += t->text;
    } else {
      if (w != r) inlines[w] = std::move(i);
      ++w;
    }
  }
  inlines.erase(inlines.begin() + static_cast<std::ptrdiff_t>(w), inlines.end());
  for (Inline& i : inlines) {
    TextInline* t = i.get<TextInline>();
    if (t == nullptr) continue;
    std::string& text = t->text;
    std::size_t out = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (!is_blank4(text[k])) {
        text[out++] = text[k];
      } else if (k == 0 || !is_blank4(text[k - 1])) {
        text[out++] = ' ';
      }
    }
    text.resize(out);
  }
  if (!inlines.empty()) {
    if (TextInline* t = inlines.front().get<TextInline>(); t && t->text.starts_with(' ')) t->text.erase(0, 1);
    if (TextInline* t = inlines.back().get<TextInline>(); t && t->text.ends_with(' ')) t->text.pop_back();
  }
  std::erase_if(inlines, [](const Inline& i) {
    const TextInline* t = i.get<TextInline>();
    return t != nullptr && t->text.empty();
  });
}

Block make_cell(const Sim& cell, Inlines inlines) {
  Blocks grammata;
  if (!inlines.empty()) grammata.emplace_back(ParagraphBlock{std::move(inlines)});
  return new_para(cell, std::move(grammata));
}

namespace {

// The spans the leading monosims of a cell's first paragraph give.
Result<std::pair<std::uint64_t, std::uint64_t>> spans_of(const Inlines& first, const TableSims& roles) {
  std::pair<std::uint64_t, std::uint64_t> spans{1, 1};
  for (const Inline& i : first) {
    const MonoInline* m = i.get<MonoInline>();
    if (m == nullptr) break;
    std::uint64_t* slot = nullptr;
    if (roles.hspan && m->symbol == *roles.hspan) {
      slot = &spans.first;
    } else if (roles.vspan && m->symbol == *roles.vspan) {
      slot = &spans.second;
    } else {
      continue;
    }
    if (!parse_span(m->param, *slot)) {
      return fail(syntax(fmt::format("cell span `@{}({})`: a span is an integer of at least 2", m->symbol, m->param)));
    }
  }
  return spans;
}

}  // namespace

Result<std::pair<std::uint64_t, std::uint64_t>> cell_spans(const Block& block, const TableSims& roles) {
  const ParaBlock* p = block.get<ParaBlock>();
  if (p == nullptr || p->grammata.empty()) return std::pair<std::uint64_t, std::uint64_t>{1, 1};
  const ParagraphBlock* first = p->grammata.front().get<ParagraphBlock>();
  if (first == nullptr) return std::pair<std::uint64_t, std::uint64_t>{1, 1};
  return spans_of(first->inlines, roles);
}

Result<std::uint64_t> row_width_step(const Block& row, const TableSims& roles) {
  std::uint64_t width = 0;
  const ParaBlock* p = row.get<ParaBlock>();
  if (p == nullptr) return width;
  for (const Block& cell : p->grammata) {
    auto spans = cell_spans(cell, roles);
    if (!spans) return fail(std::move(spans.error()));
    width = spans->first > UINT64_MAX - width ? UINT64_MAX : width + spans->first;
  }
  return width;
}

Result<void> canonize_table(ParaBlock& table, const TableSims& roles, const Sims& sims, PadBudget& budget) {
  bool plain = false;
  auto r = canonize_table_as(table, roles, sims, budget, plain);
  if (r) expand_plain(table);
  return r;
}

namespace {

// One text run, the shorthand paragraph read in place.
bool is_text_shorthand(const Block& b) {
  const ParagraphBlock* p = b.get<ParagraphBlock>();
  return p != nullptr && p->inlines.size() == 1 && p->inlines.front().get<TextInline>() != nullptr;
}

// The width a table whose every child was a text shorthand is padded to:
// each cell spans one column and one row and is a cell by construction, so
// only the row widths and the padding remain, as the general road below
// finds them. Every row is checked before any is padded, so a table the
// budget refuses costs none of the cells it asks for.
template <class CellsOf, class IsHeader>
Result<std::uint64_t> plain_width(const std::string& t, std::size_t rows, CellsOf&& cells_of, IsHeader&& is_header,
                                  PadBudget& budget) {
  std::uint64_t width = 0;
  bool header_found = false;
  for (std::size_t n = 0; n < rows; ++n) {
    if (is_header(n)) {
      width = cells_of(n);
      header_found = true;
      break;
    }
  }
  if (!header_found) {
    for (std::size_t n = 0; n < rows; ++n) width = std::max(width, cells_of(n));
  }
  width = std::min(width, kMaxTableColumns);
  const std::uint64_t room = budget.used >= kMaxPaddedCells ? 0 : kMaxPaddedCells - budget.used;
  std::uint64_t padding = 0;
  for (std::size_t n = 0; n < rows; ++n) {
    const std::uint64_t cells = cells_of(n);
    if (cells > width) {
      return fail(
          syntax(fmt::format("table `{}`, row {}: cells exceed the {} column(s) the header names", t, n + 1, width)));
    }
    if (width - cells > room - padding) {
      return fail(syntax(fmt::format("table `{}`: padding short rows would add more than {} empty cells", t,
                                     kMaxPaddedCells)));
    }
    padding += width - cells;
  }
  budget.used += padding;
  return width;
}

Result<void> finish_plain_table(ParaBlock& table, Blocks rows, const WideRows& wide, const TableSims& roles,
                                PadBudget& budget) {
  // A wide row's true count matters only as more than the cap.
  auto width = plain_width(
      table.symbol, rows.size(),
      [&](std::size_t n) -> std::uint64_t {
        return is_wide(wide, n) ? kMaxTableColumns + 1 : rows[n].get<ParaBlock>()->grammata.size();
      },
      [&](std::size_t n) { return rows[n].get<ParaBlock>()->symbol == roles.header_row->symbol; }, budget);
  if (!width) return fail(std::move(width.error()));
  for (Block& b : rows) {
    ParaBlock& row = *b.get<ParaBlock>();
    const std::uint64_t cells = row.grammata.size();
    // A short row grows once, to the width it is padded to.
    if (cells < *width) row.grammata.reserve(*width);
    for (std::uint64_t j = cells; j < *width; ++j) add_para(row.grammata, *roles.cell);
  }
  table.grammata = std::move(rows);
  return {};
}

// The same into a plain table's record, whose short rows are read padded to
// its width.
Result<void> finish_plain_record(ParaBlock& table, std::unique_ptr<PlainTable> rec, const WideRows& wide,
                                 PadBudget& budget) {
  const PlainTable& p = *rec;
  auto width = plain_width(
      table.symbol, p.row_count(),
      [&](std::size_t n) -> std::uint64_t {
        return is_wide(wide, n) ? kMaxTableColumns + 1 : p.row_end(n) - p.row_begin(n);
      },
      [&](std::size_t n) { return p.is_header(n); }, budget);
  if (!width) return fail(std::move(width.error()));
  if (p.row_count() == 0) return {};
  rec->width = static_cast<std::uint32_t>(*width);
  rec->text.shrink_to_fit();
  rec->ends.shrink_to_fit();
  table.plain = PlainCells(std::move(rec));
  return {};
}

// The record's offsets are 32-bit, with a bit of the row ends kept for the
// header: a larger table takes the road of blocks.
constexpr std::size_t kMaxRecordText = std::size_t{1} << 31;

Result<void> canonize_table_as(ParaBlock& table, const TableSims& roles, const Sims& sims, PadBudget& budget,
                               bool& plain) {
  const std::string& t = table.symbol;
  // A record an importer made, its width not found yet, is checked as it
  // stands, as one of shorthand lines is, when it names this table's roles.
  if (table.plain && table.plain->width == 0 && table.grammata.empty()) {
    const PlainTable& p = *table.plain;
    const auto named = [](const PlainTable::Role& r, const Sim* s) {
      return r.symbol == s->symbol && r.episim_mirrored == s->episim_mirrored;
    };
    if (named(p.row, roles.row) && named(p.header_row, roles.header_row) && named(p.cell, roles.cell)) {
      plain = true;
      return finish_plain_record(table, table.plain.release(), WideRows{}, budget);
    }
  }
  // Checked before: its rows are read again as blocks.
  expand_plain(table);
  plain = std::all_of(table.grammata.begin(), table.grammata.end(), is_text_shorthand);
  std::size_t text_size = 0;
  if (plain) {
    for (const Block& child : table.grammata) {
      text_size += child.get<ParagraphBlock>()->inlines.front().get<TextInline>()->text.size();
    }
  }
  if (plain && text_size < kMaxRecordText) {
    auto rec = std::make_unique<PlainTable>();
    rec->row = {roles.row->symbol, roles.row->episim_mirrored};
    rec->header_row = {roles.header_row->symbol, roles.header_row->episim_mirrored};
    rec->cell = {roles.cell->symbol, roles.cell->episim_mirrored};
    rec->text.reserve(text_size);
    WideRows wide;
    for (const Block& child : table.grammata) {
      record_text_shorthand(child.get<ParagraphBlock>()->inlines.front().get<TextInline>()->text, *rec, wide);
    }
    table.grammata.clear();
    return finish_plain_record(table, std::move(rec), wide, budget);
  }
  if (plain) {
    Blocks rows;
    WideRows wide;
    rows.reserve(table.grammata.size());
    for (Block& child : table.grammata) expand_shorthand(*child.get<ParagraphBlock>(), roles, rows, wide);
    table.grammata.clear();
    return finish_plain_table(table, std::move(rows), wide, roles, budget);
  }
  Blocks rows;
  WideRows wide;
  rows.reserve(table.grammata.size());
  for (Block& child : table.grammata) {
    const ParaBlock* p = child.get<ParaBlock>();
    if (p != nullptr && (p->symbol == roles.row->symbol || p->symbol == roles.header_row->symbol)) {
      rows.push_back(std::move(child));
    } else if (ParagraphBlock* para = child.get<ParagraphBlock>()) {
      expand_shorthand(*para, roles, rows, wide);
    } else {
      return fail(syntax(fmt::format("table `{}` holds a block that is neither a row nor a shorthand paragraph: {}", t,
                                     describe_block(child, sims))));
    }
  }
  table.grammata.clear();
  for (const Block& row : rows) {
    for (const Block& cell : row.get<ParaBlock>()->grammata) {
      const ParaBlock* c = cell.get<ParaBlock>();
      if (c == nullptr || c->symbol != roles.cell->symbol) {
        return fail(syntax(
            fmt::format("row of table `{}` holds a block that is not a cell: {}", t, describe_block(cell, sims))));
      }
    }
  }
  std::vector<std::uint64_t> widths;
  widths.reserve(rows.size());
  for (std::size_t n = 0; n < rows.size(); ++n) {
    if (is_wide(wide, n)) {
      // Its cells are plain text, one column each.
      widths.push_back(kMaxTableColumns + 1);
      continue;
    }
    auto w = row_width_step(rows[n], roles);
    if (!w) return fail(std::move(w.error()));
    if (!wide.bad_span.empty() && wide.bad_span.front().first == n) {
      return fail(std::move(wide.bad_span.front().second));
    }
    widths.push_back(*w);
  }
  std::uint64_t width = 0;
  bool header_found = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].get<ParaBlock>()->symbol == roles.header_row->symbol) {
      width = widths[i];
      header_found = true;
      break;
    }
  }
  if (!header_found) {
    for (std::uint64_t w : widths) width = std::max(width, w);
  }
  // A wider grid fails below on the row that reaches past the cap.
  width = std::min(width, kMaxTableColumns);

  std::vector<std::uint64_t> occupancy(width, 0);
  struct Placed {
    std::uint64_t k, c, r;
  };
  std::vector<Placed> placed;
  // The padding each row takes, made only once every row has passed.
  static_assert(kMaxTableColumns <= UINT16_MAX);
  std::vector<std::uint16_t> pads(rows.size(), 0);
  const std::uint64_t room = budget.used >= kMaxPaddedCells ? 0 : kMaxPaddedCells - budget.used;
  std::uint64_t padding = 0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    ParaBlock& row = *rows[n].get<ParaBlock>();
    // Plain cells past every free column: the first one beyond fails.
    if (is_wide(wide, n)) {
      return fail(
          syntax(fmt::format("table `{}`, row {}: cells exceed the {} column(s) the header names", t, n + 1, width)));
    }
    placed.clear();
    std::uint64_t k = 0;
    for (const Block& cell : row.grammata) {
      while (k < width && occupancy[k] != 0) ++k;
      auto spans = cell_spans(cell, roles);
      if (!spans) return fail(std::move(spans.error()));
      const auto [c, r] = *spans;
      if (k > width || c > width - k) {
        return fail(
            syntax(fmt::format("table `{}`, row {}: cells exceed the {} column(s) the header names", t, n + 1, width)));
      }
      for (std::uint64_t j = k; j < k + c; ++j) {
        if (occupancy[j] != 0) {
          return fail(
              syntax(fmt::format("table `{}`, row {}: a cell spans into a column a vspan above still covers", t, n + 1)));
        }
      }
      placed.push_back({k, c, r});
      k += c;
    }
    std::uint64_t need = 0;
    for (std::uint64_t j = k; j < width; ++j) need += occupancy[j] == 0 ? 1 : 0;
    if (need > room - padding) {
      return fail(syntax(fmt::format("table `{}`: padding short rows would add more than {} empty cells", t,
                                     kMaxPaddedCells)));
    }
    padding += need;
    pads[n] = static_cast<std::uint16_t>(need);
    for (std::uint64_t& o : occupancy) {
      if (o != 0) --o;
    }
    for (const Placed& p : placed) {
      if (p.r < 2) continue;
      for (std::uint64_t j = p.k; j < p.k + p.c; ++j) occupancy[j] = p.r - 1;
    }
  }
  if (std::any_of(occupancy.begin(), occupancy.end(), [](std::uint64_t o) { return o != 0; })) {
    return fail(syntax(fmt::format("table `{}`: a vspan reaches past the last row", t)));
  }
  budget.used += padding;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    Blocks& cells = rows[n].get<ParaBlock>()->grammata;
    cells.reserve(cells.size() + pads[n]);
    for (std::uint16_t j = 0; j < pads[n]; ++j) cells.push_back(make_cell(*roles.cell, {}));
  }
  table.grammata = std::move(rows);
  return {};
}

}  // namespace

Result<void> check_tables(Blocks& blocks, const Dialektos& d) {
  PadBudget budget;
  std::vector<std::string_view> tables;
  for (const auto& [symbol, sim] : d.sims) {
    if (is_table_sim(sim)) tables.push_back(symbol);
  }
  return tables_in(blocks, d, tables, budget, nullptr);
}

Result<void> check(Document& document, const Dialektos& d, std::string_view base_dir) {
  // The passes take a top-level block at a time, while its nodes are still
  // in cache; the checker keeps the error the passes over the whole
  // document would give.
  Checker checker(d, base_dir);
  for (Block& b : document.blocks) checker.take(b);
  return checker.finish();
}

struct Checker::State {
  State(const Dialektos& d, std::string_view base_dir)
      : d(d), regions(base_dir), autonyms(regions), taxis(regions), taxis_symbols(autonym_symbols(d)),
        resolver(std::string(base_dir.empty() ? "." : base_dir)) {
    for (const auto& [symbol, sim] : d.sims) {
      if (is_table_sim(sim)) tables.push_back(symbol);
    }
  }
  const Dialektos& d;
  RegionDialektoi regions;
  AutonymPass autonyms;
  TaxisPass taxis;
  TaxisPass::Run run;
  // The numbered run among the children of the para taken by its head.
  TaxisPass::Run child_run;
  std::unordered_set<std::string> taxis_symbols;
  dialektos::Resolver resolver;
  std::vector<std::string_view> tables;
  PadBudget budget;
  // The plain tables of the block at hand, and those the autonym pass may
  // pass over too (none of their rows or cells is an autonym sim).
  Settled settled;
  std::unordered_set<const ParaBlock*> skip, autonym_skip;
  // The first violation each pass met; the whole-document order decides
  // which one is the document's error.
  std::optional<Error> tables_error, autonym_error, taxis_error;
};

Checker::Checker(const Dialektos& d, std::string_view base_dir) : s_(std::make_unique<State>(d, base_dir)) {}
Checker::~Checker() = default;

bool Checker::take(Block& b) { return take_one(b, false); }

bool Checker::take_head(Block& head) {
  s_->child_run = {};
  return take_one(head, false);
}

bool Checker::take_child(Block& child) { return take_one(child, true); }

bool Checker::take_one(Block& b, bool child) {
  State& s = *s_;
  TaxisPass::Run& run = child ? s.child_run : s.run;
  const std::span<Block> one(&b, 1);
  // Each pass stops at its own first violation, and a pass runs on a block
  // only while the passes before it have met none: what it would find then
  // can no longer be the document's error.
  if (s.tables_error) return false;
  s.settled.tables.clear();
  if (auto r = tables_in(one, s.d, s.tables, s.budget, &s.settled); !r) {
    s.tables_error = std::move(r.error());
    return false;
  }
  s.skip.clear();
  s.autonym_skip.clear();
  const std::unordered_set<std::string>& autonyms = s.autonyms.autonyms_of(s.d);
  for (const SettledTable& t : s.settled.tables) {
    s.skip.insert(t.table);
    if (!autonyms.contains(t.row->symbol) && !autonyms.contains(t.header_row->symbol) &&
        !autonyms.contains(t.cell->symbol)) {
      s.autonym_skip.insert(t.table);
    } else {
      // The pass may give its rows or cells an onym.
      expand_plain(*t.table);
    }
  }
  const bool skipping = !s.skip.empty();
  s.autonyms.skip(skipping ? &s.autonym_skip : nullptr);
  s.taxis.skip(skipping ? &s.skip : nullptr);
  if (s.autonym_error) return false;
  if (auto r = s.autonyms.walk(one, s.d); !r) {
    s.autonym_error = std::move(r.error());
    return false;
  }
  if (s.taxis_error) return false;
  if (auto r = s.taxis.walk(one, s.taxis_symbols, s.d.name, &run); !r) {
    s.taxis_error = std::move(r.error());
    return false;
  }
  dialektos::canonicalize_blocks(one, s.d, s.resolver, skipping ? &s.skip : nullptr);
  return true;
}

Result<void> Checker::finish() {
  State& s = *s_;
  if (s.tables_error) return fail(std::move(*s.tables_error));
  if (s.autonym_error) return fail(std::move(*s.autonym_error));
  if (auto r = s.autonyms.finish(); !r) return r;
  if (s.taxis_error) return fail(std::move(*s.taxis_error));
  return {};
}

}  // namespace vesko::pelta::kanonizo
