#include "tesk/src/pesk.hpp"

#include "tesk/src/lexer.hpp"

namespace vesko::tesk {

namespace {

// The library name of a header line after its six-byte kind: the first word
// after an optional version.
std::string_view header_name(std::string_view decl) {
  const std::string_view rest = declaration_name(decl.substr(6));
  const std::size_t end = rest.find_first_of(" \t\n\f\r");
  return rest.substr(0, end);
}

bool is_currency(std::string_view name) {
  if (name.size() != 4 || name[0] != '~') return false;
  for (char c : name.substr(1))
    if (c < 'A' || c > 'Z') return false;
  return true;
}

}  // namespace

Result<TypeLibrary> load_type_library(std::string_view text) {
  auto lines = lex(text, LexMode::TypeLibraryMode);
  if (!lines) return std::unexpected(TeskError(lines.error()));
  TypeLibrary library;
  bool named = false;
  std::vector<ConstraintItem> pending;
  std::vector<ConstraintItem> parsed;
  for (const LexedLine& line : *lines) {
    const LineKind& k = line.kind;
    switch (k.type) {
      case LineType::Blank:
      case LineType::Comment:
      case LineType::Doc:
        break;
      case LineType::Decl:
        if (k.text.size() >= 6 && k.text.starts_with(".!pesk")) {
          const std::string_view name = header_name(k.text);
          if (!name.empty()) {
            library.name.assign(name);
            named = true;
          }
        }
        break;
      case LineType::Meta:
        if (!parse_constraints_into(k.text, parsed))
          return std::unexpected(other_error("bad constraint line in .pesk: " + quoted_line(k.text)));
        for (ConstraintItem& item : parsed) pending.push_back(std::move(item));
        break;
      case LineType::Content: {
        if (!k.text.starts_with('&'))
          return std::unexpected(other_error("unexpected .pesk content line: " + message_text(k.text)));
        const std::string_view name = k.text.substr(1);
        if (library.types.contains(name))
          return std::unexpected(other_error("duplicate type definition in .pesk: &" + message_text(name)));
        library.types.emplace(std::string(name), TypeDefinition{std::move(pending), std::string(k.value)});
        pending.clear();
        break;
      }
      default:
        return std::unexpected(other_error("unsupported .pesk line: " + debug(k)));
    }
  }
  if (!pending.empty()) return std::unexpected(other_error("trailing constraint line(s) in .pesk with no &name= definition"));
  if (!named) return std::unexpected(TeskError(LexErrorAt{LexCode::FormatKind, 1}));
  return library;
}

Result<UnitLibrary> load_unit_library(std::string_view text) {
  auto lines = lex(text, LexMode::UnitLibraryMode);
  if (!lines) return std::unexpected(TeskError(lines.error()));
  UnitLibrary library;
  bool named = false;
  std::optional<DimensionLine> pending;
  UnitNames names;
  for (const LexedLine& line : *lines) {
    const LineKind& k = line.kind;
    switch (k.type) {
      case LineType::Blank:
      case LineType::Comment:
      case LineType::Doc:
        break;
      case LineType::Decl:
        if (k.text.size() >= 6 && k.text.starts_with(".!jesk")) {
          const std::string_view name = header_name(k.text);
          if (!name.empty()) {
            library.name.assign(name);
            named = true;
          }
        }
        break;
      case LineType::Meta: {
        auto dimension = parse_dimension_line(k.text);
        if (!dimension) return std::unexpected(other_error("bad definition line in .jesk: " + quoted_line(k.text)));
        if (dimension->expression != "$" && !is_known_unit(dimension->expression, &names))
          return std::unexpected(other_error("unknown unit in .jesk dimension: " + message_text(dimension->expression)));
        pending = std::move(*dimension);
        break;
      }
      case LineType::Content: {
        if (!k.text.starts_with('&'))
          return std::unexpected(other_error("unexpected .jesk content line: " + message_text(k.text)));
        const std::string_view name = k.text.substr(1);
        if (!is_currency(name) && !is_unit_name(name))
          return std::unexpected(other_error("invalid unit name in .jesk: &" + message_text(name) +
                                             " (unit-name is letters only)"));
        UnitDefinition def;
        if (k.value.empty()) {
          if (!pending)
            return std::unexpected(
                other_error("definition &" + message_text(name) + "= has no dimension line above it"));
          def.expression = std::move(pending->expression);
          def.factor = std::move(pending->factor);
          pending.reset();
        } else {
          const std::string alias = "alias &" + message_text(name) + "=" + message_text(k.value);
          if (pending) return std::unexpected(other_error(alias + " is preceded by a dimension line that defines nothing"));
          auto target = library.units.find(k.value);
          if (target == library.units.end()) return std::unexpected(other_error(alias + " has no target"));
          def.expression = target->second.expression;
          def.factor = target->second.factor;
          def.alias_of.emplace(k.value);
        }
        if (library.units.contains(name))
          return std::unexpected(other_error("duplicate unit definition in .jesk: &" + message_text(name)));
        names.emplace(name);
        library.units.emplace(std::string(name), std::move(def));
        break;
      }
      default:
        return std::unexpected(other_error("unsupported .jesk line: " + debug(k)));
    }
  }
  if (pending) return std::unexpected(other_error("trailing dimension line in .jesk with no &name= definition"));
  if (!named) return std::unexpected(TeskError(LexErrorAt{LexCode::FormatKind, 1}));
  return library;
}

}  // namespace vesko::tesk
