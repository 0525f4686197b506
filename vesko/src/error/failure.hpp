#pragma once
// Internal faults: broken invariants that unwind out of the code that found
// them. They are not ordinary failures (those travel as values): a fault is
// reported once through the process-wide reporter and then thrown as an
// InternalFault, which the Python boundary turns into the panic exception and
// the guarded adapter call turns into a false answer.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace vesko::failure {

struct FailureInfo {
  std::string_view message;
};

// The process-wide reporter: an owned callable of any kind. The default one
// writes "vesko: internal fault: <message>" and a newline to standard error.
using Reporter = std::function<void(const FailureInfo&)>;

// Replaces the reporter by wrap(previous) in one step, so that two threads
// wrapping at once both keep the chain.
void wrap_reporter(const std::function<Reporter(Reporter previous)>& wrap);
// Replaces the reporter outright (tests and embedders).
void set_reporter(Reporter reporter);
// Calls the current reporter with the information.
void report(const FailureInfo& info);

class InternalFault : public std::exception {
 public:
  explicit InternalFault(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Reports the fault and throws it as an InternalFault.
[[noreturn]] void raise_fault(std::string message);

}  // namespace vesko::failure
