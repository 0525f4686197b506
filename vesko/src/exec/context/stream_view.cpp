/*
 * Fills a stage snapshot's mutable caches from const methods: the node index whole on the first
 * lookup, the listings one by one.
 */
#include "exec/context/stream_view.hpp"

namespace vesko {

std::span<const std::size_t> StreamView::positions_of(NodeId node) const {
  if (!index_) {
    auto& index = index_.emplace();
    index.reserve(capsae_->size());
    for (std::size_t i = 0; i < capsae_->size(); ++i) index[(*capsae_)[i].node].push_back(i);
  }
  const auto it = index_->find(node);
  if (it == index_->end()) return {};
  return it->second;
}

const StreamView::Listing* StreamView::find_listing(std::string_view key) const {
  for (const auto& l : listings_) {
    if (l->key == key) return l.get();
  }
  return nullptr;
}

const StreamView::Listing& StreamView::keep_listing(Listing listing) const {
  // Each listing has its own heap block, so references returned earlier stay valid when the vector
  // grows.
  listings_.push_back(std::make_unique<Listing>(std::move(listing)));
  return *listings_.back();
}

}  // namespace vesko
