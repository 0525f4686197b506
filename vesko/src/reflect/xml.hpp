#pragma once
// The XML of reflection-tree nodes that have no name: the elements of their
// children one after another, each under its node word put through the
// element name rule.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "reflect/tree.hpp"

namespace vesko::serialize {

// The text itself when it can serve as an XML element name, else "item".
std::string xml_name_or_item(std::string_view text);

// Appends the XML of one node as one element of the given name.
using XmlElementWriter = std::function<void(std::string& out, std::size_t index, std::string_view name)>;

// The elements of the given nodes in order, each written by `write_element`;
// an index beyond the tree, like a nameless node, is named "item".
std::string xml_of_children(const reflect::ReflectTree& tree, std::span<const std::size_t> children,
                            const XmlElementWriter& write_element);

}  // namespace vesko::serialize
