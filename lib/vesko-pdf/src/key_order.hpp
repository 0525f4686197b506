#pragma once
// The shape of one object as its tokens write it, so that the object view
// can list dictionary entries in the order of the file: qpdf keeps the keys
// of a dictionary sorted, and loses the entries whose value is null.
//
// A `Skeleton` is read from the object's bytes (at its cross-reference
// offset, or inside the decoded data of its object stream): every dictionary
// and array it opens, in order, with their values; each value a kind (a name
// with its text, null, an integer, a reference, some other scalar, or a
// nested container). Dictionaries whose tokens do not pair up as keys and
// values are marked unusable, and the view falls back to the sorted order
// there. Containers nested deeper than the view keeps are skipped whole.

#include <qpdf/QPDFTokenizer.hh>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class InputSource;

namespace vesko::pdf {

class Skeleton {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  struct Value {
    enum class Kind : std::uint8_t { Scalar, Null, Integer, Name, Reference, Container, Skipped };
    Kind kind = Kind::Scalar;
    std::uint32_t a = 0;  // a name's offset in the name arena, a container's index
    std::uint32_t b = 0;  // a name's length
  };
  struct Container {
    bool dict = false;
    bool usable = true;    // a dictionary whose values pair up as name keys and values
    std::uint32_t first = 0;  // into the value list
    std::uint32_t count = 0;  // values; a dictionary holds key, value, key, value, ...
  };

  explicit Skeleton(std::size_t max_depth) : max_depth_(max_depth) {}

  // Reads the value that starts at `offset` of `source`, after an "N G obj"
  // header when `header` is set, which must name (number, generation) unless
  // they are negative; false
  // when the tokens do not make one whole value. The source is the file or an
  // object stream's decoded data.
  bool read(const std::shared_ptr<InputSource>& source, std::int64_t offset, bool header, int number,
            int generation);

  // The container of the value read, or kNone when it is a scalar.
  std::uint32_t top() const { return top_; }
  const Container& container(std::uint32_t c) const { return containers_[c]; }
  std::span<const Value> values(std::uint32_t c) const {
    return std::span<const Value>(values_).subspan(containers_[c].first, containers_[c].count);
  }
  std::string_view name(const Value& v) const { return std::string_view(names_).substr(v.a, v.b); }

 private:
  struct Frame {
    bool dict;
    std::size_t mark;  // where its values begin in the pending list
  };
  void close(Frame frame);

  std::size_t max_depth_;
  std::uint32_t top_ = kNone;
  std::vector<Container> containers_;
  std::vector<Value> values_;
  std::string names_;
  std::vector<Value> pending_;
  std::vector<Frame> frames_;
};

// The objects of an object stream: its decoded data and where each object
// begins in it, by index. Empty offsets when the header cannot be read.
struct ObjectStream {
  std::shared_ptr<InputSource> source;
  std::vector<std::int64_t> offsets;
};
ObjectStream read_object_stream(std::string data, std::int64_t count, std::int64_t first);

// An integer token's value; false for any other token, or one past 64 bits.
bool integer_token(const QPDFTokenizer::Token& t, std::int64_t& out);

// A source over bytes that outlive it; nothing is copied.
std::shared_ptr<InputSource> bytes_source(std::string_view bytes);

}  // namespace vesko::pdf
