#pragma once
// Type annotations ("!int[0,10]:m?src") and constraint items ("/^a$/ ..num
// [1,]"): their parsed form and the two parsers. The parsers only decide;
// a refusal carries no message and the caller words the error.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesko::tesk {

struct Annotation;

struct PatternItem {
  std::string body;  // in slash form: an unescaped "/" is stored as "\/"
  friend bool operator==(const PatternItem&, const PatternItem&) = default;
};
struct RangeItem {
  std::optional<std::string> lo;
  std::optional<std::string> hi;
  friend bool operator==(const RangeItem&, const RangeItem&) = default;
};
struct EnumItem {
  std::vector<std::string> members;
  friend bool operator==(const EnumItem&, const EnumItem&) = default;
};
struct LengthItem {
  std::variant<RangeItem, EnumItem> inner;
  friend bool operator==(const LengthItem&, const LengthItem&) = default;
};
struct SpanItem {
  std::string text;  // with its two full stops: "..num"
  friend bool operator==(const SpanItem&, const SpanItem&) = default;
};
struct BaseItem {
  std::shared_ptr<const Annotation> annotation;  // immutable once parsed
  friend bool operator==(const BaseItem& a, const BaseItem& b);
};
struct TypeRefItem {
  std::string name;
  friend bool operator==(const TypeRefItem&, const TypeRefItem&) = default;
};

using ConstraintItem = std::variant<PatternItem, RangeItem, EnumItem, LengthItem, SpanItem, BaseItem, TypeRefItem>;

struct Alternative {
  std::string type_name;
  std::vector<ConstraintItem> constraints;
  std::optional<std::string> unit;
  friend bool operator==(const Alternative&, const Alternative&) = default;
};

struct Annotation {
  std::string type_name;  // empty for a unit-only annotation
  std::vector<Alternative> alternatives;
  std::vector<ConstraintItem> constraints;
  std::optional<std::string> map_value_type;
  std::optional<std::string> unit;        // as written
  std::optional<std::string> provenance;  // as written, possibly empty
  friend bool operator==(const Annotation&, const Annotation&) = default;
};

std::optional<Annotation> parse_annotation(std::string_view text);
std::optional<std::vector<ConstraintItem>> parse_constraints(std::string_view text);

// The same parsers into a caller's scratch, whose capacity is reused from
// call to call (the lexer checks every annotation line this way). On a
// refusal the scratch holds no meaningful content.
bool parse_annotation_into(std::string_view text, Annotation& out);
bool parse_constraints_into(std::string_view text, std::vector<ConstraintItem>& out);

// The written form of a renderable item: "/body/", "[lo,hi]", "{a,b}",
// "#[..]", "..num". Base and TypeRef items have none (empty text).
std::string render_item(const ConstraintItem& item);

bool is_provenance_instant(std::string_view text);
std::string normalize_instant(std::string_view text);

}  // namespace vesko::tesk
