// The finishing step of every route: the rendering family of the opened
// adapter type, and the box with its locator for kinds outside the engine's.

#include "vesko-open/src/finish.hpp"

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "target/target.hpp"

namespace vesko::open {

std::string render_family(std::string_view name) {
  const std::size_t last = name.rfind("vesko");
  const std::string_view t = last == std::string_view::npos ? name : name.substr(last);
  const std::string_view h = t.substr(0, t.find("::"));
  if (h == "vesko") return "vesko";
  if (h == "vesko_yaml" || h == "vesko_toml" || h == "vesko_cbor") return "json";
  if (h == "vesko_text_pdf" || h == "vesko_text_ofd" || h == "vesko_text_djvu" || h == "vesko_text_koine") return "text";
  std::string family(h.starts_with("vesko_") ? h.substr(6) : h);
  for (char& c : family) {
    if (c == '_') c = '-';
  }
  return family;
}

std::string redacted_name(std::string_view path) {
  if (utf8::valid(path)) return target::redact_target(path);
  // A name that is not UTF-8 shows its bad bytes escaped (\x{e9}).
  return target::redact_target(with_invalid_bytes_shown(path));
}

std::string shown(std::string_view path) { return excerpt(redacted_name(path)); }

BoxedAdapter to_boxed(OpenedSource source) {
  BoxedAdapter box = std::visit(
      [](auto&& doc) -> BoxedAdapter {
        using D = std::remove_cvref_t<decltype(doc)>;
        if constexpr (std::is_same_v<D, BoxedSource>) {
          return std::move(doc.adapter);
        } else {
          return SharedAdapter<D>::make(std::move(doc)).box();
        }
      },
      std::move(source.document));
  if (!source.decoded) return box;
  return BoxedAdapter::of(EncodingAdapter(std::move(box), std::move(source.decoded->encoding), source.decoded->replaced));
}

}  // namespace vesko::open
