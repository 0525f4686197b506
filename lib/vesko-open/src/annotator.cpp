// The annotator of `annotate=`: `sh -c COMMAND` fed the prose text, its
// standard output taken as CoNLL-U. It runs under a time limit and an output
// cap, its standard error kept (bounded) rather than mixed into the host's,
// and the wait lets the interpreter's other threads run.

#include <string>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "vesko-open/src/prose.hpp"

namespace vesko::open {

OpenResult<std::string> run_annotator(std::string_view command, std::string_view input, AnnotatorLimits limits) {
  platform::ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::string(command)};
  spec.input = input;
  spec.limits.wall = limits.wall;
  spec.limits.output_cap = limits.output_cap;
  spec.keep_error = true;
  const std::string quoted = debug_quote(command);
  auto ran = platform::run_child(spec);
  if (!ran) {
    const platform::ChildError& e = ran.error();
    const std::string detail = e.detail.empty() ? std::string("the system gave no reason") : e.detail;
    switch (e.kind) {
      case platform::ChildFailure::NotFound:
      case platform::ChildFailure::CannotStart:
        return std::unexpected(OpenError::context("running annotator " + quoted, detail));
      case platform::ChildFailure::TimedOut:
        return std::unexpected(OpenError::message("annotator " + quoted + " ran past its time limit of " +
                                                  platform::duration_text(limits.wall) + " and was stopped"));
      case platform::ChildFailure::TooMuchOutput:
        return std::unexpected(OpenError::message("annotator " + quoted + " wrote more than " +
                                                  std::to_string(limits.output_cap) +
                                                  " bytes, the most its output may hold, and was stopped"));
      case platform::ChildFailure::Interrupted:
        return std::unexpected(OpenError::message(interrupt::kInterruptedMessage));
      case platform::ChildFailure::WaitFailed:
        break;
    }
    return std::unexpected(OpenError::context("waiting for the annotator", detail));
  }
  if (!ran->success()) return std::unexpected(OpenError::message("annotator " + quoted + " failed: " + ran->describe()));
  const std::size_t valid = utf8::valid_up_to(ran->output);
  if (valid != ran->output.size()) {
    return std::unexpected(OpenError::context("annotator output is not UTF-8",
                                              "invalid UTF-8 at byte " + std::to_string(valid)));
  }
  return std::move(ran->output);
}

}  // namespace vesko::open
