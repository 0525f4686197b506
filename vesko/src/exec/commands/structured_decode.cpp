#include "exec/commands/structured_decode.hpp"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "encoding/binary_text.hpp"
#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "exec/commands/xml_attributes.hpp"
#include "value/temporal.hpp"
#include "vesko-json/src/json_reader.hpp"
#include "vesko-json/src/yaml_toml.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::stdlib {

namespace {

// ---- TOML value trees ---------------------------------------------------

// A date or time that reads as an instant becomes one; a time of day alone
// stays its text.
Value tree_scalar(const json::TreeValue& t) {
  using Kind = json::TreeValue::Kind;
  switch (t.kind) {
    case Kind::Null: return Value::null();
    case Kind::Bool: return Value::of_bool(t.b);
    case Kind::Int: return Value::of_int(t.i);
    case Kind::UInt:
      if (t.u <= static_cast<std::uint64_t>(INT64_MAX)) return Value::of_int(static_cast<std::int64_t>(t.u));
      return Value::of_float(static_cast<double>(t.u));
    case Kind::Float: return Value::of_float(t.f);
    case Kind::String:
      if (t.timestamp) {
        if (const std::optional<Temporal> instant = temporal::parse_instant(t.s)) return Value::of_instant(*instant);
      }
      return Value::of_text(t.s);
    case Kind::Array:
    case Kind::Object: break;
  }
  return Value::null();
}

struct TreeWalk {
  const json::TreeValue* node = nullptr;
  std::size_t next = 0;
  std::vector<Value> items;
  Record fields;
};

Value tree_value(const json::TreeValue& root) {
  using Kind = json::TreeValue::Kind;
  if (root.kind != Kind::Array && root.kind != Kind::Object) return tree_scalar(root);
  std::vector<TreeWalk> stack;
  stack.push_back(TreeWalk{&root, 0, {}, {}});
  Value done;
  while (!stack.empty()) {
    TreeWalk& top = stack.back();
    const bool array = top.node->kind == Kind::Array;
    const std::size_t size = array ? top.node->items.size() : top.node->members.size();
    if (top.next == size) {
      done = array ? Value::of_list(std::move(top.items)) : Value::of_record(std::move(top.fields));
      stack.pop_back();
      if (stack.empty()) break;
      TreeWalk& parent = stack.back();
      if (parent.node->kind == Kind::Array) {
        parent.items.push_back(std::move(done));
      } else {
        parent.fields.push_back(Field{parent.node->members[parent.next].first, std::move(done)});
      }
      ++parent.next;
      continue;
    }
    const json::TreeValue& child = array ? top.node->items[top.next] : top.node->members[top.next].second;
    if (child.kind == Kind::Array || child.kind == Kind::Object) {
      stack.push_back(TreeWalk{&child, 0, {}, {}});
      continue;
    }
    if (array) {
      top.items.push_back(tree_scalar(child));
    } else {
      top.fields.push_back(Field{top.node->members[top.next].first, tree_scalar(child)});
    }
    ++top.next;
  }
  return done;
}

// ---- XML ---------------------------------------------------------------

// One open element: its fields in first-occurrence order, each with every
// value given under its name, and its text.
struct XmlFrame {
  std::string_view name;
  std::vector<std::pair<std::string, std::vector<Value>>> fields;
  std::unordered_map<std::string, std::size_t> index;  // built once fields grow
  std::string text;

  void add(std::string name_text, Value v) {
    constexpr std::size_t kLinear = 8;
    std::size_t at = fields.size();
    if (index.empty() && fields.size() <= kLinear) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].first == name_text) {
          at = i;
          break;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = 0; i < fields.size(); ++i) index.emplace(fields[i].first, i);
      }
      if (auto it = index.find(name_text); it != index.end()) at = it->second;
    }
    if (at < fields.size()) {
      fields[at].second.push_back(std::move(v));
      return;
    }
    if (!index.empty() || fields.size() + 1 > kLinear) index.emplace(name_text, fields.size());
    fields.emplace_back(std::move(name_text), std::vector<Value>{});
    fields.back().second.push_back(std::move(v));
  }
};

bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

std::string name_text(std::string_view name) {
  if (utf8::valid(name)) return std::string(name);
  return encoding::decode(encoding::Encoding::Utf8, name).text;
}

// A repeated name becomes a list in document order.
Record record_of(XmlFrame& frame) {
  Record out;
  out.reserve(frame.fields.size() + 1);
  for (auto& [name, values] : frame.fields) {
    Value v = values.size() == 1 ? std::move(values.front()) : Value::of_list(std::move(values));
    out.push_back(Field{std::move(name), std::move(v)});
  }
  return out;
}

void add_attributes(const xml::Event& tag, XmlFrame& frame) {
  if (tag.content.empty()) return;
  // The name and the attribute part are one run of the input.
  const std::string_view whole(tag.name.data(),
                               static_cast<std::size_t>(tag.content.data() + tag.content.size() - tag.name.data()));
  for (Field& f : encoding::xml_attribute_fields(whole, tag.name.size())) frame.add(std::move(f.name), std::move(f.value));
}

}  // namespace

std::optional<Value> decode_json(std::string_view text) {
  auto doc = json::read_json(text, false);
  if (!doc) return std::nullopt;
  return json::document_value(*doc);
}

std::optional<Value> decode_yaml(std::string_view text) {
  auto doc = json::read_yaml_document(text);
  if (!doc) return std::nullopt;
  return json::document_value(*doc);
}

std::optional<Value> decode_toml(std::string_view text) {
  auto tree = json::read_toml(text);
  if (!tree) return std::nullopt;
  return tree_value(*tree);
}

std::optional<Value> decode_xml(std::string_view text) {
  xml::PullReader reader(text);
  std::vector<XmlFrame> stack(1);
  while (true) {
    auto event = reader.next();
    if (!event) return std::nullopt;
    switch (event->kind) {
      case xml::EventKind::Start: {
        if (stack.size() > kMaxXmlDecodeDepth) return std::nullopt;
        XmlFrame frame;
        frame.name = event->name;
        add_attributes(*event, frame);
        stack.push_back(std::move(frame));
        break;
      }
      case xml::EventKind::Empty: {
        XmlFrame frame;
        add_attributes(*event, frame);
        Value v = frame.fields.empty() ? Value::of_text("") : Value::of_record(record_of(frame));
        stack.back().add(name_text(event->name), std::move(v));
        break;
      }
      case xml::EventKind::Text:
        if (!utf8::valid(event->content)) return std::nullopt;
        xml::append_normalized(event->content, stack.back().text);
        break;
      case xml::EventKind::CData: stack.back().text.append(event->content); break;
      case xml::EventKind::Reference: {
        // Only character references and the five predefined entities: an
        // entity a document type declares is never expanded.
        const std::string_view name = event->name;
        if (!name.empty() && name.front() == '#') {
          auto c = xml::char_reference(name.substr(1), event->offset);
          if (!c) return std::nullopt;
          utf8::append(stack.back().text, *c);
        } else if (const std::optional<char> c = xml::predefined_entity(name)) {
          stack.back().text.push_back(*c);
        } else {
          return std::nullopt;
        }
        break;
      }
      case xml::EventKind::End: {
        if (stack.size() < 2) return std::nullopt;
        XmlFrame frame = std::move(stack.back());
        stack.pop_back();
        Value v;
        if (frame.fields.empty()) {
          v = Value::of_text(frame.text);
        } else {
          Record fields = record_of(frame);
          if (!blank(frame.text)) fields.push_back(Field{"#text", Value::of_text(frame.text)});
          v = Value::of_record(std::move(fields));
        }
        stack.back().add(name_text(frame.name), std::move(v));
        break;
      }
      case xml::EventKind::Eof: {
        if (stack.size() != 1 || !blank(stack.front().text) || stack.front().fields.size() > 1) return std::nullopt;
        if (stack.front().fields.empty()) return Value::null();
        auto& values = stack.front().fields.front().second;
        if (values.size() != 1) return std::nullopt;
        return std::move(values.front());
      }
      default: break;
    }
  }
}

Value decode_text(std::string_view scheme, std::string_view text) {
  std::optional<Value> structured;
  if (scheme == "json") {
    structured = decode_json(text);
  } else if (scheme == "yaml") {
    structured = decode_yaml(text);
  } else if (scheme == "toml") {
    structured = decode_toml(text);
  } else if (scheme == "xml") {
    structured = decode_xml(text);
  } else {
    std::optional<std::string> bytes = encoding::decode_scheme(scheme, text);
    if (!bytes || !utf8::valid(*bytes)) return Value::null();
    return Value::of_text(*bytes);
  }
  return structured ? std::move(*structured) : Value::null();
}

}  // namespace vesko::stdlib
