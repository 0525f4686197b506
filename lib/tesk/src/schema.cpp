#include "tesk/src/schema.hpp"

#include <charconv>

#include <fmt/format.h>

#include "tesk/src/pesk.hpp"

namespace vesko::tesk {

namespace {

struct SchemaWalk {
  std::vector<std::string> patterns;
  std::vector<std::string> spans;
  std::vector<std::string> ranges_and_enumerations;
  std::vector<LengthItem> lengths;
  bool derives_from_b64 = false;

  void add(const ConstraintItem& item) {
    if (std::holds_alternative<PatternItem>(item)) patterns.push_back(render_item(item));
    else if (std::holds_alternative<SpanItem>(item)) spans.push_back(render_item(item));
    else if (std::holds_alternative<RangeItem>(item) || std::holds_alternative<EnumItem>(item))
      ranges_and_enumerations.push_back(render_item(item));
    else if (const auto* l = std::get_if<LengthItem>(&item)) lengths.push_back(*l);
  }

  std::vector<std::string> finish() const {
    std::vector<std::string> out;
    out.insert(out.end(), patterns.begin(), patterns.end());
    out.insert(out.end(), spans.begin(), spans.end());
    out.insert(out.end(), ranges_and_enumerations.begin(), ranges_and_enumerations.end());
    for (LengthItem length : lengths) {
      if (derives_from_b64) {
        if (auto* r = std::get_if<RangeItem>(&length.inner)) {
          for (std::optional<std::string>* bound : {&r->lo, &r->hi})
            if (*bound) *bound = b64_encoded_length(**bound);
        } else {
          for (std::string& m : std::get<EnumItem>(length.inner).members)
            if (auto widened = b64_encoded_length(m)) m = std::move(*widened);
        }
      }
      out.push_back(render_item(ConstraintItem(std::move(length))));
    }
    return out;
  }
};

TeskError too_deep() { return other_error("type-definition recursion too deep (cycle?)"); }

class Resolver {
 public:
  Resolver(ResolutionContext& context, const RegistryPairs& pairs, SchemaWalk& walk)
      : context_(context), pairs_(pairs), walk_(walk) {}

  Result<void> resolve(const Annotation& a, unsigned depth) {
    if (depth > kMaxSchemaDepth) return std::unexpected(too_deep());
    const std::string& n = a.type_name;
    if (!(n.empty() || n == "str" || n == "map" || n == "text")) {
      const TypeLibrary* core = resolve_std_types("std/core");
      if (auto it = core->types.find(n); it != core->types.end()) {
        if (n == "b64") walk_.derives_from_b64 = true;
        if (auto r = walk(it->second.constraints, "std/core", depth + 1); !r) return r;
      } else {
        const std::size_t slash = n.rfind('/');
        if (slash == std::string::npos) return std::unexpected(other_error("unresolvable type in schema: !" + n));
        const std::string_view library = std::string_view(n).substr(0, slash);
        auto def = context_.type_definition(library, std::string_view(n).substr(slash + 1), pairs_);
        if (!def) return std::unexpected(def.error());
        if (auto r = walk(def->constraints, library, depth + 1); !r) return r;
      }
    }
    for (const ConstraintItem& item : a.constraints) walk_.add(item);
    return {};
  }

  Result<void> walk(const std::vector<ConstraintItem>& items, std::string_view library, unsigned depth) {
    if (depth > kMaxSchemaDepth) return std::unexpected(too_deep());
    for (const ConstraintItem& item : items) {
      if (++visited_ > kMaxSchemaItems)
        return std::unexpected(other_error(fmt::format("type definitions expand past {} items", kMaxSchemaItems)));
      if (const auto* b = std::get_if<BaseItem>(&item)) {
        if (auto r = resolve(*b->annotation, depth + 1); !r) return r;
      } else if (const auto* t = std::get_if<TypeRefItem>(&item)) {
        auto def = context_.type_definition(library, t->name, pairs_);
        if (!def) return std::unexpected(def.error());
        if (auto r = walk(def->constraints, library, depth + 1); !r) return r;
      } else {
        walk_.add(item);
      }
    }
    return {};
  }

 private:
  ResolutionContext& context_;
  const RegistryPairs& pairs_;
  SchemaWalk& walk_;
  std::size_t visited_ = 0;
};

}  // namespace

Result<std::string> alternative_schema(std::string_view name, const std::vector<ConstraintItem>& items,
                                       ResolutionContext& context, const RegistryPairs& pairs) {
  Annotation a;
  a.type_name.assign(name);
  a.constraints = items;
  SchemaWalk walk;
  Resolver resolver(context, pairs, walk);
  if (auto r = resolver.resolve(a, 0); !r) return std::unexpected(r.error());
  const std::vector<std::string> texts = walk.finish();
  std::string out(name);
  if (texts.empty()) return out;
  // Single spaces between items: the constraint parser reads them back as
  // they were (a span ends at a blank).
  out.push_back('(');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += texts[i];
  }
  out.push_back(')');
  return out;
}

std::optional<std::string> b64_encoded_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  // From 3 * 2^62 bytes on the length passes 64 bits: no bound, never a
  // wrapped number.
  if (n / 3 >= (std::uint64_t{1} << 62)) return std::nullopt;
  static constexpr std::uint64_t kExtra[] = {0, 2, 3};
  return std::to_string(4 * (n / 3) + kExtra[n % 3]);
}

}  // namespace vesko::tesk
