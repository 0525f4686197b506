#include "ast/operand_name.hpp"

namespace vesko::operand {

namespace {

// A reader at the end of a path: "::name", ":::key", "::::key"; a bare "::" names nothing.
std::optional<std::string_view> reader_name(const std::optional<Projection>& projection) {
  if (!projection || !projection->key) return std::nullopt;
  return std::string_view(*projection->key);
}

std::optional<std::string_view> register_name(const RegisterRef& reg) {
  if (const auto* name = std::get_if<RegisterRef::Name>(&reg.form)) return std::string_view(name->name);
  return std::nullopt;
}

// "$-::name" and "@-::name" name the property; any other reader names the form.
std::optional<std::string_view> edge_name(const std::optional<Projection>& projection, std::string_view word) {
  if (projection && projection->kind == ProjectionKind::Property && projection->key) {
    return std::string_view(*projection->key);
  }
  return word;
}

}  // namespace

std::optional<std::string_view> implicit_name(const Operand& operand) {
  // The served-node prefix adds nothing: "_::title" is named by its path.
  const Operand* o = &operand;
  while (const auto* outer = std::get_if<Operand::Outer>(&o->form)) {
    if (!outer->operand) return std::nullopt;
    o = outer->operand.get();
  }
  switch (o->kind()) {
    case OperandKind::Path:
      return reader_name(std::get<Operand::Path>(o->form).branch.projection);
    case OperandKind::Context:
      return reader_name(std::get<Operand::Context>(o->form).projection);
    case OperandKind::Recall:
      return register_name(std::get<Operand::Recall>(o->form).reg);
    case OperandKind::PeerReg:
      return register_name(std::get<Operand::PeerReg>(o->form).reg);
    case OperandKind::Field:
      return std::string_view(std::get<Operand::Field>(o->form).name);
    case OperandKind::ValueMeta:
      return std::string_view(std::get<Operand::ValueMeta>(o->form).key);
    case OperandKind::Ordinal:
      return std::string_view("ordinal");
    case OperandKind::Edge:
      return edge_name(std::get<Operand::Edge>(o->form).projection, "edge");
    case OperandKind::Edges:
      return edge_name(std::get<Operand::Edges>(o->form).projection, "edges");
    default:
      return std::nullopt;
  }
}

}  // namespace vesko::operand
