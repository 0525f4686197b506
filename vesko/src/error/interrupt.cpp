#include "error/interrupt.hpp"

#include <atomic>

namespace vesko::interrupt {

namespace {

std::atomic<Hook> installed{nullptr};
thread_local bool stop = false;

}  // namespace

void install(Hook hook) { installed.store(hook, std::memory_order_release); }

bool detail::ask() noexcept {
  if (!stop) {
    const Hook hook = installed.load(std::memory_order_acquire);
    stop = hook != nullptr && hook();
  }
  // A stopped thread asks on every poll, so each loop that polls ends.
  budget = stop ? 0 : kInterruptInterval;
  return stop;
}

bool stopped() noexcept { return stop; }

void reset() noexcept {
  stop = false;
  detail::budget = kInterruptInterval;
}

}  // namespace vesko::interrupt
