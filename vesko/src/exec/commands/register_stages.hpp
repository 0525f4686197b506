#pragma once
// The stages that file and read a capsa's registers: '| .name' and '| .'
// (a mark on a capsa without topic), '| .%', the per-capsa half of
// '@| .name(body)', and the recalls '| $.', '| $.N', '| $.name', '| @.',
// '| %.', '| %%.'. Each maps the capsae in place, one in, one out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"

namespace vesko::commands {

void push_register(std::vector<CapsaItem>& capsae, const std::optional<std::string>& name);
void push_fields(std::vector<CapsaItem>& capsae);
// `value` and `nodes` are what the body gave, evaluated once for the list.
void push_aggregate(std::vector<CapsaItem>& capsae, const NodeList& nodes, const std::optional<std::string>& name,
                    const Value& value);
void recall_register(std::vector<CapsaItem>& capsae, const registers::RegisterRef& selector);
// The selector a written recall ('$.', '$.N', '$.name', '@.', '%.', '%%.') reads.
registers::RegisterRef register_selector(const RegisterRef& written);

// How the fields push names a topic that is not a record.
std::string_view fields_push_phrase(const std::optional<Value>& topic);

}  // namespace vesko::commands
