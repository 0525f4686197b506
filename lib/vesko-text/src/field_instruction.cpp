#include "vesko-text/src/field_instruction.hpp"

#include <vector>

#include "encoding/utf8.hpp"

namespace vesko::text {

namespace {

bool instruction_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct InstructionWord {
  std::string text;
  bool is_switch = false;
};

std::vector<InstructionWord> split_instruction(std::string_view ins) {
  std::vector<InstructionWord> out;
  std::size_t i = 0;
  while (i < ins.size()) {
    if (instruction_blank(ins[i])) {
      ++i;
      continue;
    }
    InstructionWord word;
    if (ins[i] == '"') {
      for (++i; i < ins.size() && ins[i] != '"'; ++i) {
        if (ins[i] == '\\' && i + 1 < ins.size() && (ins[i + 1] == '"' || ins[i + 1] == '\\')) ++i;
        word.text += ins[i];
      }
      ++i;
    } else {
      word.is_switch = ins[i] == '\\';
      const std::size_t from = i;
      while (i < ins.size() && !instruction_blank(ins[i]) && (i == from || ins[i] != '"')) ++i;
      word.text = ins.substr(from, i - from);
    }
    out.push_back(std::move(word));
  }
  return out;
}

bool is_switch(const InstructionWord& p, std::string_view name) { return p.is_switch && utf8::ascii_iequal(p.text, name); }

}  // namespace

std::optional<FieldLink> hyperlink_instruction(std::string_view instruction) {
  const std::vector<InstructionWord> words = split_instruction(instruction);
  if (words.empty() || words[0].is_switch || !utf8::ascii_iequal(words[0].text, "HYPERLINK")) return std::nullopt;
  std::optional<std::string> address, location;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const InstructionWord& word = words[k];
    if (!word.is_switch) {
      if (!address) address = word.text;
      continue;
    }
    const bool takes_argument = is_switch(word, "\\l") || is_switch(word, "\\o") || is_switch(word, "\\t");
    if (!takes_argument || k + 1 >= words.size() || words[k + 1].is_switch) continue;
    if (is_switch(word, "\\l") && !location) location = words[k + 1].text;
    ++k;
  }
  if (address && address->empty()) address.reset();
  if (location && location->empty()) location.reset();
  if (address && location) return FieldLink{*address + "#" + *location, false};
  if (location) return FieldLink{std::move(*location), true};
  if (address) return FieldLink{std::move(*address), false};
  return std::nullopt;
}

}  // namespace vesko::text
