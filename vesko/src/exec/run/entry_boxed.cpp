// The entry points for a boxed adapter of any other kind (every operation
// through the held adapter's table of operations).
#include "exec/run/entry_impl.hpp"

namespace vesko {
VESKO_ENGINE_ROOTS(, BoxedAdapter)
namespace run {
VESKO_INSTANTIATE_ENTRY_POINTS(BoxedAdapter)
}
}  // namespace vesko
