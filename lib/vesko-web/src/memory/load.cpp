// Gathering a site's files: a folder walked on an explicit stack, or the text
// members of an archive. Both end in one build and the adapter over it.

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"
#include "vesko-web/src/lib/keys.hpp"
#include "vesko-web/src/memory/memory_adapter.hpp"

namespace vesko::web::memory {

namespace {

// What one site's files may hold in text, all together.
constexpr std::uint64_t kMaxSiteBytes = std::uint64_t{4} << 30;
constexpr std::uint64_t kMaxPageBytes = std::uint64_t{1} << 30;

bool html_file(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.ends_with(".html") || lower.ends_with(".htm");
}

std::optional<std::string> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

bool inside(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

std::string io_text(const std::string& path, int err) { return path + ": " + archive::errno_text(err); }

std::expected<MemoryAdapter, std::string> finish(MemoryStore store) {
  if (store.page_count() > kMaxPages) {
    return std::unexpected("the site has " + std::to_string(store.page_count()) + " pages; the limit is " +
                           std::to_string(kMaxPages));
  }
  return MemoryAdapter(std::move(store));
}

}  // namespace

std::expected<MemoryAdapter, std::string> load(std::string_view folder, std::string base,
                                               const source::DecodeOptions& options) {
  const std::string root(folder);
  const auto real_root = real_path(root);
  if (!real_root) return std::unexpected(io_text(root, errno));
  std::vector<SiteFile> files;
  // Folders entered, by device and inode: a link back into the tree is not
  // walked twice.
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat root_st {};
  if (::stat(root.c_str(), &root_st) != 0) return std::unexpected(io_text(root, errno));
  visited.emplace(root_st.st_dev, root_st.st_ino);

  struct Folder {
    std::string path;      // as the platform opens it
    std::string relative;  // inside the site, "" for the root
    std::size_t depth;
  };
  std::vector<Folder> stack{{root, "", 0}};
  while (!stack.empty()) {
    Folder folder_now = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder_now.path.c_str());
    if (dir == nullptr) return std::unexpected(io_text(folder_now.path, errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    const int read_err = errno;
    ::closedir(dir);
    if (read_err != 0) return std::unexpected(io_text(folder_now.path, read_err));
    std::sort(names.begin(), names.end());
    for (const std::string& raw_name : names) {
      if (raw_name.starts_with(".")) continue;
      const std::string path = folder_now.path + "/" + raw_name;
      const std::string name = lossy_utf8(raw_name);
      const std::string relative = folder_now.relative.empty() ? name : folder_now.relative + "/" + name;
      struct stat lst {};
      if (::lstat(path.c_str(), &lst) != 0) return std::unexpected(io_text(path, errno));
      struct stat st = lst;
      if (S_ISLNK(lst.st_mode)) {
        // A link is followed only when what it names stays inside the site.
        const auto target = real_path(path);
        if (!target || !inside(*target, *real_root) || ::stat(path.c_str(), &st) != 0) continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (!visited.emplace(st.st_dev, st.st_ino).second) continue;
        if (folder_now.depth + 1 > kMaxFolderDepth) {
          return std::unexpected(path + ": folders nest deeper than " + std::to_string(kMaxFolderDepth) + " levels");
        }
        stack.push_back({path, relative, folder_now.depth + 1});
        continue;
      }
      // Regular files only: a FIFO, a device or a socket is never opened.
      if (!S_ISREG(st.st_mode) || !html_file(name)) continue;
      // The build reads the file by its path in the site; one whose name is
      // not UTF-8 is read where it lies.
      std::optional<std::string> place;
      if (path != root + "/" + relative) place = path;
      files.push_back(SiteFile{relative, std::move(place)});
    }
  }
  std::optional<std::string> snapshot;
  if (struct stat st {}; ::stat(root.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) {
    snapshot = std::to_string(st.st_mtim.tv_sec);
  }
  // A page's text is read once for the build, and again when it is first
  // needed: the store keeps no page's text meanwhile.
  // The bytes read so far, when counted. Read again later, a file must
  // still lie inside the site (a link put in its place since is not
  // followed out of it).
  const auto path_of = [root](const std::string& place) { return place.starts_with('/') ? place : root + "/" + place; };
  // Each page's bytes as the build read them, by their size and hash: read
  // again, a page must be the one the build read (its title, links and
  // place come from that text), or it stands without its text.
  // Kept as (the place's hash, size, hash) triples, sorted once the build
  // has read every page: three words a page where a table of the places
  // took some eighty bytes. A page read again matches one of its place's.
  using Seen = std::array<std::size_t, 3>;
  auto read_as = std::make_shared<std::vector<Seen>>();
  const auto read_counted = [root, options, path_of, read_as, site = *real_root](
                                const std::string& place, std::uint64_t* total) -> std::expected<std::string, std::string> {
    const std::string path = path_of(place);
    if (!total) {
      const auto target = real_path(path);
      if (!target) return std::unexpected(io_text(path, errno));
      if (!inside(*target, site)) return std::unexpected(path + ": its link leads out of the site");
    }
    bool too_large = false;
    auto bytes = archive::read_all(path, kMaxPageBytes, too_large);
    if (!bytes) return std::unexpected(bytes.error());
    if (too_large) return std::unexpected(path + ": larger than the " + std::to_string(kMaxPageBytes) + "-byte bound on a page");
    if (total && (*total += bytes->size()) > kMaxSiteBytes) {
      return std::unexpected(root + ": the site's pages pass the " + std::to_string(kMaxSiteBytes) +
                             "-byte bound on a site read into memory");
    }
    const Seen seen{std::hash<std::string_view>{}(place), bytes->size(), std::hash<std::string_view>{}(*bytes)};
    if (total) {
      read_as->push_back(seen);
    } else if (!std::binary_search(read_as->begin(), read_as->end(), seen)) {
      return std::unexpected(path + ": it changed since the site was opened");
    }
    const std::string relative = place.starts_with('/') ? path.substr(root.size() + 1) : place;
    auto decoded = source::decode_owned(options, relative, std::move(*bytes));
    if (!decoded) return std::unexpected(path + ": " + archive::to_text_decode_error(decoded.error()).display());
    return std::move(decoded->text);
  };
  std::uint64_t total = 0;
  const ReadPage first = [&](const std::string& place) { return read_counted(place, &total); };
  // Read again after the open, a page that does not read stands without its
  // text, and the warning says so (every failure's text leads with the path).
  ReadPage read = [read_counted, path_of](const std::string& place) -> std::expected<std::string, std::string> {
    auto text = read_counted(place, nullptr);
    if (text) return text;
    const std::string path = path_of(place);
    std::string_view why = text.error();
    if (why.starts_with(path) && why.substr(path.size()).starts_with(": ")) why.remove_prefix(path.size() + 2);
    return std::unexpected("web: " + path + " not read, its page stands without its text: " + std::string(why));
  };
  auto store = MemoryStore::build(std::move(base), std::move(snapshot), std::move(files), first, read);
  if (!store) return std::unexpected(std::move(store.error()));
  std::sort(read_as->begin(), read_as->end());
  read_as->shrink_to_fit();
  return finish(std::move(*store));
}

std::expected<MemoryAdapter, std::string> load_archive(std::string_view path, std::string base,
                                                       const source::DecodeOptions& options) {
  std::vector<std::pair<std::string, std::string>> files;
  {
    auto opened = archive::open_default(std::string(path), options);
    if (!opened) return std::unexpected(opened.error().display());
    // Members that do not read as text are left out, unless they are pages:
    // a page whose bytes do not read says why, one that does not decode asks
    // for its encoding.
    for (NodeId n = 0; n < opened->nodes().size(); ++n) {
      if (!opened->nodes().is_member(n) || opened->default_value(n)) continue;
      std::string name = opened->node_path(n).substr(1);
      if (!html_file(name)) continue;
      if (auto why = opened->unread_reason(n)) return std::unexpected(std::move(*why));
      return std::unexpected("archive: " + name +
                             " is not valid UTF-8 and declares no encoding; say it with ?encoding=LABEL");
    }
    files = opened->member_texts();
  }  // the archive and the texts it kept go here
  return finish(MemoryStore::build(std::move(base), std::nullopt, std::move(files)));
}

}  // namespace vesko::web::memory
