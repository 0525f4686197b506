/*
 * Builds the element arena from XML text in one pass over the events of `PullReader`, and answers
 * name and reference lookups on the result. `parse` keeps a stack of open elements whose bottom
 * entry is the root record: `create` adds a record and its attributes, `scope` then checks
 * prefixes against the same attribute list, and an end event closes the record's text slice.
 * Faults that need the whole input, such as an unclosed element or a second root, are judged after
 * the last event. The first error found ends the parse, and the partly built arena is dropped.
 */
#include "vesko-xml/src/xml_document.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::xml {

std::string XmlError::display() const {
  switch (kind) {
    case Kind::Syntax:
      // `position` is either empty or begins with its own space, so it is joined on without a
      // separator.
      return detail + position;
    case Kind::UnknownEntity:
      return fmt::format("unknown entity reference '&{};'{}", excerpt(detail), position);
    case Kind::Unclosed:
      return fmt::format("unclosed element '<{}>'{}", excerpt(detail), position);
    case Kind::NoRoot:
      return "no root element";
    case Kind::TrailingContent:
      return "content after the root element" + position;
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return detail;
}

namespace {

// One level of nesting during the parse. The bottom entry is the root record, so a stack of size 1
// means that no element is open.
struct Open {
  NodeIndex node;
  NodeIndex last_child;
  std::size_t offset;  // of its start tag
  bool default_ns = false;  // a default namespace other than none is in scope
};

}  // namespace

std::expected<XmlDocument, XmlError> XmlDocument::parse(std::string_view input) {
  // Record, attribute and text offsets are cast to 32 bits further down. Those casts lose nothing
  // because the input is bounded here and the buffers do not outgrow it.
  if (input.size() >= (std::size_t{1} << 32)) {
    return std::unexpected(XmlError{
        XmlError::Kind::Syntax,
        fmt::format("input too large: {} bytes (XML texts must be smaller than 4 GiB)", input.size()), {}});
  }
  // Runs over the whole input before any tag is read, so a forbidden character near the end is
  // reported even when a syntax error stands before it.
  if (const std::size_t bad = first_forbidden_char(input); bad != std::string_view::npos) {
    const ReadError e = forbidden_char_error(input, bad);
    return std::unexpected(XmlError{XmlError::Kind::Syntax, e.message, text_position(input, e.offset)});
  }
  auto d = std::make_unique<Data>();
  {
    // Upper bounds that keep every array from growing by copying, which
    // would hold it twice at once: every element starts with '<', every
    // attribute has its '=', and no text or value outgrows the input.
    // Room reserved and never written costs no memory.
    const std::size_t elements = count_byte(input, '<'), attributes = count_byte(input, '=');
    d->nodes.reserve(elements + 1);
    d->attrs.reserve(attributes);
    // Elements that have attributes are no more than the elements and no more than the attributes:
    // five '<' and two '=' give room for two.
    d->attr_ranges.reserve(std::min(elements, attributes), elements + 1);
    d->attr_text.reserve(input.size());
    d->text.reserve(input.size());
  }
  // The root must be record 0 before any element is created; the first element then becomes record
  // 1, which the end of the parse relies on.
  d->nodes.push_back(XmlNode{});
  // Each failure says where it was found.
  const auto at = [&](XmlError::Kind kind, std::string detail, std::size_t offset) {
    return XmlError{kind, std::move(detail), text_position(input, offset)};
  };
  const auto syntax = [&](ReadError e) { return at(XmlError::Kind::Syntax, std::move(e.message), e.offset); };
  std::vector<Open> stack;
  stack.push_back(Open{0, kNoNode, 0});
  PullReader reader(input);
  std::vector<Attribute> attrs;
  // Names repeat: a few recent ones in front of the table skip most hashing.
  // The names are views of the input, which outlives the reading.
  struct Recent {
    std::string_view text;
    SymbolId symbol = 0;
  };
  // Filled round robin, the oldest entry being overwritten first. Unused slots hold an empty text,
  // and the `!n.empty()` test keeps an empty name from matching one and taking symbol 0.
  std::array<Recent, 8> recent{};
  std::size_t next_recent = 0;
  auto intern = [&](std::string_view n) {
    for (const Recent& r : recent) {
      if (r.text.size() == n.size() && !n.empty() && std::memcmp(r.text.data(), n.data(), n.size()) == 0) {
        return r.symbol;
      }
    }
    const SymbolId s = d->names.intern(n);
    recent[next_recent] = Recent{n, s};
    next_recent = (next_recent + 1) % recent.size();
    return s;
  };

  // Elements with no prefix that stand in a default namespace, a bit each
  // (none kept where no document element declares one).
  std::vector<std::uint64_t> in_default_ns;
  bool created_default_ns = false;
  auto create = [&](const Event& ev) -> std::expected<NodeIndex, XmlError> {
    // Fills the shared `attrs`, which `scope` reads afterwards, so `create` has to run first for
    // each tag.
    if (auto r = reader.attributes(ev, attrs); !r) return std::unexpected(syntax(std::move(r.error())));
    const auto index = static_cast<NodeIndex>(d->nodes.size());
    // `xmlns="…"` declares the default namespace of the element and those
    // below it; `xmlns=""` undeclares it.
    created_default_ns = stack.back().default_ns;
    // Starts from the parent's state, so an element without `xmlns` inherits it. The result stays
    // in `created_default_ns` until the start event copies it to the new stack entry.
    for (const Attribute& a : attrs) {
      if (a.name == "xmlns") created_default_ns = !a.raw_value.empty();
    }
    if (created_default_ns && ev.name.find(':') == std::string_view::npos) {
      // One word covers 64 records: record 70 is bit 6 of word 1, so the vector grows to two
      // words. Records past the end count as unset in `in_default_namespace`.
      if (in_default_ns.size() <= index / 64) in_default_ns.resize(index / 64 + 1, 0);
      in_default_ns[index / 64] |= std::uint64_t{1} << (index % 64);
    }
    XmlNode node;
    const SymbolId name = intern(ev.name);
    node.name = name;
    const auto attr_begin = static_cast<std::uint32_t>(d->attrs.size());
    for (const Attribute& a : attrs) {
      d->lay_attr(intern(a.name));
      // The value is expanded straight into the shared buffer; `value_offset` lets an error inside
      // it point at its place in the input.
      if (auto r = unescape_value(a.raw_value, a.value_offset, d->attr_text); !r) {
        return std::unexpected(syntax(std::move(r.error())));
      }
    }
    d->attr_ranges.add(index, attr_begin, static_cast<std::uint32_t>(d->attrs.size()));
    // Both ends start at the current length, and the end event moves `text_end`. For
    // `<a>x<b/>y</a>` the buffer is "xy", with `a` at 0..2 and `b` left empty at 1..1.
    node.text_begin = node.text_end = static_cast<std::uint32_t>(d->text.size());
    d->nodes.push_back(node);
    // The parent is still on top here, as the new element is pushed only after `create` returns.
    // Its `last_child` is `kNoNode` until a first child is linked, and spares a walk along the
    // siblings.
    Open& top = stack.back();
    d->link_child(top.node, top.last_child, index);
    top.last_child = index;
    return index;
  };

  // A second root is only noted, and reading goes on. A syntax error further on is therefore
  // reported in its place.
  std::size_t top_level = 0;
  std::size_t second_root = 0;
  // Outside the document element only markup and white space may stand.
  const auto outside = [&](std::size_t offset) {
    return top_level == 0 ? at(XmlError::Kind::Syntax, "ill-formed document: text before the root element", offset)
                          : at(XmlError::Kind::TrailingContent, {}, offset);
  };
  // The namespace prefixes in scope, each with the depth of the element
  // that declares it: a name whose prefix none declares is not well-formed.
  struct Declared {
    std::string_view prefix;
    std::size_t depth;
  };
  std::vector<Declared> prefixes;
  // Only the presence of a declaration counts, not its URI. `xml` and `xmlns` need none, and a
  // name without a colon passes.
  const auto declared = [&](std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view prefix = name.substr(0, colon);
    if (prefix == "xml" || prefix == "xmlns") return true;
    return std::any_of(prefixes.rbegin(), prefixes.rend(), [&](const Declared& p) { return p.prefix == prefix; });
  };
  const auto scope = [&](const Event& ev) -> std::optional<XmlError> {
    const std::size_t depth = stack.size();
    // The tag's own declarations are recorded before any name is checked, so their order does not
    // matter: `<p:a p:b='1' xmlns:p='u'/>` is accepted.
    for (const Attribute& a : attrs) {
      if (a.name.starts_with("xmlns:")) prefixes.push_back(Declared{a.name.substr(6), depth});
    }
    const auto undeclared = [&](std::string_view name, std::size_t offset) {
      return at(XmlError::Kind::Syntax,
                fmt::format("ill-formed document: the namespace prefix of `{}` is not declared", excerpt(name)), offset);
    };
    if (!declared(ev.name)) return undeclared(ev.name, ev.offset);
    for (const Attribute& a : attrs) {
      if (!declared(a.name)) return undeclared(a.name, a.name_offset);
    }
    return std::nullopt;
  };
  // `depth` must equal the stack size at which `scope` ran, before the push. A prefix declared on
  // the document element is recorded at depth 1 and dropped when its end tag brings the stack back
  // to size 1.
  const auto leave = [&](std::size_t depth) {
    while (!prefixes.empty() && prefixes.back().depth == depth) prefixes.pop_back();
  };
  while (true) {
    // An event stands for a few bytes of text: a pending signal is seen
    // within a few hundred kilobytes.
    if (interrupt::poll(8)) return std::unexpected(XmlError{XmlError::Kind::Syntax, interrupt::kInterruptedMessage, {}});
    auto ev = reader.next();
    if (!ev) return std::unexpected(syntax(std::move(ev.error())));
    switch (ev->kind) {
      case EventKind::Start: {
        // The root entry is counted in `stack.size()`, so `kMaxDepth` elements may be open and a
        // start tag beyond that is refused.
        if (stack.size() > kMaxDepth) {
          return std::unexpected(at(XmlError::Kind::Syntax,
                                    fmt::format("ill-formed document: elements nested deeper than {} levels", kMaxDepth),
                                    ev->offset));
        }
        auto n = create(*ev);
        if (!n) return std::unexpected(std::move(n.error()));
        if (auto e = scope(*ev)) return std::unexpected(std::move(*e));
        if (stack.size() == 1 && ++top_level == 2) second_root = ev->offset;
        // Pushed after `scope`, so that prefixes carry the depth before the push, and after the
        // `top_level` test, which needs the parent's level.
        stack.push_back(Open{*n, kNoNode, ev->offset, created_default_ns});
        break;
      }
      case EventKind::Empty: {
        auto n = create(*ev);
        if (!n) return std::unexpected(std::move(n.error()));
        if (auto e = scope(*ev)) return std::unexpected(std::move(*e));
        // An empty element is never pushed, so its prefixes go at once; otherwise its next sibling
        // would still see them.
        leave(stack.size());
        if (stack.size() == 1 && ++top_level == 2) second_root = ev->offset;
        break;
      }
      case EventKind::End: {
        // The reader only delivers an end tag that closes the innermost
        // open element, so the stack holds it above the root.
        d->nodes[stack.back().node].text_end = static_cast<std::uint32_t>(d->text.size());
        stack.pop_back();
        leave(stack.size());
        break;
      }
      case EventKind::Text:
        if (stack.size() > 1) {
          append_normalized(ev->content, d->text);
        } else if (const std::size_t word = ev->content.find_first_not_of(" \t\r\n");
                   word != std::string_view::npos) {
          return std::unexpected(outside(ev->offset + word));
        }
        break;
      case EventKind::CData:
        // Refused outside the document element even when its content is blank, unlike plain text.
        if (stack.size() == 1) return std::unexpected(outside(ev->offset));
        d->text.append(ev->content);
        break;
      case EventKind::Reference: {
        if (stack.size() == 1) return std::unexpected(outside(ev->offset));
        const std::string_view name = ev->name;
        if (!name.empty() && name.front() == '#') {
          auto c = char_reference(name.substr(1), ev->offset);
          if (!c) return std::unexpected(syntax(std::move(c.error())));
          if (stack.size() > 1) utf8::append(d->text, *c);
        } else if (auto c = predefined_entity(name)) {
          if (stack.size() > 1) d->text.push_back(*c);
        } else {
          return std::unexpected(at(XmlError::Kind::UnknownEntity, std::string(name), ev->offset));
        }
        break;
      }
      case EventKind::Comment:
      case EventKind::Instruction:
      case EventKind::Declaration:
      case EventKind::DocType:
        break;
      case EventKind::Eof:
        goto done;
    }
  }
done:
  // Names the innermost open element: `<a><b>` reports `b` at the offset of its start tag.
  if (stack.size() > 1) {
    return std::unexpected(at(XmlError::Kind::Unclosed, std::string(d->names.text(d->nodes[stack.back().node].name)),
                              stack.back().offset));
  }
  if (top_level == 0) return std::unexpected(XmlError{XmlError::Kind::NoRoot, {}, {}});
  if (top_level > 1) return std::unexpected(at(XmlError::Kind::TrailingContent, {}, second_root));
  XmlNode& root = d->nodes[0];
  // Record 1 is the document element, as exactly one top-level element was counted. The root
  // shares its text slice.
  root.text_begin = d->nodes[1].text_begin;
  root.text_end = d->nodes[1].text_end;
  for (std::string_view attr : {"id", "xml:id"}) {
    // Looked up, not interned: a name that never occurred in the input gets no symbol and is left
    // out of `id_names`.
    if (const auto sym = d->names.lookup(attr)) d->id_names.push_back(*sym);
  }
  XmlDocument doc(std::move(d));
  doc.in_default_ns_ = std::move(in_default_ns);
  return doc;
}

std::size_t XmlDocument::child_count(NodeIndex n) const {
  std::size_t k = 0;
  // Walks the sibling chain, so the cost grows with the number of children.
  for (NodeIndex c = d_->first_child(n); c != kNoNode; c = d_->next_sibling(c)) ++k;
  return k;
}

std::optional<SymbolId> XmlDocument::name_symbol(NodeIndex n) const {
  if (n == 0) return std::nullopt;
  return d_->nodes[n].name;
}

bool XmlDocument::is_table(NodeIndex n) const {
  auto nm = name(n);
  if (!nm) return false;
  const std::size_t colon = nm->rfind(':');
  const std::string_view local = colon == std::string_view::npos ? *nm : nm->substr(colon + 1);
  return local == "table";
}

std::optional<std::string_view> XmlDocument::ns_prefix(NodeIndex n) const {
  auto nm = name(n);
  if (!nm) return std::nullopt;
  // Splits at the first colon, as `local_name` does, while `is_table` takes the last. For
  // `a:b:table` the prefix is `a` and the local name `b:table`, and `is_table` holds.
  const std::size_t colon = nm->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return nm->substr(0, colon);
}

std::optional<std::string_view> XmlDocument::local_name(NodeIndex n) const {
  auto nm = name(n);
  if (!nm) return std::nullopt;
  const std::size_t colon = nm->find(':');
  if (colon == std::string_view::npos) return nm;
  return nm->substr(colon + 1);
}

std::optional<NodeIndex> XmlDocument::resolve(NodeIndex n, std::string_view property) const {
  auto value = attribute(n, property);
  if (!value) return std::nullopt;
  std::string_view v = *value;
  // One leading '#' is dropped, so `#x` and `x` find the same element. A missing attribute or an
  // unknown id gives nothing.
  if (v.starts_with('#')) v.remove_prefix(1);
  return find_id(v);
}

std::optional<std::string_view> XmlDocument::reference_property(NodeIndex n) const {
  if (n == 0) return std::nullopt;
  // With both attributes present `xlink:href` wins. The name is compared as written, so another
  // prefix bound to the same namespace does not match.
  if (attribute(n, "xlink:href")) return std::string_view("xlink:href");
  if (attribute(n, "href")) return std::string_view("href");
  return std::nullopt;
}

}  // namespace vesko::xml
