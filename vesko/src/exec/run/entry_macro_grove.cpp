// The entry points for macro arbors with the input document grafted in.
#include "exec/run/entry_impl.hpp"
#include "reflect/grove.hpp"

namespace vesko::run {
VESKO_INSTANTIATE_ENTRY_POINTS(reflect::MacroGrove)
}
