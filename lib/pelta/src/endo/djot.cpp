// djot: a line-oriented subset in the flat pe-djot shape. Quotations and
// footnote bodies are imported again as djot texts of their own.

#include "encoding/utf8.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/markup.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kDjotPrefix = "djot import: ";

Error djot_error(std::string_view message) {
  std::string text(kDjotPrefix);
  text += message;
  return Error::of(ErrorKind::MissingResource, std::move(text));
}

Result<Inlines> djot_inlines(std::u32string_view s) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kDjotPrefix));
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
    if (c == U'*' || c == U'_') {
      if (can_open_emphasis(s, i)) {
        if (auto j = find_org_closer(s, i, &flanking)) {
          flush();
          auto inner = djot_inlines(s.substr(i + 1, *j - i - 1));
          if (!inner) return fail(std::move(inner.error()));
          out.push_back(endo_char_sim(static_cast<char>(c), std::move(*inner), {}));
          i = *j + 1;
          continue;
        }
      }
    } else if (c == U'<') {
      if (auto a = autolink(finder, i)) {
        flush();
        out.push_back(link(utf8::encode(a->first)));
        i = a->second;
        continue;
      }
    } else if (c == U'[') {
      const bool caret = i + 1 < n && s[i + 1] == U'^';
      if (caret) {
        auto close = finder.find(i + 2, U"]");
        if (close && *close > i + 2) {
          const std::u32string_view label = s.substr(i + 2, *close - i - 2);
          bool ok = true;
          for (char32_t x : label) ok = ok && !is_white_space(x) && x != U'[';
          if (ok) {
            flush();
            out.emplace_back(DeixisInline{"^", utf8::encode(label), {}, std::nullopt});
            i = *close + 1;
            continue;
          }
        }
      }
      if (!caret && (i == 0 || s[i - 1] != U'!')) {
        auto close = finder.find(i + 1, U"]");
        if (close && *close + 1 < n && s[*close + 1] == U'(') {
          if (auto paren = finder.find(*close + 2, U")")) {
            flush();
            const std::u32string_view label = s.substr(i + 1, *close - i - 1);
            const std::u32string_view target = trim_chars(s.substr(*close + 2, *paren - *close - 2));
            const std::u32string_view shown = trim_chars(label);
            const bool bare = shown.empty() || shown == target;
            if (target.empty() || !bare) {
              auto text = djot_inlines(label);
              if (!text) return fail(std::move(text.error()));
              if (target.empty()) {
                for (Inline& x : *text) out.push_back(std::move(x));
              } else {
                push_link(out, std::move(*text), utf8::encode(target), false);
              }
            } else {
              push_link(out, {}, utf8::encode(target), true);
            }
            i = *paren + 1;
            continue;
          }
        }
      }
    } else if (c == U'\\') {
      if (i + 1 < n && ascii_punct(s[i + 1])) {
        pending.push_back(s[i + 1]);
        i += 2;
        continue;
      }
    } else if (c == U'`') {
      if (auto close = finder.find(i + 1, U"`")) {
        flush();
        out.emplace_back(VerbatimInline{utf8::encode(s.substr(i + 1, *close - i - 1)), {}, std::nullopt});
        i = *close + 1;
        continue;
      }
    }
    pending.push_back(c);
    ++i;
  }
  flush();
  return out;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += '\n';
    out += lines[k];
  }
  return out;
}

// "[^label]:" with a label of no white space and no brackets: the label and
// the text after the colon.
std::optional<std::pair<std::string_view, std::string_view>> djot_footnote_marker(std::string_view line) {
  if (line.size() < 2 || !line.starts_with("[^")) return std::nullopt;
  const std::size_t close = line.find("]:", 2);
  if (close == std::string_view::npos || close < 3) return std::nullopt;
  const std::string_view label = line.substr(2, close - 2);
  for (std::size_t k = 0; k < label.size();) {
    const char32_t c = utf8::next(label, k);
    if (is_white_space(c) || c == U'[' || c == U']') return std::nullopt;
  }
  return std::pair{label, line.substr(close + 2)};
}

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

Result<Blocks> item(std::string_view text) {
  auto inlines = parse_djot_inlines(trim(text));
  if (!inlines) return fail(std::move(inlines.error()));
  Blocks body;
  body.emplace_back(ParagraphBlock{std::move(*inlines)});
  return body;
}

}  // namespace

Result<Inlines> parse_djot_inlines(std::string_view text) { return djot_inlines(utf8::decode(text)); }

Result<void> flush_djot_paragraph(std::vector<std::string_view>& pending, Blocks& out) {
  if (pending.empty()) return {};
  std::string joined;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    if (k) joined += ' ';
    joined += pending[k];
  }
  pending.clear();
  auto inlines = parse_djot_inlines(joined);
  if (!inlines) return fail(std::move(inlines.error()));
  if (!inlines->empty()) out.emplace_back(ParagraphBlock{std::move(*inlines)});
  return {};
}

namespace {

// The top-level blocks of djot lines into `out`, or to `sink` as they are
// made when there is one; `run` and `handed` go on from the lines before.
Result<void> djot_blocks(std::span<const std::string_view> lines, Blocks& out, parser::BlockSink* sink,
                         OrderedRun& run, std::size_t& handed) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::MissingResource, kDjotPrefix));
  std::vector<std::string_view> pending;
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    hand_blocks(out, sink, handed);
    const std::string_view line = trim_end(lines[i]);
    if (line.empty()) {
      if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
      ++i;
      continue;
    }
    if (auto h = atx_heading(line)) {
      if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
      auto inlines = parse_djot_inlines(trim(h->second));
      if (!inlines) return fail(std::move(inlines.error()));
      out.push_back(heading(h->first, std::move(*inlines)));
      ++i;
      continue;
    }
    if (line.starts_with("```")) {
      if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
      std::size_t ticks = 0;
      while (ticks < line.size() && line[ticks] == '`') ++ticks;
      const std::string_view info = trim(line.substr(ticks));
      std::size_t close = i + 1;
      for (; close < n; ++close) {
        const std::string_view t = trim_end(lines[close]);
        if (t.size() >= ticks && t.find_first_not_of('`') == std::string_view::npos) break;
      }
      if (close >= n) return fail(djot_error("unterminated code fence"));
      std::vector<std::string_view> code(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                         lines.begin() + static_cast<std::ptrdiff_t>(close));
      Genoses genoses;
      if (!info.empty()) genoses.emplace_back(info);
      out.emplace_back(VerbatimBlock{join_lines(code), std::move(genoses), std::nullopt});
      i = close + 1;
      continue;
    }
    if (line.starts_with(">")) {
      if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
      std::vector<std::string_view> inner;
      std::size_t j = i;
      for (; j < n; ++j) {
        const std::string_view l = trim_end(lines[j]);
        if (l.empty() || !l.starts_with(">")) break;
        inner.push_back(l.starts_with("> ") ? l.substr(2) : l.substr(1));
      }
      auto body = import_djot(join_lines(inner));
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim(">", false, std::move(body->blocks), std::nullopt, Taxis::none()));
      i = j;
      continue;
    }
    if (auto f = djot_footnote_marker(line)) {
      if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
      std::vector<std::string_view> body{trim(f->second)};
      std::size_t j = i + 1;
      while (j < n) {
        const std::string_view l = lines[j];
        if (indented(l) && !is_blank(l)) {
          body.push_back(trim(l));
        } else if (is_blank(l) && j + 1 < n && indented(lines[j + 1]) && !is_blank(lines[j + 1])) {
          body.push_back(std::string_view());
        } else {
          break;
        }
        ++j;
      }
      auto inner = import_djot(join_lines(body));
      if (!inner) return fail(std::move(inner.error()));
      out.push_back(para_sim("^", true, std::move(inner->blocks), std::string(f->first), Taxis::none()));
      i = j;
      continue;
    }
    if (line.size() >= 2 && line.starts_with("- ")) {
      if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
      auto body = item(line.substr(2));
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim("-", true, std::move(*body), std::nullopt, Taxis::none()));
      ++i;
      continue;
    }
    if (auto m = ordered_marker(line, true)) {
      if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
      auto body = item(m->second);
      if (!body) return fail(std::move(body.error()));
      const Taxis taxis = Taxis::number(run.take(handed + out.size()));
      out.push_back(para_sim(".", true, std::move(*body), std::nullopt, taxis));
      ++i;
      continue;
    }
    pending.push_back(trim(line));
    ++i;
  }
  if (auto r = flush_djot_paragraph(pending, out); !r) return fail(std::move(r.error()));
  hand_blocks(out, sink, handed);
  return {};
}

}  // namespace

Result<Document> import_djot(std::string_view text) {
  Blocks out;
  OrderedRun run;
  std::size_t handed = 0;
  if (auto r = djot_blocks(markup_lines(text), out, nullptr, run, handed); !r) return fail(std::move(r.error()));
  return Document{"pe-djot", std::move(out), std::nullopt};
}

Result<void> import_djot(std::string_view text, parser::BlockSink& sink,
                         const std::function<void(std::size_t)>& read_to) {
  sink.begin("pe-djot", std::nullopt);
  Blocks out;
  OrderedRun run;
  std::size_t handed = 0;
  // A code fence is the one block that crosses blank lines.
  std::size_t ticks = 0;
  const auto opens = [&](std::string_view line) {
    if (!line.starts_with("```")) return false;
    ticks = std::min(line.find_first_not_of('`'), line.size());
    return true;
  };
  const auto closes = [&](std::string_view line) {
    const std::string_view t = trim_end(line);
    return t.size() >= ticks && t.find_first_not_of('`') == std::string_view::npos;
  };
  return markup_in_pieces(
      text, opens, closes,
      [&](std::span<const std::string_view> lines) { return djot_blocks(lines, out, &sink, run, handed); },
      [&](std::size_t end) {
        if (read_to) read_to(end);
      });
}

}  // namespace vesko::pelta::endo
