// Markdown: a small line-oriented subset mapped onto the flat pe-markdown
// shape; everything outside the subset is paragraph text.

#include <algorithm>

#include "encoding/utf8.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/markup.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kMarkdownPrefix = "markdown import: ";

// ---- Inlines ---------------------------------------------------------------

// Spans cannot nest deeply (a span ends at the first closer of its own
// delimiter, link text holds no "]"); the bound only makes that certain.
Inlines md_inlines(std::u32string_view s, unsigned depth) {
  Inlines out;
  if (depth >= kMaxNesting) {
    if (!s.empty()) out.emplace_back(TextInline{utf8::encode(s)});
    return out;
  }
  DelimiterFinder finder(s);
  EmphasisMemo emphasis;
  // The text waiting for the next inline: the escaped characters and the
  // runs between them in `pending`, then the plain run s[run, i), encoded
  // whole rather than a character at a time.
  std::u32string pending;
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&] {
    if (pending.empty()) {
      if (run != i) out.emplace_back(TextInline{utf8::encode(s.substr(run, i - run))});
      return;
    }
    pending.append(s.substr(run, i - run));
    out.emplace_back(TextInline{utf8::encode(pending)});
    pending.clear();
  };
  const std::size_t n = s.size();
  while (i < n) {
    const char32_t c = s[i];
    if (c == U'<') {
      if (auto a = autolink(finder, i)) {
        flush();
        out.push_back(link(utf8::encode(a->first)));
        i = run = a->second;
        continue;
      }
    } else if (c == U'[') {
      if (i + 1 < n && s[i + 1] == U'^') {
        if (auto close = finder.find(i + 2, U"]")) {
          flush();
          out.emplace_back(DeixisInline{"^", utf8::encode(s.substr(i + 2, *close - i - 2)), {}, std::nullopt});
          i = run = *close + 1;
          continue;
        }
      }
      if (i == 0 || s[i - 1] != U'!') {
        auto close = finder.find(i + 1, U"]");
        if (close && *close + 1 < n && s[*close + 1] == U'(') {
          if (auto paren = finder.find(*close + 2, U")")) {
            flush();
            const std::u32string_view label = s.substr(i + 1, *close - i - 1);
            const std::u32string_view target = trim_chars(s.substr(*close + 2, *paren - *close - 2));
            if (target.empty()) {
              for (Inline& x : md_inlines(label, depth + 1)) out.push_back(std::move(x));
            } else {
              const std::u32string_view shown = trim_chars(label);
              const bool bare = shown.empty() || shown == target;
              push_link(out, bare ? Inlines{} : md_inlines(label, depth + 1), utf8::encode(target), bare);
            }
            i = run = *paren + 1;
            continue;
          }
        }
      }
    } else if (c == U'\\') {
      if (i + 1 < n && ascii_punct(s[i + 1])) {
        pending.append(s.substr(run, i - run));
        pending.push_back(s[i + 1]);
        i = run = i + 2;
        continue;
      }
    } else if (c == U'`') {
      if (auto close = finder.find(i + 1, U"`")) {
        flush();
        out.emplace_back(VerbatimInline{utf8::encode(s.substr(i + 1, *close - i - 1)), {}, std::nullopt});
        i = run = *close + 1;
        continue;
      }
    } else if (c == U'*') {
      std::size_t stars = 0;
      while (stars < 3 && i + stars < n && s[i + stars] == U'*') ++stars;
      static constexpr std::u32string_view kOne = U"*", kTwo = U"**", kThree = U"***";
      std::u32string_view candidates[2];
      std::size_t count = 0;
      if (stars == 1) {
        candidates[count++] = kOne;
      } else if (stars == 2) {
        candidates[count++] = kTwo;
      } else {
        candidates[count++] = kThree;
        candidates[count++] = kTwo;
      }
      bool done = false;
      for (std::size_t k = 0; k < count && !done; ++k) {
        const std::u32string_view d = candidates[k];
        auto closer = find_emphasis_closer(s, emphasis, i, d);
        if (!closer) continue;
        flush();
        Inlines inner = md_inlines(s.substr(i + d.size(), *closer - i - d.size()), depth + 1);
        if (d.size() == 1) {
          out.push_back(endo_char_sim('*', std::move(inner), {}));
        } else {
          if (d.size() == 3) {
            Inlines strong;
            strong.emplace_back(EndoInline{"**", std::move(inner), {}, std::nullopt, true});
            out.push_back(endo_char_sim('*', std::move(strong), {}));
          } else {
            out.emplace_back(EndoInline{"**", std::move(inner), {}, std::nullopt, true});
          }
        }
        i = run = *closer + d.size();
        done = true;
      }
      if (done) continue;
    }
    ++i;
  }
  flush();
  return out;
}

// ---- Blocks ----------------------------------------------------------------

bool is_fence(std::string_view line) { return line.starts_with("```"); }

// The footnote label and the text after "]: ".
std::optional<std::pair<std::string_view, std::string_view>> markdown_footnote_marker(std::string_view line) {
  if (!line.starts_with("[^")) return std::nullopt;
  const std::size_t close = line.find("]: ", 2);
  if (close == std::string_view::npos || close < 3) return std::nullopt;
  return std::pair{line.substr(2, close - 2), line.substr(close + 3)};
}

std::optional<std::string_view> block_image(std::string_view line) {
  const std::string_view t = trim_end(line);
  if (!t.starts_with("![](") || t.size() < 5 || t.back() != ')') return std::nullopt;
  return t.substr(4, t.size() - 5);
}

bool ends_paragraph(std::string_view line) {
  return is_blank(line) || is_fence(line) || atx_heading(line) || line.starts_with(">") || line.starts_with("- ") ||
         ordered_marker(line, false);
}

Block heading_block(unsigned level, std::string_view text) {
  return heading(level, parse_markdown_inlines(trim(text)));
}

struct ItemBody {
  Blocks blocks;
  std::size_t next = 0;
};

Result<ItemBody> collect_item_body(std::span<const std::string_view> lines, std::size_t index, std::string_view first,
                                   std::string_view indent) {
  std::vector<std::string_view> body{first};
  const std::size_t j = take_indented(lines, index + 1, indent, body);
  auto blocks = parse_markdown_blocks(body);
  if (!blocks) return fail(std::move(blocks.error()));
  return ItemBody{std::move(*blocks), j};
}

// The blocks of `lines` handed to `emit` in order; `count` is how many blocks
// the list they join held before, and `run` the ordered run open at its end,
// so a list made in pieces numbers its items as one made whole.
template <class Emit>
Result<void> markdown_blocks(std::span<const std::string_view> lines, OrderedRun& run, std::size_t& count,
                             Emit&& emit) {
  auto push = [&](Block b) {
    emit(std::move(b));
    ++count;
  };
  std::size_t i = 0;
  const std::size_t n = lines.size();
  while (i < n) {
    const std::string_view line = lines[i];
    if (is_blank(line)) {
      ++i;
      continue;
    }
    if (is_fence(line)) {
      std::size_t ticks = 0;
      while (ticks < line.size() && line[ticks] == '`') ++ticks;
      const std::string_view info = trim(line.substr(ticks));
      std::size_t close = i + 1;
      for (; close < n; ++close) {
        const std::string_view t = trim_end(lines[close]);
        if (t.size() >= ticks && t.find_first_not_of('`') == std::string_view::npos) break;
      }
      std::string code;
      for (std::size_t k = i + 1; k < close; ++k) {
        code += lines[k];
        code += '\n';
      }
      if (close == i + 1) code = "\n";
      Genoses genoses;
      if (!info.empty()) genoses.emplace_back(info);
      push(VerbatimBlock{std::move(code), std::move(genoses), std::nullopt});
      i = close < n ? close + 1 : n;
      continue;
    }
    if (auto h = atx_heading(line)) {
      push(heading_block(h->first, h->second));
      ++i;
      continue;
    }
    if (line.starts_with(">")) {
      std::vector<std::string_view> inner;
      std::size_t j = i;
      for (; j < n && lines[j].starts_with(">"); ++j) {
        const std::string_view l = lines[j];
        inner.push_back(l.starts_with("> ") ? l.substr(2) : l.substr(1));
      }
      auto body = parse_markdown_blocks(inner);
      if (!body) return fail(std::move(body.error()));
      push(para_sim(">", false, std::move(*body), std::nullopt, Taxis::none()));
      i = j;
      continue;
    }
    if (line.starts_with("- ")) {
      auto body = collect_item_body(lines, i, line.substr(2), "  ");
      if (!body) return fail(std::move(body.error()));
      push(para_sim("-", true, std::move(body->blocks), std::nullopt, Taxis::none()));
      i = body->next;
      continue;
    }
    if (auto m = ordered_marker(line, false)) {
      auto body = collect_item_body(lines, i, m->second, "   ");
      if (!body) return fail(std::move(body.error()));
      const Taxis taxis = Taxis::number(run.take(count));
      push(para_sim(".", true, std::move(body->blocks), std::nullopt, taxis));
      i = body->next;
      continue;
    }
    if (auto f = markdown_footnote_marker(line)) {
      auto body = collect_item_body(lines, i, f->second, "    ");
      if (!body) return fail(std::move(body.error()));
      push(para_sim("^", true, std::move(body->blocks), std::string(f->first), Taxis::none()));
      i = body->next;
      continue;
    }
    if (auto target = block_image(line)) {
      push(EnmediaBlock{std::string(*target)});
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && !ends_paragraph(lines[j])) ++j;
    if (j == i + 1) {
      push(ParagraphBlock{parse_markdown_inlines(line)});
    } else {
      std::string joined(line);
      for (std::size_t k = i + 1; k < j; ++k) {
        joined += ' ';
        joined += lines[k];
      }
      push(ParagraphBlock{parse_markdown_inlines(joined)});
    }
    i = j;
  }
  return {};
}

// A top-level block never reaches past a blank line that a line starting in
// the first column follows, outside a fence: paragraphs and quotes end at
// the blank line, and items take only indented lines after it. The text is
// read in pieces cut there, so only one piece's lines are held at a time.
constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

template <class Emit, class ReadTo>
Result<void> markdown_pieces(std::string_view text, Emit&& emit, ReadTo&& read_to) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::Syntax, kMarkdownPrefix));
  OrderedRun run;
  std::size_t count = 0;
  std::vector<std::string_view> lines;
  std::size_t piece = 0;  // where the lines held start
  std::size_t fence = 0;  // the open fence's backticks; 0 outside a fence
  bool after_blank = false;
  // The lines are split as `markup_lines` splits them.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fence != 0) {
      const std::string_view t = trim_end(line);
      if (t.size() >= fence && t.find_first_not_of('`') == std::string_view::npos) fence = 0;
      after_blank = false;
    } else if (is_blank(line)) {
      after_blank = true;
    } else {
      if (after_blank && at - piece >= kPieceBytes && line.front() != ' ' && line.front() != '\t') {
        if (auto r = markdown_blocks(lines, run, count, emit); !r) return r;
        lines.clear();
        piece = at;
        read_to(piece);
      }
      after_blank = false;
      if (is_fence(line)) fence = std::min(line.find_first_not_of('`'), line.size());
    }
    lines.push_back(line);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return markdown_blocks(lines, run, count, emit);
}

}  // namespace

Inlines parse_markdown_inlines(std::string_view text) {
  // One decoding buffer a thread: inline parsing never reenters itself
  // through here, and a paragraph at a time needs no fresh allocation.
  thread_local std::u32string chars;
  chars.clear();
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      chars.push_back(b);
      ++i;
    } else {
      chars.push_back(utf8::next(text, i));
    }
  }
  Inlines out = md_inlines(chars, 0);
  if (chars.capacity() > (std::size_t{1} << 16)) std::u32string().swap(chars);
  return out;
}

Result<Blocks> parse_markdown_blocks(std::span<const std::string_view> lines) {
  Nesting level;
  if (!level.entered()) return fail(nesting_error(ErrorKind::Syntax, kMarkdownPrefix));
  Blocks out;
  OrderedRun run;
  std::size_t count = 0;
  if (auto r = markdown_blocks(lines, run, count, [&](Block b) { out.push_back(std::move(b)); }); !r) {
    return fail(std::move(r.error()));
  }
  return out;
}

Result<Document> import_markdown(std::string_view text) {
  Blocks blocks;
  if (auto r = markdown_pieces(text, [&](Block b) { blocks.push_back(std::move(b)); }, [](std::size_t) {}); !r) {
    return fail(std::move(r.error()));
  }
  return Document{"pe-markdown", std::move(blocks), std::nullopt};
}

Result<void> import_markdown(std::string_view text, parser::BlockSink& sink,
                             const std::function<void(std::size_t)>& read_to) {
  sink.begin("pe-markdown", std::nullopt);
  return markdown_pieces(text, [&](Block b) { sink.block(std::move(b)); }, [&](std::size_t end) {
    if (read_to) read_to(end);
  });
}

}  // namespace vesko::pelta::endo
