#include "query_walk.hpp"

namespace vesko::query {

namespace {

// Iterative over an explicit stack: queries nest as deep as their input allows.
struct Walker {
  const std::function<void(const Command&)>& visit;

  struct Item {
    const Query* query = nullptr;
    const std::vector<PathElement>* elements = nullptr;
    const Command* command = nullptr;
  };
  std::vector<Item> stack;

  // Items are pushed in reverse so they pop in walk order.
  void push_query(const Query& q) {
    for (auto it = q.pipeline.rbegin(); it != q.pipeline.rend(); ++it) stack.push_back({nullptr, nullptr, &*it});
    for (auto it = q.branches.rbegin(); it != q.branches.rend(); ++it) {
      stack.push_back({nullptr, &it->elements, nullptr});
    }
    for (auto it = q.joins.rbegin(); it != q.joins.rend(); ++it) stack.push_back({&*it, nullptr, nullptr});
  }

  void push_elements(const std::vector<PathElement>& elements) {
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      if (const auto* g = std::get_if<Box<Group>>(&it->element)) {
        if (!*g) continue;
        for (auto a = (*g)->alts.rbegin(); a != (*g)->alts.rend(); ++a) stack.push_back({nullptr, &*a, nullptr});
      } else if (const auto* p = std::get_if<PatternPush>(&it->element)) {
        if (const auto* body = std::get_if<Box<Query>>(&p->body); body && *body) {
          stack.push_back({body->get(), nullptr, nullptr});
        }
      }
    }
  }

  void push_nested(const Command& c) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Command::PushBody>) {
            if (s.body) stack.push_back({s.body.get(), nullptr, nullptr});
          } else if constexpr (std::is_same_v<S, Command::Navigate>) {
            stack.push_back({nullptr, &s.path.elements, nullptr});
          } else if constexpr (std::is_same_v<S, Command::Append> || std::is_same_v<S, Command::Map> ||
                               std::is_same_v<S, Command::Repeat>) {
            if (s.stage) stack.push_back({nullptr, nullptr, s.stage.get()});
          }
        },
        c.stage);
  }

  void run(const Query& q) {
    push_query(q);
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      if (item.query != nullptr) {
        push_query(*item.query);
      } else if (item.elements != nullptr) {
        push_elements(*item.elements);
      } else {
        visit(*item.command);
        push_nested(*item.command);
      }
    }
  }
};

}  // namespace

void walk_commands(const Query& q, const std::function<void(const Command&)>& visit) {
  Walker{visit, {}}.run(q);
}

bool uses_shell(const Query& q) {
  bool found = false;
  walk_commands(q, [&](const Command& c) {
    if (const auto* n = std::get_if<Command::Named>(&c.stage)) found = found || n->call.name == "sh";
    if (const auto* a = std::get_if<Command::Aggregate>(&c.stage)) found = found || a->call.name == "sh";
  });
  return found;
}

}  // namespace vesko::query
