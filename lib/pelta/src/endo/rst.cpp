// reStructuredText: a line-oriented subset in the flat pe-rst shape. Section
// levels come from the underline character alone.

#include "encoding/utf8.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/markup.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kRstPrefix = "rst import: ";

Error rst_error(std::string_view message) {
  std::string text(kRstPrefix);
  text += message;
  return Error::of(ErrorKind::Syntax, std::move(text));
}

// Spans cannot nest deeply (each ends at the nearest closer of its own
// delimiter); the bound only makes that certain.
Inlines rst_inlines(std::u32string_view s, unsigned depth) {
  Inlines out;
  if (depth >= kMaxNesting) {
    if (!s.empty()) out.emplace_back(TextInline{utf8::encode(s)});
    return out;
  }
  DelimiterFinder finder(s);
  EmphasisMemo emphasis;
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
    if (c == U'\\') {
      if (i + 1 < n && ascii_punct(s[i + 1])) {
        pending.push_back(s[i + 1]);
        i += 2;
        continue;
      }
    } else if (c == U'`' && i + 1 < n && s[i + 1] == U'`') {
      if (auto close = finder.find(i + 2, U"``")) {
        flush();
        out.emplace_back(VerbatimInline{utf8::encode(s.substr(i + 2, *close - i - 2)), {}, std::nullopt});
        i = *close + 2;
        continue;
      }
    } else if (c == U'`') {
      auto p = finder.find(i + 1, U"`_");
      auto tick = finder.find(i + 1, U"`");
      if (p && *p > i + 1 && s[*p - 1] == U'>' && tick && *tick >= *p) {
        std::size_t lt = *p - 1;
        bool found = false;
        while (lt > i + 1) {
          --lt;
          if (s[lt] == U'<') {
            found = true;
            break;
          }
        }
        if (found && (lt == i + 1 || is_white_space(s[lt - 1]))) {
          const std::u32string_view url = s.substr(lt + 1, *p - 1 - lt - 1);
          bool ok = !url.empty() && url.back() != U'_';
          for (char32_t x : url) ok = ok && !is_white_space(x);
          if (ok) {
            flush();
            const std::u32string_view text = trim_chars(s.substr(i + 1, lt - i - 1));
            const bool bare = text.empty() || text == url;
            push_link(out, bare ? Inlines{} : rst_inlines(text, depth + 1), utf8::encode(url), bare);
            i = *p + 2;
            if (i < n && s[i] == U'_') ++i;
            continue;
          }
        }
      }
    } else if (c == U'*') {
      const std::u32string_view d = i + 1 < n && s[i + 1] == U'*' ? U"**" : U"*";
      if (auto closer = find_emphasis_closer(s, emphasis, i, d)) {
        flush();
        Inlines inner = rst_inlines(s.substr(i + d.size(), *closer - i - d.size()), depth + 1);
        out.emplace_back(EndoInline{utf8::encode(d), std::move(inner), {}, std::nullopt, true});
        i = *closer + d.size();
        continue;
      }
    } else if (c == U'[' && i + 1 < n && s[i + 1] == U'#') {
      if (auto close = finder.find(i + 2, U"]_")) {
        flush();
        out.emplace_back(DeixisInline{"^", utf8::encode(s.substr(i + 2, *close - i - 2)), {}, std::nullopt});
        i = *close + 2;
        continue;
      }
    }
    pending.push_back(c);
    ++i;
  }
  flush();
  return out;
}

bool indented3(std::string_view line) { return line.starts_with("   "); }

// The body of a directive that starts on the next line, a blank line
// between allowed.
std::size_t body_start(std::span<const std::string_view> lines, std::size_t i) {
  return i + 1 < lines.size() && is_blank(lines[i + 1]) ? i + 2 : i + 1;
}

struct Collected {
  Blocks blocks;
  std::size_t next = 0;
};

// `first` (when given) followed by the three-space indented lines from
// `from`, parsed as blocks.
Result<Collected> indented_body(std::span<const std::string_view> lines, std::size_t from,
                                std::optional<std::string_view> first, std::string_view indent = "   ") {
  std::vector<std::string_view> body;
  if (first) body.push_back(*first);
  const std::size_t next = take_indented(lines, from, indent, body);
  auto blocks = parse_rst_blocks(body);
  if (!blocks) return fail(std::move(blocks.error()));
  return Collected{std::move(*blocks), next};
}

bool is_title_underline(std::string_view title, std::string_view underline) {
  if (!rst_adornment(underline)) return false;
  return underline.size() > 3 || underline.size() >= utf8::count(trim_end(title));
}

// ":name: value": the name and the value.
std::optional<std::pair<std::string_view, std::string_view>> field_marker(std::string_view line) {
  if (!line.starts_with(":")) return std::nullopt;
  const std::string_view rest = line.substr(1);
  const std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view name = rest.substr(0, colon);
  for (std::size_t k = 0; k < name.size();) {
    if (is_white_space(utf8::next(name, k))) return std::nullopt;
  }
  return std::pair{name, trim(rest.substr(colon + 2))};
}

}  // namespace

Inlines parse_rst_inlines(std::string_view text) { return rst_inlines(utf8::decode(text), 0); }

namespace {

// The blocks of reStructuredText lines into `out`, or to `sink` as they are
// made when there is one.
Result<void> rst_blocks(std::span<const std::string_view> lines, Blocks& out, parser::BlockSink* sink,
                        OrderedRun& run, std::size_t& handed) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::Syntax, kRstPrefix));
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    hand_blocks(out, sink, handed);
    const std::string_view line = lines[i];
    if (is_blank(line)) {
      ++i;
      continue;
    }
    if (line.starts_with(".. ")) {
      const std::string_view d = line.substr(3);
      if (d == "note::" || d == "warning::") {
        auto body = indented_body(lines, body_start(lines, i), std::nullopt);
        if (!body) return fail(std::move(body.error()));
        out.push_back(para_sim(d == "note::" ? "!" : "!!", true, std::move(body->blocks)));
        i = body->next;
        continue;
      }
      if (d.starts_with("image:: ")) {
        out.emplace_back(EnmediaBlock{std::string(trim(line.substr(11)))});
        ++i;
        continue;
      }
      if (d.starts_with("[#")) {
        const std::size_t close = line.find("] ", 5);
        if (close == std::string_view::npos) return fail(rst_error("malformed footnote `" + clip_quoted(line) + "`"));
        auto body = indented_body(lines, i + 1, line.substr(close + 2));
        if (!body) return fail(std::move(body.error()));
        out.push_back(para_sim("^", true, std::move(body->blocks), std::string(line.substr(5, close - 5))));
        i = body->next;
        continue;
      }
      return fail(rst_error("unsupported directive `" + clip_quoted(line) + "`"));
    }
    if (auto f = field_marker(line)) {
      auto body = indented_body(lines, i + 1, f->second);
      if (!body) return fail(std::move(body.error()));
      ParaBlock p;
      p.symbol = ":";
      p.lemma = parse_rst_inlines(f->first);
      p.grammata = std::move(body->blocks);
      out.emplace_back(std::move(p));
      i = body->next;
      continue;
    }
    if (!line.starts_with(" ") && i + 1 < n && is_title_underline(line, lines[i + 1])) {
      out.push_back(heading(*rst_adornment(lines[i + 1]), parse_rst_inlines(trim_end(line))));
      i += 2;
      continue;
    }
    if (line.starts_with("- ")) {
      auto body = indented_body(lines, i + 1, line.substr(2), "  ");
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim("-", true, std::move(body->blocks)));
      i = body->next;
      continue;
    }
    if (auto m = ordered_marker(line, false)) {
      auto body = indented_body(lines, i + 1, m->second, "   ");
      if (!body) return fail(std::move(body.error()));
      const Taxis taxis = Taxis::number(run.take(handed + out.size()));
      out.push_back(para_sim(".", true, std::move(body->blocks), std::nullopt, taxis));
      i = body->next;
      continue;
    }
    if (trim_end(line) == "::") {
      std::vector<std::string_view> body;
      const std::size_t next = take_indented(lines, body_start(lines, i), "   ", body);
      std::string text;
      for (std::size_t k = 0; k < body.size(); ++k) {
        if (k) text += '\n';
        text += body[k];
      }
      if (!text.empty()) text += '\n';
      out.emplace_back(VerbatimBlock{std::move(text), {}, std::nullopt});
      i = next;
      continue;
    }
    if (indented3(line)) {
      auto body = indented_body(lines, i, std::nullopt);
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim(">", false, std::move(body->blocks)));
      i = body->next;
      continue;
    }
    if (i + 1 < n && indented3(lines[i + 1])) {
      auto body = indented_body(lines, i + 1, std::nullopt);
      if (!body) return fail(std::move(body.error()));
      ParaBlock p;
      p.symbol = "::";
      p.lemma = parse_rst_inlines(trim_end(line));
      p.grammata = std::move(body->blocks);
      out.emplace_back(std::move(p));
      i = body->next;
      continue;
    }
    std::string joined(line);
    std::size_t j = i + 1;
    for (; j < n; ++j) {
      const std::string_view l = lines[j];
      if (is_blank(l) || l.starts_with(" ") || l.starts_with(".. ") || l.starts_with("- ") || ordered_marker(l, false)) {
        break;
      }
      // An underline that makes no title ends the paragraph as well, so
      // "Title" over a too-short "===" stays two paragraphs.
      if (rst_adornment(l)) break;
      if (j + 1 < n && (rst_adornment(lines[j + 1]) || indented3(lines[j + 1]))) break;
      joined += ' ';
      joined += l;
    }
    out.emplace_back(ParagraphBlock{parse_rst_inlines(trim_end(joined))});
    i = j;
  }
  hand_blocks(out, sink, handed);
  return {};
}

}  // namespace

Result<Blocks> parse_rst_blocks(std::span<const std::string_view> lines) {
  Blocks out;
  OrderedRun run;
  std::size_t handed = 0;
  if (auto r = rst_blocks(lines, out, nullptr, run, handed); !r) return fail(std::move(r.error()));
  return out;
}

Result<Document> import_rst(std::string_view text) {
  const std::vector<std::string_view> lines = markup_lines(text);
  auto blocks = parse_rst_blocks(lines);
  if (!blocks) return fail(std::move(blocks.error()));
  return Document{"pe-rst", std::move(*blocks), std::nullopt};
}

Result<void> import_rst(std::string_view text, parser::BlockSink& sink,
                        const std::function<void(std::size_t)>& read_to) {
  sink.begin("pe-rst", std::nullopt);
  Blocks out;
  OrderedRun run;
  std::size_t handed = 0;
  // Every block that crosses a blank line goes on with indented lines.
  return markup_in_pieces(
      text, [](std::string_view) { return false; }, [](std::string_view) { return true; },
      [&](std::span<const std::string_view> lines) { return rst_blocks(lines, out, &sink, run, handed); },
      [&](std::size_t end) {
        if (read_to) read_to(end);
      });
}

}  // namespace vesko::pelta::endo
