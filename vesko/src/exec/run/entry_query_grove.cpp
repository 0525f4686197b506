// The entry points for reflection trees read as documents (saved query files
// and the arbors of macro calls).
#include "exec/run/entry_impl.hpp"
#include "reflect/grove.hpp"

namespace vesko::run {
VESKO_INSTANTIATE_ENTRY_POINTS(reflect::QueryGrove)
}
