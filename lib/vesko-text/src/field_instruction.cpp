#include "vesko-text/src/field_instruction.hpp"

#include <vector>

#include "encoding/utf8.hpp"

namespace vesko::text {

namespace {

bool instruction_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Piece {
  std::string text;
  bool is_switch = false;
};

std::vector<Piece> split_instruction(std::string_view ins) {
  std::vector<Piece> out;
  std::size_t i = 0;
  while (i < ins.size()) {
    if (instruction_space(ins[i])) {
      ++i;
      continue;
    }
    Piece piece;
    if (ins[i] == '"') {
      for (++i; i < ins.size() && ins[i] != '"'; ++i) {
        if (ins[i] == '\\' && i + 1 < ins.size() && (ins[i + 1] == '"' || ins[i + 1] == '\\')) ++i;
        piece.text += ins[i];
      }
      ++i;
    } else {
      piece.is_switch = ins[i] == '\\';
      const std::size_t from = i;
      while (i < ins.size() && !instruction_space(ins[i]) && (i == from || ins[i] != '"')) ++i;
      piece.text = ins.substr(from, i - from);
    }
    out.push_back(std::move(piece));
  }
  return out;
}

bool is_switch(const Piece& p, std::string_view name) { return p.is_switch && utf8::ascii_iequal(p.text, name); }

}  // namespace

std::optional<FieldLink> hyperlink_instruction(std::string_view instruction) {
  const std::vector<Piece> pieces = split_instruction(instruction);
  if (pieces.empty() || pieces[0].is_switch || !utf8::ascii_iequal(pieces[0].text, "HYPERLINK")) return std::nullopt;
  std::optional<std::string> address, location;
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    if (!piece.is_switch) {
      if (!address) address = piece.text;
      continue;
    }
    const bool takes_argument = is_switch(piece, "\\l") || is_switch(piece, "\\o") || is_switch(piece, "\\t");
    if (!takes_argument || k + 1 >= pieces.size() || pieces[k + 1].is_switch) continue;
    if (is_switch(piece, "\\l") && !location) location = pieces[k + 1].text;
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
