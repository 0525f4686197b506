#include "exec/commands.hpp"

#include "exec/run.hpp"

namespace vesko::commands {

void run_pipeline(std::span<const Command> stages, std::uint32_t base, bool trace, std::vector<CapsaItem>& capsae) {
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (trace) run::set_part(base, static_cast<std::uint32_t>(i));
    run::note_diagnostic("not yet supported: pipeline stages");
    capsae.clear();
    return;
  }
}

}  // namespace vesko::commands
