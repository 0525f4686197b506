/*
 * Builds text models from random event lists and checks that they hold together however little
 * sense the events make. A seed determines one list of events, assemble_blocks turns it into a
 * model, and the test then adds a deliberately inconsistent tier. The block tree is checked first,
 * because the later queries walk it. After that a mix of block, sentence, token and row ids, some
 * naming nothing, is put through the query methods.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {
namespace {

// Events drawn at random, offsets included, with multi-byte text: whatever a
// reader hands over, the model is a tree in reading order, every text it
// answers is valid UTF-8, and every operation answers for every id.
std::vector<BlockEvent> random_events(std::uint32_t seed, int count) {
  // The standard fixes the output of mt19937, and the draws use plain remainders instead of a
  // library distribution. Braced initializers also evaluate left to right, so a seed printed by a
  // failure rebuilds the same events.
  std::mt19937 rng(seed);
  // The samples cover empty and blank text, characters of two, three and four bytes, and em spaces
  // at both ends. "d\xC3\xAD" stands apart from "a" because a hex escape would otherwise take the
  // a as another digit.
  const std::vector<std::string> texts = {"", " ", "a b", "d\xC3\xAD" "a", "\xE2\x80\x83x\xE2\x80\x83", "#id",
                                          "Title: t", "\xF0\x9F\x98\x80 e"};
  const auto text = [&] { return texts[rng() % texts.size()]; };
  // Offsets run from 0 to 7 without regard to the text: 1 falls inside the first em space of the
  // fifth sample, 7 is past the end of "a b", and a pair may come out reversed, such as 5 and 2.
  const auto small = [&] { return static_cast<std::uint32_t>(rng() % 8); };
  std::vector<BlockEvent> out;
  for (int i = 0; i < count; ++i) {
    switch (rng() % 25) {
      case 0: out.emplace_back(ev::Heading{static_cast<std::uint8_t>(rng() % 4), text()}); break;
      case 1: out.emplace_back(ev::Paragraph{text()}); break;
      case 2: out.emplace_back(ev::Speech{rng() % 2 == 0, text(), text()}); break;
      case 3: out.emplace_back(ev::DialogueLine{text(), {"t"}, {{"prosopon", "c"}}}); break;
      case 4: out.emplace_back(ev::Span{small(), small(), text(), {}, {{"k", "v"}}}); break;
      case 5: out.emplace_back(ev::HiddenSpan{"label", text(), {}, {}}); break;
      // About one milestone in three gets the largest 32-bit offset, where adding to it in 32 bits
      // would wrap round to a small number.
      case 6: out.emplace_back(ev::Milestone{rng() % 3 == 0 ? 0xFFFFFFFFu : small(), "page", text()}); break;
      case 7: out.emplace_back(ev::Attributes{{{"kind", "abbreviations"}, {"sent_id", text()}}}); break;
      case 8: out.emplace_back(ev::Word{small(), small(), std::nullopt, {}}); break;
      case 9: out.emplace_back(ev::Sentence{small(), small(), std::nullopt}); break;
      case 10: out.emplace_back(ev::Character{"c", text(), text(), {}}); break;
      case 11: out.emplace_back(ev::Traits{{"foreign", "la"}}); break;
      case 12: out.emplace_back(ev::Text{text()}); break;
      case 13: {
        // All seven kinds are built before one is picked, so this case uses the same number of
        // draws whichever kind it takes.
        ev::ContainerKind kinds[] = {ev::Blockquote{}, ev::UnorderedList{}, ev::OrderedList{small()}, ev::Item{},
                                     ev::Note{static_cast<std::uint8_t>(rng() % 4), 1, text()},
                                     ev::Entry{small(), text()}, ev::Sense{std::nullopt}};
        out.emplace_back(ev::Open{text(), kinds[rng() % 7]});
        break;
      }
      // Closes are drawn independently of opens, so a list may close what was never opened or end
      // with containers still open.
      case 14: out.emplace_back(ev::Close{text()}); break;
      case 15: out.emplace_back(ev::Verbatim{text(), text()}); break;
      case 16: out.emplace_back(ev::NoteCall{static_cast<std::uint8_t>(rng() % 2 ? 255 : rng() % 3), 0,
                                             rng() % 2 ? std::optional<std::uint32_t>(small()) : std::nullopt, text()});
        break;
      case 17: out.emplace_back(ev::IndexMark{text()}); break;
      case 18: out.emplace_back(ev::Ref{static_cast<std::uint8_t>(rng() % 2), text(), rng() % 2 ? "id" : "x/y.html#f"}); break;
      case 19: out.emplace_back(ev::Anchor{text()}); break;
      case 20: out.emplace_back(ev::Cit{text(), "k"}); break;
      case 21: out.emplace_back(ev::Bib{text(), "k", text(), {{"author", text()}}}); break;
      case 22: out.emplace_back(ev::Id{rng() % 2 ? "id" : text()}); break;
      case 23: out.emplace_back(ev::Verse{text(), text(), {{text(), text()}, {}}}); break;
      default:
        out.emplace_back(ev::Table{text(), std::vector<std::string>{text()}, {{Cell{text(), std::nullopt}}, {}}});
        break;
    }
  }
  return out;
}

TEST(HostileEvents, AnyEventListGivesASoundModel) {
  const std::vector<std::string_view> names = {"cite", "href", "link", "text", "title", "id", "anchor", "body",
                                               "target", "locator", "ord", "onym", "term", "who", "k", "tags"};
  const std::vector<std::string_view> keys = {"at", "end", "n", "lang", "form", "level", "genus", "resolved"};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    TextModel m = assemble_blocks(random_events(seed, 400));
    m.set_base_url("https://x.org/p.html");
    m.set_canonical_url("https://c.org/");
    m.tier_mode = true;
    // A broken hand-made tier on the first block that carries one, and
    // tiers cut by the builder on the next ones.
    std::vector<std::uint64_t> tiered;
    for (std::uint64_t b = 0; b < m.blocks.size() && tiered.size() < 3; ++b) {
      if (m.has_tier(b)) tiered.push_back(b);
    }
    const std::uint64_t broken = tiered.empty() ? 1 : tiered.front();
    m.set_tier(broken, BlockTier{{{0, 3}, {9, 2}}, {{0, 1, 0}, {1, 9, 1}, {0, 0, 255}}, {5, 0}});
    // Block 1 joins the list even without a tier, so sentence and token ids are also asked of a
    // block that may have none.
    if (tiered.empty() || tiered.front() != 1) tiered.insert(tiered.begin(), 1);
    for (std::uint64_t b = 1; b < m.blocks.size(); ++b) {
      // These are assertions because the next line dereferences the parent. A parent with a lower
      // number than its child also rules out cycles: each step up lowers the number until it
      // reaches block 0.
      ASSERT_TRUE(m.blocks[b].parent) << seed;
      ASSERT_LT(*m.blocks[b].parent, b) << seed;
      ASSERT_TRUE(utf8::valid(m.blocks[b].text())) << seed << " " << b;
    }
    std::vector<NodeId> ids;
    // The bound is inclusive, which adds one id just past the last block.
    for (std::uint64_t b = 0; b <= m.blocks.size(); ++b) ids.push_back(b);
    for (std::uint32_t k = 0; k < 6; ++k) {
      for (std::uint64_t b : tiered) {
        ids.push_back(node_id::sentence(b, k));
        ids.push_back(node_id::token(b, k));
      }
      ids.push_back(node_id::row(k));
    }
    for (NodeId id : ids) {
      // Going down and back up must agree for every id, including those that name nothing. The
      // calls cast to void below have no expected result; they only have to return.
      for (NodeId c : m.children(id)) EXPECT_EQ(m.parent(c), std::optional<NodeId>(id)) << seed << " " << id;
      (void)m.name(id);
      (void)m.traits(id);
      (void)m.links(id);
      (void)m.backlinks(id);
      (void)m.node_path(id);
      (void)m.contains_node(id);
      (void)m.resolve(id, "target", "block");
      (void)m.external_target(id, "target", std::nullopt);
      if (auto v = m.default_value(id)) {
        EXPECT_TRUE(utf8::valid(v->text())) << seed << " " << id;
      }
      for (std::string_view n : names) {
        auto v = m.property(id, n);
        // A property may be absent or hold something other than text, so the kind is asked before
        // the text is read.
        if (v && v->is_text()) {
          EXPECT_TRUE(utf8::valid(v->text())) << seed << " " << id << " " << n;
        }
      }
      for (std::string_view k : keys) (void)m.metadata(id, k);
    }
  }
}

}  // namespace
}  // namespace vesko::text
