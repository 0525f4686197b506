#pragma once
// The settings of one query run. Every run frame owns its own copy; code
// reads the current frame's copy through the accessors of exec/run.hpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "plan/budget.hpp"
#include "value/siphash.hpp"

namespace vesko::run {

// A hasher with keys of its own, drawn when the hasher (and so its map) is made.
struct KeyedHash {
  std::uint64_t k0;
  std::uint64_t k1;
  KeyedHash();
  std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(siphash13(k0, k1, s)); }
  std::size_t operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
  std::size_t operator()(std::uint64_t id) const {
    SipHasher13 h(k0, k1);
    h.update(&id, sizeof id);
    return static_cast<std::size_t>(h.finish());
  }
  using is_transparent = void;
};

// The instant a run counts as its present.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// An environment mounted for the run: programs of `directory` (exec:DIR) or the shell (shell:).
struct EnvironmentSpec {
  std::string name;
  std::string directory;
  bool shell = false;
  friend bool operator==(const EnvironmentSpec&, const EnvironmentSpec&) = default;
};

// Replaces the built-in sentence segmentation: the sentences of a text as
// slices of that text, in order.
class SentenceSplitter {
 public:
  virtual ~SentenceSplitter() = default;
  virtual std::vector<std::string_view> split(std::string_view text) const = 0;
};

// One option a library command declares: its long name (no dashes) and an
// optional short form written whole ("-i").
struct OptionSpec {
  std::string long_name;
  std::optional<std::string> short_name;
};

// What the pipeline reads of a library command's description.
struct CommandSpec {
  std::vector<OptionSpec> options;
};

// The arguments of one library call: positional values, named ones under
// their canonical names, and the implicit input (absent when the call names
// the topic itself).
struct LibraryCall {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, std::optional<Value>>> named;
  std::optional<Value> input;
  bool whole_list = false;  // called once over the whole capsa list ("@|")
};

// A failed call: a fatal one ends the stage; another costs one capsa its topic.
struct CallError {
  std::string message;
  bool fatal = false;
};

// A library mounted for the run; its functions are called as `name:function`.
class Library {
 public:
  virtual ~Library() = default;
  virtual std::string_view name() const = 0;
  // Why the library cannot be used in this setting; none when it can.
  virtual std::optional<std::string> unusable_reason() const { return std::nullopt; }
  // Whether the library takes `function` with these argument operands in the
  // plain pipe (aggregate false) or the aggregation pipe; a message when not.
  virtual std::optional<std::string> check_call(std::string_view /*function*/,
                                                std::span<const Box<CommandArg>> /*arguments*/,
                                                bool /*aggregate*/) const {
    return std::nullopt;
  }
  // The description of `command`, or why the library has no such command.
  // The reference stays valid as long as the library.
  virtual std::expected<const CommandSpec*, std::string> resolve(std::string_view command) const {
    return std::unexpected("library '" + std::string(name()) + "' has no command '" + std::string(command) + "'");
  }
  virtual std::expected<Value, CallError> call(std::string_view command, const LibraryCall& arguments) const {
    (void)arguments;
    return std::unexpected(
        CallError{"library '" + std::string(name()) + "' has no command '" + std::string(command) + "'", true});
  }
};

using LinkTargets = std::unordered_map<std::string, NodeId, KeyedHash, std::equal_to<>>;

// How the document's source was decoded from bytes, when it was: the root
// answers it as the metadata "encoding" and "replaced". It is carried with
// the run rather than wrapped around the document, so the document's kind
// keeps its static dispatch.
struct SourceDecoding {
  std::string encoding;
  std::uint64_t replaced = 0;
};

struct RunOptions {
  std::optional<Instant> now;
  std::optional<std::uint64_t> quantifier_bound;
  bool allow_shell = false;
  bool elide_instants = false;
  LinkTargets link_targets;
  std::optional<std::string> locale;
  std::shared_ptr<const SentenceSplitter> sentence_splitter;
  std::optional<plan::Budget> budget;
  bool report_plan = false;
  std::vector<EnvironmentSpec> environments;
  std::vector<std::shared_ptr<const Library>> libraries;
  // How long one external program (sh, an environment command) may run.
  std::chrono::milliseconds child_time_limit{std::chrono::seconds(60)};
  std::optional<SourceDecoding> source_decoding;

  // Only allow_shell grants sh(...): mounting a shell: environment runs
  // named programs with quoted arguments, which is not a licence for scripts.
  bool shell_permitted() const;
};

// Fresh options for a call from Python: `now` from the system clock (a clock
// before the epoch gives the negated whole seconds and zero nanoseconds).
RunOptions options_now();

}  // namespace vesko::run
