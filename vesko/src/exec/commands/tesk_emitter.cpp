#include "exec/commands/tesk_emitter.hpp"

#include <atomic>

#include "exec/run/run.hpp"

namespace vesko::commands {

namespace {
std::atomic<TeskEmitter> g_emitter{nullptr};
}  // namespace

void install_tesk_emitter(TeskEmitter emitter) { g_emitter.store(emitter, std::memory_order_release); }

TeskEmitter tesk_emitter() { return g_emitter.load(std::memory_order_acquire); }

Value tesk_text(const std::vector<Value>& results) {
  const TeskEmitter emit = tesk_emitter();
  if (emit == nullptr) return Value::null();
  auto text = emit(results);
  if (text) return Value::of_owned_text(std::move(*text));
  // A refused write fails the run; its message is never a result.
  run::note_diagnostic(std::move(text.error()));
  return Value::null();
}

}  // namespace vesko::commands
