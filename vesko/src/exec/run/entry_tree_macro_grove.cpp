// The engine over macro groves whose input forms a tree: the grove is then a
// tree too, and a step from one node needs no merging of its rows.
#include "adapter/lent_adapter.hpp"
#include "exec/run/entry_impl.hpp"
#include "reflect/grove.hpp"

namespace vesko::run {
template RunResult execute_plan<LentAdapter<reflect::MacroGrove, true>>(const QueryRecord&,
                                                                       const LentAdapter<reflect::MacroGrove, true>&,
                                                                       RunOptions);
}
