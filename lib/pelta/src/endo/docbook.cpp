// DocBook into pe-docbook: a block walk and an inline walk over the XML
// token scanner's list, calling each other. Titles travel up to the section
// or document that owns them as placeholder paragraphs; inline footnotes
// come back beside the inlines and are placed after their paragraph.

#include <functional>
#include <utility>

#include "pelta/src/builders.hpp"
#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/markup.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kDocBookPrefix = "docbook import: ";

std::unexpected<Error> db_fail(std::string message) { return fail(docbook_error(message)); }

std::unexpected<Error> unterminated(std::string_view name) {
  return db_fail("unterminated <" + clip_quoted(name) + ">");
}

std::optional<std::string> owned_attr(std::span<const XmlAttr> attrs, std::string_view name) {
  const auto v = attr(attrs, name);
  if (!v) return std::nullopt;
  std::string s(*v);
  replace_nul(s);
  return s;
}

// Inlines and the footnotes lifted out of them, to stand after the block.
struct DocBookWalked {
  Inlines inlines;
  Blocks lifted;
};

class DocbookWalk {
 public:
  explicit DocbookWalk(const XmlTokens& tokens) : t_(tokens), n_(tokens.size()) {}

  // With `hand` (a root's own level), the blocks made so far are handed to
  // it between blocks.
  Result<Blocks> blocks(std::size_t& pos, std::string_view stop, const std::function<void(Blocks&)>* hand = nullptr);
  Result<DocBookWalked> inlines(std::size_t& pos, std::string_view stop);

 private:
  Result<void> info(std::size_t& pos, Blocks& out);
  Result<Block> media(std::size_t& pos);
  static Error nesting() { return nesting_error(ErrorKind::MissingResource, kDocBookPrefix); }

  const XmlTokens& t_;
  std::size_t n_;
  std::uint64_t notes_ = 0;
};

Result<Blocks> DocbookWalk::blocks(std::size_t& pos, std::string_view stop, const std::function<void(Blocks&)>* hand) {
  Nesting level;
  if (!level.entered()) return fail(nesting());
  Blocks out;
  while (true) {
    if (hand != nullptr && !out.empty()) (*hand)(out);
    if (pos >= n_) return unterminated(stop);
    const XmlToken& tk = t_[pos];
    if (tk.is_text()) {
      const std::string_view t = trim(tk.name);
      if (!t.empty()) return db_fail("bare text at block level: `" + clip_quoted(t) + "`");
      ++pos;
      continue;
    }
    if (tk.is_close()) {
      if (tk.name == stop) {
        ++pos;
        return out;
      }
      return db_fail("unsupported " + shown_token(t_, pos) + " at block level");
    }
    const std::string_view name = tk.name;
    const std::size_t open = pos;
    std::string_view symbol;
    if (name == "note") {
      symbol = "!";
    } else if (name == "warning") {
      symbol = "!!";
    } else if (name == "blockquote") {
      symbol = ">";
    } else if (name == "itemizedlist") {
      symbol = "--";
    } else if (name == "orderedlist") {
      symbol = "..";
    } else if (name == "listitem") {
      symbol = "-";
    }
    if (!symbol.empty()) {
      ++pos;
      auto body = blocks(pos, name);
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim(std::string(symbol), name != "blockquote", std::move(*body)));
    } else if (name == "section" || name == "sect1") {
      std::optional<std::string> onym = owned_attr(t_.attrs(open), "xml:id");
      ++pos;
      auto body = blocks(pos, name);
      if (!body) return fail(std::move(body.error()));
      auto title = take_title_marker(*body);
      if (!title) return db_fail("section without a title");
      Block b = para_sim("#", true, std::move(*body), std::move(onym));
      b.get<ParaBlock>()->lemma = std::move(*title);
      out.push_back(std::move(b));
    } else if (name == "footnote") {
      std::optional<std::string> onym = owned_attr(t_.attrs(open), "xml:id");
      ++pos;
      auto body = blocks(pos, "footnote");
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim("^", true, std::move(*body), std::move(onym)));
    } else if (name == "title" || name == "para") {
      ++pos;
      auto w = inlines(pos, name);
      if (!w) return fail(std::move(w.error()));
      if (name == "title") {
        out.push_back(title_marker(std::move(w->inlines)));
      } else {
        out.emplace_back(ParagraphBlock{std::move(w->inlines)});
      }
      for (Block& b : w->lifted) out.push_back(std::move(b));
    } else if (name == "info") {
      if (auto r = info(pos, out); !r) return fail(std::move(r.error()));
    } else if (name == "mediaobject") {
      auto b = media(pos);
      if (!b) return fail(std::move(b.error()));
      out.push_back(std::move(*b));
    } else if (name == "programlisting") {
      const auto language = attr(t_.attrs(open), "language");
      ++pos;
      auto text = docbook_text(t_, pos, "programlisting");
      if (!text) return fail(std::move(text.error()));
      pos = text->next;
      Genoses genoses;
      if (language) {
        genoses.push_back(lower_unicode(*language));
        replace_nul(genoses.back());
      }
      out.emplace_back(VerbatimBlock{std::move(text->text), std::move(genoses), std::nullopt});
    } else if (name == "anchor") {
      auto a = docbook_anchor(t_, pos);
      if (!a) return fail(std::move(a.error()));
      pos = a->next;
      out.emplace_back(ParagraphBlock{{std::move(a->anchor)}});
    } else {
      return db_fail("unsupported " + shown_token(t_, pos) + " at block level");
    }
  }
}

// Only the titles of a metadata head survive, as placeholders.
Result<void> DocbookWalk::info(std::size_t& pos, Blocks& out) {
  ++pos;
  while (true) {
    if (pos >= n_) return db_fail("unterminated <info>");
    const XmlToken& tk = t_[pos];
    if (tk.is_close("info")) {
      ++pos;
      return {};
    }
    if (tk.is_open("title") && !tk.self_closing) {
      ++pos;
      auto w = inlines(pos, "title");
      if (!w) return fail(std::move(w.error()));
      out.push_back(title_marker(std::move(w->inlines)));
      for (Block& b : w->lifted) out.push_back(std::move(b));
    } else if (tk.is_open() && !tk.self_closing) {
      auto next = find_close(t_, pos + 1, tk.name);
      if (!next) return fail(std::move(next.error()));
      pos = *next;
    } else {
      ++pos;
    }
  }
}

Result<Block> DocbookWalk::media(std::size_t& pos) {
  if (t_[pos].self_closing) return db_fail("mediaobject without an imagedata fileref");
  std::optional<std::string> target;
  for (++pos; pos < n_; ++pos) {
    const XmlToken& tk = t_[pos];
    if (tk.is_close("mediaobject")) {
      ++pos;
      if (!target) return db_fail("mediaobject without an imagedata fileref");
      return EnmediaBlock{std::move(*target)};
    }
    if (!target && tk.is_open("imagedata")) target = owned_attr(t_.attrs(pos), "fileref");
  }
  return db_fail("unterminated <mediaobject>");
}

Result<DocBookWalked> DocbookWalk::inlines(std::size_t& pos, std::string_view stop) {
  Nesting level;
  if (!level.entered()) return fail(nesting());
  DocBookWalked w;
  auto take = [&w](DocBookWalked&& inner) {
    for (Block& b : inner.lifted) w.lifted.push_back(std::move(b));
  };
  while (true) {
    if (pos >= n_) return unterminated(stop);
    const XmlToken& tk = t_[pos];
    if (tk.is_text()) {
      push_running_text(tk.name, w.inlines);
      ++pos;
      continue;
    }
    if (tk.is_close()) {
      if (tk.name == stop) {
        ++pos;
        trim_inlines(w.inlines);
        return w;
      }
      return db_fail("unsupported " + shown_token(t_, pos) + " inline");
    }
    const std::string_view name = tk.name;
    const std::size_t open = pos;
    if (name == "emphasis" || name == "quote") {
      std::string symbol = "\"\"";
      if (name == "emphasis") {
        const auto role = attr(t_.attrs(open), "role");
        symbol = role && (*role == "bold" || *role == "strong") ? "*" : "/";
      }
      ++pos;
      auto inner = inlines(pos, name);
      if (!inner) return fail(std::move(inner.error()));
      w.inlines.emplace_back(EndoInline{std::move(symbol), std::move(inner->inlines), {}, std::nullopt, true});
      take(std::move(*inner));
    } else if (name == "link" || name == "ulink") {
      auto url = attr(t_.attrs(open), "xlink:href");
      if (!url) url = attr(t_.attrs(open), "url");
      std::string address(url ? trim(*url) : std::string_view());
      replace_nul(address);
      ++pos;
      Inlines inner;
      if (!tk.self_closing) {
        auto walked = inlines(pos, name);
        if (!walked) return fail(std::move(walked.error()));
        inner = std::move(walked->inlines);
        take(std::move(*walked));
      }
      if (address.empty()) {
        // An internal link stays prose.
        for (Inline& i : inner) w.inlines.push_back(std::move(i));
      } else {
        const TextInline* only = inner.size() == 1 ? inner.front().get<TextInline>() : nullptr;
        const bool shows = inner.empty() || (only != nullptr && trim(only->text) == address);
        push_link(w.inlines, shows ? Inlines{} : std::move(inner), std::move(address), shows);
      }
    } else if (name == "code" || name == "literal") {
      ++pos;
      auto text = docbook_text(t_, pos, name);
      if (!text) return fail(std::move(text.error()));
      pos = text->next;
      w.inlines.emplace_back(VerbatimInline{std::move(text->text), {}, std::nullopt});
    } else if (name == "anchor") {
      auto a = docbook_anchor(t_, pos);
      if (!a) return fail(std::move(a.error()));
      pos = a->next;
      w.inlines.push_back(std::move(a->anchor));
    } else if (name == "footnote") {
      std::string label = "n" + std::to_string(++notes_);
      ++pos;
      auto body = blocks(pos, "footnote");
      if (!body) return fail(std::move(body.error()));
      w.inlines.emplace_back(DeixisInline{"^", label, {}, std::nullopt});
      w.lifted.push_back(para_sim("^", true, std::move(*body), std::move(label)));
    } else if (name == "footnoteref") {
      auto target = owned_attr(t_.attrs(open), "linkend");
      if (!target) return db_fail("footnoteref without linkend");
      // Taken as empty: a separate end tag is met as a stray token.
      ++pos;
      w.inlines.emplace_back(DeixisInline{"^", std::move(*target), {}, std::nullopt});
    } else {
      return db_fail("unsupported " + shown_token(t_, pos) + " inline");
    }
  }
}

}  // namespace

void push_running_text(std::string_view raw, Inlines& out) {
  std::string s = decode_entities(raw);
  replace_nul(s);
  s = collapse_whitespace(s);
  if (!s.empty()) out.emplace_back(TextInline{std::move(s)});
}

Result<ElementText> docbook_text(const XmlTokens& tokens, std::size_t start, std::string_view stop) {
  std::string text;
  for (std::size_t i = start; i < tokens.size(); ++i) {
    const XmlToken& tk = tokens[i];
    if (tk.is_text()) {
      decode_entities_into(tk.name, text);
      continue;
    }
    if (tk.is_close(stop)) {
      const std::size_t b = text.find_first_not_of('\n');
      if (b == std::string::npos) {
        text.clear();
      } else {
        text.erase(text.find_last_not_of('\n') + 1);
        text.erase(0, b);
      }
      replace_nul(text);
      return ElementText{std::move(text), i + 1};
    }
    return db_fail("unsupported " + shown_token(tokens, i) + " in <" + clip_quoted(stop) + ">");
  }
  return unterminated(stop);
}

Result<AnchorAt> docbook_anchor(const XmlTokens& tokens, std::size_t at) {
  if (at >= tokens.size() || !tokens[at].is_open()) {
    return db_fail("internal error: an anchor is read only at its start tag");
  }
  const auto a = tokens.attrs(at);
  auto name = owned_attr(a, "xml:id");
  if (!name) name = owned_attr(a, "id");
  if (!name) return db_fail("anchor without xml:id");
  std::size_t next = at + 1;
  if (!tokens[at].self_closing && next < tokens.size() && tokens[next].is_close("anchor")) ++next;
  return AnchorAt{AnchorInline{std::move(*name)}, next};
}

namespace {

// The blocks of a DocBook text into `out`, or to `sink` as each root's
// blocks are made when there is one: a root's leading title becomes the
// document's, and titles left as markers are plain paragraphs.
Result<void> docbook_blocks(std::string_view text, Blocks& out, parser::BlockSink* sink) {
  auto tokens = tokenize_xml(text);
  if (!tokens) return fail(std::move(tokens.error()));
  local_names_in(*tokens, "http://docbook.org/ns/docbook");
  const XmlTokens& t = *tokens;
  DocbookWalk walk(t);
  bool first = true;
  std::size_t pos = 0;
  // A root's blocks are handed between blocks of its own level, which
  // nothing after looks back into.
  const std::function<void(Blocks&)> hand = [&](Blocks& made) {
    for (Block& b : made) {
      Blocks one;
      one.push_back(std::move(b));
      if (std::exchange(first, false)) {
        if (auto title = take_title_marker(one)) {
          sink->block(para_sim_onym("=", std::move(*title), std::nullopt));
          continue;
        }
      }
      unwrap_title_markers(one);
      sink->block(std::move(one.front()));
    }
    made.clear();
    tokens->release_before(pos);
  };
  while (pos < t.size()) {
    const XmlToken& tk = t[pos];
    if (tk.is_text() && trim(tk.name).empty()) {
      ++pos;
      continue;
    }
    if (tk.is_open("book") || tk.is_open("article") || tk.is_open("chapter")) {
      const std::string_view root = tk.name;
      ++pos;
      first = true;
      auto body = walk.blocks(pos, root, sink != nullptr ? &hand : nullptr);
      if (!body) return fail(std::move(body.error()));
      if (sink != nullptr) continue;
      if (auto title = take_title_marker(*body)) {
        out.push_back(para_sim_onym("=", std::move(*title), std::nullopt));
      }
      for (Block& b : *body) out.push_back(std::move(b));
      continue;
    }
    return db_fail("unexpected " + shown_token(t, pos) + " at document level");
  }
  unwrap_title_markers(out);
  return {};
}

}  // namespace

Result<Document> import_docbook(std::string_view text) {
  Blocks out;
  if (auto r = docbook_blocks(text, out, nullptr); !r) return fail(std::move(r.error()));
  return Document{"pe-docbook", std::move(out), std::nullopt};
}

Result<void> import_docbook(std::string_view text, parser::BlockSink& sink) {
  sink.begin("pe-docbook", std::nullopt);
  Blocks out;
  return docbook_blocks(text, out, &sink);
}

}  // namespace vesko::pelta::endo
