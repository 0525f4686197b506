// Treebank documents: sections, paragraphs and sentence blocks from CoNLL-U
// inputs, and in the corpus reading a token row per word and empty node.

#include <algorithm>
#include <cstring>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/conllu.hpp"

namespace vesko::text {

namespace {

// Walks the '|'-separated pieces of a MISC column. The name is matched without regard to ASCII
// case, the value exactly: "Gloss=x|spaceafter=No" is true, "SpaceAfter=no" is false. The first
// match decides, and an empty column or a lone underscore is answered before any piece is cut.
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
    // The length test comes first and keeps the index into kName in range below, since that
    // constant has exactly ten characters. A piece without '=' has an empty value and stops here
    // too.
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
  // With rows 1-2 "du", 1 "de", 2 "le" and 3 "chat" this gives "du chat": the range row supplies
  // the form, and words 1 and 2 are passed over together with their blanks.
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
    // The trimmed view points into the built string, so measuring its end from the start of that
    // string keeps a leading blank: " a " has its "a" at offset 1 and is cut to length 2.
    out.resize(static_cast<std::size_t>(kept.data() + kept.size() - out.data()));
  }
  return out;
}

// Sizes to reserve from one scan: blank lines bound the sentences, lines
// that are neither blank nor comments bound the rows.
struct Counts {
  std::size_t tokens = 0, blanks = 0;
};

// Judges each line by its first byte. A comment line, two word rows and a blank line give two
// tokens and one blank. A last line without a newline is still counted, because the count comes
// before the search for the line's end. Range rows count as tokens as well, so the result serves
// to reserve room, not to number anything.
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

// Checks the total size, then makes a reader and an estimate for each input, then reads the
// sentences input by input into one model. Since the readers are built first, a failing first
// piece of a late input ends the call before any sentence is added. Texts are composed once, after
// the last input, and entities follow only in the corpus reading.
std::expected<TextModel, std::string> from_conllu_documents(const std::vector<ConlluInput>& inputs, bool corpus,
                                                            TreebankLimits limits) {
  TextModel m;
  Counts counts;
  std::uint64_t total = 0;
  for (const ConlluInput& in : inputs) total += in.chunks ? in.size : in.text.size();
  // Every text a row holds is a piece of the input, so an input below 4 GiB
  // keeps the string pool's 32-bit offsets and the rows' offsets exact.
  if (corpus && total > limits.max_text) {
    return std::unexpected("a treebank of more than " + std::to_string(limits.max_text) +
                           " bytes of text is refused in the corpus reading (its texts are addressed in 32 bits)");
  }
  const auto fail_in = [](const ConlluInput& in, std::string message) -> std::unexpected<std::string> {
    return std::unexpected(in.name ? *in.name + ": " + message : std::move(message));
  };
  std::vector<ConlluReader> readers;
  readers.reserve(inputs.size());
  for (const ConlluInput& in : inputs) {
    if (!in.chunks) {
      const Counts c = count_lines(in.text);
      counts.tokens += c.tokens;
      counts.blanks += c.blanks;
      readers.emplace_back(in.text);
      continue;
    }
    // Text read in pieces is sized from its first piece, scaled to its
    // length with room to spare (room never written costs no memory).
    // The sample is no larger than the input, so that a treebank of many
    // small files holds each one's text, not a whole sample's room.
    constexpr std::size_t kSample = std::size_t{1} << 18;
    auto& reader = readers.emplace_back(
        in.chunks, std::size_t{1} << 16,
        in.size == 0 ? kSample : static_cast<std::size_t>(std::min<std::uint64_t>(in.size + 1, kSample)));
    auto sample = reader.sample();
    if (!sample) return fail_in(in, std::move(sample.error()));
    const Counts c = count_lines(*sample);
    // A sample of 262144 bytes from an input of 1048576 gives 4 times 1.125, or 4.5, so 1000 rows
    // counted in it reserve 4501. An input that fits its sample keeps the factor 1, and the test
    // for an empty sample keeps the division from having a zero below.
    const double scale = sample->empty() || in.size <= sample->size()
                             ? 1.0
                             : static_cast<double>(in.size) / static_cast<double>(sample->size()) * 1.125;
    counts.tokens += static_cast<std::size_t>(static_cast<double>(c.tokens) * scale) + 1;
    counts.blanks += static_cast<std::size_t>(static_cast<double>(c.blanks) * scale) + 1;
  }
  m.blocks.reserve(counts.blanks + inputs.size() * 2 + 16);
  if (corpus) {
    m.token_rows.reserve(counts.tokens);
    m.row_columns.reserve(counts.tokens, counts.tokens);
    m.rows_by_block.reserve(counts.blanks);
  }

  // Sentence and word counters run on over the inputs, so the first sentence of the second input
  // continues the numbering of the first.
  std::uint64_t sentence_number = 0;
  std::uint64_t words = 0;
  std::optional<std::string> entity_layout;
  ConlluSentence s;
  // Holds pointers into the sentence's token list, which the next read refills; the pairs are
  // therefore collected and used within one sentence.
  std::vector<std::pair<NodeId, const ConlluToken*>> items;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    const ConlluInput& in = inputs[input];
    const auto fail = [&](std::string message) { return fail_in(in, std::move(message)); };
    ConlluReader& reader = readers[input];
    std::uint64_t base = m.root_block;
    if (in.name) {
      base = m.add_block(BlockKind::Section, m.root_block);
      m.blocks[base].set_title(*in.name);
      m.blocks[base].set_level(1);
    }
    std::uint64_t section = base;
    std::optional<std::uint64_t> paragraph;
    for (;;) {
      auto more = reader.next(s);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (s.newdoc) {
        section = m.add_block(BlockKind::Section, base);
        // The outer optional says that a document starts, the inner one whether it has a name. A
        // nameless document still gets its section, only without a title.
        if (*s.newdoc) m.blocks[section].set_title(std::string(**s.newdoc));
        m.blocks[section].set_level(in.name ? 2 : 1);
        // Without this reset, a sentence of the new document that carries no paragraph mark would
        // be hung under the last paragraph of the document before.
        paragraph.reset();
      }
      if (s.newpar) paragraph = m.add_block(BlockKind::Paragraph, section);
      const std::uint64_t b = m.add_block(BlockKind::Sentence, paragraph.value_or(section));
      // A reference into the block vector, which adding a block may reallocate. Its uses below
      // come before the next block is added; later lines index the vector again.
      TextBlock& sb = m.blocks[b];
      sb.set_ord(++sentence_number);
      const auto text = std::find_if(s.metadata.begin(), s.metadata.end(), [](const auto& p) { return p.first == "text"; });
      if (!s.metadata.empty()) {
        auto& attributes = sb.more().attributes;
        for (const auto& [k, v] : s.metadata) attributes.emplace_back(k, v);
      }
      if (text != s.metadata.end()) {
        // The sentence's text is its "text" attribute's, lent from there
        // until composition lays it in the heap, rather than copied for
        // each sentence.
        for (const auto& [k, v] : m.blocks[b].attributes()) {
          if (k != "text") continue;
          // Lent from the block's stored attribute and not from the sentence just read, because
          // that sentence is refilled on the next round while the view has to last until
          // composition.
          sb.own_text().borrow(v.data(), v.size());
          break;
        }
      } else {
        sb.own_text() = rebuilt_text(s);
      }
      if (!corpus) continue;

      if (sentence_number > 0xFFFFFFFFu) {
        return fail("a treebank holds at most 4294967295 sentences in the corpus reading");
      }
      // Rows of the sentence, their offsets in its text, then its heads.
      const std::string_view stext = m.blocks[b].own_text();
      std::size_t cursor = 0;
      std::optional<std::pair<const ConlluToken*, std::uint32_t>> pending;  // multiword token and its last word
      items.clear();
      for (const ConlluToken& t : s.tokens) {
        if (t.range) {
          pending = std::pair{&t, t.range->second};
          continue;
        }
        // A range ends at the first word past its last number, and also at an empty node, which is
        // then stored without a multiword token.
        if (pending && (t.empty_node || t.number > pending->second)) pending.reset();
        if (m.token_rows.size() >= limits.max_rows) {
          return fail("a treebank holds at most " + std::to_string(limits.max_rows) +
                      " token rows (words and empty nodes)");
        }
        // Empty nodes take position 0 and leave the counter alone; words are counted from 1.
        const std::uint32_t position = t.empty_node ? 0 : static_cast<std::uint32_t>(++words);
        std::optional<std::pair<std::string_view, std::string_view>> mwt;
        if (pending) mwt = std::pair{pending->first->id, pending->first->form};
        const NodeId node = m.add_conllu_row(b, t, position, mwt);
        if (!t.empty_node) {
          const std::size_t found = stext.find(t.form, cursor);
          if (found != std::string_view::npos && found <= 0xFFFFFFFFu) {
            m.token_rows.back().offset = static_cast<std::uint32_t>(found);
            // In "du chat" the words "de" and "le" need not be spelt out. A chance hit for one of
            // them further on must not carry the cursor past "chat", so only words outside a range
            // move it. A form that is not found changes neither the cursor nor the row's offset.
            if (!pending) cursor = found + t.form.size();
          }
        }
        items.emplace_back(node, &t);
      }
      // Heads are linked after the last row of the sentence, since a word may depend on one that
      // comes later.
      m.link_heads(items);
    }
    // The first input whose metadata names an Entity layout settles it for the whole model; later
    // inputs are not asked.
    if (corpus && !entity_layout) {
      for (const auto& [k, v] : reader.document_metadata()) {
        if (k == "Entity") {
          entity_layout = std::string(v);
          break;
        }
      }
    }
    reader.let_go();
    if (in.done) in.done();
  }
  compose_lent_texts(m);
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

// ---------------------------------------------------------------------------
// An analysis laid over prose

namespace {

// Sets the out value to the position after the character whether or not it is white, so the caller
// may advance to it only on true. The position must lie inside the text.
bool white_at(std::string_view s, std::size_t at, std::size_t& next) {
  next = at;
  return html::is_unicode_space(utf8::next(s, next));
}

// The first 24 characters from `at`.
std::string_view next_chars(std::string_view s, std::size_t at) {
  std::size_t end = at;
  for (int n = 0; n < 24 && end < s.size(); ++n) utf8::next(s, end);
  return s.substr(at, end - at);
}

}  // namespace

// Moves one cursor through the joined prose and the analysis together. Each form must stand at the
// cursor, byte for byte, once white space is skipped; a mismatch ends the call with the sentence,
// the token and the text found there. A sentence that crosses prose units is split into one
// sentence block for each unit, under the same number.
std::expected<void, std::string> align_analysis(TextModel& m, std::string_view conllu) {
  m.drop_derived();
  m.token_index_.reset();
  if (m.tier_mode || !m.token_rows.empty()) return std::unexpected(std::string("the document is already tokenized"));
  // The joined prose, and each unit's extent in it.
  const std::vector<std::uint64_t> units = prose_units(m);
  if (units.empty()) return std::unexpected(std::string("the document has no prose to annotate"));
  std::string joined;
  std::vector<std::pair<std::size_t, std::size_t>> extent;
  extent.reserve(units.size());
  for (std::uint64_t u : units) {
    // Units "Ab c" and "d" join to "Ab c", two newlines and "d", with extents 0-4 and 6-7. Asking
    // the extents as well as the text puts the separator after an empty first unit too.
    if (!joined.empty() || !extent.empty()) joined += "\n\n";
    const std::size_t start = joined.size();
    joined += m.blocks[u].text();
    extent.emplace_back(start, joined.size());
  }
  // Row offsets are unit-relative 32-bit numbers.
  for (const auto& [start, end] : extent) {
    if (end - start > 0xFFFFFFFFu) return std::unexpected(std::string("a prose unit past 4 GiB cannot be annotated"));
  }
  auto doc = read_conllu(conllu);
  if (!doc) return std::unexpected(std::move(doc.error()));

  std::vector<std::uint64_t> headings;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.is_heading(b)) headings.push_back(b);
  }
  std::size_t next_heading = 0;
  std::uint32_t sentences = 0, words = 0;
  // Headings were collected in block order and the index only moves forward, so each heading gets
  // its turn once, before the words of the first unit that follows it take their numbers.
  const auto headings_before = [&](std::uint64_t unit) {
    while (next_heading < headings.size() && headings[next_heading] < unit) {
      m.heading_sentence(headings[next_heading++], words, sentences);
    }
  };
  std::size_t cursor = 0;
  std::optional<std::size_t> unit;  // index into `units` of the previous token
  // The multiword token whose words are still to come.
  struct Pending {
    const ConlluToken* token = nullptr;
    std::size_t start = 0, end = 0;
    std::uint32_t last = 0;
  };
  struct Piece {
    std::size_t unit;
    std::uint64_t block;
    std::size_t lo, hi;
    bool any = false;
  };
  std::vector<Piece> pieces;
  std::vector<std::pair<NodeId, const ConlluToken*>> items;
  for (const ConlluSentence& s : doc->sentences) {
    std::optional<std::uint32_t> number;
    Pending pending;
    pieces.clear();
    items.clear();
    for (const ConlluToken& t : s.tokens) {
      std::size_t start = cursor, end = cursor;
      std::optional<std::pair<std::string_view, std::string_view>> mwt;
      if (!t.empty_node) {
        // A form of nothing but white space gets no row and no number, and the cursor stays where
        // it is.
        if (html::trim_unicode_space(t.form).empty()) continue;
        if (pending.token && !t.range && t.number <= pending.last) {
          start = pending.start;
          end = pending.end;
          mwt = std::pair{pending.token->id, pending.token->form};
        } else {
          pending = Pending{};
          for (std::size_t k; cursor < joined.size() && white_at(joined, cursor, k);) cursor = k;
          if (!std::string_view(joined).substr(cursor).starts_with(t.form)) {
            // The sentence's own number once its first token placed it.
            const std::uint64_t at_sentence = number ? *number : static_cast<std::uint64_t>(sentences) + 1;
            return std::unexpected("CoNLL-U sentence " + std::to_string(at_sentence) +
                                   ", token " + std::string(t.id) + ": " + debug_quote(t.form) +
                                   " does not align with the text at offset " + std::to_string(cursor) + " (" +
                                   debug_quote(next_chars(joined, cursor)) + ")");
          }
          start = cursor;
          end = cursor = cursor + t.form.size();
          // The range row uses up its form in the prose but makes no row. Its words then share its
          // extent instead of being looked for in the text.
          if (t.range) {
            pending = Pending{&t, start, end, t.range->second};
            continue;
          }
        }
      }
      // The token's unit: the first from the previous one that ends after it.
      std::size_t k = unit.value_or(0);
      // Starting at 6 with extents 0-4 and 6-7, the search leaves unit 0, whose end 4 is not past
      // 6, and stops at unit 1. An empty node stays in the unit of the token before it, or in the
      // first unit.
      if (!t.empty_node) {
        while (k + 1 < units.size() && extent[k].second <= start) ++k;
      }
      if (!unit || *unit != k) headings_before(units[k]);
      unit = k;
      // Numbered at its first row, so a sentence whose tokens were all skipped takes no number.
      if (!number) number = ++sentences;
      const std::uint32_t position = t.empty_node ? 0 : ++words;
      auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.unit == k; });
      if (piece == pieces.end()) {
        pieces.push_back(Piece{k, m.add_sentence_block(units[k], "", *number), 0, 0});
        piece = pieces.end() - 1;
      }
      const NodeId node = m.add_conllu_row(piece->block, t, position, mwt);
      if (!t.empty_node) {
        // Both ends are cut to the unit and counted from its start, so a form that runs over the
        // separator ends with its unit.
        const std::size_t lo = std::max(start, extent[k].first) - extent[k].first;
        const std::size_t hi = std::min(std::max(end, extent[k].first), extent[k].second) - extent[k].first;
        m.token_rows.back().offset = static_cast<std::uint32_t>(lo);
        if (!piece->any) {
          piece->lo = lo;
          piece->hi = hi;
          piece->any = true;
        } else {
          piece->lo = std::min(piece->lo, lo);
          piece->hi = std::max(piece->hi, hi);
        }
      }
      items.emplace_back(node, &t);
    }
    for (const Piece& p : pieces) {
      // A piece made of empty nodes alone covers no stretch of prose and keeps its empty text.
      if (!p.any) continue;
      const std::string_view whole = m.blocks[units[p.unit]].text();
      TextBlock& x = m.blocks[p.block];
      x.own_text() = std::string(html::trim_unicode_space(whole.substr(p.lo, p.hi - p.lo)));
      x.set_text_to_own();
    }
    m.link_heads(items);
  }
  while (next_heading < headings.size()) m.heading_sentence(headings[next_heading++], words, sentences);
  std::optional<std::string_view> layout;
  for (const auto& [k, v] : doc->document_metadata) {
    if (k == "Entity") {
      layout = v;
      break;
    }
  }
  add_entities(m, layout);
  return {};
}

}  // namespace vesko::text
