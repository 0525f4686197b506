#pragma once
// The tesk results writer lives in the tesk package, which builds on the
// engine; the module installs it here once, and '| tesk' and '@| tesk' call
// it. Uninstalled (a build without the package), they stay refused.

#include <expected>
#include <string>
#include <vector>

#include "value/value.hpp"

namespace vesko::commands {

// The values as one tesk document, or the message "emitting tesk: …".
using TeskEmitter = std::expected<std::string, std::string> (*)(const std::vector<Value>&);

void install_tesk_emitter(TeskEmitter emitter);
TeskEmitter tesk_emitter();

// The text of one result list; a refused write is the run's diagnostic
// (the run fails with it) and Null.
Value tesk_text(const std::vector<Value>& results);

}  // namespace vesko::commands
