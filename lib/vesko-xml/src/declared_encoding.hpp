#pragma once
// The encoding label of a leading XML declaration, for readers that decode XML
// bytes (the grafting of file trees) before they parse them. Kept apart from
// the document's header so that its users do not pull in the decoder.

#include "source/source.hpp"

namespace vesko::xml {

using source::xml_declared_encoding;

}  // namespace vesko::xml
