#pragma once
// An owning, deep-copying pointer for the syntax tree. Copy and release go
// through functions captured where the value was made, so records can hold a
// Box of a type that is only declared at that point (a value expression inside
// a path, a path inside a value expression).

#include <utility>

namespace vesko {

template <class T>
class Box {
 public:
  Box() = default;

  template <class... Args>
  static Box make(Args&&... args) {
    Box b;
    b.ptr_ = new T(std::forward<Args>(args)...);
    b.ops_ = &ops_for;
    return b;
  }

  Box(const Box& other) : ptr_(other.ptr_ ? other.ops_->clone(*other.ptr_) : nullptr), ops_(other.ops_) {}
  Box(Box&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)), ops_(other.ops_) {}
  Box& operator=(const Box& other) {
    if (this != &other) {
      Box copy(other);
      swap(copy);
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
      ops_ = other.ops_;
    }
    return *this;
  }
  ~Box() { reset(); }

  void reset() {
    if (ptr_) ops_->destroy(ptr_);
    ptr_ = nullptr;
  }
  void swap(Box& other) noexcept {
    std::swap(ptr_, other.ptr_);
    std::swap(ops_, other.ops_);
  }

  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }

 private:
  struct Ops {
    T* (*clone)(const T&);
    void (*destroy)(T*);
  };
  static constexpr Ops ops_for{[](const T& v) { return new T(v); }, [](T* p) { delete p; }};

  T* ptr_ = nullptr;
  const Ops* ops_ = nullptr;
};

}  // namespace vesko
