#pragma once
// The one runner of the `gh` and `glab` programs: "PROGRAM api PATH", the
// answer read as one JSON document, list endpoints read in pages of 100.
// Every child runs under a wall-clock limit and an output cap, with the
// host's lock released, its prompts and pager off; nothing is run through a
// shell and the API path is always the one argument after "api".
//
// Outside names (logins, repository names, file paths, refs) reach a path
// only through `segment`/`encode_path`: percent-encoded, so a name never
// adds a path step or a query parameter of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesko::forge {

// "/" and the names from the top down, for a table of nodes with a `name` and
// an optional `parent`, the root at 0. Parents come before their children,
// and the bound guards a bad table.
template <class Nodes>
std::string node_locator(const Nodes& nodes, std::uint64_t node) {
  if (node >= nodes.size()) return "/";
  std::vector<const std::string*> names;
  std::optional<std::uint64_t> at = node;
  while (at && *at != 0 && *at < nodes.size() && names.size() <= nodes.size()) {
    names.push_back(&nodes[*at].name);
    at = nodes[*at].parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) out += "/" + **it;
  return out.empty() ? "/" : out;
}

struct JsonRecord;
// A JSON value as the service answered it, shared: a record is never changed
// in place, a new one replaces it.
using Record = std::shared_ptr<const JsonRecord>;

struct ForgeLimits {
  std::chrono::milliseconds wall{60'000};         // one request
  std::size_t output_cap = std::size_t{384} << 20;  // one answer (a file's base64 fits)
  std::size_t max_pages = 5'000;                  // one listing (500,000 entries)
};

struct Runner {
  std::string program;
  std::string word;  // "github" or "gitlab": the listing diagnostic's first word
  ForgeLimits limits;

  // The decoded answer of "api PATH", or the failure message.
  std::expected<Record, std::string> run_api(std::string_view path) const;
  // The elements of every page, in order. Never fails: a failure on page 1
  // gives nothing; a later failure, a repeated page or the page cap keeps
  // what was read and leaves one diagnostic.
  std::vector<Record> paginate(std::string_view path) const;
};

// The texts of files as the services' content answers hold them, kept per
// file: the "content" member, base64 with the service's line breaks; none
// unless it decodes, within the size bound, to UTF-8 text.
class FileTexts {
 public:
  // The text kept for `key`, asked for through `fetch` the first time; null
  // when there is none (no answer came, or it held no text), which is kept
  // too.
  const std::string* text(const std::string& key, const std::function<std::optional<Record>()>& fetch);

 private:
  std::unordered_map<std::string, std::optional<std::string>> texts_;
};

// The program named by the environment variable when it is set and valid
// UTF-8 (taken whole), else the fallback.
std::string program_from_env(const char* variable, std::string_view fallback);

// RFC 3986 percent-encoding: unreserved bytes kept, every other byte "%XX".
std::string encode_component(std::string_view text);
// One path segment, encoded ("/" too); none for "." and "..", which would
// move the request elsewhere.
std::optional<std::string> segment(std::string_view text);
// A file path: each "/"-separated piece encoded, the separators kept; none
// when a piece is "." or "..".
std::optional<std::string> encode_path(std::string_view path);

// A signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_decimal(std::string_view name);

}  // namespace vesko::forge
