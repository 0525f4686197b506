#include "vesko-git/src/channel.hpp"

#include <array>
#include <cstring>

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/wait.hpp"

extern char** environ;

namespace vesko::git {

namespace {

using platform::ChildError;
using platform::ChildFailure;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls f(piece) for each piece between separators, empty pieces included.
template <class F>
void each_piece(std::string_view text, char sep, F&& f) {
  std::size_t from = 0;
  for (;;) {
    const void* hit = from < text.size() ? std::memchr(text.data() + from, sep, text.size() - from) : nullptr;
    const std::size_t to = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
    f(text.substr(from, to - from));
    if (!hit) return;
    from = to + 1;
  }
}

// A record's NUL-separated fields, its trailing line ends dropped: the first
// N into f, and how many the record had.
template <std::size_t N>
std::size_t cut_fields(std::string_view text, std::array<std::string_view, N>& f) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t n = 0;
  each_piece(text, '\0', [&](std::string_view piece) {
    if (n < N) f[n] = piece;
    ++n;
  });
  return n;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::int64_t parse_time(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    if (__builtin_mul_overflow(v, 10, &v)) return 0;
    if (__builtin_add_overflow(v, negative ? -(c - '0') : (c - '0'), &v)) return 0;
  }
  return v;
}

std::optional<int> two_digits(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return std::nullopt;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

std::optional<std::int16_t> parse_offset(std::string_view field) {
  field = trim(field);
  const std::size_t space = field.rfind(' ');
  const std::string_view t = space == std::string_view::npos ? field : field.substr(space + 1);
  if (t.size() < 5) return std::nullopt;
  int sign = 0;
  if (t[0] == '+') sign = 1;
  if (t[0] == '-') sign = -1;
  if (sign == 0) return std::nullopt;
  const auto hours = two_digits(t.substr(1, 2));
  const auto minutes = two_digits(t.substr(3, 2));
  if (!hours || !minutes) return std::nullopt;
  return static_cast<std::int16_t>(sign * (*hours * 60 + *minutes));
}

// Invalid sequences replaced, so one commit written in another encoding does
// not take the whole listing down with it.
std::string repaired(std::string bytes) {
  const std::size_t good = utf8::valid_up_to(bytes);
  if (good == bytes.size()) return bytes;
  std::string out(bytes, 0, good);
  out.reserve(bytes.size() + 16);
  const std::string_view rest(bytes);
  std::size_t i = good;
  while (i < rest.size()) utf8::append(out, utf8::next(rest, i));
  return out;
}

}  // namespace

std::string escaped_name(std::string_view bytes) {
  std::size_t good = utf8::valid_up_to(bytes);
  if (good == bytes.size()) return std::string(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    out.append(bytes.substr(i, good));
    i += good;
    if (i >= bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[i++]);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
    good = utf8::valid_up_to(bytes.substr(i));
  }
  return out;
}

std::optional<std::uint64_t> parse_size(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, std::uint64_t{10}, &v)) return std::nullopt;
    if (__builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) return std::nullopt;
  }
  return v;
}

bool is_object_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<CommitFields> CommitFields::cut(std::string_view text) {
  std::array<std::string_view, 9> f{};
  const std::size_t n = cut_fields(text, f);
  if (n < 8) return std::nullopt;
  CommitFields c;
  c.author = f[0];
  c.email = f[1];
  c.time = parse_time(f[2]);
  c.committer = f[3];
  c.subject = f[4];
  c.body = trim_end(f[5]);
  c.tree = f[6];
  c.parents = f[7];
  if (n >= 9) c.offset = parse_offset(f[8]);
  return c;
}

namespace {

// The white space git trims from a message's lines (its own table, not the C locale's).
bool git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether git forms a calendar date of the raw date as the commit format's
// "%ai" and "%at" would, each reading as the raw date does: a time of
// digits, a zone of a sign and at most four digits, and the time moved into
// the zone neither before 1970 nor past 2^55 seconds (far within the years
// the C library's calendar holds).
bool raw_date_exact(std::string_view date) {
  if (date.empty()) return true;
  const std::size_t space = date.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  const std::string_view secs = date.substr(0, space);
  const std::string_view zone = date.substr(space + 1);
  if (secs.size() > 17 || zone.size() < 2 || zone.size() > 5 || (zone[0] != '+' && zone[0] != '-')) return false;
  std::int64_t t = 0;
  for (char c : secs) {
    if (c < '0' || c > '9') return false;
    t = t * 10 + (c - '0');
  }
  std::int64_t tz = 0;
  for (char c : zone.substr(1)) {
    if (c < '0' || c > '9') return false;
    tz = tz * 10 + (c - '0');
  }
  std::int64_t minutes = (tz / 100) * 60 + tz % 100;
  if (zone[0] == '-') minutes = -minutes;
  const std::int64_t local = t + minutes * 60;
  return local >= 0 && local < (std::int64_t{1} << 55);
}

}  // namespace

std::string_view subject_of(std::string_view message, std::string& scratch) {
  const auto line_end = [&](std::size_t from) {
    const std::size_t lf = message.find('\n', from);
    return lf == std::string_view::npos ? message.size() : lf + 1;
  };
  const auto trimmed = [&](std::size_t from, std::size_t to) {
    while (to > from && git_space(message[to - 1])) --to;
    return to;
  };
  std::size_t i = 0;
  while (i < message.size()) {
    const std::size_t end = line_end(i);
    if (trimmed(i, end) != i) break;
    i = end;
  }
  std::string_view first;
  std::size_t lines = 0;
  while (i < message.size()) {
    const std::size_t end = line_end(i);
    const std::size_t to = trimmed(i, end);
    if (to == i) break;
    const std::string_view line = message.substr(i, to - i);
    if (lines == 0) {
      first = line;
    } else {
      if (lines == 1) scratch.assign(first);
      scratch += ' ';
      scratch += line;
    }
    ++lines;
    i = end;
  }
  return lines <= 1 ? first : std::string_view(scratch);
}

std::optional<CommitFields> CommitFields::cut_listed(std::string_view text, std::string& scratch) {
  std::array<std::string_view, 7> f{};
  const std::size_t n = cut_fields(text, f);
  // The commit format's record has nine fields, so a complete one here has seven.
  if (n < 7) return std::nullopt;
  CommitFields c;
  c.author = f[0];
  c.email = f[1];
  c.exact = raw_date_exact(f[2]);
  const std::size_t space = f[2].find(' ');
  c.time = parse_time(f[2].substr(0, space));
  if (!f[2].empty()) c.offset = parse_offset(f[2]);
  c.committer = f[3];
  c.subject = subject_of(f[4], scratch);
  c.body = trim_end(f[4]);
  c.tree = f[5];
  c.parents = f[6];
  return c;
}

namespace {

// The owned record of a commit's cut fields.
CommitInfo info_of(const CommitFields& f) {
  CommitInfo c;
  c.author = f.author;
  c.email = f.email;
  c.time = f.time;
  c.committer = f.committer;
  c.subject = f.subject;
  c.body = f.body;
  c.tree = f.tree;
  for (std::string_view p : words(f.parents)) c.parents.emplace_back(p);
  c.offset = f.offset;
  return c;
}

}  // namespace

std::optional<CommitInfo> CommitInfo::parse(std::string_view text) {
  auto f = CommitFields::cut(text);
  if (!f) return std::nullopt;
  return info_of(*f);
}

namespace {

// Calls each(oid, fields) for a record piece that names a commit; a
// listing record when `scratch` is given.
template <class F>
void commit_piece(std::string_view piece, F&& each, std::string* scratch = nullptr) {
  while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
  if (!piece.starts_with("commit ")) return;
  const std::size_t lf = piece.find('\n', 7);
  if (lf == std::string_view::npos) return;
  const auto fields =
      scratch ? CommitFields::cut_listed(piece.substr(lf + 1), *scratch) : CommitFields::cut(piece.substr(lf + 1));
  each(trim(piece.substr(7, lf - 7)), fields ? &*fields : nullptr);
}

CommitRecord owned_record(std::string_view oid, const CommitFields* fields) {
  CommitRecord r;
  r.oid = oid;
  if (fields) r.info = info_of(*fields);
  return r;
}

}  // namespace

std::vector<CommitRecord> parse_commit_stream(std::string_view text) {
  std::vector<CommitRecord> out;
  each_piece(text, '\x1e', [&](std::string_view piece) {
    commit_piece(piece, [&](std::string_view oid, const CommitFields* fields) {
      out.push_back(owned_record(oid, fields));
    });
  });
  return out;
}

CommitStreamReader::CommitStreamReader(std::function<void(CommitRecord)> each)
    : each_([each = std::move(each)](std::string_view oid, const CommitFields* fields) {
        each(owned_record(oid, fields));
      }) {}

void CommitStreamReader::piece(std::string_view text) {
  std::string* scratch = listed_ ? &scratch_ : nullptr;
  if (utf8::valid(text)) {
    commit_piece(text, each_, scratch);
  } else {
    const std::string fixed = repaired(std::string(text));
    commit_piece(fixed, each_, scratch);
  }
}

void CommitStreamReader::feed(std::string_view chunk) {
  // The carry holds no separator: only the new bytes need searching.
  const std::size_t searched = carry_.size();
  std::size_t from = 0;
  if (carry_.empty()) {
    // Whole records straight from the chunk, without a copy.
    std::size_t at;
    while ((at = chunk.find('\x1e', from)) != std::string_view::npos) {
      piece(chunk.substr(from, at - from));
      from = at + 1;
    }
    carry_.assign(chunk.substr(from));
    return;
  }
  carry_.append(chunk);
  std::size_t at = carry_.find('\x1e', searched);
  while (at != std::string::npos) {
    piece(std::string_view(carry_).substr(from, at - from));
    from = at + 1;
    at = carry_.find('\x1e', from);
  }
  carry_.erase(0, from);
}

void CommitStreamReader::finish() {
  if (!carry_.empty()) piece(carry_);
  carry_.clear();
}

std::vector<std::string> parse_path_list(std::string_view text) {
  std::vector<std::string> out;
  each_piece(text, '\0', [&](std::string_view piece) {
    if (!piece.empty()) out.push_back(escaped_name(piece));
  });
  return out;
}

std::vector<TreeEntry> parse_tree_records(std::string_view text) {
  std::vector<TreeEntry> out;
  each_piece(text, '\0', [&](std::string_view record) {
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return;
    const std::string_view head = record.substr(0, tab);
    const std::size_t s1 = head.find(' ');
    if (s1 == std::string_view::npos) return;
    const std::size_t s2 = head.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) return;
    std::string_view oid = head.substr(s2 + 1);
    oid = oid.substr(0, oid.find(' '));
    out.push_back(TreeEntry{escaped_name(record.substr(tab + 1)), std::string(oid),
                            std::string(head.substr(s1 + 1, s2 - s1 - 1)), std::string(head.substr(0, s1))});
  });
  return out;
}

std::optional<std::vector<TreeEntry>> parse_tree_object(std::string_view bytes, std::size_t id_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<TreeEntry> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t space = bytes.find(' ', i);
    if (space == std::string_view::npos || space == i || space - i > 6) return std::nullopt;
    const std::size_t nul = bytes.find('\0', space + 1);
    if (nul == std::string_view::npos || nul == space + 1 || bytes.size() - nul - 1 < id_bytes) return std::nullopt;
    TreeEntry e;
    const std::string_view mode = bytes.substr(i, space - i);
    for (char c : mode) {
      if (c < '0' || c > '7') return std::nullopt;
    }
    e.mode.assign(6 - mode.size(), '0');
    e.mode += mode;
    e.type = e.mode == "040000" ? "tree" : e.mode == "160000" ? "commit" : "blob";
    e.name = escaped_name(bytes.substr(space + 1, nul - space - 1));
    e.oid.reserve(id_bytes * 2);
    for (std::size_t k = 0; k < id_bytes; ++k) {
      const auto b = static_cast<unsigned char>(bytes[nul + 1 + k]);
      e.oid += kHex[b >> 4];
      e.oid += kHex[b & 15];
    }
    out.push_back(std::move(e));
    i = nul + 1 + id_bytes;
  }
  return out;
}

std::vector<RefLine> parse_ref_lines(std::string_view text) {
  std::vector<RefLine> out;
  each_piece(text, '\n', [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t nul = line.find('\0');
    if (nul == std::string_view::npos) return;
    std::string_view rest = line.substr(nul + 1);
    const std::size_t second = rest.find('\0');
    std::string_view oid = rest.substr(0, second);
    std::string_view peeled;
    if (second != std::string_view::npos) {
      peeled = rest.substr(second + 1);
      peeled = peeled.substr(0, peeled.find('\0'));
    }
    out.push_back(RefLine{std::string(line.substr(0, nul)), std::string(peeled.empty() ? oid : peeled)});
  });
  return out;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("GIT_")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
  env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  return env;
}

// ---- Batch children ---------------------------------------------------------

std::expected<BatchPipe, ChildError> BatchPipe::spawn(std::string_view repo, bool size_checker,
                                                      const GitLimits& limits) {
  platform::ChildSpec spec;
  spec.program = "git";
  spec.args = {"-C", std::string(repo), "-c", "core.fsmonitor=false", "cat-file",
               size_checker ? "--batch-check" : "--batch"};
  spec.environment = child_environment();
  spec.limits.output_cap = static_cast<std::size_t>(limits.blob_cap) + 1;
  auto child = platform::PipedChild::start(spec);
  if (!child) return std::unexpected(std::move(child.error()));
  return BatchPipe(std::move(*child));
}

std::expected<std::optional<std::uint64_t>, ChildError> BatchPipe::request(std::string_view name,
                                                                         platform::PipedChild::Deadline deadline,
                                                                         std::string* type) {
  std::string line(name);
  line += '\n';
  if (auto w = child_.write(line, deadline); !w) return std::unexpected(std::move(w.error()));
  // A reply line is an id, a type word and a size: far below this.
  auto reply = child_.read_line(4096, deadline);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A child that ended says nothing about the object: the caller drops it
  // and asks the one-shot command instead.
  if (reply->empty()) return std::unexpected(ChildError{ChildFailure::WaitFailed, "the child ended"});
  if (!utf8::valid(*reply)) return std::unexpected(ChildError{ChildFailure::WaitFailed, "a reply is not UTF-8"});
  const auto w = words(*reply);
  if (w.size() < 2 || w[1] == "missing" || w.size() < 3) return std::optional<std::uint64_t>{};
  if (type) type->assign(w[1]);
  return parse_size(w[2]);
}

std::expected<void, ChildError> BatchPipe::read_content(std::uint64_t size, std::string& out,
                                                        platform::PipedChild::Deadline deadline) {
  out.reserve(static_cast<std::size_t>(size) + 1);
  if (auto r = child_.read_exact(static_cast<std::size_t>(size) + 1, out, deadline); !r) return r;
  out.pop_back();  // the line feed after every content reply
  return {};
}

// ---- One-shot commands -------------------------------------------------------

GitResult<std::string> Runner::run_bytes(const std::vector<std::string>& args, std::optional<std::size_t> cap) const {
  return run_with(args, cap.value_or(limits_.output_cap), nullptr);
}

GitResult<void> Runner::run_streamed(const std::vector<std::string>& args, std::size_t cap,
                                     const std::function<void(std::string_view)>& each) const {
  auto ran = run_with(args, cap, &each);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

GitResult<std::string> Runner::run_input(const std::vector<std::string>& args, std::string_view input) const {
  return run_with(args, limits_.output_cap, nullptr, input);
}

GitResult<std::string> Runner::run_with(const std::vector<std::string>& args, std::size_t cap,
                                        const std::function<void(std::string_view)>* each,
                                        std::optional<std::string_view> input) const {
  platform::ChildSpec spec;
  spec.program = "git";
  // A repository's own configuration runs no program: no fsmonitor, and no
  // signature check (which would start gpg) however `log.showSignature` is set.
  spec.args = {"-C", repo_, "-c", "core.quotepath=off", "-c", "core.fsmonitor=false", "-c", "log.showSignature=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.environment = child_environment();
  spec.keep_error = true;
  spec.input = input;
  spec.limits.wall = limits_.command_wall;
  spec.limits.output_cap = cap;
  if (each) spec.on_output = *each;
  const std::string sub = args.empty() ? std::string() : args.front();
  auto ran = platform::run_child(spec);
  if (!ran) {
    const ChildError& e = ran.error();
    switch (e.kind) {
      case ChildFailure::NotFound:
      case ChildFailure::CannotStart:
      case ChildFailure::WaitFailed: return std::unexpected(GitFailure{GitError::spawn(ForeignError{e.detail}), false, {}});
      case ChildFailure::TimedOut: {
        std::string text = "git " + sub + ": " + platform::no_within(limits_.command_wall);
        return std::unexpected(GitFailure{GitError::git(text), true, "git: " + text});
      }
      case ChildFailure::TooMuchOutput: {
        std::string text = "git " + sub + ": output passed " + std::to_string(spec.limits.output_cap) + " bytes";
        return std::unexpected(GitFailure{GitError::git(text), true, "git: " + text});
      }
      case ChildFailure::Interrupted:
        return std::unexpected(
            GitFailure{GitError::git(interrupt::kInterruptedMessage), true, std::string(interrupt::kInterruptedMessage)});
    }
  }
  if (!ran->success()) {
    const std::string_view err = ran->error;
    std::string text = utf8::valid(err) ? std::string(trim(err)) : std::string("(git's message is not UTF-8)");
    return std::unexpected(GitFailure{GitError::git(std::move(text)), false, {}});
  }
  return std::move(ran->output);
}

GitResult<std::string> Runner::run(const std::vector<std::string>& args, std::optional<std::size_t> cap) const {
  auto bytes = run_bytes(args, cap);
  if (!bytes) return bytes;
  const std::size_t good = utf8::valid_up_to(*bytes);
  if (good != bytes->size()) {
    const std::string sub = args.empty() ? std::string() : args.front();
    return std::unexpected(GitFailure{
        GitError::git("git " + sub + ": output is not UTF-8 at byte " + std::to_string(good)), false, {}});
  }
  return bytes;
}

std::string repaired_utf8(std::string bytes) { return repaired(std::move(bytes)); }

}  // namespace vesko::git
