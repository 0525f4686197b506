#pragma once
// Passes of the TEI import over its token list (before any reader runs) and
// over the finished blocks.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pelta/src/document.hpp"
#include "pelta/src/endo/xml.hpp"

namespace vesko::pelta::endo {

// The head marker the block walk leaves for a TEI head: NUL then "head".
inline constexpr std::string_view kHeadMarker{"\0head", 5};

// div0 to div9, start and end tags alike, read as div.
void rename_numbered_divisions(XmlTokens& tokens);
// After each l numbered 1 or a multiple of 5, a milestone of the unit whose
// n is "book.line" (the innermost numbered book division) or the line alone.
XmlTokens insert_reference_milestones(XmlTokens tokens, std::string_view unit);

struct MilestoneState {
  std::string page_value;
  std::string page_scheme;
  std::set<std::string, std::less<>> seen;
};
// Bekker and page-relative milestones made absolute; a repeated one becomes a space.
void normalize_milestones(Inlines& inlines, MilestoneState& state);
// The same over every inline list of a block tree, in reading order.
void normalize_tei_milestones(Blocks& blocks, MilestoneState& state);
// Head markers still left become "," annotations with the genos "head".
void resolve_head_markers(Blocks& blocks);
// Reference monosims (">") whose key is an entry id get the entry's name.
void rewrite_entry_refs(Blocks& blocks, const std::unordered_map<std::string, std::string>& names);
void rewrite_entry_refs(Inlines& inlines, const std::unordered_map<std::string, std::string>& names);
// The dictora usage-label genos of a TEI usg type.
std::optional<std::string_view> usage_genos(std::string_view type);

}  // namespace vesko::pelta::endo
