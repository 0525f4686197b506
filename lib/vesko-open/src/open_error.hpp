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
  // "{line}: {the system's text for err}", keeping the number and the
  // file that could not be read, as the caller named it.
  static OpenError os(std::string line, int err, std::string file = {}) {
    OpenError e = context(std::move(line), std::strerror(err));
    e.os_error_ = err;
    e.os_file_ = std::move(file);
    return e;
  }
  // "{line}: {reason}" for a named file that is not a regular one (a FIFO,
  // a socket, a device), turned away before its first read: the Python
  // layer raises it as the OSError its own reading of the file raises.
  static OpenError not_regular(std::string line, std::string reason) {
    OpenError e = context(std::move(line), std::move(reason));
    e.not_regular_ = true;
    return e;
  }
  bool not_regular_file() const { return not_regular_; }
  // This error's lines with what `other` says of the file (its number, its
  // path, a refused kind), for a chain rewritten line by line.
  OpenError with_file_of(const OpenError& other) && {
    os_error_ = other.os_error_;
    os_file_ = other.os_file_;
    not_regular_ = other.not_regular_;
    return std::move(*this);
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
  // That file's path; empty when not known.
  const std::string& os_file() const { return os_file_; }
  OpenError with_os_error(int err, std::string file = {}) && {
    os_error_ = err;
    if (!file.empty()) os_file_ = std::move(file);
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
  std::string os_file_;
  bool not_regular_ = false;
};

template <class T>
using OpenResult = std::expected<T, OpenError>;

}  // namespace vesko::open
