// The guarded allocator and the jump out of a library call.

#include "platform/guarded_library.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace vesko::platform {

namespace {

constexpr std::size_t kTracked = std::size_t{1} << 16;
constexpr std::size_t kReserve = std::size_t{8} << 20;

// The runs of this thread, innermost first through their outer ones.
thread_local GuardedRun* t_runs = nullptr;

// The reserve is mapped apart from the allocator: a block of its size freed
// there would raise the allocator's threshold for mapping blocks (and for
// handing back the heap's top) to it, after which every later block under
// 8 MB stays resident in the heap once freed. Unmapped, it gives its room
// back as freeing would. It is never written, so costs no memory: the last
// run's is kept for the thread's next, as a text read in many runs would
// otherwise map and unmap one for each.
void unmap_reserve(void* p) {
  if (p != nullptr) ::munmap(p, kReserve);
}
struct KeptReserve {
  void* p = nullptr;
  ~KeptReserve() { unmap_reserve(p); }
};
thread_local KeptReserve t_kept;

void* map_reserve() {
  if (void* kept = std::exchange(t_kept.p, nullptr)) return kept;
  void* p = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void keep_reserve(void* p) {
  if (p == nullptr) return;
  if (t_kept.p == nullptr) {
    t_kept.p = p;
  } else {
    unmap_reserve(p);
  }
}

}  // namespace

GuardedRun::GuardedRun(const GuardedLibrary& library)
    : library_(&library), reserve_(map_reserve()), outer_(std::exchange(t_runs, this)) {}

GuardedRun::~GuardedRun() {
  t_runs = outer_;
  keep_reserve(reserve_);
}

bool GuardedRun::call_with(void (*run)(void*), void* context) {
  std::jmp_buf jump;
  if (setjmp(jump) != 0) {
    jump_ = nullptr;
    ran_out_ = true;
    return false;
  }
  jump_ = &jump;
  run(context);
  jump_ = nullptr;
  return true;
}

void GuardedRun::free_leftovers() {
  for (void* p : large_) std::free(p);
  large_.clear();
}

GuardedRun* GuardedLibrary::innermost() const {
  GuardedRun* run = t_runs;
  while (run != nullptr && run->library_ != this) run = run->outer_;
  return run;
}

bool GuardedLibrary::give_way() const {
  GuardedRun* run = innermost();
  if (run == nullptr) return false;
  if (run->jump_ != nullptr) std::longjmp(*run->jump_, 1);
  if (run->reserve_ == nullptr) return false;
  unmap_reserve(std::exchange(run->reserve_, nullptr));
  run->ran_out_ = true;
  return true;
}

bool GuardedLibrary::room_for(std::size_t size) const {
  if (!track_large_ || size < kTracked) return true;
  GuardedRun* run = innermost();
  if (run == nullptr || run->large_.size() < run->large_.capacity()) return true;
  try {
    run->large_.reserve(std::max<std::size_t>(64, run->large_.capacity() * 2));
    return true;
  } catch (...) {
    return false;
  }
}

void GuardedLibrary::note(void* p, std::size_t size) const {
  if (!track_large_ || size < kTracked) return;
  if (GuardedRun* run = innermost()) run->large_.push_back(p);
}

// The latest first, as a growing buffer is.
void GuardedLibrary::unnote(void* p) const {
  if (!track_large_ || p == nullptr) return;
  GuardedRun* run = innermost();
  if (run == nullptr || ::malloc_usable_size(p) < kTracked) return;
  for (std::size_t k = run->large_.size(); k-- > 0;) {
    if (run->large_[k] == p) {
      run->large_[k] = run->large_.back();
      run->large_.pop_back();
      return;
    }
  }
}

void* GuardedLibrary::allocate(std::size_t size) const {
  for (;;) {
    if (room_for(size)) {
      if (void* p = std::malloc(size)) {
        note(p, size);
        return p;
      }
      if (size == 0) return nullptr;
    }
    if (!give_way()) fail_("malloc", size);
  }
}

void* GuardedLibrary::allocate_zeroed(std::size_t count, std::size_t size) const {
  const std::size_t bytes = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
  for (;;) {
    if (room_for(bytes)) {
      if (void* p = std::calloc(count, size)) {
        note(p, bytes);
        return p;
      }
      if (count == 0 || size == 0) return nullptr;
    }
    if (!give_way()) fail_("calloc", bytes);
  }
}

void* GuardedLibrary::reallocate(void* old, std::size_t size) const {
  for (;;) {
    if (room_for(size)) {
      // Dropped first: realloc may free it; noted again if it stays.
      unnote(old);
      void* p = std::realloc(old, size);
      if (p != nullptr || size == 0) {
        if (p != nullptr) note(p, size);
        return p;
      }
      if (old != nullptr) note(old, ::malloc_usable_size(old));
    }
    if (!give_way()) fail_("realloc", size);
  }
}

void GuardedLibrary::release(void* p) const {
  unnote(p);
  std::free(p);
}

}  // namespace vesko::platform
