// Treebank documents: sections, paragraphs and sentence blocks from CoNLL-U
// inputs, and in the corpus reading a token row per word and empty node.

#include <algorithm>
#include <cstring>

#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/conllu.hpp"

namespace vesko::text {

namespace {

bool space_after_no(std::string_view misc) {
  if (misc.empty() || misc == "_") return false;
  std::size_t start = 0;
  while (start <= misc.size()) {
    std::size_t bar = misc.find('|', start);
    if (bar == std::string_view::npos) bar = misc.size();
    const std::string_view piece = misc.substr(start, bar - start);
    start = bar + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (name.size() != 10 || value != "No") continue;
    bool same = true;
    constexpr std::string_view kName = "spaceafter";
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kName[i];
    }
    if (same) return true;
  }
  return false;
}

// The text of a sentence without a "text" comment: the forms, multiword
// tokens once, empty nodes left out, a blank after each unless SpaceAfter=No.
std::string rebuilt_text(const ConlluSentence& s) {
  std::string out;
  // The range announced last (plain fields: g++ 12 misreads optionals here).
  bool in_range = false;
  std::uint32_t first = 0, last = 0;
  for (const ConlluToken& t : s.tokens) {
    if (t.empty_node) continue;
    if (t.range) {
      in_range = true;
      first = t.range->first;
      last = t.range->second;
    } else if (in_range && t.number >= first && t.number <= last) {
      continue;
    } else {
      in_range = false;
    }
    out += t.form;
    if (!space_after_no(t.misc)) out += ' ';
  }
  const std::string_view kept = html::trim_unicode_space(std::string_view(out));
  // Only trailing white space goes; a leading blank of a form stays.
  if (kept.empty()) {
    out.clear();
  } else {
    out.resize(static_cast<std::size_t>(kept.data() + kept.size() - out.data()));
  }
  return out;
}

// Sizes to reserve from one scan: blank lines bound the sentences, lines
// that are neither blank nor comments bound the rows.
struct Counts {
  std::size_t tokens = 0, blanks = 0;
};

Counts count_lines(std::string_view text) {
  Counts c;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (*p == '\n' || *p == '\r') {
      ++c.blanks;
    } else if (*p != '#') {
      ++c.tokens;
    }
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
  }
  return c;
}

}  // namespace

std::expected<TextModel, std::string> from_conllu_documents(const std::vector<ConlluInput>& inputs, bool corpus,
                                                            TreebankLimits limits) {
  TextModel m;
  Counts counts;
  std::uint64_t total = 0;
  for (const ConlluInput& in : inputs) total += in.text.size();
  // Every text a row holds is a piece of the input, so an input below 4 GiB
  // keeps the string pool's 32-bit offsets and the rows' offsets exact.
  if (corpus && total > limits.max_text) {
    return std::unexpected("a treebank of more than " + std::to_string(limits.max_text) +
                           " bytes of text is refused in the corpus reading (its texts are addressed in 32 bits)");
  }
  for (const ConlluInput& in : inputs) {
    const Counts c = count_lines(in.text);
    counts.tokens += c.tokens;
    counts.blanks += c.blanks;
  }
  m.blocks.reserve(counts.blanks + inputs.size() * 2 + 16);
  if (corpus) m.token_rows.reserve(counts.tokens);

  std::uint64_t sentence_number = 0;
  std::uint64_t words = 0;
  std::optional<std::string> entity_layout;
  ConlluSentence s;
  std::vector<std::pair<NodeId, const ConlluToken*>> items;
  for (const ConlluInput& in : inputs) {
    const auto fail = [&](std::string message) -> std::unexpected<std::string> {
      return std::unexpected(in.name ? *in.name + ": " + message : std::move(message));
    };
    ConlluReader reader(in.text);
    std::uint64_t base = m.root_block;
    if (in.name) {
      base = m.add_block(BlockKind::Section, m.root_block);
      m.blocks[base].title = *in.name;
      m.blocks[base].level = 1;
    }
    std::uint64_t section = base;
    std::optional<std::uint64_t> paragraph;
    for (;;) {
      auto more = reader.next(s);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (s.newdoc) {
        section = m.add_block(BlockKind::Section, base);
        if (*s.newdoc) m.blocks[section].title = std::string(**s.newdoc);
        m.blocks[section].level = in.name ? 2 : 1;
        paragraph.reset();
      }
      if (s.newpar) paragraph = m.add_block(BlockKind::Paragraph, section);
      const std::uint64_t b = m.add_block(BlockKind::Sentence, paragraph.value_or(section));
      TextBlock& sb = m.blocks[b];
      sb.ord = ++sentence_number;
      const auto text = std::find_if(s.metadata.begin(), s.metadata.end(), [](const auto& p) { return p.first == "text"; });
      sb.own_text = text != s.metadata.end() ? std::string(text->second) : rebuilt_text(s);
      if (!s.metadata.empty()) {
        Pairs& attributes = sb.more().attributes;
        attributes.reserve(s.metadata.size());
        for (const auto& [k, v] : s.metadata) attributes.emplace_back(k, v);
      }
      if (!corpus) continue;

      if (sentence_number > 0xFFFFFFFFu) {
        return fail("a treebank holds at most 4294967295 sentences in the corpus reading");
      }
      // Rows of the sentence, their offsets in its text, then its heads.
      const std::string_view stext = m.blocks[b].own_text;
      std::size_t cursor = 0;
      std::optional<std::pair<const ConlluToken*, std::uint32_t>> pending;  // multiword token and its last word
      items.clear();
      for (const ConlluToken& t : s.tokens) {
        if (t.range) {
          pending = std::pair{&t, t.range->second};
          continue;
        }
        if (pending && (t.empty_node || t.number > pending->second)) pending.reset();
        if (m.token_rows.size() >= limits.max_rows) {
          return fail("a treebank holds at most " + std::to_string(limits.max_rows) +
                      " token rows (words and empty nodes)");
        }
        const std::uint32_t position = t.empty_node ? 0 : static_cast<std::uint32_t>(++words);
        std::optional<std::pair<std::string_view, std::string_view>> mwt;
        if (pending) mwt = std::pair{pending->first->id, pending->first->form};
        const NodeId node = m.add_conllu_row(b, t, position, static_cast<std::uint32_t>(sentence_number), mwt);
        if (!t.empty_node) {
          const std::size_t found = stext.find(t.form, cursor);
          if (found != std::string_view::npos && found <= 0xFFFFFFFFu) {
            m.token_rows.back().offset = static_cast<std::uint32_t>(found);
            if (!pending) cursor = found + t.form.size();
          }
        }
        items.emplace_back(node, &t);
      }
      m.link_heads(items);
    }
    if (corpus && !entity_layout) {
      for (const auto& [k, v] : reader.document_metadata()) {
        if (k == "Entity") {
          entity_layout = std::string(v);
          break;
        }
      }
    }
  }
  compose_texts(m);
  if (corpus) {
    add_entities(m, entity_layout ? std::optional<std::string_view>(*entity_layout) : std::nullopt);
  }
  return m;
}

std::expected<TextModel, std::string> from_conllu(std::string_view text) {
  return from_conllu_documents({ConlluInput{std::nullopt, text}}, false);
}

std::expected<TextModel, std::string> from_conllu_corpus(std::string_view text) {
  return from_conllu_documents({ConlluInput{std::nullopt, text}}, true);
}

}  // namespace vesko::text
