// JATS articles into velluma: the front matter's title, contributors and
// abstract, the body's sections and paragraphs, footnotes placed after the
// paragraph that calls them, and the reference list as a citora englossis
// appended last, keyed by each ref's id so that the cite monosims find it.
// An element written self-closing is empty.

#include <functional>

#include "pelta/src/builders.hpp"
#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/markup.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kJatsPrefix = "jats import: ";

std::unexpected<Error> jats_fail(std::string message) {
  return fail(Error::of(ErrorKind::MissingResource, std::string(kJatsPrefix) + message));
}

std::unexpected<Error> jats_unterminated(std::string_view name) {
  return jats_fail("unterminated <" + clip_quoted(name) + ">");
}

std::string_view section_symbol(unsigned depth) {
  static constexpr std::string_view kSymbols[] = {"#", "##", "###", "####"};
  return kSymbols[depth < 3 ? depth : 3];
}

std::string genus_of(std::string_view publication_type) {
  if (publication_type == "journal") return "article";
  std::string s(publication_type);
  replace_nul(s);
  return s;
}

std::optional<std::string_view> field_name(std::string_view element) {
  static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
      {"article-title", "title"}, {"source", "journal"}, {"publisher-name", "publisher"}, {"year", "year"},
      {"volume", "volume"},       {"fpage", "pages"},    {"lpage", "lpages"},
  };
  for (const auto& [from, to] : kFields) {
    if (from == element) return to;
  }
  return std::nullopt;
}

// Inlines and the footnote definitions met inside them.
struct JatsWalked {
  Inlines inlines;
  Blocks notes;
};

class JatsWalk {
 public:
  explicit JatsWalk(const XmlTokens& tokens) : t_(tokens), n_(tokens.size()) {}
  // A sink that takes a section a child at a time: the body's own sections
  // go to it so, once their title is read.
  void hand_sections_to(parser::BlockSink* sink) { by_child_ = sink; }

  // With `hand` (the body's own level), the blocks made so far are handed
  // to it between blocks.
  Result<Blocks> blocks(std::size_t& pos, std::string_view stop, unsigned depth,
                        const std::function<void(Blocks&)>* hand = nullptr);
  Result<JatsWalked> inlines(std::size_t& pos, std::string_view stop);
  Result<void> front(std::size_t& pos, Blocks& out);
  // With `hand`, the entries made so far are handed to it every so many.
  Result<void> back(std::size_t& pos, const std::function<void(Blocks&)>* hand = nullptr);
  Blocks take_bibliography() { return std::move(bibliography_); }

 private:
  Result<void> contrib(std::size_t& pos, Blocks& out);
  Result<void> ref(std::size_t& pos);
  Result<std::string> person(std::size_t& pos, std::string_view name);
  Result<std::string> mixed_citation(std::size_t& pos);
  static Error nesting() { return nesting_error(ErrorKind::MissingResource, kJatsPrefix); }
  // Steps past the start tag at `pos`; true when it closes itself, so the
  // element is empty.
  bool opens_empty(std::size_t& pos) const { return t_[pos++].self_closing; }

  const XmlTokens& t_;
  std::size_t n_;
  std::uint64_t notes_ = 0;
  Blocks bibliography_;
  parser::BlockSink* by_child_ = nullptr;
};

Result<Blocks> JatsWalk::blocks(std::size_t& pos, std::string_view stop, unsigned depth,
                                const std::function<void(Blocks&)>* hand) {
  Nesting level;
  if (!level.entered()) return fail(nesting());
  Blocks out;
  if (opens_empty(pos)) return out;
  while (true) {
    if (hand != nullptr && !out.empty()) (*hand)(out);
    if (pos >= n_) return jats_unterminated(stop);
    const XmlToken& tk = t_[pos];
    if (tk.is_text()) {
      const std::string_view t = trim(tk.name);
      if (!t.empty()) return jats_fail("bare text at block level: `" + clip_quoted(t) + "`");
      ++pos;
      continue;
    }
    if (tk.is_close(stop)) {
      ++pos;
      return out;
    }
    if (tk.is_open("p")) {
      auto w = inlines(pos, "p");
      if (!w) return fail(std::move(w.error()));
      out.emplace_back(ParagraphBlock{std::move(w->inlines)});
      for (Block& b : w->notes) out.push_back(std::move(b));
    } else if (tk.is_open("sec")) {
      // At the body's own level, a section whose title comes first goes
      // on as its head, then its children as they are read.
      bool opened = false;
      const std::function<void(Blocks&)> child_hand = [&](Blocks& made) {
        if (!opened) {
          auto title = take_title_marker(made);
          if (!title) return;
          Block head = para_sim(std::string(section_symbol(depth)), true, {});
          head.get<ParaBlock>()->lemma = std::move(*title);
          by_child_->open(std::move(head));
          opened = true;
        }
        for (Block& b : made) by_child_->child(std::move(b));
        made.clear();
      };
      const bool by_child = hand != nullptr && by_child_ != nullptr && depth == 0;
      auto body = blocks(pos, "sec", depth + 1, by_child ? &child_hand : nullptr);
      if (!body) return fail(std::move(body.error()));
      if (by_child && !body->empty()) child_hand(*body);
      if (opened) {
        by_child_->close();
        // Handed on as a whole block is: the tokens behind it may go.
        Blocks none;
        (*hand)(none);
        continue;
      }
      auto title = take_title_marker(*body);
      if (!title) return jats_fail("sec without a title");
      Block b = para_sim(std::string(section_symbol(depth)), true, std::move(*body));
      b.get<ParaBlock>()->lemma = std::move(*title);
      out.push_back(std::move(b));
    } else if (tk.is_open("title")) {
      auto w = inlines(pos, "title");
      if (!w) return fail(std::move(w.error()));
      if (stop == "abstract" && out.empty() && w->notes.empty()) {
        // An abstract's own heading ("Abstract") is no content.
      } else if (stop == "sec" && out.empty()) {
        out.push_back(title_marker(std::move(w->inlines)));
        for (Block& b : w->notes) out.push_back(std::move(b));
      } else {
        return jats_fail("<title> outside the head of a <sec> (in <" + clip_quoted(stop) + ">)");
      }
    } else if (tk.is_open("disp-quote")) {
      auto body = blocks(pos, "disp-quote", depth);
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim("\"", true, std::move(*body)));
    } else {
      return jats_fail("unsupported " + shown_token(t_, pos) + " at block level");
    }
  }
}

Result<JatsWalked> JatsWalk::inlines(std::size_t& pos, std::string_view stop) {
  Nesting level;
  if (!level.entered()) return fail(nesting());
  JatsWalked w;
  if (opens_empty(pos)) return w;
  while (true) {
    if (pos >= n_) return jats_unterminated(stop);
    const XmlToken& tk = t_[pos];
    if (tk.is_text()) {
      push_running_text(tk.name, w.inlines);
      ++pos;
      continue;
    }
    if (tk.is_close(stop)) {
      ++pos;
      trim_inlines(w.inlines);
      return w;
    }
    if (!tk.is_open()) return jats_fail("unsupported " + shown_token(t_, pos) + " inline");
    const std::string_view name = tk.name;
    const std::size_t open = pos;
    if (name == "bold" || name == "italic") {
      auto inner = inlines(pos, name);
      if (!inner) return fail(std::move(inner.error()));
      w.inlines.emplace_back(EndoInline{name == "bold" ? "*" : "/", std::move(inner->inlines), {}, std::nullopt, true});
      for (Block& b : inner->notes) w.notes.push_back(std::move(b));
    } else if (name == "xref") {
      const auto a = t_.attrs(open);
      const auto type = attr(a, "ref-type");
      if (!type || *type != "bibr") return jats_fail("only xref[ref-type=bibr] is supported");
      const auto rid = attr(a, "rid");
      if (!rid) return jats_fail("xref without rid");
      std::string key(*rid);
      replace_nul(key);
      w.inlines.emplace_back(MonoInline{">[", std::move(key), {}, std::nullopt});
      if (tk.self_closing) {
        ++pos;
      } else {
        // The visible text of the cross-reference goes.
        auto next = find_close(t_, pos + 1, "xref");
        if (!next) return fail(std::move(next.error()));
        pos = *next;
      }
    } else if (name == "ext-link") {
      const auto href = attr(t_.attrs(open), "xlink:href");
      auto inner = inlines(pos, "ext-link");
      if (!inner) return fail(std::move(inner.error()));
      std::string url = href ? std::string(*href) : text_runs_concat(inner->inlines);
      replace_nul(url);
      w.inlines.push_back(link(std::move(url)));
      for (Block& b : inner->notes) w.notes.push_back(std::move(b));
    } else if (name == "monospace") {
      ++pos;
      auto text = docbook_text(t_, pos, "monospace");
      if (!text) return fail(std::move(text.error()));
      pos = text->next;
      w.inlines.emplace_back(VerbatimInline{std::move(text->text), {}, std::nullopt});
    } else if (name == "fn") {
      std::string label = "n" + std::to_string(++notes_);
      auto body = blocks(pos, "fn", 0);
      if (!body) return fail(std::move(body.error()));
      w.inlines.emplace_back(DeixisInline{"^", label, {}, std::nullopt});
      w.notes.push_back(para_sim("^", true, std::move(*body), std::move(label)));
    } else {
      return jats_fail("unsupported " + shown_token(t_, pos) + " inline");
    }
  }
}

// From <front> on: the title, the contributors and the
// abstract, at any depth; everything else is skipped.
Result<void> JatsWalk::front(std::size_t& pos, Blocks& out) {
  if (opens_empty(pos)) return {};
  std::size_t open_fronts = 1;
  while (true) {
    if (pos >= n_) return jats_fail("unterminated <front>");
    const XmlToken& tk = t_[pos];
    if (tk.is_close("front")) {
      ++pos;
      if (--open_fronts == 0) return {};
    } else if (tk.is_open("front")) {
      if (!tk.self_closing) ++open_fronts;
      ++pos;
    } else if (tk.is_open("article-title")) {
      auto w = inlines(pos, "article-title");
      if (!w) return fail(std::move(w.error()));
      // The callouts stay; a title has no place for their definitions.
      out.push_back(para_sim_onym("=", std::move(w->inlines), std::nullopt));
    } else if (tk.is_open("abstract")) {
      auto body = blocks(pos, "abstract", 0);
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim("=\"", true, std::move(*body)));
    } else if (tk.is_open("contrib")) {
      if (tk.self_closing) {
        ++pos;
        continue;
      }
      ++pos;
      if (auto r = contrib(pos, out); !r) return r;
    } else {
      ++pos;
    }
  }
}

Result<void> JatsWalk::contrib(std::size_t& pos, Blocks& out) {
  std::string surname, given, string_name;
  while (true) {
    if (pos >= n_) return jats_unterminated("contrib");
    const XmlToken& tk = t_[pos];
    if (tk.is_close("contrib")) {
      ++pos;
      break;
    }
    if (tk.is_open("surname") || tk.is_open("given-names") || tk.is_open("string-name")) {
      const std::string_view name = tk.name;
      auto text = docbook_text(t_, pos + 1, name);
      if (!text) return fail(std::move(text.error()));
      pos = text->next;
      (name == "surname" ? surname : name == "given-names" ? given : string_name) = std::move(text->text);
    } else {
      ++pos;
    }
  }
  std::string name = !string_name.empty() ? string_name : !given.empty() ? given + " " + surname : surname;
  name = std::string(trim(name));
  if (!name.empty()) out.push_back(para_sim_onym("=:", {TextInline{std::move(name)}}, std::nullopt));
  return {};
}

Result<void> JatsWalk::back(std::size_t& pos, const std::function<void(Blocks&)>* hand) {
  // Entries handed at a time: a long reference list never stands whole.
  static constexpr std::size_t kHanded = 64;
  if (opens_empty(pos)) return {};
  while (true) {
    if (pos >= n_) return jats_fail("unterminated <back>");
    const XmlToken& tk = t_[pos];
    if (tk.is_close("back")) {
      ++pos;
      return {};
    }
    if (tk.is_open("ref")) {
      if (auto r = ref(pos); !r) return r;
      if (hand != nullptr && bibliography_.size() >= kHanded) (*hand)(bibliography_);
    } else {
      ++pos;
    }
  }
}

// One ref, from its start tag, as a citora entry keyed by its id.
Result<void> JatsWalk::ref(std::size_t& pos) {
  const auto id = attr(t_.attrs(pos), "id");
  if (!id) return jats_fail("ref without id");
  std::string key(*id);
  replace_nul(key);
  std::string genus = "misc";
  Blocks fields;
  std::vector<std::string> authors;
  const bool empty = t_[pos].self_closing;
  ++pos;
  while (!empty) {
    if (pos >= n_) return jats_unterminated("ref");
    const XmlToken& tk = t_[pos];
    if (tk.is_close("ref")) {
      ++pos;
      break;
    }
    if (!tk.is_open()) {
      ++pos;
      continue;
    }
    const std::string_view name = tk.name;
    if (name == "name" || name == "string-name") {
      auto who = person(pos, name);
      if (!who) return fail(std::move(who.error()));
      authors.push_back(std::move(*who));
    } else if (const auto field = field_name(name)) {
      auto text = docbook_text(t_, pos + 1, name);
      if (!text) return fail(std::move(text.error()));
      pos = text->next;
      push_field(fields, *field, std::move(text->text));
    } else if (name == "element-citation" || name == "mixed-citation") {
      if (const auto type = attr(t_.attrs(pos), "publication-type")) genus = genus_of(*type);
      const bool empty = tk.self_closing;
      ++pos;
      if (name == "mixed-citation" && !empty) {
        auto note = mixed_citation(pos);
        if (!note) return fail(std::move(note.error()));
        push_field(fields, "note", std::move(*note));
      }
    } else {
      ++pos;
    }
  }
  if (!authors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < authors.size(); ++i) {
      if (i > 0) joined += " and ";
      joined += authors[i];
    }
    fields.insert(fields.begin(), field_block("author", std::move(joined)));
  }
  ParaBlock entry;
  entry.symbol = "&";
  entry.lemma.emplace_back(TextInline{std::move(key)});
  entry.grammata = std::move(fields);
  entry.genoses.push_back(std::move(genus));
  bibliography_.emplace_back(std::move(entry));
  return {};
}

// A person's name from its start tag to the first end tag of the same
// name.
Result<std::string> JatsWalk::person(std::size_t& pos, std::string_view name) {
  std::string surname, given, running;
  const bool string_name = name == "string-name";
  if (opens_empty(pos)) return running;
  while (true) {
    if (pos >= n_) return jats_unterminated(name);
    const XmlToken& tk = t_[pos];
    if (tk.is_close(name)) {
      ++pos;
      break;
    }
    if (tk.is_open("surname") || tk.is_open("given-names")) {
      const bool is_surname = tk.name == "surname";
      auto text = docbook_text(t_, pos + 1, tk.name);
      if (!text) return fail(std::move(text.error()));
      pos = text->next;
      (is_surname ? surname : given) = std::move(text->text);
      continue;
    }
    if (string_name && tk.is_text()) {
      std::string s = decode_entities(tk.name);
      replace_nul(s);
      running += trim(s);
    }
    ++pos;
  }
  std::string out = !running.empty() ? running : !given.empty() ? surname + ", " + given : surname;
  return std::string(trim(out));
}

// All the text of a mixed citation, words joined by single spaces.
Result<std::string> JatsWalk::mixed_citation(std::size_t& pos) {
  std::string text;
  std::size_t depth = 0;
  while (true) {
    if (pos >= n_) return jats_unterminated("mixed-citation");
    const XmlToken& tk = t_[pos++];
    if (tk.is_text()) {
      decode_entities_into(tk.name, text);
    } else if (tk.is_open()) {
      if (!tk.self_closing) ++depth;
    } else if (depth > 0) {
      --depth;
    } else if (tk.name == "mixed-citation") {
      break;
    }
  }
  replace_nul(text);
  return std::string(trim(collapse_whitespace(text)));
}

}  // namespace

namespace {

// The blocks of a JATS article into `out`, or to `sink` as they are made
// when there is one; the reference list follows the body.
Result<void> jats_blocks(std::string_view text, Blocks& out, parser::BlockSink* sink) {
  auto tokens = tokenize_xml(text);
  if (!tokens) return fail(std::move(tokens.error()));
  const XmlTokens& t = *tokens;
  JatsWalk walk(t);
  if (sink != nullptr && sink->takes_children()) walk.hand_sections_to(sink);
  std::size_t handed = 0;
  std::size_t pos = 0;
  // The body's blocks are handed between blocks of its own level, which
  // nothing after looks back into.
  const std::function<void(Blocks&)> hand = [&](Blocks& made) {
    hand_blocks(made, sink, handed);
    tokens->release_before(pos);
  };
  // The bibliography stands last: its entries go on as they are made only
  // once no body is left to come after them, each lot as the one citora
  // region it is a part of.
  bool body_left = true;
  const std::function<void(Blocks&)> hand_entries = [&](Blocks& entries) {
    Blocks lot;
    lot.emplace_back(EnglossisBlock{"citora", std::move(entries), {}, std::nullopt});
    entries.clear();
    hand(lot);
  };
  const auto no_body_after = [&](std::size_t from) {
    for (std::size_t i = from; i < t.size(); ++i) {
      if (t[i].is_open("body")) return false;
    }
    return true;
  };
  while (pos < t.size()) {
    const XmlToken& tk = t[pos];
    if (tk.is_open("article") || tk.is_close("article") || (tk.is_text() && trim(tk.name).empty())) {
      ++pos;
    } else if (tk.is_open("front")) {
      if (auto r = walk.front(pos, out); !r) return fail(std::move(r.error()));
      hand_blocks(out, sink, handed);
    } else if (tk.is_open("body")) {
      auto body = walk.blocks(pos, "body", 0, sink != nullptr ? &hand : nullptr);
      if (!body) return fail(std::move(body.error()));
      for (Block& b : *body) out.push_back(std::move(b));
    } else if (tk.is_open("back")) {
      if (sink != nullptr && body_left) body_left = !no_body_after(pos);
      if (auto r = walk.back(pos, sink != nullptr && !body_left ? &hand_entries : nullptr); !r) {
        return fail(std::move(r.error()));
      }
    } else {
      return jats_fail("unexpected " + shown_token(t, pos) + " at document level");
    }
  }
  Blocks bibliography = walk.take_bibliography();
  if (!bibliography.empty()) out.emplace_back(EnglossisBlock{"citora", std::move(bibliography), {}, std::nullopt});
  hand_blocks(out, sink, handed);
  return {};
}

}  // namespace

Result<Document> import_jats(std::string_view text) {
  Blocks out;
  if (auto r = jats_blocks(text, out, nullptr); !r) return fail(std::move(r.error()));
  return Document{"velluma", std::move(out), std::nullopt};
}

Result<void> import_jats(std::string_view text, parser::BlockSink& sink) {
  sink.begin("velluma", std::nullopt);
  Blocks out;
  return jats_blocks(text, out, &sink);
}

}  // namespace vesko::pelta::endo
