#include "exec/commands/function_stage.hpp"

#include "exec/commands/scalar_function.hpp"
#include "stdlib/text/text_kernels.hpp"

namespace vesko::commands {

bool scalar_function_runs(std::string_view name) { return stdlib::scalar_function_built(name); }

TextMap plain_text_map(const NamedCall& call) {
  if (!call.operands.empty()) return nullptr;
  if (call.name == "lower") return &stdlib::lower_into;
  if (call.name == "upper") return &stdlib::upper_into;
  return nullptr;
}

bool map_text_topics(TextMap map, std::vector<CapsaItem>& capsae) {
  for (const CapsaItem& c : capsae) {
    if (!c.topic || !c.topic->is_text()) return false;
  }
  std::string buffer;
  for (CapsaItem& c : capsae) {
    map(c.topic->text(), buffer);
    *c.topic = Value::of_text(buffer);
    c.clear_members();
    c.nodes.parts.reset();
  }
  return true;
}

}  // namespace vesko::commands
