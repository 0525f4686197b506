// The stage templates reach back into the dispatcher, so the header comes
// in through it.
#include "exec/commands/commands.hpp"
#include "exec/commands/fan_out.hpp"

namespace vesko::commands {

CapsaItem sub_capsa(const CapsaItem& c, Value topic, NodeList nodes) {
  CapsaItem out = template_of(c, false);
  out.topic = std::move(topic);
  out.nodes = std::move(nodes);
  return out;
}

void refuse_append(CapsaItem& c, std::string message) {
  run::note_diagnostic("+|: " + message);
  c.topic = Value::null();
}

void put_back_mapped(CapsaItem& c, std::vector<CapsaItem> results, bool was_list) {
  if (!was_list && results.size() == 1) {
    CapsaItem& r = results.front();
    c.topic = r.topic ? std::move(*r.topic) : Value::null();
    c.nodes = std::move(r.nodes);
    return;
  }
  std::vector<Value> values;
  std::vector<NodeList> lists;
  values.reserve(results.size());
  lists.reserve(results.size());
  for (CapsaItem& r : results) {
    values.push_back(r.topic ? std::move(*r.topic) : Value::null());
    lists.push_back(std::move(r.nodes));
  }
  c.topic = value::share_list(std::move(values));
  c.nodes = NodeList::from_elements(std::move(lists));
}

}  // namespace vesko::commands
