// The definition-file reader: one forward pass over the lines; block
// statements consume their lines and reading resumes after their closers.

#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "encoding/utf8.hpp"
#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::dialektos {

std::string Sim::episim() const { return closer(symbol, episim_mirrored); }

namespace {

bool is_param_word(std::string_view w) {
  if (w.empty() || w == "taxis") return false;
  for (char c : w) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "(word)" making up the whole text, the word a parameter name.
std::optional<std::string_view> parameter_of(std::string_view rest) {
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
  const std::string_view w = rest.substr(1, rest.size() - 2);
  if (!is_param_word(w)) return std::nullopt;
  return w;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    i += leading_space_bytes(s.substr(i));
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size()) {
      std::size_t k = j;
      if (is_white_space(utf8::next(s, k))) break;
      j = k;
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A vocabulary while its definition is read: terms and aliases in hash
// tables, with every alias's first claimer, so that a clash is noticed as it
// is added and the sorted form is built once.
struct VocabRows {
  std::unordered_map<std::string, std::unordered_set<std::string>> terms;
  std::unordered_map<std::string, std::string> claimed;
  bool conflict = false;

  void add_term(std::string_view term) { terms.try_emplace(std::string(term)); }
  void add_alias(std::string_view term, std::string_view alias) {
    auto& set = terms[std::string(term)];
    if (!set.insert(std::string(alias)).second) return;
    auto [it, fresh] = claimed.try_emplace(std::string(alias), std::string(term));
    if (!fresh && it->second != term) conflict = true;
  }
  Vocabulary finish() const {
    std::vector<Vocabulary::Entry> entries;
    entries.reserve(terms.size());
    for (const auto& [term, aliases] : terms) {
      entries.emplace_back(term, SortedSet::from_items(std::vector<std::string>(aliases.begin(), aliases.end())));
    }
    return Vocabulary::from_entries(std::move(entries));
  }
};

class DefinitionReader {
 public:
  DefinitionReader(std::string_view text, std::string_view label, std::string_view name, const Loader& loader,
                   LoadContext& ctx)
      : lines_(split_crlf_lines(text)), label_(label), loader_(loader), ctx_(ctx) {
    d_.name = std::string(name);
  }

  Result<Dialektos> run() {
    std::size_t i = 0;
    if (!lines_.empty() && lines_[0].size() >= 2 && lines_[0].starts_with("#!")) i = 1;
    if (i >= lines_.size()) return fail(Error::of(ErrorKind::MissingDeclaration).at(std::string(label_), i + 1));
    const std::string_view decl = trim(lines_[i]);
    if (decl.size() >= 4 && decl.starts_with("@@@!")) {
      s_ = '@';
    } else if (decl.size() >= 4 && decl.starts_with("\\\\\\!")) {
      s_ = '\\';
    } else {
      return fail(Error::of(ErrorKind::MissingDeclaration).at(std::string(label_), i + 1));
    }
    std::string_view declared = decl.substr(4);
    declared = declared.substr(0, declared.find('@'));
    if (declared != "pelta") {
      return fail(lektos(fmt::format("definition files must declare the `pelta` meta-dialektos, found `{}`", declared),
                         i));
    }
    build_openers();
    for (i = i + 1; i < lines_.size();) {
      const std::string_view t = trim(lines_[i]);
      Result<std::size_t> next = i + 1;
      if (t.empty()) {
        // blank
      } else if (t.starts_with(block_comment_)) {
        next = block_comment(i, t);
      } else if (t.starts_with(line_comment_)) {
        // ignored whole
      } else if (t.starts_with(import_)) {
        next = import_line(i, t.substr(import_.size()));
      } else if (t.starts_with(vocab_open_)) {
        next = vocabulary(i, trim(t.substr(vocab_open_.size())));
      } else if (t.starts_with(sim_open_)) {
        next = sim_block(i, trim(t.substr(sim_open_.size())));
      } else {
        return fail(lektos(fmt::format("unexpected line: `{}`", t), i));
      }
      if (!next) return fail(std::move(next.error()));
      i = *next;
    }
    const std::size_t last = lines_.empty() ? 0 : lines_.size() - 1;
    // Built whole at the end: one sort each, never one shift per insertion.
    std::vector<SortedMap<Sim>::Entry> sims;
    sims.reserve(sims_.size());
    for (Sim& sim : sims_) {
      std::string key = sim.symbol;
      sims.emplace_back(std::move(key), std::move(sim));
    }
    d_.sims = SortedMap<Sim>::from_entries(std::move(sims));
    for (const auto& [symbol, sim] : d_.sims) {
      if (sim.lemma_vocabulary && !vocabs_.contains(*sim.lemma_vocabulary)) {
        return fail(lektos(fmt::format("sim `{}`: lemma vocabulary `{}` is not defined", sim.name, *sim.lemma_vocabulary),
                           last));
      }
      if (sim.genos_vocabulary && !vocabs_.contains(*sim.genos_vocabulary)) {
        return fail(lektos(fmt::format("sim `{}`: genos vocabulary `{}` is not defined", sim.name, *sim.genos_vocabulary),
                           last));
      }
    }
    std::vector<SortedMap<Vocabulary>::Entry> vocabularies;
    vocabularies.reserve(vocabs_.size());
    for (auto& [name, rows] : vocabs_) vocabularies.emplace_back(name, rows.finish());
    d_.vocabularies = SortedMap<Vocabulary>::from_entries(std::move(vocabularies));
    return std::move(d_);
  }

 private:
  std::string with_sigils(std::string_view pattern) const {
    std::string out(pattern);
    for (char& c : out) {
      if (c == '@') c = s_;
    }
    return out;
  }

  void build_openers() {
    block_comment_ = with_sigils("@@@/");
    comment_closer_ = with_sigils("/@@@");
    line_comment_ = with_sigils("@@/");
    import_ = with_sigils("@@::");
    vocab_open_ = with_sigils("@==% ");
    vocab_close_ = with_sigils("%==@");
    sim_open_ = with_sigils("@=== ");
    sim_close_ = with_sigils("===@");
    genos_vocab_ = with_sigils("@% ");
    long_open_ = with_sigils("@\"\"");
    long_close_ = with_sigils("\"\"@");
    short_open_ = with_sigils("@\"");
    short_close_ = with_sigils("\"@");
    parent_open_ = with_sigils("@^(");
  }

  Error at(Error e, std::size_t index) const { return std::move(e).at(std::string(label_), index + 1); }
  Error lektos(std::string msg, std::size_t index) const {
    return at(Error::of(ErrorKind::InvalidLektos, std::move(msg)), index);
  }

  Result<std::size_t> block_comment(std::size_t i, std::string_view t) {
    if (trim_end(t.substr(block_comment_.size())).ends_with(comment_closer_)) return i + 1;
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      if (trim_end(lines_[j]).ends_with(comment_closer_)) return j + 1;
    }
    return fail(at(Error::of(ErrorKind::UnmatchedSim, block_comment_), i));
  }

  Result<std::vector<std::string>> bracket_list(std::string_view text, std::size_t i) {
    const std::string_view t = trim(text);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') {
      return fail(lektos(fmt::format("expected `[sym ...]`, found `{}`", t), i));
    }
    std::vector<std::string> out;
    for (std::string_view w : words(t.substr(1, t.size() - 2))) out.emplace_back(w);
    return out;
  }

  Result<void> add_sim(Sim sim, std::size_t i) {
    if (!symbols_.insert(sim.symbol).second) return fail(at(Error::of(ErrorKind::SimConflict, sim.symbol), i));
    sims_.push_back(std::move(sim));
    return {};
  }

  Result<std::size_t> import_line(std::size_t i, std::string_view text) {
    std::string_view name_part = text;
    std::optional<std::string_view> exclusion;
    std::optional<std::string_view> selection;
    if (const std::size_t x = text.find(":-:"); x != std::string_view::npos) {
      name_part = text.substr(0, x);
      exclusion = text.substr(x + 3);
    } else if (const std::size_t y = text.find("::"); y != std::string_view::npos) {
      name_part = text.substr(0, y);
      selection = text.substr(y + 2);
    }
    std::string_view name = trim(name_part);
    name = name.substr(0, name.find('@'));
    // The name chooses a file: it must be a name, never a path.
    if (!is_valid_name(name)) return fail(lektos(fmt::format("malformed import: `{}`", name), i));
    auto loaded = load_shared(loader_, name, ctx_);
    if (!loaded) {
      Error e = std::move(loaded.error());
      e.location = Location{std::string(label_), i + 1, 1};
      return fail(std::move(e));
    }
    const Dialektos& src = **loaded;
    Import record{std::string(name), ImportAll{}};
    std::vector<const Sim*> taken;
    std::vector<std::pair<const Sim*, std::string>> renamed;
    bool takes_all = false;
    if (exclusion) {
      auto list = bracket_list(*exclusion, i);
      if (!list) return fail(std::move(list.error()));
      const std::unordered_set<std::string_view> left_out(list->begin(), list->end());
      for (const auto& [symbol, sim] : src.sims) {
        if (!left_out.contains(symbol)) taken.push_back(&sim);
      }
      takes_all = true;
      record.spec = ImportAllExcept{std::move(*list)};
    } else if (selection && trim(*selection).starts_with("[")) {
      auto list = bracket_list(*selection, i);
      if (!list) return fail(std::move(list.error()));
      for (const std::string& symbol : *list) {
        const Sim* sim = src.sims.find(symbol);
        if (sim == nullptr) return fail(at(Error::of(ErrorKind::UndefinedSim, symbol), i));
        taken.push_back(sim);
      }
      record.spec = ImportOnly{std::move(*list)};
    } else if (selection) {
      const std::string_view sel = trim(*selection);
      const auto w = words(sel);
      if (w.empty() || w.size() > 2) return fail(lektos(fmt::format("malformed import: `{}`", sel), i));
      std::optional<std::string> alias;
      if (w.size() == 2) {
        bool symbolic = true;
        bool brace = false;
        for (std::size_t k = 0; k < w[1].size();) {
          const char32_t c = utf8::next(w[1], k);
          if (!is_symbol_char(c)) symbolic = false;
          if (c == '{' || c == '}') brace = true;
        }
        if (!symbolic) {
          return fail(lektos(fmt::format("import alias `{}`: a symbol is a run of symbolic characters", w[1]), i));
        }
        if (brace) {
          return fail(lektos(
              fmt::format("import alias `{}`: `{{` and `}}` are reserved and cannot appear in a symbol", w[1]), i));
        }
        alias = std::string(w[1]);
      }
      const Sim* sim = src.sims.find(w[0]);
      if (sim == nullptr) return fail(at(Error::of(ErrorKind::UndefinedSim, std::string(w[0])), i));
      if (alias) {
        renamed.emplace_back(sim, *alias);
      } else {
        taken.push_back(sim);
      }
      record.spec = ImportOne{std::string(w[0]), alias};
    } else {
      for (const auto& [symbol, sim] : src.sims) taken.push_back(&sim);
      takes_all = true;
    }
    std::vector<const Sim*> added;
    for (const Sim* sim : taken) {
      if (auto r = add_sim(*sim, i); !r) return fail(std::move(r.error()));
      added.push_back(sim);
    }
    for (auto& [sim, alias] : renamed) {
      Sim copy = *sim;
      copy.symbol = alias;
      if (auto r = add_sim(std::move(copy), i); !r) return fail(std::move(r.error()));
      added.push_back(sim);
    }
    for (const auto& [vname, vocab] : src.vocabularies) {
      bool wanted = takes_all;
      for (const Sim* sim : added) {
        if (wanted) break;
        wanted = sim->lemma_vocabulary == vname || sim->genos_vocabulary == vname;
      }
      if (!wanted) continue;
      VocabRows& mine = vocabs_[vname];
      for (const auto& [term, aliases] : vocab) {
        mine.add_term(term);
        for (const std::string& a : aliases) mine.add_alias(term, a);
      }
    }
    d_.imports.push_back(std::move(record));
    return i + 1;
  }

  Result<std::size_t> vocabulary(std::size_t i, std::string_view name) {
    // A block extends a vocabulary of that name (own or imported).
    VocabRows& rows = vocabs_[std::string(name)];
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      const std::string_view t = trim(lines_[j]);
      if (t.empty()) continue;
      if (t == vocab_close_) {
        if (rows.conflict) {
          // The first clash in term order, then alias order, is the one reported.
          const Vocabulary vocab = rows.finish();
          std::unordered_map<std::string_view, std::string_view> claimed;
          for (const auto& [term, aliases] : vocab) {
            for (const std::string& a : aliases) {
              auto [it, fresh] = claimed.try_emplace(a, term);
              if (!fresh) {
                return fail(lektos(fmt::format("vocabulary `{}`: alias `{}` is claimed by both `{}` and `{}`", name, a,
                                               it->second, term),
                                   j));
              }
            }
          }
        }
        return j + 1;
      }
      const std::size_t colon = t.find(':');
      if (colon == std::string_view::npos) {
        return fail(lektos(fmt::format("vocabulary `{}`: malformed line `{}`", name, t), j));
      }
      const std::string_view term = trim(t.substr(0, colon));
      if (term.empty()) return fail(lektos(fmt::format("vocabulary `{}`: line `{}` names no canonical term", name, t), j));
      rows.add_term(term);
      for (std::string_view a : words(t.substr(colon + 1))) rows.add_alias(term, a);
    }
    return fail(lektos(fmt::format("unterminated vocabulary `{}`", name), lines_.size() - 1));
  }

  Result<std::size_t> sim_block(std::size_t i, std::string_view name) {
    if (!is_valid_name(name)) {
      return fail(lektos(
          fmt::format("sim name `{}`: letters, digits, and hyphens only, beginning and ending alphanumeric", name), i));
    }
    auto simerr = [&](std::string msg, std::size_t at_line) {
      return fail(lektos(fmt::format("sim `{}`: {}", name, msg), at_line));
    };
    std::size_t h = i + 1;
    while (h < lines_.size() && trim(lines_[h]).empty()) ++h;
    if (h >= lines_.size()) return simerr("missing ostensive definition", i + 1);
    const std::string_view head = trim(lines_[h]);
    if (head.empty() || head.front() != s_) return simerr("ostensive definition must start with the sigil", h);
    // The symbol: symbol characters, stopping before a taxis mark or a parameter.
    std::string_view after = head.substr(1);
    std::size_t k = 0;
    while (k < after.size()) {
      const std::string_view rest = after.substr(k);
      if (rest.starts_with("[(taxis)]") || rest.starts_with("(taxis)") || parameter_of(rest)) break;
      std::size_t n = k;
      if (!is_symbol_char(utf8::next(after, n))) break;
      k = n;
    }
    const std::string_view symbol = after.substr(0, k);
    const std::string_view head_rest = after.substr(k);
    if (symbol.empty()) return simerr("empty symbol", h);
    if (symbol.find_first_of("{}") != std::string_view::npos) {
      return simerr("`{` and `}` are reserved and cannot appear in a symbol", h);
    }
    Sim sim;
    sim.name = std::string(name);
    sim.symbol = std::string(symbol);
    const std::string mirrored = closer(symbol, true) + s_;
    const std::string plain = closer(symbol, false) + s_;
    std::size_t props = h + 1;  // first line after the ostensive definition
    if (auto param = parameter_of(head_rest)) {
      sim.form = MonosimForm{std::string(*param)};
      sim.episim_mirrored = true;
    } else if ((head_rest.ends_with(mirrored) &&
                head_rest.substr(0, head_rest.size() - mirrored.size()).find("grammata") != std::string_view::npos) ||
               (head_rest.ends_with(plain) &&
                head_rest.substr(0, head_rest.size() - plain.size()).find("grammata") != std::string_view::npos)) {
      const bool m = head_rest.ends_with(mirrored) &&
                     head_rest.substr(0, head_rest.size() - mirrored.size()).find("grammata") != std::string_view::npos;
      sim.form = EndoForm{};
      sim.episim_mirrored = m;
    } else {
      ParaForm form;
      std::string_view rest = head_rest;
      if (rest.starts_with("(taxis)")) {
        form.taxis_presence = Presence::Required;
        rest.remove_prefix(7);
      } else if (rest.starts_with("[(taxis)]")) {
        form.taxis_presence = Presence::Optional;
        rest.remove_prefix(9);
      }
      rest = trim(rest);
      auto binding = [&](std::string_view b) -> Result<void> {
        const std::string_view v = trim(b);
        if (v.empty()) return fail(lektos(fmt::format("sim `{}`: `lemma=` names no vocabulary", name), h));
        sim.lemma_vocabulary = std::string(v);
        return {};
      };
      if (rest.empty()) {
        form.lemma_presence = Presence::Absent;
      } else if (rest == "lemma") {
        form.lemma_presence = Presence::Required;
      } else if (rest == "[lemma]") {
        form.lemma_presence = Presence::Optional;
      } else if (rest.starts_with("lemma=")) {
        form.lemma_presence = Presence::Required;
        if (auto r = binding(rest.substr(6)); !r) return fail(std::move(r.error()));
      } else if (rest.starts_with("[lemma=") && rest.ends_with("]")) {
        form.lemma_presence = Presence::Optional;
        if (auto r = binding(rest.substr(7, rest.size() - 8)); !r) return fail(std::move(r.error()));
      } else {
        return simerr(fmt::format("unexpected header content `{}`", rest), h);
      }
      std::size_t e = h + 1;
      bool m = false;
      for (; e < lines_.size(); ++e) {
        const std::string_view t = trim(lines_[e]);
        if (t.starts_with(mirrored)) {
          m = true;
          break;
        }
        if (t.starts_with(plain)) break;
      }
      if (e >= lines_.size()) return simerr("episim line not found", h);
      sim.episim_mirrored = m;
      std::vector<std::string_view> keywords;
      for (std::size_t j = h + 1; j < e; ++j) {
        const std::string_view t = trim(lines_[j]);
        if (!t.empty()) keywords.push_back(t);
      }
      const std::string expected =
          "expected optional property keywords (`autonym`) followed by a `grammata`, `stichos`, `rows` or `cells` "
          "line in the ostensive definition";
      if (keywords.empty()) return simerr(expected, h);
      for (std::size_t j = 0; j + 1 < keywords.size(); ++j) {
        if (keywords[j] == "autonym") {
          form.autonym = true;
        } else if (keywords[j] == "header") {
          form.header = true;
        } else {
          return simerr(
              fmt::format("unknown property keyword `{}` (expected `autonym` or `header`)", keywords[j]), h);
        }
      }
      const std::string_view content = keywords.back();
      if (form.header && content != "cells") return simerr("the `header` keyword belongs to a `cells`-form sim", h);
      if (content == "grammata") {
        form.content = ContentKind::Grammata;
      } else if (content == "stichos") {
        form.content = ContentKind::Stichos;
      } else if (content == "rows") {
        form.content = ContentKind::Rows;
      } else if (content == "cells") {
        form.content = ContentKind::Cells;
      } else {
        return simerr(expected, h);
      }
      const std::string_view ep = trim(lines_[e]).substr(m ? mirrored.size() : plain.size());
      const std::string_view epi = trim(ep);
      if (epi.empty()) {
        form.hypograph_presence = Presence::Absent;
      } else if (epi == "hypograph") {
        form.hypograph_presence = Presence::Required;
      } else if (epi == "[hypograph]") {
        form.hypograph_presence = Presence::Optional;
      } else {
        return simerr(fmt::format("unexpected episim-line content `{}`", epi), h);
      }
      sim.form = form;
      props = e + 1;
    }
    for (std::size_t j = props; j < lines_.size(); ++j) {
      const std::string_view t = trim(lines_[j]);
      if (t.empty()) continue;
      if (t == sim_close_) {
        if (auto r = add_sim(std::move(sim), i); !r) return fail(std::move(r.error()));
        return j + 1;
      }
      if (t.starts_with(genos_vocab_)) {
        sim.genos_vocabulary = std::string(trim(t.substr(genos_vocab_.size())));
      } else if (t.starts_with(long_open_)) {
        const std::string_view rest = t.substr(long_open_.size());
        if (rest.size() >= long_close_.size() && rest.ends_with(long_close_)) {
          sim.long_description = std::string(trim(rest.substr(0, rest.size() - long_close_.size())));
          continue;
        }
        std::size_t c = j + 1;
        while (c < lines_.size() && trim(lines_[c]) != long_close_) ++c;
        if (c >= lines_.size()) return fail(at(Error::of(ErrorKind::UnmatchedSim, long_open_), j));
        std::string joined;
        for (std::size_t q = j + 1; q < c; ++q) {
          if (q > j + 1) joined.push_back('\n');
          joined += lines_[q];
        }
        sim.long_description = std::string(trim(joined));
        j = c;
      } else if (t.starts_with(short_open_)) {
        const std::string_view rest = t.substr(short_open_.size());
        if (rest.size() < short_close_.size() || !rest.ends_with(short_close_)) {
          return simerr("malformed short description", j);
        }
        sim.short_description = std::string(trim(rest.substr(0, rest.size() - short_close_.size())));
      } else if (t.starts_with(parent_open_)) {
        if (t.size() <= parent_open_.size() || t.back() != ')') return simerr("malformed parent reference", j);
        sim.parent = std::string(t.substr(parent_open_.size(), t.size() - parent_open_.size() - 1));
      } else {
        return simerr(fmt::format("unexpected definition content `{}`", t), j);
      }
    }
    return fail(at(Error::of(ErrorKind::UnmatchedSim, sim_open_ + std::string(name)), i + 1));
  }

  std::vector<std::string_view> lines_;
  std::string_view label_;
  const Loader& loader_;
  LoadContext& ctx_;
  Dialektos d_;
  std::vector<Sim> sims_;
  std::unordered_set<std::string> symbols_;
  std::map<std::string, VocabRows, std::less<>> vocabs_;
  char s_ = '@';
  std::string block_comment_, comment_closer_, line_comment_, import_, vocab_open_, vocab_close_, sim_open_,
      sim_close_, genos_vocab_, long_open_, long_close_, short_open_, short_close_, parent_open_;
};

}  // namespace

Result<Dialektos> parse_definition(std::string_view text, std::string_view label, std::string_view name,
                                   const Loader& loader, LoadContext& ctx) {
  return DefinitionReader(text, label, name, loader, ctx).run();
}

}  // namespace vesko::pelta::dialektos
