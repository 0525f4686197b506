#include "vesko-xml/src/xml_document.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "utf8.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::xml {

std::string XmlError::display() const {
  switch (kind) {
    case Kind::Syntax:
      return detail;
    case Kind::UnknownEntity:
      return fmt::format("unknown entity reference '&{};'", detail);
    case Kind::Unclosed:
      return fmt::format("unclosed element '<{}>'", detail);
    case Kind::NoRoot:
      return "no root element";
    case Kind::TrailingContent:
      return "content after the root element";
  }
  return detail;
}

SymbolId Names::intern(std::string_view text) {
  if (auto it = map_.find(text); it != map_.end()) return it->second;
  owned_.push_back(std::make_unique<std::string>(text));
  const std::string_view stored = *owned_.back();
  const auto id = static_cast<SymbolId>(texts_.size());
  texts_.push_back(stored);
  map_.emplace(stored, id);
  return id;
}

std::optional<SymbolId> Names::lookup(std::string_view text) const {
  if (auto it = map_.find(text); it != map_.end()) return it->second;
  return std::nullopt;
}

namespace {

XmlError syntax(ReadError e) { return XmlError{XmlError::Kind::Syntax, std::move(e.message)}; }

struct Open {
  NodeIndex node;
  NodeIndex last_child;
};

}  // namespace

std::expected<XmlDocument, XmlError> XmlDocument::parse(std::string_view input) {
  if (input.size() >= (std::size_t{1} << 32)) {
    return std::unexpected(XmlError{
        XmlError::Kind::Syntax,
        fmt::format("input too large: {} bytes (XML texts must be smaller than 4 GiB)", input.size())});
  }
  auto d = std::make_unique<Data>();
  {
    // Every element starts with '<': an upper bound that avoids regrowth.
    std::size_t lts = 0;
    for (const char* p = input.data(); (p = static_cast<const char*>(
                                            std::memchr(p, '<', input.size() - static_cast<std::size_t>(p - input.data()))));
         ++p) {
      ++lts;
    }
    d->nodes.reserve(lts + 1);
    d->text.reserve(input.size());
  }
  d->nodes.push_back(XmlNode{});
  std::vector<Open> stack;
  stack.push_back(Open{0, kNoNode});
  PullReader reader(input);
  std::vector<Attribute> attrs;
  // Names repeat: a one-entry cache in front of the table skips most hashing.
  std::string_view last_name;
  SymbolId last_symbol = 0;
  bool have_last = false;
  auto intern = [&](std::string_view n) {
    if (have_last && n == last_name) return last_symbol;
    last_symbol = d->names.intern(n);
    last_name = n;
    have_last = true;
    return last_symbol;
  };

  auto create = [&](const Event& ev) -> std::expected<NodeIndex, XmlError> {
    if (auto r = reader.attributes(ev, attrs); !r) return std::unexpected(syntax(std::move(r.error())));
    const auto index = static_cast<NodeIndex>(d->nodes.size());
    XmlNode node;
    node.parent = stack.back().node;
    const SymbolId name = intern(ev.name);
    node.name = name;
    node.attr_begin = static_cast<std::uint32_t>(d->attrs.size());
    for (const Attribute& a : attrs) {
      const auto begin = static_cast<std::uint32_t>(d->attr_text.size());
      if (auto r = unescape_value(a.raw_value, a.value_offset, d->attr_text); !r) {
        return std::unexpected(syntax(std::move(r.error())));
      }
      d->attrs.push_back(XmlAttr{d->names.intern(a.name), begin, static_cast<std::uint32_t>(d->attr_text.size())});
    }
    node.attr_end = static_cast<std::uint32_t>(d->attrs.size());
    node.text_begin = node.text_end = static_cast<std::uint32_t>(d->text.size());
    d->nodes.push_back(node);
    Open& top = stack.back();
    if (top.last_child == kNoNode) {
      d->nodes[top.node].first_child = index;
    } else {
      d->nodes[top.last_child].next_sibling = index;
    }
    top.last_child = index;
    return index;
  };

  std::size_t top_level = 0;
  while (true) {
    auto ev = reader.next();
    if (!ev) return std::unexpected(syntax(std::move(ev.error())));
    switch (ev->kind) {
      case EventKind::Start: {
        if (stack.size() > kMaxDepth) {
          return std::unexpected(XmlError{
              XmlError::Kind::Syntax,
              fmt::format("ill-formed document: elements nested deeper than {} levels", kMaxDepth)});
        }
        auto n = create(*ev);
        if (!n) return std::unexpected(std::move(n.error()));
        if (stack.size() == 1) ++top_level;
        stack.push_back(Open{*n, kNoNode});
        break;
      }
      case EventKind::Empty: {
        auto n = create(*ev);
        if (!n) return std::unexpected(std::move(n.error()));
        if (stack.size() == 1) ++top_level;
        break;
      }
      case EventKind::End: {
        // The reader only delivers an end tag that closes the innermost
        // open element, so the stack holds it above the root.
        d->nodes[stack.back().node].text_end = static_cast<std::uint32_t>(d->text.size());
        stack.pop_back();
        break;
      }
      case EventKind::Text:
        // Text outside the document element is dropped from the root's text.
        if (stack.size() > 1) append_normalized(ev->content, d->text);
        break;
      case EventKind::CData:
        if (stack.size() > 1) d->text.append(ev->content);
        break;
      case EventKind::Reference: {
        const std::string_view name = ev->name;
        if (!name.empty() && name.front() == '#') {
          auto c = char_reference(name.substr(1), ev->offset);
          if (!c) return std::unexpected(syntax(std::move(c.error())));
          if (stack.size() > 1) utf8::append(d->text, *c);
        } else if (auto c = predefined_entity(name)) {
          if (stack.size() > 1) d->text.push_back(*c);
        } else {
          return std::unexpected(XmlError{XmlError::Kind::UnknownEntity, std::string(name)});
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
  if (stack.size() > 1) {
    return std::unexpected(XmlError{XmlError::Kind::Unclosed, std::string(d->names.text(d->nodes[stack.back().node].name))});
  }
  if (top_level == 0) return std::unexpected(XmlError{XmlError::Kind::NoRoot, {}});
  if (top_level > 1) return std::unexpected(XmlError{XmlError::Kind::TrailingContent, {}});
  XmlNode& root = d->nodes[0];
  root.text_begin = d->nodes[1].text_begin;
  root.text_end = d->nodes[1].text_end;
  // The id index, in document order so the first carrier of a value keeps it.
  const auto id = d->names.lookup("id");
  const auto xml_id = d->names.lookup("xml:id");
  if (id || xml_id) {
    for (NodeIndex i = 1; i < d->nodes.size(); ++i) {
      const XmlNode& n = d->nodes[i];
      for (std::uint32_t a = n.attr_begin; a < n.attr_end; ++a) {
        const XmlAttr& at = d->attrs[a];
        if ((id && at.name == *id) || (xml_id && at.name == *xml_id)) {
          d->id_index.try_emplace(std::string_view(d->attr_text).substr(at.value_begin, at.value_end - at.value_begin),
                                  i);
        }
      }
    }
  }
  return XmlDocument(std::move(d));
}

std::optional<NodeIndex> XmlDocument::parent(NodeIndex n) const {
  const NodeIndex p = d_->nodes[n].parent;
  if (p == kNoNode) return std::nullopt;
  return p;
}

std::vector<NodeIndex> XmlDocument::children(NodeIndex n) const {
  std::vector<NodeIndex> out;
  for (NodeIndex c = d_->nodes[n].first_child; c != kNoNode; c = d_->nodes[c].next_sibling) out.push_back(c);
  return out;
}

std::size_t XmlDocument::child_count(NodeIndex n) const {
  std::size_t k = 0;
  for (NodeIndex c = d_->nodes[n].first_child; c != kNoNode; c = d_->nodes[c].next_sibling) ++k;
  return k;
}

std::optional<std::string_view> XmlDocument::name(NodeIndex n) const {
  if (n == 0) return std::nullopt;
  return d_->names.text(d_->nodes[n].name);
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

std::optional<std::string_view> XmlDocument::attribute(NodeIndex n, std::string_view name) const {
  if (n == 0) return std::nullopt;
  const auto sym = d_->names.lookup(name);
  if (!sym) return std::nullopt;
  const XmlNode& node = d_->nodes[n];
  for (std::uint32_t a = node.attr_begin; a < node.attr_end; ++a) {
    if (d_->attrs[a].name == *sym) return attr_value(d_->attrs[a]);
  }
  return std::nullopt;
}

std::vector<std::string_view> XmlDocument::attribute_names(NodeIndex n) const {
  std::vector<std::string_view> out;
  const XmlNode& node = d_->nodes[n];
  out.reserve(node.attr_end - node.attr_begin);
  for (std::uint32_t a = node.attr_begin; a < node.attr_end; ++a) out.push_back(d_->names.text(d_->attrs[a].name));
  return out;
}

std::size_t XmlDocument::attribute_count(NodeIndex n) const {
  return d_->nodes[n].attr_end - d_->nodes[n].attr_begin;
}

std::string_view XmlDocument::text(NodeIndex n) const {
  const XmlNode& node = d_->nodes[n];
  return std::string_view(d_->text).substr(node.text_begin, node.text_end - node.text_begin);
}

std::optional<std::string_view> XmlDocument::ns_prefix(NodeIndex n) const {
  auto nm = name(n);
  if (!nm) return std::nullopt;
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

std::optional<NodeIndex> XmlDocument::find_id(std::string_view id) const {
  if (auto it = d_->id_index.find(id); it != d_->id_index.end()) return it->second;
  return std::nullopt;
}

std::optional<NodeIndex> XmlDocument::resolve(NodeIndex n, std::string_view property) const {
  auto value = attribute(n, property);
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (v.starts_with('#')) v.remove_prefix(1);
  return find_id(v);
}

std::optional<std::string_view> XmlDocument::reference_property(NodeIndex n) const {
  if (n == 0) return std::nullopt;
  if (attribute(n, "xlink:href")) return std::string_view("xlink:href");
  if (attribute(n, "href")) return std::string_view("href");
  return std::nullopt;
}

void XmlDocument::fill_same_name_positions() const {
  auto& pos = d_->same_name_pos;
  pos.assign(d_->nodes.size(), 0);
  // Per parent: count each name among its children with a scratch table
  // indexed by symbol, reset through the list of touched symbols.
  std::vector<std::uint32_t> count(d_->names.size(), 0);
  std::vector<SymbolId> touched;
  for (NodeIndex p = 0; p < d_->nodes.size(); ++p) {
    const NodeIndex first = d_->nodes[p].first_child;
    if (first == kNoNode) continue;
    for (NodeIndex c = first; c != kNoNode; c = d_->nodes[c].next_sibling) {
      const SymbolId s = d_->nodes[c].name;
      if (count[s]++ == 0) touched.push_back(s);
      pos[c] = count[s];
    }
    for (NodeIndex c = first; c != kNoNode; c = d_->nodes[c].next_sibling) {
      if (count[d_->nodes[c].name] < 2) pos[c] = 0;
    }
    for (SymbolId s : touched) count[s] = 0;
    touched.clear();
  }
}

std::string XmlDocument::node_path(NodeIndex n) const {
  if (d_->same_name_pos.empty()) fill_same_name_positions();
  std::vector<NodeIndex> chain;
  for (NodeIndex c = n; c != 0 && c != kNoNode; c = d_->nodes[c].parent) chain.push_back(c);
  if (chain.empty()) return "/";
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += d_->names.text(d_->nodes[*it].name);
    if (const std::uint32_t k = d_->same_name_pos[*it]; k != 0) {
      out += '[';
      out += std::to_string(k);
      out += ']';
    }
  }
  return out;
}

}  // namespace vesko::xml
