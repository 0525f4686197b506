#include "exec/commands/tesk_emitter.hpp"

#include <atomic>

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
  // A refused write is its message, in place of the document.
  return Value::of_text(text ? *text : text.error());
}

}  // namespace vesko::commands
