#pragma once
// The error of an open: a chain of messages, outermost first. A route puts a
// context line ("parsing CSV", "reading {path}") in front of its opener's own
// error; the caller sees the chain joined by ": ". A failure to open or read
// a named file also keeps the system's error number, so that the Python
// layer raises the interpreter's own OSError kind for it.

#include <cstring>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vesko::open {

class OpenError {
 public:
  // A final message with nothing below it.
  static OpenError message(std::string text) {
    OpenError e;
    e.chain_.push_back(std::move(text));
    return e;
  }
  // A context line over a cause whose text is `cause`.
  static OpenError context(std::string line, std::string cause) {
    OpenError e = message(std::move(cause));
    return std::move(e).under(std::move(line));
  }
  // "{line}: {the system's text for err}", keeping the number.
  static OpenError os(std::string line, int err) {
    OpenError e = context(std::move(line), std::strerror(err));
    e.os_error_ = err;
    return e;
  }
  // This error with one more line at the top.
  OpenError under(std::string line) && {
    chain_.insert(chain_.begin(), std::move(line));
    return std::move(*this);
  }

  const std::vector<std::string>& chain() const { return chain_; }
  // The errno of the named file that could not be opened or read; 0 when
  // the failure is of another kind.
  int os_error() const { return os_error_; }
  OpenError with_os_error(int err) && {
    os_error_ = err;
    return std::move(*this);
  }
  std::string to_string() const {
    std::string out;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
      if (i != 0) out += ": ";
      out += chain_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
  int os_error_ = 0;
};

template <class T>
using OpenResult = std::expected<T, OpenError>;

}  // namespace vesko::open
