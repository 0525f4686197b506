// Org: a line-oriented subset in the flat pe-org shape. Quote blocks are
// imported again as Org texts of their own.

#include "encoding/utf8.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/markup.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kOrgPrefix = "org import: ";

bool is_marker(char32_t c) { return c == U'*' || c == U'+' || c == U'/' || c == U'=' || c == U'_' || c == U'~'; }

bool ascii_alnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

Inline org_link(std::u32string_view target) { return link(utf8::encode(target)); }

Result<Inlines> org_inlines(std::u32string_view s) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kOrgPrefix));
  Inlines out;
  DelimiterFinder finder(s);
  FlankingMemo flanking;
  std::u32string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    out.emplace_back(TextInline{utf8::encode(pending)});
    pending.clear();
  };
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = s[i];
    if (is_marker(c)) {
      if (can_open_emphasis(s, i)) {
        if (auto j = find_org_closer(s, i, &flanking)) {
          flush();
          const std::u32string_view inner = s.substr(i + 1, *j - i - 1);
          if (c == U'=' || c == U'~') {
            out.emplace_back(VerbatimInline{utf8::encode(inner), {}, std::nullopt});
          } else {
            auto content = org_inlines(inner);
            if (!content) return fail(std::move(content.error()));
            out.push_back(endo_char_sim(static_cast<char>(c), std::move(*content), {}));
          }
          i = *j + 1;
          continue;
        }
      }
    } else if (c == U'[') {
      if (i + 1 < n && s[i + 1] == U'[') {
        if (auto close = finder.find(i + 2, U"]]")) {
          auto sep = finder.find(i + 2, U"][");
          std::optional<std::u32string_view> target;
          std::optional<std::u32string_view> description;
          if (sep && *sep < *close) {
            target = s.substr(i + 2, *sep - i - 2);
            description = s.substr(*sep + 2, *close - *sep - 2);
          } else if (auto bracket = finder.find(i + 2, U"]"); bracket && *bracket >= *close) {
            target = s.substr(i + 2, *close - i - 2);
          }
          if (target) {
            flush();
            if (description) {
              std::u32string shown(*description);
              shown += U" (";
              out.emplace_back(TextInline{utf8::encode(shown)});
              out.push_back(org_link(*target));
              out.emplace_back(TextInline{")"});
            } else {
              out.push_back(org_link(*target));
            }
            i = *close + 2;
            continue;
          }
        }
      }
      if (s.substr(i).starts_with(U"[fn:")) {
        std::size_t k = i + 4;
        while (k < n && ascii_alnum(s[k])) ++k;
        if (k > i + 4 && k < n && s[k] == U']') {
          flush();
          out.emplace_back(DeixisInline{"^", utf8::encode(s.substr(i + 4, k - i - 4)), {}, std::nullopt});
          i = k + 1;
          continue;
        }
      }
    } else if (c == U'<') {
      if (i + 1 < n && s[i + 1] == U'<' && (i == 0 || s[i - 1] != U'<')) {
        if (auto close = finder.find(i + 2, U">>")) {
          const std::u32string_view name = s.substr(i + 2, *close - i - 2);
          bool ok = !name.empty() && (*close + 2 >= n || s[*close + 2] != U'>');
          for (char32_t x : name) ok = ok && !is_white_space(x) && x != U'<' && x != U'>';
          if (ok) {
            flush();
            out.emplace_back(AnchorInline{utf8::encode(name)});
            i = *close + 2;
            continue;
          }
        }
      }
    }
    pending.push_back(c);
    ++i;
  }
  flush();
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The white-space-separated words of a text.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    if (is_white_space(utf8::next(s, at))) {
      i = at;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size()) {
      std::size_t next = i;
      if (is_white_space(utf8::next(s, next))) break;
      i = next;
    }
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t at = 0;
  return is_white_space(utf8::next(s, at));
}

std::string join(const std::vector<std::string_view>& pieces, char sep) {
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k) out += sep;
    out += pieces[k];
  }
  return out;
}

struct Body {
  std::string text;
  std::size_t next = 0;
};

// The lines of a "#+BEGIN_" block up to its end line; only quote blocks
// count nested begin lines of their own kind.
Result<Body> collect_org_block(std::span<const std::string_view> lines, std::size_t from, std::string_view kind) {
  const std::vector<std::string_view> kind_words = words(kind);
  const std::string word(kind_words.empty() ? std::string_view() : kind_words.front());
  const std::string end_marker = "END_" + word;
  const bool tracked = word == "QUOTE";
  std::size_t open = 0;
  std::vector<std::string_view> kept;
  for (std::size_t j = from; j < lines.size(); ++j) {
    const std::string t = ascii_upper(trim(lines[j]));
    if (t.starts_with("#+") && std::string_view(t).substr(2).starts_with(end_marker)) {
      if (open == 0) return Body{join(kept, '\n'), j + 1};
      --open;
    } else if (tracked && t.starts_with("#+BEGIN_QUOTE")) {
      ++open;
    }
    kept.push_back(lines[j]);
  }
  return fail(org_error("unterminated #+BEGIN_" + clip_quoted(kind)));
}

// An item's text: its first line and each following line indented by two
// spaces that starts no other item.
std::pair<std::string, std::size_t> collect_org_item(std::span<const std::string_view> lines, std::size_t index,
                                                     std::string_view first) {
  std::vector<std::string_view> pieces{trim(first)};
  std::size_t j = index + 1;
  for (; j < lines.size(); ++j) {
    const std::string_view l = lines[j];
    if (is_blank(l) || !l.starts_with("  ")) break;
    const std::string_view st = trim_start(l);
    if (st.starts_with("- ") || ordered_marker(st, true)) break;
    pieces.push_back(trim(l));
  }
  return {join(pieces, ' '), j};
}

Result<Blocks> one_paragraph(std::string_view text) {
  auto inlines = parse_org_inlines(text);
  if (!inlines) return fail(std::move(inlines.error()));
  Blocks out;
  out.emplace_back(ParagraphBlock{std::move(*inlines)});
  return out;
}

Result<Block> verse(std::string_view body) {
  StichoiBlock v;
  v.symbol = "~";
  Strophe strophe;
  for (std::string_view line : markup_lines(body)) {
    if (is_blank(line)) {
      if (!strophe.empty()) v.strophes.push_back(std::move(strophe));
      strophe.clear();
      continue;
    }
    auto inlines = parse_org_inlines(line);
    if (!inlines) return fail(std::move(inlines.error()));
    strophe.push_back(std::move(*inlines));
  }
  if (!strophe.empty()) v.strophes.push_back(std::move(strophe));
  return Block(std::move(v));
}

// "[[file:target]]" alone on the line.
std::optional<std::string_view> image_target(std::string_view st) {
  if (st.size() < 9 || !st.starts_with("[[file:") || !st.ends_with("]]")) return std::nullopt;
  const std::string_view target = st.substr(7, st.size() - 9);
  if (target.empty() || target.find(']') != std::string_view::npos) return std::nullopt;
  return target;
}

// "[fn:label]" in the first column: the label and the text after "]".
std::optional<std::pair<std::string_view, std::string_view>> org_footnote_marker(std::string_view line) {
  if (!line.starts_with("[fn:")) return std::nullopt;
  const std::size_t close = line.find(']', 4);
  if (close == std::string_view::npos || close == 4) return std::nullopt;
  const std::string_view label = line.substr(4, close - 4);
  for (char c : label) {
    if (!ascii_alnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::pair{label, line.substr(close + 1)};
}

}  // namespace

Result<Inlines> parse_org_inlines(std::string_view text) { return org_inlines(utf8::decode(text)); }

Result<void> flush_org_paragraph(std::vector<std::string_view>& pending, Blocks& out) {
  if (pending.empty()) return {};
  const std::string joined = join(pending, ' ');
  pending.clear();
  auto inlines = parse_org_inlines(joined);
  if (!inlines) return fail(std::move(inlines.error()));
  if (!inlines->empty()) out.emplace_back(ParagraphBlock{std::move(*inlines)});
  return {};
}

namespace {

// The top-level blocks of Org lines into `out`, or to `sink` as they are
// made when there is one; `run` and `handed` go on from the lines before.
Result<void> org_blocks(std::span<const std::string_view> lines, Blocks& out, parser::BlockSink* sink,
                        OrderedRun& run, std::size_t& handed) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kOrgPrefix));
  std::vector<std::string_view> pending;
  auto flush = [&] { return flush_org_paragraph(pending, out); };
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    hand_blocks(out, sink, handed);
    const std::string_view line = trim_end(lines[i]);
    if (line.empty()) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      ++i;
      continue;
    }
    std::size_t stars = 0;
    while (stars < line.size() && line[stars] == '*') ++stars;
    if (stars >= 1 && stars <= 5 && stars < line.size() && line[stars] == ' ') {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      auto inlines = parse_org_inlines(trim(line.substr(stars + 1)));
      if (!inlines) return fail(std::move(inlines.error()));
      out.push_back(heading(static_cast<unsigned>(stars), std::move(*inlines)));
      ++i;
      continue;
    }
    if (line.starts_with("#+")) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      const std::string_view rest = line.substr(2);
      const std::string upper = ascii_upper(rest);
      if (rest.starts_with("TITLE:") || rest.starts_with("title:")) {
        auto inlines = parse_org_inlines(trim(line.substr(8)));
        if (!inlines) return fail(std::move(inlines.error()));
        out.push_back(heading(1, std::move(*inlines)));
        ++i;
        continue;
      }
      const bool src = upper.starts_with("BEGIN_SRC");
      if (src || upper.starts_with("BEGIN_EXAMPLE")) {
        auto body = collect_org_block(lines, i + 1, std::string_view(upper).substr(6));
        if (!body) return fail(std::move(body.error()));
        Genoses genoses;
        if (src) {
          const std::vector<std::string_view> w = words(rest);
          if (w.size() >= 2) genoses.push_back(ascii_lower(w[1]));
        }
        out.emplace_back(VerbatimBlock{std::move(body->text), std::move(genoses), std::nullopt});
        i = body->next;
        continue;
      }
      if (upper.starts_with("BEGIN_QUOTE")) {
        auto body = collect_org_block(lines, i + 1, "QUOTE");
        if (!body) return fail(std::move(body.error()));
        auto inner = import_org(body->text);
        if (!inner) return fail(std::move(inner.error()));
        out.push_back(para_sim(">", false, std::move(inner->blocks)));
        i = body->next;
        continue;
      }
      if (upper.starts_with("BEGIN_VERSE")) {
        auto body = collect_org_block(lines, i + 1, "VERSE");
        if (!body) return fail(std::move(body.error()));
        auto block = verse(body->text);
        if (!block) return fail(std::move(block.error()));
        out.push_back(std::move(*block));
        i = body->next;
        continue;
      }
      if (upper.starts_with("BEGIN_") || upper.starts_with("END_")) {
        return fail(org_error("unsupported block `#+" + clip_quoted(rest) + "`"));
      }
      ++i;
      continue;
    }
    const std::string_view st = trim_start(line);
    if (auto target = image_target(st)) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      out.emplace_back(EnmediaBlock{std::string(*target)});
      ++i;
      continue;
    }
    if (st.starts_with("|")) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      StichoiBlock table;
      table.symbol = "|";
      Strophe rows;
      for (; i < n && trim_start(lines[i]).starts_with("|"); ++i) {
        Stichos row;
        row.emplace_back(TextInline{std::string(trim(lines[i]))});
        rows.push_back(std::move(row));
      }
      table.strophes.push_back(std::move(rows));
      out.emplace_back(std::move(table));
      continue;
    }
    if (auto f = org_footnote_marker(line)) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      std::vector<std::string_view> pieces{trim(f->second)};
      std::size_t j = i + 1;
      for (; j < n && !is_blank(lines[j]) && starts_with_white_space(lines[j]); ++j) pieces.push_back(trim(lines[j]));
      auto body = one_paragraph(join(pieces, ' '));
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim("^", true, std::move(*body), std::string(f->first)));
      i = j;
      continue;
    }
    if (st.starts_with("- ")) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      auto [item, next] = collect_org_item(lines, i, st.substr(2));
      const std::size_t split = item.find(" :: ");
      if (split != std::string::npos) {
        auto term = parse_org_inlines(std::string_view(item).substr(0, split));
        if (!term) return fail(std::move(term.error()));
        auto body = one_paragraph(std::string_view(item).substr(split + 4));
        if (!body) return fail(std::move(body.error()));
        ParaBlock p;
        p.symbol = "::";
        p.lemma = std::move(*term);
        p.grammata = std::move(*body);
        out.emplace_back(std::move(p));
      } else {
        auto body = one_paragraph(item);
        if (!body) return fail(std::move(body.error()));
        out.push_back(para_sim("-", true, std::move(*body)));
      }
      i = next;
      continue;
    }
    if (auto m = ordered_marker(st, true)) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      auto [item, next] = collect_org_item(lines, i, m->second);
      auto body = one_paragraph(item);
      if (!body) return fail(std::move(body.error()));
      const Taxis taxis = Taxis::number(run.take(handed + out.size()));
      out.push_back(para_sim(".", true, std::move(*body), std::nullopt, taxis));
      i = next;
      continue;
    }
    pending.push_back(trim(line));
    ++i;
  }
  if (auto r = flush(); !r) return fail(std::move(r.error()));
  hand_blocks(out, sink, handed);
  return {};
}

}  // namespace

Result<Document> import_org(std::string_view text) {
  Blocks out;
  OrderedRun run;
  std::size_t handed = 0;
  if (auto r = org_blocks(markup_lines(text), out, nullptr, run, handed); !r) return fail(std::move(r.error()));
  return Document{"pe-org", std::move(out), std::nullopt};
}

Result<void> import_org(std::string_view text, parser::BlockSink& sink,
                        const std::function<void(std::size_t)>& read_to) {
  sink.begin("pe-org", std::nullopt);
  Blocks out;
  OrderedRun run;
  std::size_t handed = 0;
  // A #+BEGIN_ block crosses blank lines up to its own #+END_; one of the
  // same kind inside it is counted, so a piece ends no sooner than the
  // block does.
  std::string end_marker, begin_marker;
  std::size_t depth = 0;
  const auto opens = [&](std::string_view line) {
    if (!line.starts_with("#+")) return false;
    const std::string upper = ascii_upper(line.substr(2));
    if (!upper.starts_with("BEGIN_")) return false;
    const std::vector<std::string_view> kind = words(std::string_view(upper).substr(6));
    const std::string word(kind.empty() ? std::string_view() : kind.front());
    end_marker = "#+END_" + word;
    begin_marker = "#+BEGIN_" + word;
    depth = 1;
    return true;
  };
  const auto closes = [&](std::string_view line) {
    const std::string t = ascii_upper(trim(line));
    if (t.starts_with(end_marker)) {
      --depth;
    } else if (t.starts_with(begin_marker)) {
      ++depth;
    }
    return depth == 0;
  };
  return markup_in_pieces(
      text, opens, closes,
      [&](std::span<const std::string_view> lines) { return org_blocks(lines, out, &sink, run, handed); },
      [&](std::size_t end) {
        if (read_to) read_to(end);
      });
}

}  // namespace vesko::pelta::endo
