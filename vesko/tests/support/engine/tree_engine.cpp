// The engine's roots and entry points for the test arbor: each lends the
// arbor to a box and runs the engine's compilation for the box, so the
// engine is not compiled again for the arbor.
#include "support/engine.hpp"

namespace vesko {
const BoxedAdapter& test::TreeAdapter::engine_box() const {
  if (!box_.box) box_.box = std::make_unique<BoxedAdapter>(BoxedAdapter::lending_kind(*this));
  return *box_.box;
}

#define VESKO_TREE_ENGINE_DEFINE(R, F, P, A)    \
  template <>                                   \
  R F<test::TreeAdapter> P {                    \
    const BoxedAdapter& b = d.engine_box();       \
    return F<BoxedAdapter> A;                   \
  }
VESKO_TREE_ENGINE(VESKO_TREE_ENGINE_DEFINE)
#undef VESKO_TREE_ENGINE_DEFINE
}  // namespace vesko
