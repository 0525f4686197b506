#include "binding.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "document.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "number/number.hpp"
#include "platform/child.hpp"
#include "platform/memory.hpp"

namespace vesko::py {

namespace {

// Calls from the interpreter nest (a call can reach Python code that calls
// the module again); only the outermost one starts and ends a stop.
thread_local int t_call_depth = 0;
// What a signal handler raised while the engine ran, kept until the call ends:
// the engine's own error on the way out must not replace it.
thread_local PyObject* t_raised_type = nullptr;
thread_local PyObject* t_raised_value = nullptr;
thread_local PyObject* t_raised_traceback = nullptr;
// How the last call stopped for a signal on this thread (for the tests).
thread_local const char* t_last_stop = nullptr;
// What the outermost call is reading or running, for a bare MemoryError.
thread_local std::string t_subject;

// A MemoryError raised with no words (the engine's allocation failed, or the
// interpreter's own) says what the call was doing.
void name_memory_error() noexcept {
  if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  bool bare = true;
  if (value != nullptr) {
    PyObject* args = PyObject_GetAttrString(value, "args");
    bare = args != nullptr && PyTuple_Check(args) && PyTuple_Size(args) == 0;
    Py_XDECREF(args);
    if (args == nullptr) PyErr_Clear();
  }
  PyObject* fresh = nullptr;
  if (bare && type == PyExc_MemoryError) {
    // Formatted by the interpreter: no allocation of ours while memory is short.
    const std::size_t asked = platform::refused_bytes();
    if (t_subject.empty())
      fresh = asked > 0 ? PyUnicode_FromFormat("out of memory: an allocation of %zu bytes failed", asked)
                        : PyUnicode_FromString("out of memory");
    else
      fresh = asked > 0 ? PyUnicode_FromFormat("out of memory %s: an allocation of %zu bytes failed",
                                               t_subject.c_str(), asked)
                        : PyUnicode_FromFormat("out of memory %s", t_subject.c_str());
    if (fresh == nullptr) PyErr_Clear();
  }
  if (fresh == nullptr) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  PyErr_SetObject(PyExc_MemoryError, fresh);
  Py_DECREF(fresh);
}

bool signal_pending() noexcept {
  // Only a thread inside a call from the interpreter holds it (a call lets
  // it go only while it waits for a child, and takes it back before asking),
  // and only such a thread may run the signal handlers.
  if (t_call_depth == 0) return false;
  if (PyErr_CheckSignals() == 0) return false;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (t_raised_type) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  } else {
    t_raised_type = type;
    t_raised_value = value;
    t_raised_traceback = traceback;
  }
  return true;
}

// While the engine waits for a child process, other Python threads run; the
// lock is taken back before the engine goes on.
void* release_interpreter() noexcept {
  if (t_call_depth == 0) return nullptr;
  return PyEval_SaveThread();
}

void reacquire_interpreter(void* state) noexcept {
  if (state != nullptr) PyEval_RestoreThread(static_cast<PyThreadState*>(state));
}

// The C++ runtime makes a thread's exception state at the thread's first
// throw, and when that allocation fails it ends the process. The first throw
// is made here, on each calling thread's first entry while memory remains, so
// that running out of memory later reaches the boundary as MemoryError.
thread_local bool t_ready_for_exceptions = false;

void ready_thread_for_exceptions() noexcept {
  if (t_ready_for_exceptions) return;
  t_ready_for_exceptions = true;
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void install_interrupt_hook() {
  interrupt::install(&signal_pending);
  platform::install_wait_hooks(platform::WaitHooks{&release_interpreter, &reacquire_interpreter});
}

void begin_call() noexcept {
  if (t_call_depth++ == 0) {
    interrupt::reset();
    platform::refused_bytes() = 0;
    number::wide_integer_text().clear();
    ready_thread_for_exceptions();
  }
}

void call_subject(std::string what) noexcept { t_subject = std::move(what); }

PyObject* end_call(PyObject* result) noexcept {
  if (--t_call_depth > 0) return result;
  if (result == nullptr) name_memory_error();
  t_subject.clear();
  if (std::string& wide = number::wide_integer_text(); result != nullptr && !t_raised_type && !wide.empty()) {
    // A number text read as a number past 64 bits: no document carries it,
    // so the answer says it (a filter may make it the error instead).
    bool said = false;
    try {
      said = vesko::pymodule::issue_warning("number texts past 64 bits are read as the nearest real number; the first is " + wide);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    }
    wide.clear();
    if (!said) {
      Py_DECREF(result);
      result = nullptr;
    }
  }
  if (!t_raised_type) {
    // A signal that came after the last poll is handled before the call
    // returns: left pending, its KeyboardInterrupt would be raised in the
    // caller's first handler, an `except ValueError` for this call's error.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (PyErr_CheckSignals() == 0) {
      PyErr_Restore(type, value, traceback);
      return result;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    Py_XDECREF(result);
    interrupt::reset();
    t_last_stop = "end";
    return nullptr;
  }
  // The run stopped for the signal; nothing it built is handed out.
  t_last_stop = "poll";
  Py_XDECREF(result);
  PyErr_Restore(t_raised_type, t_raised_value, t_raised_traceback);
  t_raised_type = t_raised_value = t_raised_traceback = nullptr;
  interrupt::reset();
  return nullptr;
}

const char* last_stop() noexcept { return t_last_stop; }

PyObject* panic_type() {
  // Created once per process and kept: the type outlives every module object.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "vesko.PanicException", "An internal fault of the engine, caught at the module boundary.",
      PyExc_BaseException, nullptr);
  return type;
}

void raise_panic(std::string_view message) {
  PyObject* type = panic_type();
  if (!type) return;  // creating the type failed; its error is already set
  Ref msg = message_text(message);
  if (!msg) return;
  PyErr_SetObject(type, msg.get());
}

std::string type_name(PyObject* o) {
  Ref name(PyType_GetName(Py_TYPE(o)));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (!s) {
    PyErr_Clear();
    return "object";
  }
  return std::string(s, static_cast<std::size_t>(n));
}

namespace {

// The length of the ASCII prefix, eight bytes at a time.
std::size_t ascii_prefix(const unsigned char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// How much of a text is looked at before it is handed to the interpreter's
// decoder as ASCII.
constexpr std::size_t kAsciiLook = 4096;

// The longest text transcoded here rather than by the interpreter's decoder.
constexpr std::size_t kTranscodedMax = 256;

// The text as Latin-1 into `out` when every character is at most U+00FF:
// in well-formed UTF-8 those are ASCII and the two-byte forms led by C2 or
// C3. Any other byte beyond ASCII is a wider character or ill-formed input,
// both left to the interpreter's decoder; the length written, or none.
std::optional<std::size_t> latin1(const unsigned char* p, std::size_t n, std::size_t at, char* out) {
  std::size_t k = at;
  for (std::size_t i = at; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      out[k++] = static_cast<char>(c);
      ++i;
      continue;
    }
    if ((c != 0xC2 && c != 0xC3) || i + 1 == n || (p[i + 1] & 0xC0) != 0x80) return std::nullopt;
    out[k++] = static_cast<char>(((c & 0x03) << 6) | (p[i + 1] & 0x3F));
    i += 2;
  }
  return k;
}

// The text as code points into `out` (ASCII prefix `at` copied already as
// bytes, widened here), for a text with characters past U+00FF: the
// interpreter's UTF-8 decoder widens its result as it meets them, a wide
// text is made at its width at once. Strictly well-formed UTF-8 only (no
// surrogates, no overlong forms); anything else is left to that decoder.
std::optional<std::size_t> code_points(const unsigned char* p, std::size_t n, std::size_t at, wchar_t* out) {
  for (std::size_t j = at; j-- > 0;) out[j] = static_cast<wchar_t>(p[j]);
  const std::string_view rest(reinterpret_cast<const char*>(p) + at, n - at);
  const std::optional<std::size_t> k = utf8::decode_to(rest, out + at);
  if (!k) return std::nullopt;
  return at + *k;
}

// The interpreter's own decoder, also the answer for ill-formed input: the
// module's own error naming where the bytes stop being text, never the
// interpreter's decoding error.
Ref utf8_text(std::string_view s) {
  Ref made(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  if (!made && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    PyErr_Clear();
    raise_value_error("a result holds bytes that are not UTF-8 text, from byte " +
                      std::to_string(utf8::valid_up_to(s)) + "; a value read alone ('::') comes back as bytes");
  }
  return made;
}

}  // namespace

Ref text(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // A text that opens with a run of ASCII goes to the interpreter's decoder,
  // whose ASCII road copies as it scans: scanning a long text through here
  // first would read it twice. Wider characters after the run are still
  // made by that decoder, which widens its result as it meets them.
  const std::size_t look = n < kAsciiLook ? n : kAsciiLook;
  const std::size_t prefix = ascii_prefix(p, look);
  if (prefix == look) return utf8_text(s);
  // Past a few hundred bytes the interpreter's decoder, which writes its
  // result in place, is faster than a pass here into a form up to four
  // times the text's size and a second pass over that; below, its resizing
  // of the result costs more than both.
  if (n > kTranscodedMax) return utf8_text(s);
  // Beyond ASCII the interpreter's UTF-8 decoder grows its result as it
  // meets wider characters; a text whose characters all fit one byte is
  // handed over as Latin-1 instead, which it copies in one go.
  // Room for the widest form, one code point per byte.
  alignas(wchar_t) char out[kTranscodedMax * sizeof(wchar_t)];
  std::memcpy(out, p, prefix);
  Ref made;
  if (const std::optional<std::size_t> k = latin1(p, n, prefix, out)) {
    made = Ref(PyUnicode_DecodeLatin1(out, static_cast<Py_ssize_t>(*k), nullptr));
  } else if constexpr (sizeof(wchar_t) == 4) {
    auto* wide = reinterpret_cast<wchar_t*>(out);
    const std::optional<std::size_t> w = code_points(p, n, prefix, wide);
    made = w ? Ref(PyUnicode_FromWideChar(wide, static_cast<Py_ssize_t>(*w))) : utf8_text(s);
  } else {
    made = utf8_text(s);
  }
  return made;
}

Ref or_bytes(Ref made, std::string_view s) {
  // Only bytes that are no text fail as a ValueError here.
  if (!made && PyErr_ExceptionMatches(PyExc_ValueError)) {
    PyErr_Clear();
    made = Ref(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  }
  return made;
}

Ref text_or_bytes(std::string_view s) { return or_bytes(text(s), s); }

namespace {

// Whether the str reads back the first `n` bytes written into its storage:
// the storage the interpreter hands out as an ASCII str's UTF-8 form is
// that str's own characters, which this checks before relying on it.
bool reads_back(PyObject* str, const unsigned char* p, std::size_t n) {
  for (const std::size_t i : {std::size_t{0}, n / 3, n / 2, n - 1}) {
    if (PyUnicode_ReadChar(str, static_cast<Py_ssize_t>(i)) != p[i]) return false;
  }
  return true;
}

}  // namespace

Ref taken_text(std::string&& s) {
  const std::size_t n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto whole = [&s] {
    Ref made = text(s);
    std::string().swap(s);
    return made;
  };
  if (n < kTakenTextMin || ascii_prefix(p, n) != n) return whole();
  // A str of two characters, made at the full length: fresh, so it may grow
  // in place, and nothing else holds it while it is filled.
  PyObject* str = PyUnicode_FromStringAndSize(s.data(), 2);
  if (str == nullptr) return Ref();
  if (PyUnicode_Resize(&str, static_cast<Py_ssize_t>(n)) != 0) {
    Py_DECREF(str);
    return Ref();
  }
  Py_ssize_t size = 0;
  const char* storage = PyUnicode_AsUTF8AndSize(str, &size);
  if (storage == nullptr || static_cast<std::size_t>(size) != n) {
    Py_DECREF(str);
    PyErr_Clear();
    return whole();
  }
  char* out = const_cast<char*>(storage);
  const std::size_t part = platform::copied_part_bytes(n);
  std::size_t done = 0, given_back = 0;
  while (done < n) {
    const std::size_t k = std::min(part, n - done);
    std::memcpy(out + done, s.data() + done, k);
    if (done == 0 && !reads_back(str, p, k)) {
      Py_DECREF(str);
      return whole();
    }
    done += k;
    given_back = platform::release_read_pages(s.data(), given_back, done);
  }
  std::string().swap(s);
  return Ref(str);
}

namespace {

template <class T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whole words at a time, the last one overlapping (a shorter copy would wait
// on its bytes' stores), multiplied through: texts that collide only miss.
std::uint64_t short_text_hash(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t h = n;
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) mix(load<std::uint64_t>(p + i));
    mix(load<std::uint64_t>(p + n - 8));
  } else if (n >= 4) {
    mix(load<std::uint32_t>(p) | static_cast<std::uint64_t>(load<std::uint32_t>(p + n - 4)) << 32);
  } else if (n > 0) {
    mix(static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
  }
  return h;
}

// Whether two texts of the same short length `n` hold the same bytes, read
// as the hash reads them: a call to memcmp would cost more than the bytes.
bool same_short_text(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i + 8 < n; i += 8) diff |= load<std::uint64_t>(a + i) ^ load<std::uint64_t>(b + i);
    return (diff | (load<std::uint64_t>(a + n - 8) ^ load<std::uint64_t>(b + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((load<std::uint32_t>(a) ^ load<std::uint32_t>(b)) | (load<std::uint32_t>(a + n - 4) ^ load<std::uint32_t>(b + n - 4))) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

IntCache::~IntCache() {
  if (!held_) return;
  for (long long i = 0; i < kSpan; ++i) Py_XDECREF(held_[static_cast<std::size_t>(i)]);
}

bool IntCache::open_table() {
  if (++seen_ <= kWarm) return false;
  // Without the memory, every number is made anew, as below the warm-up.
  held_.reset(new (std::nothrow) PyObject*[kSpan]());
  if (!held_) seen_ = 0;
  return held_ != nullptr;
}

TextCache::~TextCache() {
  if (!slots_) return;
  for (std::size_t i = 0; i <= mask_; ++i) Py_XDECREF(slots_[i].str);
}

// Texts the table never keeps are not read.
std::uint64_t TextCache::hash(std::string_view s) {
  return s.size() > kLongest || s.size() < 2 ? 0 : short_text_hash(s);
}

std::uint64_t TextCache::ahead(std::string_view s) {
  const std::uint64_t h = hash(s);
  fed_ahead_ = true;
  if (slots_ && !off_) __builtin_prefetch(&slots_[h & mask_]);
  return h;
}

void TextCache::nearer(std::uint64_t h) const {
  if (!slots_ || off_) return;
  // A hit raises the str's count, a miss lowers the one it replaces: either writes it.
  if (PyObject* held = slots_[h & mask_].str) __builtin_prefetch(held, 1);
}

void TextCache::grow() {
  const std::size_t mask = (mask_ + 1) * kGrowth - 1;
  auto slots = std::make_unique<Slot[]>(mask + 1);
  for (std::size_t i = 0; i <= mask_; ++i) {
    Slot& from = slots_[i];
    if (from.str == nullptr) continue;
    Slot& to = slots[short_text_hash(std::string_view(from.bytes, from.size)) & mask];
    // Two texts that meet in the larger table keep the later one.
    Py_XDECREF(to.str);
    to = from;
  }
  slots_ = std::move(slots);
  mask_ = mask;
}

PyObject* TextCache::get(std::string_view s, std::uint64_t h) {
  if (off_ || s.size() > kLongest || s.size() < 2 || ++seen_ <= kWarm) return text(s).release();
  if (!slots_) slots_ = std::make_unique<Slot[]>(mask_ + 1);
  // Decided on the sample's last lookup, whether it hits or not.
  if (++lookups_ == kSample) {
    off_ = hits_ < kSample / 8;
    settled_ = hits_ > kSample - kSample / 32;
    // Repeats the first table holds only in part: a larger one keeps more
    // of them, and a run this long pays for it.
    if (!off_ && !settled_ && fed_ahead_) grow();
  }
  Slot& slot = slots_[h & mask_];
  if (slot.str != nullptr && slot.size == s.size() && same_short_text(slot.bytes, s.data(), s.size())) {
    ++hits_;
    Py_INCREF(slot.str);
    return slot.str;
  }
  PyObject* made = text(s).release();
  if (made == nullptr) return nullptr;
  Py_XDECREF(slot.str);
  Py_INCREF(made);
  slot.str = made;
  slot.size = static_cast<std::uint8_t>(s.size());
  std::memcpy(slot.bytes, s.data(), s.size());
  return made;
}

// A message is text: a byte that is no part of a UTF-8 character (a reader
// that quoted a file's bytes as they are, a server's own text) shows as its
// value rather than turning the error into a decoding error.
Ref message_text(std::string_view message) {
  if (utf8::valid(message)) return text(message);
  return text(with_invalid_bytes_shown(message));
}

void hide_in_error(const target::HeldSecrets& secrets) {
  if (secrets.empty() || PyErr_Occurred() == nullptr) return;
  if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    if (Ref shown{PyObject_Str(value)}) {
      Py_ssize_t n = 0;
      if (const char* s = PyUnicode_AsUTF8AndSize(shown.get(), &n)) {
        const std::string_view message(s, static_cast<std::size_t>(n));
        const std::string hidden = secrets.hide(message);
        if (hidden != message) {
          // A new exception of the same type: the old one's message (and
          // its arguments) are dropped whole.
          Ref text = message_text(hidden);
          PyObject* fresh = text ? PyObject_CallFunctionObjArgs(type, text.get(), nullptr) : nullptr;
          if (fresh != nullptr) {
            Py_DECREF(value);
            value = fresh;
          }
        }
      }
    }
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

void raise_value_error(std::string_view message) {
  Ref msg = message_text(message);
  if (msg) PyErr_SetObject(PyExc_ValueError, msg.get());
}

void raise_type_error(std::string_view message) {
  Ref msg = message_text(message);
  if (msg) PyErr_SetObject(PyExc_TypeError, msg.get());
}

void raise_runtime_error(std::string_view message) {
  Ref msg = message_text(message);
  if (msg) PyErr_SetObject(PyExc_RuntimeError, msg.get());
}

void raise_argument_error(const char* name, std::string_view reason) {
  std::string m = "argument '";
  m += name;
  m += "': ";
  m += reason;
  raise_type_error(m);
}

namespace {

std::string quoted_list(std::span<const char* const> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

bool match_args(const char* fname, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                std::size_t required, std::span<PyObject*> out) {
  for (auto& o : out) o = nullptr;
  const Py_ssize_t npos = args ? PyTuple_Size(args) : 0;
  if (npos < 0) return false;
  if (static_cast<std::size_t>(npos) > names.size()) {
    std::string m = fname;
    m += " takes " + std::to_string(names.size()) + " positional argument" + (names.size() == 1 ? "" : "s") +
         " but " + std::to_string(npos) + (npos == 1 ? " was" : " were") + " given";
    raise_type_error(m);
    return false;
  }
  for (Py_ssize_t i = 0; i < npos; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  if (kwargs) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_ssize_t klen = 0;
      const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &klen) : nullptr;
      if (!k) {
        PyErr_Clear();
        raise_type_error(std::string(fname) + " keywords must be strings");
        return false;
      }
      const std::string_view kv(k, static_cast<std::size_t>(klen));
      std::size_t idx = names.size();
      for (std::size_t j = 0; j < names.size(); ++j) {
        if (kv == names[j]) {
          idx = j;
          break;
        }
      }
      if (idx == names.size()) {
        raise_type_error(std::string(fname) + " got an unexpected keyword argument '" + std::string(kv) + "'");
        return false;
      }
      if (out[idx]) {
        raise_type_error(std::string(fname) + " got multiple values for argument '" + names[idx] + "'");
        return false;
      }
      out[idx] = value;
    }
  }
  const char* missing[16];
  std::size_t nmissing = 0;
  for (std::size_t j = 0; j < required && j < names.size(); ++j) {
    if (!out[j] && nmissing < 16) missing[nmissing++] = names[j];
  }
  if (nmissing > 0) {
    std::string m = fname;
    m += " missing " + std::to_string(nmissing) + " required positional argument" + (nmissing == 1 ? "" : "s") +
         ": " + quoted_list(std::span<const char* const>(missing, nmissing));
    raise_type_error(m);
    return false;
  }
  return true;
}

std::optional<std::string_view> text_arg(PyObject* o, const char* name) {
  if (!PyUnicode_Check(o)) {
    raise_argument_error(name, "'" + type_name(o) + "' object cannot be converted to 'str'");
    return std::nullopt;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) {
    // Lone surrogates cannot become UTF-8: report it as an argument error.
    PyErr_Clear();
    raise_argument_error(name, "the text is not valid Unicode (it holds a lone surrogate)");
    return std::nullopt;
  }
  return std::string_view(s, static_cast<std::size_t>(n));
}

std::optional<bool> bool_arg(PyObject* o, const char* name, bool absent_value) {
  if (!o) return absent_value;
  if (PyBool_Check(o)) return o == Py_True;
  // NumPy's boolean scalars are accepted too; an int is not.
  if (type_name(o) == "bool_" || type_name(o) == "bool") {
    Ref mod(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__"));
    if (!mod) {
      PyErr_Clear();
    } else if (PyUnicode_Check(mod.get()) && PyUnicode_CompareWithASCIIString(mod.get(), "numpy") == 0) {
      const int t = PyObject_IsTrue(o);
      if (t < 0) return std::nullopt;
      return t == 1;
    }
  }
  raise_argument_error(name, "'" + type_name(o) + "' object cannot be converted to 'bool'");
  return std::nullopt;
}

}  // namespace vesko::py
