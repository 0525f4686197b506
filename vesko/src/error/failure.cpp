#include "error/failure.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace vesko::failure {
namespace {

void write_to_stderr(const FailureInfo& info) {
  std::fprintf(stderr, "vesko: internal fault: %.*s\n", static_cast<int>(info.message.size()), info.message.data());
  std::fflush(stderr);
}

struct ReporterSlot {
  std::mutex lock;
  // Shared so that a report in flight keeps its reporter alive while another
  // thread replaces it.
  std::shared_ptr<const Reporter> current = std::make_shared<const Reporter>(write_to_stderr);
};

ReporterSlot& slot() {
  static ReporterSlot instance;
  return instance;
}

}  // namespace

void wrap_reporter(const std::function<Reporter(Reporter previous)>& wrap) {
  ReporterSlot& s = slot();
  std::lock_guard guard(s.lock);
  s.current = std::make_shared<const Reporter>(wrap(*s.current));
}

void set_reporter(Reporter reporter) {
  ReporterSlot& s = slot();
  std::lock_guard guard(s.lock);
  s.current = std::make_shared<const Reporter>(std::move(reporter));
}

void report(const FailureInfo& info) {
  std::shared_ptr<const Reporter> current;
  {
    ReporterSlot& s = slot();
    std::lock_guard guard(s.lock);
    current = s.current;
  }
  if (current && *current) (*current)(info);
}

void raise_fault(std::string message) {
  report(FailureInfo{message});
  throw InternalFault(std::move(message));
}

}  // namespace vesko::failure
