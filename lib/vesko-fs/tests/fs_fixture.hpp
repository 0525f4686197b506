#pragma once
// A scratch directory per test, made and removed by the test itself.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-fs/src/fs_adapter.hpp"

namespace vesko::fs::test {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesko-fs-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    dir_ = made ? made : "";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& dir() const { return dir_; }
  std::string at(std::string_view rel) const { return rel.empty() ? dir_ : dir_ + "/" + std::string(rel); }

  // "d/" makes a directory, "a -> b" a symbolic link, anything else a file
  // holding its own name (parents made as needed).
  void make(std::string_view spec) const {
    const std::size_t arrow = spec.find(" -> ");
    if (arrow != std::string_view::npos) {
      const std::string link = at(spec.substr(0, arrow));
      std::filesystem::create_directories(std::filesystem::path(link).parent_path());
      [[maybe_unused]] int r = ::symlink(std::string(spec.substr(arrow + 4)).c_str(), link.c_str());
      return;
    }
    if (spec.ends_with('/')) {
      std::filesystem::create_directories(at(spec));
      return;
    }
    write(spec, spec);
  }
  void write(std::string_view rel, std::string_view content) const {
    const std::string path = at(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void make_all(const std::vector<std::string>& specs) const {
    for (const std::string& s : specs) make(s);
  }

 private:
  std::string dir_;
};

// The walked paths relative to the scratch root, in id order ("" for the root).
inline std::vector<std::string> relative_paths(const FsAdapter& fs, std::string_view root) {
  std::vector<std::string> out;
  for (NodeId n = 0; n < fs.size(); ++n) {
    std::string_view p = fs.path_bytes(n);
    if (p.starts_with(root)) p.remove_prefix(root.size());
    if (p.starts_with('/')) p.remove_prefix(1);
    out.emplace_back(p);
  }
  return out;
}

inline FsAdapter walked(const std::string& root, WalkOptions options = {}) {
  auto fs = walk(root, options);
  if (!fs) std::abort();
  return std::move(*fs);
}

}  // namespace vesko::fs::test
