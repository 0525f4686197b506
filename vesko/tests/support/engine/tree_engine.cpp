// The one compilation of the engine for the test arbor, shared by every
// engine test binary.
#include "exec/run/entry_impl.hpp"
#include "support/engine.hpp"

namespace vesko {
VESKO_ENGINE_ROOTS(, test::TreeAdapter)
namespace run {
VESKO_INSTANTIATE_ENTRY_POINTS(test::TreeAdapter)
}
}  // namespace vesko
