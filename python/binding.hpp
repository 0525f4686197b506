#pragma once

// A small binding layer over the interpreter's stable C interface: owned
// references, argument matching, text extraction, and the guard that keeps
// C++ exceptions from ever reaching the interpreter.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/lazy_library.hpp"
#include "target/target.hpp"

namespace vesko::py {

// A keyword-taking function as a method table's entry.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyCFunction entry() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// An owned (strong) reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// The exception raised when an internal fault reaches the boundary: a
// BaseException subclass, so that `except Exception` does not swallow it.
PyObject* panic_type();
void raise_panic(std::string_view message);

// Lets the engine's long loops stop for a pending signal (Ctrl-C): installs
// the hook they poll, which runs the interpreter's signal handlers; and the
// hooks that let other threads run while the engine waits for a child.
void install_interrupt_hook();

// The bracket of every call from the interpreter: begin_call forgets an
// earlier stop; end_call returns the result, or, when a signal handler raised
// during the call, drops the result and raises what the handler raised.
void begin_call() noexcept;
PyObject* end_call(PyObject* result) noexcept;
// What the call on this thread is reading or running ("reading PATH",
// "running the query '…'"), said by a MemoryError that has no words of its
// own: the allocation that failed does not know what it was for.
void call_subject(std::string what) noexcept;
// How the last call on this thread that a signal stopped found it: "poll"
// while it ran, "end" only as it returned; null when none has.
const char* last_stop() noexcept;

// Runs body; running out of memory becomes MemoryError, any other C++
// exception the panic exception. Every entry from the interpreter goes
// through here.
template <class F>
PyObject* guarded(F&& body) noexcept {
  begin_call();
  PyObject* result = nullptr;
  try {
    result = body();
  } catch (const platform::LibraryMissing& e) {
    // A load the address space could not hold is memory running out.
    const std::string_view why = e.what();
    const bool no_room = why.find("map segment") != std::string_view::npos ||
                         why.find("allocate memory") != std::string_view::npos;
    PyErr_SetString(no_room ? PyExc_MemoryError : PyExc_OSError, e.what());
  } catch (const std::bad_alloc&) {
    // Whatever the body built is released by now; the caller can recover.
    // The call's end says what it was reading or running.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unexpected internal failure");
  }
  return end_call(result);
}

// Matches a call's positional tuple and keyword dictionary against `names`
// (every parameter positional-or-keyword; the first `required` ones must be
// given). On success `out[i]` is a borrowed reference or nullptr when omitted.
// `fname` is how messages name the callable, e.g. "run()" or "Document.nodes()".
bool match_args(const char* fname, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                std::size_t required, std::span<PyObject*> out);

// The type name of an object, for messages.
std::string type_name(PyObject* o);

// Raises TypeError "argument '<name>': <reason>".
void raise_argument_error(const char* name, std::string_view reason);

// A str argument as UTF-8 text; sets the argument error and returns nullopt otherwise.
std::optional<std::string_view> text_arg(PyObject* o, const char* name);
// A bool argument (a Python bool, or an object whose type is named numpy.bool_).
std::optional<bool> bool_arg(PyObject* o, const char* name, bool absent_value);

// A str of UTF-8 text; bytes that are not UTF-8 raise the module's
// ValueError naming where.
Ref text(std::string_view s);
// The same, except that bytes that are not UTF-8 come back as bytes.
Ref text_or_bytes(std::string_view s);
// `made` from a text's maker, or the bytes of `s` when that maker found them
// no UTF-8.
Ref or_bytes(Ref made, std::string_view s);

// Texts from this length on are worth taking whole (`taken_text`).
inline constexpr std::size_t kTakenTextMin = std::size_t{256} << 10;
// The str of a long text that the caller gives up (a rendered table): an
// ASCII text is copied a part at a time into a str made at its full length,
// each part's pages going back as it is copied, so the two are never both
// whole; any other text is decoded whole. The string is left empty.
Ref taken_text(std::string&& s);

// Keeps the cyclic garbage collector from running while a result is made
// (it would scan the containers made so far, again and again, and find no
// garbage among them); it runs again afterwards if it ran before.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

// Many results repeat (categories, names, small counts): a direct-mapped
// cache of the short texts made so far hands a repeat the str already made.
// A miss costs a hash and a copy; when a sample of lookups shows few repeats
// the cache steps aside. The interpreter keeps one-character strs itself.
// Held under the interpreter lock, for one run.
class TextCache {
 public:
  TextCache() = default;
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;
  ~TextCache();
  // A new reference to the str of `s`, or nullptr with the error set.
  PyObject* get(std::string_view s) { return get(s, hash(s)); }

  // A lookup waits on its slot and then on the str the slot holds, both
  // far apart in memory. A caller that knows its texts some way ahead
  // fetches a text's slot with ahead() (which gives the text's hash), the
  // slot's str a few texts later with nearer(), and then looks it up with
  // get(s, hash).
  static std::uint64_t hash(std::string_view s);
  std::uint64_t ahead(std::string_view s);
  void nearer(std::uint64_t h) const;
  PyObject* get(std::string_view s, std::uint64_t h);
  // False once fetching ahead cannot pay: the cache stepped aside, or its
  // sample found the repeats few enough to stay in the processor's cache.
  bool fetches_ahead() const { return !off_ && !settled_; }

 private:
  // A slot holds its str, the text's length and bytes: up to 71 bytes, so
  // that hex digests (64) are shared too.
  static constexpr std::size_t kSlotSize = 80;
  static constexpr std::size_t kLongest = kSlotSize - sizeof(PyObject*) - 1;
  // The table starts small; a long run whose sample finds repeats neither
  // rare nor nearly all held grows it once, by kGrowth, when its caller
  // fetches ahead: without that, a larger table's slots and the strs they
  // hold are met cold, and a hit costs more than making the str anew.
  static constexpr std::size_t kFirstSlots = std::size_t{1} << 14;
  static constexpr std::size_t kGrowth = 4;
  static constexpr std::size_t kSample = std::size_t{1} << 16;
  // A run of a few results makes them directly; the table is not worth it.
  static constexpr std::size_t kWarm = 1024;
  struct alignas(16) Slot {
    PyObject* str = nullptr;
    std::uint8_t size = 0;
    char bytes[kLongest];
  };
  static_assert(sizeof(Slot) == kSlotSize);
  void grow();
  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = kFirstSlots - 1;
  std::size_t seen_ = 0;
  std::size_t lookups_ = 0;
  std::size_t hits_ = 0;
  bool off_ = false;
  bool settled_ = false;
  bool fed_ahead_ = false;
};

// Whole numbers repeat as often (prices, counts, years, codes): a run's
// results share one int per small number rather than each making its own,
// which the interpreter does only up to 256. Past a few results, the table
// of those made so far is made once and kept for the run. Held under the
// interpreter lock, for one run.
class IntCache {
 public:
  IntCache() = default;
  IntCache(const IntCache&) = delete;
  IntCache& operator=(const IntCache&) = delete;
  ~IntCache();
  // A new reference to the int `x`, or nullptr with the error set.
  PyObject* get(long long x) {
    if (x < 0 || x >= kSpan) return PyLong_FromLongLong(x);
    if (!held_ && !open_table()) return PyLong_FromLongLong(x);
    PyObject*& slot = held_[static_cast<std::size_t>(x)];
    if (slot == nullptr) {
      slot = PyLong_FromLongLong(x);
      if (slot == nullptr) return nullptr;
    }
    Py_INCREF(slot);
    return slot;
  }

 private:
  static constexpr long long kSpan = 1 << 12;
  // A run of a few numbers makes them directly; the table is not worth it.
  static constexpr std::size_t kWarm = 256;
  bool open_table();
  std::unique_ptr<PyObject*[]> held_;
  std::size_t seen_ = 0;
};

// The text of an exception: bytes that are not UTF-8 become U+FFFD, so that
// no message raises a decoding error of its own.
Ref message_text(std::string_view message);
// The pending ValueError or TypeError, its message without what `secrets`
// hides; any other pending error is left as it is.
void hide_in_error(const target::HeldSecrets& secrets);
void raise_value_error(std::string_view message);
void raise_type_error(std::string_view message);
void raise_runtime_error(std::string_view message);

}  // namespace vesko::py
