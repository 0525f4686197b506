#pragma once
// Calls into a C library whose own allocator would end the process when an
// allocation fails (cmark-gfm, tree-sitter). The library's allocator goes
// through its `GuardedLibrary`; a `GuardedRun` on the stack guards its calls:
// while `call` runs one, a failed allocation jumps back out of it (its frames
// are C, with nothing to unwind) and `call` answers false, so that the caller
// lets go of what the library made and fails as memory running out does.
// Between calls (the caller's own walks over what the library made) a failed
// allocation gives way into a reserve the run holds, once, and `ran_out`
// says so afterwards. A library whose calls may hold blocks only on their
// own stack (a renderer's output) has its large blocks noted, so that they
// can be freed after a jump (`free_leftovers`). With no run of the library
// on the thread, a failed allocation ends the process as the library would.
//
// Part of `platform/`; it calls nothing of ours.

#include <csetjmp>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace vesko::platform {

class GuardedLibrary {
 public:
  // Says what could not be allocated, on the standard error, and ends the
  // process.
  using Fail = void (*)(const char* what, std::size_t bytes);

  constexpr GuardedLibrary(bool track_large, Fail fail) : track_large_(track_large), fail_(fail) {}

  // The library's allocator; a zero size may answer null.
  void* allocate(std::size_t size) const;
  void* allocate_zeroed(std::size_t count, std::size_t size) const;
  void* reallocate(void* old, std::size_t size) const;
  void release(void* p) const;

 private:
  class GuardedRun* innermost() const;
  // After a failed allocation: false when nothing gives way, so that it
  // cannot be tried again.
  bool give_way() const;
  // Room to note one more large block, made before it is allocated so that
  // noting it cannot fail; false when even that room is not there.
  bool room_for(std::size_t size) const;
  void note(void* p, std::size_t size) const;
  void unnote(void* p) const;

  bool track_large_;
  Fail fail_;
};

class GuardedRun {
 public:
  explicit GuardedRun(const GuardedLibrary& library);
  ~GuardedRun();
  GuardedRun(const GuardedRun&) = delete;
  GuardedRun& operator=(const GuardedRun&) = delete;

  // Runs the library call; false when an allocation in it failed.
  template <class F>
  bool call(F&& f) {
    return call_with(&invoke<F>, &f);
  }
  bool ran_out() const { return ran_out_; }
  // Once what the library made is freed: the large blocks still held.
  void free_leftovers();

 private:
  friend class GuardedLibrary;
  template <class F>
  static void invoke(void* f) {
    (*static_cast<std::remove_reference_t<F>*>(f))();
  }
  bool call_with(void (*run)(void*), void* context);

  const GuardedLibrary* library_;
  std::jmp_buf* jump_ = nullptr;
  std::vector<void*> large_;  // blocks of kTracked bytes or more, when the library's are noted
  void* reserve_;
  GuardedRun* outer_;
  bool ran_out_ = false;
};

}  // namespace vesko::platform
