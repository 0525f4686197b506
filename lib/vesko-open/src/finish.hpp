#pragma once
// The finishing step of a route (shared by the dispatcher's files).

#include <type_traits>
#include <utility>

#include "vesko-open/src/open.hpp"

namespace vesko::open {

// An engine kind goes as itself; any other adapter into a shared handle, one
// copy boxed and one held by its locator. An adapter that keeps warnings
// (what of it did not read) hands them to the opened source.
template <class A>
OpenedSource finish(A&& adapter) {
  using T = std::remove_cvref_t<A>;
  std::string family = render_family(T::type_name);
  std::shared_ptr<const OpenWarnings> warnings;
  if constexpr (requires { adapter.warnings(); }) warnings = adapter.warnings();
  if constexpr (std::is_constructible_v<OpenedDocument, std::in_place_type_t<T>, T&&> &&
                !std::is_same_v<T, BoxedSource>) {
    return OpenedSource{OpenedDocument(std::in_place_type<T>, std::forward<A>(adapter)), std::move(family), {},
                        std::move(warnings)};
  } else {
    auto handle = SharedAdapter<T>::make(std::forward<A>(adapter));
    BoxedAdapter box = handle.box();
    std::function<std::string(NodeId)> locator = [held = std::move(handle)](NodeId node) {
      if constexpr (requires { held.adapter().locator(node); }) {
        return held.adapter().locator(node);
      } else {
        return held.adapter().node_path(node);
      }
    };
    return OpenedSource{OpenedDocument(std::in_place_type<BoxedSource>, BoxedSource{std::move(box), std::move(locator)}),
                        std::move(family), {}, std::move(warnings)};
  }
}

}  // namespace vesko::open
