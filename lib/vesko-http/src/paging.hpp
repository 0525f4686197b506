#pragma once
// Continuation tokens followed safely: a service that hands back a token it
// gave before would otherwise be asked for the same page forever, and one
// that hands out new tokens without end is stopped by the page cap and by
// the whole listing's time limit (a whole exchange of VESKO_HTTP_TIMEOUT).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/wait.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::http {

inline constexpr std::size_t kMaxPages = 10'000;

class PageGuard {
 public:
  explicit PageGuard(std::size_t max_pages = kMaxPages,
                     std::chrono::milliseconds whole = platform::whole_exchange_limit(timeout_from_environment()))
      : max_pages_(max_pages), whole_(whole), overdue_(platform::WaitClock::now() + whole) {}

  // Called after each page with the token it returned (none: the last page).
  // True when the next page should be fetched.
  bool next(std::optional<std::string_view> token) {
    ++pages_;
    if (!token || token->empty()) return false;
    if (!seen_.emplace(*token).second) {
      stopped_ = "paging stopped: the service repeated a continuation token";
      return false;
    }
    if (pages_ >= max_pages_) {
      stopped_ = "paging stopped after " + std::to_string(max_pages_) + " pages";
      return false;
    }
    if (platform::WaitClock::now() >= overdue_) {
      stopped_ = "paging stopped: the listing " + platform::unfinished_within(whole_);
      return false;
    }
    return true;
  }
  std::size_t pages() const { return pages_; }
  // The diagnostic when paging stopped before the service's last page.
  const std::optional<std::string>& stopped() const { return stopped_; }

 private:
  std::size_t max_pages_;
  std::chrono::milliseconds whole_;
  platform::WaitClock::time_point overdue_;
  std::size_t pages_ = 0;
  std::unordered_set<std::string> seen_;
  std::optional<std::string> stopped_;
};

}  // namespace vesko::http
