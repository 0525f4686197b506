#pragma once
// The command channel to `git`: how it is started, what each command's output
// is cut into, and the two long-lived `cat-file` children that answer object
// sizes and blob contents one request line at a time.
//
// Every run is bounded: a wall-clock limit per one-shot command and per batch
// request, a cap on each output, the host's lock released while waiting, and
// the child's process group killed and reaped when a limit passes or the
// batch child is dropped. The child gets the host's environment less every
// GIT_* variable (which would let the host point `git` at another repository
// or configuration), plus the settings that keep it from prompting, from
// taking locks and from starting a repository's fsmonitor program. Arguments
// travel one by one, never through a shell; names taken from a query follow
// "--end-of-options" so they never read as options.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/errors.hpp"
#include "platform/child.hpp"

namespace vesko::git {

// The limits of one adapter's runs; tests shorten them.
struct GitLimits {
  std::chrono::milliseconds command_wall{120'000};  // one one-shot command
  std::chrono::milliseconds request_wall{30'000};   // one batch request with its reply
  std::size_t output_cap = std::size_t{64} << 20;    // one command's output (listings)
  std::size_t commit_list_cap = std::size_t{1} << 30;  // the rev-list output
  std::uint64_t blob_cap = std::uint64_t{256} << 20;   // one blob read whole
  std::size_t max_commits = 1'000'000;               // commits listed under "commits"
};

// Why a command failed: git's own answer (kept as empty where callers cache
// it), or a limit or an interrupt, which a later request may not meet again.
struct GitFailure {
  GitError error;
  bool transient = false;
  // The message a run should keep when a limit cut an answer short.
  std::optional<std::string> diagnostic;
};

template <class T>
using GitResult = std::expected<T, GitFailure>;

// One commit record's fields, cut from its text (views into that text).
struct CommitFields {
  std::string_view author;
  std::string_view email;
  std::string_view committer;
  std::string_view subject;
  std::string_view body;     // trailing white space removed
  std::string_view tree;
  std::string_view parents;  // as listed: ids separated by white space
  std::int64_t time = 0;
  std::optional<std::int16_t> offset;
  // Listing records only: false when the raw date lies where the commit
  // format's two date fields could read otherwise (see kListingFormat).
  bool exact = true;

  // The fields of one record, NUL-separated (the commit format).
  static std::optional<CommitFields> cut(std::string_view text);
  // The same of a listing record (kListingFormat); a subject joined from
  // several lines is kept in `scratch`.
  static std::optional<CommitFields> cut_listed(std::string_view text, std::string& scratch);
};

// The subject git's "%s" gives of a raw message ("%B"): the first paragraph
// after any blank lines, its lines without trailing white space, joined by
// spaces. A joined subject is kept in `scratch`.
std::string_view subject_of(std::string_view message, std::string& scratch);

// One commit as its record reads, owning its texts.
struct CommitInfo {
  std::string author;
  std::string email;
  std::string committer;
  std::string subject;
  std::string body;  // the raw message, trailing white space removed
  std::string tree;
  std::vector<std::string> parents;  // first parent first
  std::int64_t time = 0;             // author time, seconds since 1970
  std::optional<std::int16_t> offset;  // author date's offset in minutes, east positive

  // The fields of one record, NUL-separated (the commit format).
  static std::optional<CommitInfo> parse(std::string_view text);
};

struct CommitRecord {
  std::string oid;
  std::optional<CommitInfo> info;
};

struct TreeEntry {
  std::string name;
  std::string oid;
  std::string type;
  std::string mode;
};

struct RefLine {
  std::string name;    // the short ref name
  std::string target;  // the peeled object id, else the object id
};

// The output parsers, one per command.
std::vector<CommitRecord> parse_commit_stream(std::string_view text);

// The commit stream cut into records as its chunks arrive, so the whole
// output is never held at once. Records that are not UTF-8 have their
// invalid sequences replaced.
class CommitStreamReader {
 public:
  // Each record's id and fields (none when they do not parse), as views
  // valid during the call only.
  using EachView = std::function<void(std::string_view oid, const CommitFields* fields)>;
  // `listed`: the records are in kListingFormat rather than the commit format.
  explicit CommitStreamReader(EachView each, bool listed = false) : each_(std::move(each)), listed_(listed) {}
  explicit CommitStreamReader(std::function<void(CommitRecord)> each);
  void feed(std::string_view chunk);
  // The text after the last separator (it holds no record, but is read as one).
  void finish();

 private:
  void piece(std::string_view text);
  EachView each_;
  bool listed_ = false;
  std::string carry_;
  std::string scratch_;
};
// A name as git stores it, each byte that is not UTF-8 written as `\xe9`:
// one such name never costs a listing.
std::string escaped_name(std::string_view bytes);
// Paths separated by NUL, each as `escaped_name` gives it.
std::vector<std::string> parse_path_list(std::string_view text);
std::vector<TreeEntry> parse_tree_records(std::string_view text);
std::vector<RefLine> parse_ref_lines(std::string_view text);
// A tree object's own bytes (what `cat-file --batch` gives for a tree): the
// entries as `ls-tree` lists them, modes padded to six digits; none when the
// bytes are not a well-formed tree with ids of `id_bytes` bytes, or a name is
// not UTF-8 (the listing command then decides).
std::optional<std::vector<TreeEntry>> parse_tree_object(std::string_view bytes, std::size_t id_bytes);
// An unsigned decimal with an optional leading "+"; none on anything else or overflow.
std::optional<std::uint64_t> parse_size(std::string_view word);

// The format of one commit record (rev-list appends a record separator).
inline constexpr std::string_view kCommitFormat = "%an%x00%ae%x00%at%x00%cn%x00%s%x00%B%x00%T%x00%P%x00%ai";
// The commit listing's format, asked with "--date=raw": the same record in
// fewer fields, which git writes faster. The subject is taken from the
// message as "%s" forms it, and the time and zone from the one raw date
// ("SECONDS ZONE"). Where git would turn the raw date into a calendar date
// it cannot form (before 1970 in the author's zone, past the years a
// calendar holds, a zone of more than four digits), "%at" and "%ai" could
// read otherwise, so such a record is marked inexact and the listing asks
// again in the commit format.
inline constexpr std::string_view kListingFormat = "%an%x00%ae%x00%ad%x00%cn%x00%B%x00%T%x00%P";

// Invalid UTF-8 sequences replaced by U+FFFD (the commit listing's records:
// one commit in another encoding must not take the rest down with it).
std::string repaired_utf8(std::string bytes);

// An object id as git prints it: hexadecimal digits only. Anything else is
// never handed to a command or a batch child.
bool is_object_id(std::string_view text);

// The environment a git child runs with: the host's less every GIT_*
// variable, plus the fixed settings.
std::vector<std::string> child_environment();

// One running `git cat-file --batch` or `--batch-check`.
class BatchPipe {
 public:
  static std::expected<BatchPipe, platform::ChildError> spawn(std::string_view repo, bool size_checker,
                                                              const GitLimits& limits);
  // The object's size, none for no object; an error when the child failed
  // (the caller drops it).
  // `type`, when given, receives the reply's type word ("blob", "tree", ...).
  std::expected<std::optional<std::uint64_t>, platform::ChildError> request(std::string_view name,
                                                                            platform::PipedChild::Deadline deadline,
                                                                            std::string* type = nullptr);
  // The N content bytes and the line feed after them, read after a request.
  std::expected<void, platform::ChildError> read_content(std::uint64_t size, std::string& out,
                                                         platform::PipedChild::Deadline deadline);
  int pid() const { return child_.pid(); }

 private:
  explicit BatchPipe(platform::PipedChild child) : child_(std::move(child)) {}
  platform::PipedChild child_;
};

// The one-shot side: runs `git -C repo -c core.quotepath=off -c
// core.fsmonitor=false -c log.showSignature=false ARGS...` to its end.
class Runner {
 public:
  Runner(std::string repo, GitLimits limits) : repo_(std::move(repo)), limits_(limits) {}
  const std::string& repo() const { return repo_; }
  const GitLimits& limits() const { return limits_; }

  // The standard output as bytes; `cap` bounds it (default: the limits' output cap).
  GitResult<std::string> run_bytes(const std::vector<std::string>& args, std::optional<std::size_t> cap = {}) const;
  // The output handed to `each` chunk by chunk as it arrives.
  GitResult<void> run_streamed(const std::vector<std::string>& args, std::size_t cap,
                               const std::function<void(std::string_view)>& each) const;
  // The standard output as bytes, `input` written to the standard input.
  GitResult<std::string> run_input(const std::vector<std::string>& args, std::string_view input) const;
  // The same, checked as UTF-8 ("git {}: output is not UTF-8 at byte {}").
  GitResult<std::string> run(const std::vector<std::string>& args, std::optional<std::size_t> cap = {}) const;

 private:
  GitResult<std::string> run_with(const std::vector<std::string>& args, std::size_t cap,
                                   const std::function<void(std::string_view)>* each,
                                   std::optional<std::string_view> input = {}) const;
  std::string repo_;
  GitLimits limits_;
};

}  // namespace vesko::git
