#pragma once
// Whether a step's result may be kept per document and step text: a step
// whose text reads the capsa (registers, captures, marks, fragments), nests a
// group or counts positions answers differently per context.

#include <string_view>

namespace vesko::memo {

bool is_cacheable_step(std::string_view step_text);

}  // namespace vesko::memo
