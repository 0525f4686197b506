/*
 * Answers questions about a folder tree that was walked beforehand, with node 0 as its root. Paths
 * are packed as raw bytes into blocks by store and read back through path_bytes, on which names
 * and lookups rest. The shape of the tree comes from the walk, but traits, metadata, links and
 * content ask the disk at the time of the call, so they can fail or differ from it. Links are
 * handled in two ways: link_node matches the link's text to a walked node, while followed_path and
 * content_path resolve the real path and refuse one outside real_root_.
 */
#include "vesko-fs/src/fs_adapter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "adapter/estimate_walk.hpp"
#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "value/value.hpp"

namespace vesko::fs {

namespace {

// Makes text that is valid UTF-8 out of raw path bytes. Valid input is copied unchanged; otherwise
// it is decoded and encoded again one character at a time, with next moving i forward. The result
// may no longer name the file, so disk calls use path_bytes instead.
std::string lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
  return out;
}

// A path without a slash is its own last component, and one that ends in a slash, such as /
// itself, gives an empty view.
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The components of a path with "." and empty ones dropped and ".." taking
// the one before (never above the top).
std::vector<std::string_view> components(std::string_view path) {
  // For /a/./b/../c/ the parts go a, then a b, then a, then a c. The views point into the caller's
  // bytes, which must outlive the result. The work is on text alone: no link is followed.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// Whether a real path lies inside (or is) the real root, component by component.
bool inside(std::string_view real, std::string_view root) {
  // The root / needs its own case because the byte after it is not a slash.
  if (root == "/") return real.starts_with('/');
  // Equality is tested first, so when starts_with holds the real path is longer and the index
  // stays in range. The slash keeps /data2 from counting as inside /data.
  return real == root || (real.starts_with(root) && real[root.size()] == '/');
}

// Whether the file open on fd lies inside the real root, asked of what was
// opened rather than of the path, so a directory swapped for a link after
// the check cannot lead the read elsewhere. Where /proc cannot tell, the
// check made on the path stands.
bool opened_inside(int fd, std::string_view real_root) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link, buffer, sizeof buffer);
  // A result that fills the buffer may have been cut short, so it counts as not known.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') return true;
  return inside(std::string_view(buffer, static_cast<std::size_t>(n)), real_root);
}

constexpr std::array<std::string_view, 7> kMetadataKeys = {"size",   "modified", "extension", "is-dir",
                                                           "is-file", "mode",    "permissions"};

std::optional<Temporal> instant_of(const struct stat& st) {
  // Times before 1970 give no instant.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  Temporal t;
  t.seconds = st.st_mtim.tv_sec;
  t.nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return t;
}

}  // namespace

// The text after the last dot, without the dot: a.tar.gz gives gz. A name whose only dot comes
// first, such as .profile, has no extension, while a name ending in a dot has an empty one.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

KindWords kind_words(std::string_view extension) {
  // The length limit also guards the eight-byte buffer below, so a longer extension in the table
  // would need both raised.
  if (extension.empty() || extension.size() > 8 || !utf8::valid(extension)) return {};
  char lower[8];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    // Only ASCII letters are lowered, whatever the locale: PDF becomes pdf.
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view e(lower, extension.size());
  struct Row {
    std::string_view extension, content, language;
  };
  static constexpr Row kRows[] = {
      {"c", "code", "c"},         {"h", "code", "c"},         {"rs", "code", "rust"},
      {"py", "code", "python"},   {"js", "code", "javascript"}, {"mjs", "code", "javascript"},
      {"cjs", "code", "javascript"}, {"jsx", "code", "javascript"},
      {"cc", "code", ""},   {"ts", "code", ""},   {"go", "code", ""},    {"rb", "code", ""},
      {"sh", "code", ""},   {"kt", "code", ""},   {"pl", "code", ""},    {"ex", "code", ""},
      {"hs", "code", ""},   {"cpp", "code", ""},  {"hpp", "code", ""},   {"php", "code", ""},
      {"lua", "code", ""},  {"clj", "code", ""},  {"java", "code", ""},  {"swift", "code", ""},
      {"scala", "code", ""},
      {"md", "text", ""},   {"txt", "text", ""},  {"rst", "text", ""},   {"org", "text", ""},
      {"tex", "text", ""},  {"adoc", "text", ""},
      {"ps", "document", ""}, {"pdf", "document", ""}, {"doc", "document", ""}, {"odt", "document", ""},
      {"rtf", "document", ""}, {"docx", "document", ""}, {"epub", "document", ""},
      {"png", "image", ""}, {"jpg", "image", ""}, {"jpeg", "image", ""}, {"gif", "image", ""},
      {"svg", "image", ""}, {"bmp", "image", ""}, {"ico", "image", ""},  {"webp", "image", ""},
      {"tiff", "image", ""},
      {"mp3", "audio", ""}, {"wav", "audio", ""}, {"ogg", "audio", ""},  {"m4a", "audio", ""},
      {"aac", "audio", ""}, {"flac", "audio", ""},
      {"mp4", "video", ""}, {"mkv", "video", ""}, {"mov", "video", ""},  {"avi", "video", ""},
      {"webm", "video", ""},
      {"gz", "archive", ""}, {"xz", "archive", ""}, {"7z", "archive", ""}, {"zip", "archive", ""},
      {"tar", "archive", ""}, {"bz2", "archive", ""}, {"rar", "archive", ""}, {"zst", "archive", ""},
      {"yml", "data", ""},  {"yaml", "data", ""}, {"xml", "data", ""},   {"csv", "data", ""},
      {"ini", "data", ""},  {"json", "data", ""}, {"toml", "data", ""},
  };
  for (const Row& row : kRows) {
    if (row.extension == e) return {row.content, row.language};
  }
  return {};
}

// Appends parent, a slash and name as one run of bytes and returns its offset. A path never spans
// two blocks: one that does not fit starts a new block, and one longer than kBlockBytes gets a
// block of its own size. No slash is added after the root /, so / and etc give /etc, and an empty
// parent stores the name alone.
std::uint64_t FsAdapter::store(std::string_view parent, std::string_view name) {
  const bool join = !parent.empty();
  const std::size_t length = parent.size() + (join && parent != "/" ? 1 : 0) + name.size();
  if (block_used_ + length > kBlockBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlockBytes, length)));
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  // An empty view may carry no pointer at all, which memcpy must not see.
  if (join) std::memcpy(at, parent.data(), parent.size());
  std::size_t n = parent.size();
  if (join && parent != "/") at[n++] = '/';
  if (!name.empty()) std::memcpy(at + n, name.data(), name.size());
  // The offset counts every block as kBlockBytes long, whatever its real size. path_bytes undoes
  // this by division and remainder, so the two must change together.
  const std::uint64_t offset = (blocks_.size() - 1) * kBlockBytes + block_used_;
  block_used_ += length;
  return offset;
}

// The view points into block storage, which stays in place when more blocks are added. An unknown
// node gives an empty view.
std::string_view FsAdapter::path_bytes(NodeId node) const {
  if (node >= size()) return {};
  const std::uint64_t at = offsets_[node];
  return {blocks_[at / kBlockBytes].get() + at % kBlockBytes, lengths_[node]};
}

std::string FsAdapter::path(NodeId node) const { return lossy(path_bytes(node)); }

std::string_view FsAdapter::name_bytes(NodeId node) const { return last_component(path_bytes(node)); }

std::vector<NodeId> FsAdapter::children(NodeId node) const {
  std::vector<NodeId> kids;
  // Returning true from the callback asks for the next child; node_of returns false to stop at a
  // match.
  each_child(node, [&](NodeId c) {
    kids.push_back(c);
    return true;
  });
  return kids;
}

AdapterText FsAdapter::name(NodeId node) const {
  if (node == 0 || node >= size()) return {};
  const std::string_view bytes = name_bytes(node);
  if (bytes.empty()) return {};
  // A valid name is lent straight from block storage; one with invalid bytes has to be rebuilt as
  // a string of its own.
  if (utf8::valid(bytes)) return AdapterText::lend(bytes);
  return AdapterText(lossy(bytes));
}

std::optional<NodeId> FsAdapter::parent(NodeId node) const {
  if (node == 0 || node >= size()) return std::nullopt;
  return parents_[node];
}

std::vector<AdapterText> FsAdapter::traits(NodeId node) const {
  std::vector<AdapterText> words;
  if (node >= size()) return words;
  // The copy supplies the terminating zero that lstat needs, since stored paths run on without
  // one.
  const std::string path(path_bytes(node));
  struct stat st {};
  // lstat describes the link and not its target. A node that has vanished since the walk gets no
  // word for its type but keeps those drawn from its name.
  if (::lstat(path.c_str(), &st) == 0) {
    words.push_back(AdapterText::lend(S_ISLNK(st.st_mode) ? "symlink" : S_ISDIR(st.st_mode) ? "dir" : "file"));
  }
  const std::string_view name = last_component(path_bytes(node));
  // This goes by the name alone, so a folder called old.zip is also given archive.
  if (auto ext = extension_of(name)) {
    const KindWords kind = kind_words(*ext);
    if (!kind.content.empty()) words.push_back(AdapterText::lend(kind.content));
    if (!kind.language.empty()) words.push_back(AdapterText::lend(kind.language));
  }
  if (node != 0 && !name.empty() && name.front() == '.' && utf8::valid(name)) {
    words.push_back(AdapterText::lend("hidden"));
  }
  return words;
}

std::vector<SourceRoot> FsAdapter::source_roots() const {
  if (size() == 0) return {};
  const std::string shown = path(0);
  std::string text = "/";
  for (std::string_view part : components(shown)) {
    if (text.size() != 1) text += '/';
    text += part;
  }
  // The text ends in exactly one slash; for the root / the loop adds nothing and the text stays as
  // it is.
  if (!text.ends_with('/')) text += '/';
  return {SourceRoot{std::move(text), 0}};
}

// Finds the walked node for a path by matching the root's components and then going down one name
// at a time. With the root /a/b, the path /a/b/x/../c leaves a b c and looks for c below node 0.
// Names are compared as raw bytes, and a component that was not walked ends the search with no
// node.
std::optional<NodeId> FsAdapter::node_of(std::string_view path) const {
  if (size() == 0) return std::nullopt;
  const std::vector<std::string_view> root = components(path_bytes(0));
  const std::vector<std::string_view> target = components(path);
  // The size test must come first: equal reads as many components from target as root has.
  if (target.size() < root.size() || !std::equal(root.begin(), root.end(), target.begin())) return std::nullopt;
  NodeId at = 0;
  for (std::size_t i = root.size(); i < target.size(); ++i) {
    std::optional<NodeId> found;
    each_child(at, [&](NodeId c) {
      if (name_bytes(c) != target[i]) return true;
      found = c;
      return false;
    });
    if (!found) return std::nullopt;
    at = *found;
  }
  return at;
}

// Gives the node a link points to, reading the link once and not following a further one, so the
// answer may itself be a link. A target outside the walked tree gives nothing.
std::optional<NodeId> FsAdapter::link_node(NodeId node) const {
  if (node >= size()) return std::nullopt;
  const std::string path(path_bytes(node));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without an error, so a full buffer is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  const std::string_view target(buffer, static_cast<std::size_t>(n));
  if (target.front() == '/') return node_of(target);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // A relative target counts from the folder that holds the link: /r/a/l pointing to ../b becomes
  // /r/a/../b, which node_of reduces to /r/b.
  return node_of(path.substr(0, slash + 1) + std::string(target));
}

// The path to ask the disk about: the node's own when it is no link, otherwise the fully resolved
// one. A broken link, or one that leads out of the real root, gives nothing.
std::optional<std::string> FsAdapter::followed_path(NodeId node) const {
  if (node >= size()) return std::nullopt;
  std::string path(path_bytes(node));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string resolved(real);
  std::free(real);
  if (!inside(resolved, real_root_)) return std::nullopt;
  return resolved;
}

// Gives the path to read, or an error whose text decides what default_value does: an empty text
// means a folder, which is passed over in silence, and any other text is the reason to report.
std::expected<std::string, std::string> FsAdapter::content_path(NodeId node) const {
  // A folder has no content, one the walk could not list included.
  if (node == 0 || node >= size() || unlisted_.contains(node)) return std::unexpected(std::string());
  std::string path(path_bytes(node));
  struct stat st {};
  // Gone since the walk, or in a folder that cannot be searched.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) {
    // A link that leads nowhere or loops says so as the open of it would.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::unexpected(std::string(std::strerror(errno)));
    // realpath allocates its result, so it is copied before being freed.
    path = real;
    std::free(real);
    if (!inside(path, real_root_)) return std::unexpected(std::string("its link leads out of the folder"));
    // From here st describes the target, so a link to a folder is treated as a folder and a link
    // to a device is refused.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::string());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(platform::kNotRegularFile));
  return path;
}

bool FsAdapter::followed_stat(NodeId node, struct stat& st) const {
  const std::optional<std::string> path = followed_path(node);
  return path && ::stat(path->c_str(), &st) == 0;
}

NodeId FsAdapter::child_host(NodeId node) const {
  // A node whose end lies beyond node + 1 has descendants of its own and hosts them itself. Any
  // other may be a link, whose target then stands in when it was walked.
  if (node >= size() || ends_[node] > node + 1) return node;
  return link_node(node).value_or(node);
}

void FsAdapter::report_to(std::shared_ptr<Warnings> sink) const {
  if (!sink || sink == warnings_) return;
  // Warnings gathered so far move to the new sink before it replaces the old one, so none are
  // lost. A null sink or the present one changes nothing.
  sink->take_from(*warnings_);
  warnings_ = std::move(sink);
}

void FsAdapter::warn_unread(NodeId node, std::string_view why) const {
  // The insert succeeds only the first time, which limits each node to one warning however often
  // its value is asked for.
  if (node >= size() || !unread_.insert(node).second) return;
  warnings_->push("file: " + path(node) + " not read, its value is null: " + std::string(why));
}

// Reads a file whole and answers with its text. Folders, unreadable files, files over kMaxFileRead
// and content that is not valid UTF-8 all give no value; the last of these is not reported.
std::optional<Value> FsAdapter::default_value(NodeId node) const {
  if (node == 0 || node >= size()) return std::nullopt;
  // A file whose content cannot be read is said once; a folder has none.
  const auto followed = content_path(node);
  if (!followed) {
    if (!followed.error().empty()) warn_unread(node, followed.error());
    return std::nullopt;
  }
  const auto unread = [&](int err) { warn_unread(node, std::strerror(err)); };
  // Never opens a FIFO or device for reading (O_NONBLOCK keeps the open
  // itself from waiting), and never a link swapped in since the check.
  auto file = platform::RegularFile::open(*followed, O_NOFOLLOW);
  if (!file) {
    // ELOOP is what O_NOFOLLOW yields when the final component has become a link, and it is passed
    // over without a warning.
    if (file.error().err != 0 && file.error().err != ELOOP) unread(file.error().err);
    return std::nullopt;
  }
  const int fd = file->fd();
  std::optional<Value> answer;
  if (opened_inside(fd, real_root_)) {
    const std::uint64_t declared = file->size();
    std::string text;
    bool too_large = declared > kMaxFileRead;
    if (!too_large) {
      // The declared size is only a first guess. With 10 bytes declared, the first read fills
      // them, the buffer grows to 4096, and the next read returns 0 and ends the loop. A file that
      // declares 0 but has content is read the same way.
      text.resize(static_cast<std::size_t>(declared));
      std::size_t got = 0;
      bool failed = false;
      for (;;) {
        if (got == text.size()) {
          // The file may have grown since fstat: read on, up to the bound.
          if (text.size() > kMaxFileRead) {
            too_large = true;
            break;
          }
          // Growth stops one byte past the bound. Filling that extra byte proves the file too
          // large, while a file of exactly kMaxFileRead bytes still passes.
          text.resize(std::min<std::uint64_t>(std::max<std::size_t>(text.size() * 2, 4096), kMaxFileRead + 1));
        }
        const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
        // A read interrupted by a signal is tried again and does not count as a failure.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          unread(errno);
          failed = true;
          break;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
      }
      if (!failed && !too_large) {
        // Drops the unused tail of the buffer, which would otherwise be returned as zero bytes.
        text.resize(got);
        if (utf8::valid(text)) answer = Value::of_text(text);
      }
    }
    if (too_large) {
      // This message does not go through warn_unread, so it is recorded at each request for the
      // value.
      value::record_diagnostic(path(node) + ": larger than the bound of 1 GiB on a file read whole; its content is not read");
    }
  }
  return answer;
}

std::optional<Value> FsAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= size()) return std::nullopt;
  struct stat st {};
  // Size, time and type are those of a link's target. When the target cannot be followed every key
  // is without a value, even extension, which needs only the name.
  if (!followed_stat(node, st)) return std::nullopt;
  if (key == "size") return Value::of_quantity(Quantity{"B", static_cast<double>(st.st_size), std::nullopt});
  if (key == "modified") {
    if (auto t = instant_of(st)) return Value::of_instant(*t);
    return std::nullopt;
  }
  if (key == "extension") {
    // Taken from the node's own name, so a link reports the extension of the link and not of its
    // target.
    if (auto ext = extension_of(name_bytes(node))) return Value::of_text(lossy(*ext));
    return std::nullopt;
  }
  if (key == "is-dir") return Value::of_bool(S_ISDIR(st.st_mode));
  if (key == "is-file") return Value::of_bool(!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode));
  return std::nullopt;
}

MetadataKeys FsAdapter::metadata_keys(NodeId) const { return kMetadataKeys; }

std::vector<Link> FsAdapter::links(NodeId node) const {
  if (auto target = link_node(node)) return {Link{"target", *target}};
  return {};
}

std::vector<Link> FsAdapter::backlinks(NodeId node) const {
  std::vector<Link> found;
  if (node >= size()) return found;
  // Every known link is read from disk again on each call, so the cost grows with the number of
  // links in the tree. A link that leads to no walked node equals none and is passed over.
  for (std::size_t i = 0; i < link_nodes_.size(); ++i) {
    if (link_node(link_nodes_[i]) == node) found.push_back(Link{"target", link_nodes_[i]});
  }
  return found;
}

Estimate FsAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  // Starts at the root and lends the walk this adapter's children and names; the last callback
  // supplies no number for any node.
  return json::estimate_walk_visiting(
      0, path, request, Estimate::Latency::Memory, nullptr,
      [&](NodeId n, auto&& f) { each_child(n, f); },
      [&](NodeId n, std::string_view text) { return name(n).is(text); },
      [](NodeId) { return std::optional<std::uint64_t>(); });
}

Provenance FsAdapter::provenance(NodeId node) const {
  Provenance p;
  if (node >= size()) return p;
  // Each file is a source of its own; its place in the walked folder is
  // the engine's path of the node, which finds it there.
  p.source = path(node);
  struct stat st {};
  // The source is set even when the file can no longer be read; only the instant is then left out.
  if (followed_stat(node, st)) {
    if (auto t = instant_of(st)) {
      p.instant = *t;
      p.instant_from = InstantFrom::Node;
    }
  }
  return p;
}

// Walks the folder first and passes a failure on unchanged. On success the walked adapter moves
// into a shared handle, and the locator keeps its own copy of that handle beside the box, so it
// can turn nodes into paths later.
std::expected<OpenedDirectory, FsError> open_directory(std::string_view path, const WalkOptions& options) {
  auto walked = walk(path, options);
  if (!walked) return std::unexpected(std::move(walked.error()));
  auto shared = SharedAdapter<FsAdapter>::make(std::move(*walked));
  auto locator = [handle = shared](NodeId node) { return handle.adapter().path(node); };
  return OpenedDirectory{shared.box(), std::move(locator), FsAdapter::type_name};
}

}  // namespace vesko::fs
