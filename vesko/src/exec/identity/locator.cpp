// The locator helpers come in with the step machinery they use.
#include "exec/steps/steps.hpp"

#include <unicode/uchar.h>

#include "encoding/utf8.hpp"

namespace vesko::locator {

namespace {

// The URL's scheme with its ":" and, when it has one, "//" and the authority.
std::string_view url_origin(std::string_view url) {
  const std::size_t colon = url.find(':');
  std::size_t end = colon + 1;
  if (url.substr(end).starts_with("//")) {
    end = url.find_first_of("/?#", end + 2);
    if (end == std::string_view::npos) end = url.size();
  }
  return url.substr(0, end);
}

std::string join_url(std::string_view link, std::string_view base) {
  base = base.substr(0, base.find('#'));
  const std::string_view origin = url_origin(base);
  if (link.empty()) return std::string(base);
  if (link.starts_with("//")) return std::string(base.substr(0, base.find(':') + 1)) + std::string(link);
  // A link that is only a fragment names the base itself, so its fragment is not kept.
  if (link.starts_with('#')) return std::string(base);
  if (link.starts_with('?')) return std::string(base.substr(0, base.find('?'))) + std::string(link);
  std::string_view rest = base.substr(origin.size());
  // The query goes before the last slash is sought, since a slash inside it would be taken for a
  // directory.
  rest = rest.substr(0, rest.find_first_of("?"));
  std::string path;
  if (link.starts_with('/')) {
    path = std::string(link);
  } else {
    const std::size_t slash = rest.rfind('/');
    path = std::string(slash == std::string_view::npos ? std::string_view("/") : rest.substr(0, slash + 1));
    path += link;
  }
  // The link's query or fragment is set aside so that dots in it are not read as path segments.
  const std::size_t query = path.find_first_of("?#");
  const std::string tail = query == std::string::npos ? std::string() : path.substr(query);
  if (query != std::string::npos) path.resize(query);
  return std::string(origin) + identity::remove_dot_segments(path) + tail;
}

}  // namespace

std::string resolve(std::string_view link, const std::optional<std::string>& base) {
  if (identity::is_url(link) || !base) return identity::canonical_locator(link);
  if (identity::is_url(*base)) return identity::canonical_locator(join_url(link, *base));
  // The leading slash guarantees that rfind finds one: base "/d/x" and link "y" give "/d/y". With
  // a base that is neither a URL nor rooted, the link is canonicalised alone.
  if (base->starts_with('/') && !link.starts_with('/')) {
    const std::size_t slash = base->rfind('/');
    return identity::canonical_locator(base->substr(0, slash + 1) + std::string(link));
  }
  return identity::canonical_locator(link);
}

}  // namespace vesko::locator

namespace vesko::identity {

SplitLocator split_locator(std::string_view text) {
  const std::size_t at = text.find("!/");
  if (at == std::string_view::npos) return {text, std::nullopt};
  // Skips only the "!", so "a!/b/c" splits into "a" and "/b/c"; a later "!/" stays in the second
  // part.
  return {text.substr(0, at), text.substr(at + 1)};
}

// One element that is not a bare literal name on a child or descendant axis rejects the whole
// path; an empty path passes.
bool plain_name_path(const std::vector<PathElement>& path) {
  for (const PathElement& element : path) {
    const auto* step = std::get_if<Step>(&element.element);
    if (step == nullptr) return false;
    if (step->axis.kind != AxisKind::Child && step->axis.kind != AxisKind::Descendant) return false;
    if (!std::holds_alternative<NameTest::Literal>(step->matcher.form)) return false;
    if (!step->traits.empty() || !step->labels.empty() || !step->predicates.empty() || step->leaf) return false;
  }
  return true;
}

bool root_names_file(std::string_view path) { return !path.empty() && ends_alphanumeric(path); }

}  // namespace vesko::identity
