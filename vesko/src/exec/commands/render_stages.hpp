#pragma once
// The per-capsa renderers '| json' and '| jsonl' (one body), '| xml' and
// '| link', and the table reading '| #' over capsae that stand for nodes.
// Each maps the capsae in place, one in, one out; a node capsa is written
// straight from the adapter into one buffer.

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ast/ast.hpp"
#include "encoding/utf8.hpp"
#include "exec/commands/scalar_function.hpp"
#include "exec/commands/tesk_emitter.hpp"
#include "exec/context/capsa.hpp"
#include "exec/serialize/koine.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
#include "exec/tabula/tabula.hpp"
#include "value/xml_value.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace vesko::commands {

// Whether the name is one of the renderers this build writes.
inline bool render_built(std::string_view name) {
  return name == "json" || name == "jsonl" || name == "xml" || name == "link" || name == "markdown" ||
         name == "html" || name == "pelta" || name == "conllu" || (name == "tesk" && tesk_emitter() != nullptr);
}

namespace detail {

// The node list of what a capsa holds before a renderer replaces its topic.
inline NodeList hand_on_nodes(const CapsaItem& c) {
  return c.topic ? c.nodes : NodeList::single(c.node, run::current_part());
}

// A rendering is text: one that holds bytes that are not UTF-8 (a binary
// value written into it) is refused by name, the run's diagnostic, and
// gives Null.
inline Value rendered_text(std::string&& text, std::string_view renderer) {
  const std::size_t valid = utf8::valid_up_to(text);
  if (valid == text.size()) return Value::of_owned_text(std::move(text));
  run::note_diagnostic(std::string(renderer) + ": the result holds bytes that are not UTF-8 text (from byte " +
                       std::to_string(valid) + " of its " + std::string(renderer) +
                       "), which the format does not carry");
  return Value::null();
}

}  // namespace detail

template <class Doc>
void render_json(std::vector<CapsaItem>& capsae, const Doc& doc) {
  serialize::JsonWriter<Doc> writer(doc);
  std::string text;
  for (CapsaItem& c : capsae) {
    text.clear();
    if (c.topic) value::write_json(*c.topic, text);
    else writer.write(c.node, text);
    c.nodes = detail::hand_on_nodes(c);
    // As in `render_xml`: a long rendering moves on, a short one is copied
    // and the buffer kept for the next.
    c.topic = detail::rendered_text(std::move(text), "json");
  }
}

// Whether the stage writes a group's or window's members one by one, so
// that their list of values need not be made before it.
inline bool writes_members(const Command& command) {
  const auto* named = std::get_if<Command::Named>(&command.stage);
  return named != nullptr && named->call.name == "xml" && named->call.operands.empty();
}

// A group's or window's capsa whose list of members' values is not made:
// each member as the list's item would be written, a member that stands for
// its node as that node was read.
template <class Doc>
void write_members_xml(const CapsaItem& c, serialize::XmlWriter<Doc>& writer, std::string& text) {
  for (const CapsaItem& m : c.members().view()) {
    if (m.topic) text += value_to_xml(*m.topic, "item");
    else writer.write_fragment(m.node, text);
  }
}

// Whether both are the one record or list, not two equal ones.
inline bool same_payload(const Value& a, const Value& b) {
  if (a.is_record()) return b.is_record() && &a.record() == &b.record();
  return a.is_list() && a.same_shared(b);
}

// The node a topic is the reading of, when a register holds that reading
// ('%(a = $.r)' over '.r($_)'): the topic is the very record or list made
// so, not one equal to it. None for any other topic.
inline std::optional<NodeId> topic_read_from(const CapsaItem& c) {
  const Value& topic = *c.topic;
  if (!topic.is_record() && !topic.is_list()) return std::nullopt;
  for (const registers::Register& r : c.registers().view()) {
    if (r.node_read && !r.unmade() && same_payload(topic, r.held)) return r.node_read;
  }
  return std::nullopt;
}

template <class Doc>
void render_xml(std::vector<CapsaItem>& capsae, const Doc& doc) {
  serialize::XmlWriter<Doc> writer(doc);
  std::string text;
  for (CapsaItem& c : capsae) {
    text.clear();
    if (c.read_topic_pending()) {
      // A pushed reading still unmade is written as a made one is: a record
      // or list as its node was read, any other value as an item.
      const registers::Register& r = c.registers().view().back();
      const Value content = r.value();
      if (content.is_record() || content.is_list()) writer.write_fragment(*r.node_read, text);
      else text = value_to_xml(content, "item");
      c.settle_member_topic();
    } else if (c.listed_topic_pending()) {
      // A list of nodes' readings still unmade: each node as it was read.
      for (const std::optional<NodeId>& n : c.rare().held->nodes) writer.write_fragment(*n, text);
      c.settle_member_topic();
    } else if (c.member_topic_pending()) {
      write_members_xml(c, writer, text);
      c.settle_member_topic();
    } else if (c.topic) {
      if (const std::optional<NodeId> read = topic_read_from(c)) {
        writer.write_fragment(*read, text);
      } else if (const HeldList* held = c.rare().held.get(); held != nullptr && same_payload(*c.topic, held->list)) {
        // A list of nodes' readings: each such item written as its node was.
        const std::span<const Value> items = held->list.list();
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i < held->nodes.size() && held->nodes[i]) writer.write_fragment(*held->nodes[i], text);
          else text += value_to_xml(items[i], "item");
        }
      } else {
        text = value_to_xml(*c.topic, "item");
      }
    } else {
      writer.write_fragment(c.node, text);
    }
    c.nodes = detail::hand_on_nodes(c);
    // A long rendering is handed on in its own buffer, not copied.
    c.topic = detail::rendered_text(std::move(text), "xml");
  }
}

template <class Doc>
void render_link(std::vector<CapsaItem>& capsae, const Doc& doc) {
  for (CapsaItem& c : capsae) {
    c.topic = doc.property(c.node, "link").value_or(Value::null());
    c.nodes = NodeList::single(c.node, run::current_part());
  }
}

// Each capsa as its own tesk document: result 0 is its topic, or its node
// turned into a value.
template <class Doc>
void render_tesk(std::vector<CapsaItem>& capsae, const Doc& doc) {
  std::vector<Value> one(1);
  for (CapsaItem& c : capsae) {
    one[0] = c.topic ? std::move(*c.topic) : serialize::node_to_value(doc, c.node);
    c.nodes = detail::hand_on_nodes(c);
    c.topic = tesk_text(one);
  }
}

// The refusal of a node that holds nodes or fields but writes no markup: a
// JSON object, a table's row, anything outside a document's text blocks. Its name is
// quoted up to a bound.
inline std::string not_markup_message(std::string_view stage, std::optional<std::string_view> name) {
  constexpr std::size_t kShown = 60;
  std::string_view shown = name.value_or("the node");
  bool cut = false;
  if (shown.size() > kShown) {
    std::size_t at = kShown;
    while (at > 0 && !utf8::on_boundary(shown, at)) --at;
    shown = shown.substr(0, at);
    cut = true;
  }
  std::string out(stage);
  out.append(": '").append(shown).append(cut ? "...'" : "'");
  out.append(" holds no text blocks to write; '| json' writes its value, '| xml' its markup");
  return out;
}

// '| markdown', '| html', '| pelta', '| conllu': a node from its document, a
// topic from its text form. A node outside the text blocks that holds nodes
// or fields and writes nothing is refused, never answered with no text.
template <class Doc>
void render_markup(std::vector<CapsaItem>& capsae, const Doc& doc, koine::OutputFormat form, std::string_view stage) {
  const Adapter* adapter = &doc;
  Lender lent;
  if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
    // A box of one document answers as the document it holds: asking that
    // directly saves a call through the box on every read.
    if (doc.parts().empty()) adapter = &doc.held();
    lent = doc.lender();
  }
  for (CapsaItem& c : capsae) {
    std::string text = c.topic ? koine::render_all(std::span<const Value>(&*c.topic, 1), form)
                               : koine::render(*adapter, c.node, form, lent);
    if (text.empty() && !c.topic && form != koine::OutputFormat::Conllu && !doc.has_trait(c.node, "block") &&
        (!doc.children(c.node).empty() || !doc.properties(c.node).empty())) {
      const AdapterText name = doc.name(c.node);
      run::note_diagnostic(not_markup_message(stage, name ? std::optional<std::string_view>(name.view()) : std::nullopt));
      c.nodes = detail::hand_on_nodes(c);
      c.topic = Value::null();
      continue;
    }
    c.nodes = detail::hand_on_nodes(c);
    c.topic = Value::of_owned_text(std::move(text));
  }
}

// Whether '| json' or '| xml' before a plain '@| count' may be left out
// whatever the capsae hold: the count reads no topic, and a node of a JSON,
// YAML, TOML or XML document (their readers refuse what is not UTF-8, and
// XML a character reference to no character) writes a text never refused,
// so the texts would be made only to be dropped. A box of one such document
// answers so too.
template <class Doc>
bool rendering_left_out(const Command& stage, const Command& next, const Doc& doc) {
  if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
    if (!doc.parts().empty() || (dynamic_cast<const json::JsonAdapter*>(&doc.held()) == nullptr &&
                                 dynamic_cast<const xml::XmlAdapter*>(&doc.held()) == nullptr)) {
      return false;
    }
  } else if constexpr (!std::is_same_v<Doc, json::JsonAdapter> && !std::is_same_v<Doc, xml::XmlAdapter>) {
    return false;
  }
  const auto* named = std::get_if<Command::Named>(&stage.stage);
  if (named == nullptr || !named->call.operands.empty() ||
      (named->call.name != "json" && named->call.name != "xml")) {
    return false;
  }
  const auto* count = std::get_if<Command::Aggregate>(&next.stage);
  return count != nullptr && count->call.name == "count" && count->call.operands.empty();
}

// Whether that rendering may be left out over these capsae: each stands
// for a node of the document (its own, or the one a pushed reading still
// to be made reads), or for none (a shift's vacant place, a Null), or is a
// group or window whose members, still to be made, all so stand. Capsae
// holding values, and members holding them, are rendered as ever.
template <class Doc>
bool rendering_unread(const Command& stage, const Command& next, const std::vector<CapsaItem>& capsae,
                      const Doc& doc) {
  if (!rendering_left_out<Doc>(stage, next, doc)) return false;
  // (An empty list, such as an empty window's, is made at once and is
  // written whatever holds it.)
  const auto stands_for_node = [](const CapsaItem& c) {
    return !c.member_topic_pending() && (!c.topic || (c.vacant() && c.topic->is_null()) ||
                                         (c.topic->is_list() && c.topic->list().empty()));
  };
  // Windows are overlapping runs of one list: the part of it already
  // looked at is not looked at again, so wide windows cost their stream once.
  const CapsaItem* seen_from = nullptr;
  const CapsaItem* seen_to = nullptr;
  const auto members_stand_for_nodes = [&](const CapsaItem& c) {
    const std::span<const CapsaItem> run = c.members().view();
    const CapsaItem* begin = run.data();
    const CapsaItem* end = begin + run.size();
    const auto before = std::less<const CapsaItem*>();
    if (seen_from != nullptr && !before(begin, seen_from) && !before(seen_to, begin)) {
      begin = std::max(begin, seen_to, before);
      seen_to = std::max(seen_to, end, before);
    } else {
      seen_from = begin;
      seen_to = end;
    }
    return std::all_of(begin, std::max(begin, end, before), stands_for_node);
  };
  return std::all_of(capsae.begin(), capsae.end(), [&](const CapsaItem& c) {
    if (c.read_topic_pending() || c.listed_topic_pending()) return true;
    if (c.member_topic_pending()) return members_stand_for_nodes(c);
    return stands_for_node(c);
  });
}

// What a renderer left out hands on: each capsa's nodes as the renderer
// would hand them on, and a Null topic in place of the text nobody reads
// (no topic is left to be made for it).
inline void skip_rendering(std::vector<CapsaItem>& capsae) {
  for (CapsaItem& c : capsae) {
    c.nodes = detail::hand_on_nodes(c);
    c.topic = Value::null();
    c.settle_member_topic();
  }
}

template <class Doc>
void render_stage(std::string_view name, std::vector<CapsaItem>& capsae, const Doc& doc) {
  if (name == "xml") render_xml(capsae, doc);
  else if (name == "link") render_link(capsae, doc);
  else if (name == "tesk") render_tesk(capsae, doc);
  else if (const std::optional<koine::OutputFormat> form = koine::output_format(name)) render_markup(capsae, doc, *form, name);
  else render_json(capsae, doc);
}

// '| #' when some capsa has no topic: a node capsa's node read as a table
// (a refusal is the run's diagnostic "#: ..." and a null topic), a topic
// through the '#' function.
template <class Doc>
void table_reading_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc) {
  for (CapsaItem& c : capsae) {
    if (c.topic) {
      std::vector<Value> values = stdlib::apply_scalar_function(call, std::move(*c.topic));
      c.topic = values.empty() ? Value::null() : std::move(values.front());
    } else if (auto table = tabula::read_table(doc, c.node)) {
      c.topic = Value::of_table(std::move(*table));
    } else {
      run::note_diagnostic("#: " + table.error());
      c.topic = Value::null();
    }
    c.nodes = NodeList::single(c.node, run::current_part());
  }
}

}  // namespace vesko::commands
