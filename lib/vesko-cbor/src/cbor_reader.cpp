/*
 * Decodes one CBOR item by recursive descent into a flat pre-order item list, with string contents
 * gathered in one pool. The decoder reads a head, appends a record, reads its content or recurses
 * for its children, then closes the record with its subtree end. Position, items and pool are
 * shared by the whole descent, so an error leaves them half built and the tree is taken only after
 * success. Big numbers that fit 64 bits become plain integers; larger ones are turned into decimal
 * text and parsed as a double to prove that they are in range.
 */
#include "vesko-cbor/src/cbor_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko::cbor {

// A missing offset prints as 0 for Io and Syntax, while Semantic shows it as None.
std::string CborReadError::debug() const {
  switch (kind) {
    case Kind::Io:
      return "Io(unexpected end of input at offset " + std::to_string(offset.value_or(0)) + ")";
    case Kind::Syntax:
      return "Syntax(" + std::to_string(offset.value_or(0)) + ")";
    case Kind::Semantic:
      return "Semantic(" + (offset ? "Some(" + std::to_string(*offset) + ")" : std::string("None")) + ", " +
             debug_quote(message) + ")";
    case Kind::RecursionLimitExceeded:
      return "RecursionLimitExceeded";
  }
  return {};
}

std::string CborReadError::display() const {
  const std::string at = offset ? " at byte " + std::to_string(*offset) : std::string();
  switch (kind) {
    case Kind::Io: return "unexpected end of input" + at;
    case Kind::Syntax: return "a malformed item" + at;
    case Kind::Semantic: return message + at;
    case Kind::RecursionLimitExceeded: return "items nested too deeply";
  }
  return {};
}

namespace {

using Kind = CborItem::Kind;

// Widens a half float without loss. For 0x3E00 the exponent is 15 and the mantissa 512, so the
// result is 1536 * 2^-10 = 1.5.
double half_to_double(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  double value;
  // Exponent 0 has no implicit leading bit, so the mantissa counts units of 2^-24 directly.
  if (exponent == 0) value = std::ldexp(mantissa, -24);
  else if (exponent != 31) value = std::ldexp(mantissa + 1024, exponent - 25);
  else value = mantissa == 0 ? INFINITY : NAN;
  // Negating the finished value also keeps the sign of zero.
  return (h & 0x8000) ? -value : value;
}

class Decoder {
 public:
  // Content bytes are copied from the input at most once, so the pool never outgrows this
  // reservation.
  explicit Decoder(std::string_view in) : in_(in) { tree_.pool.reserve(in.size()); }

  // Reads the item at the current position; depth counts the containers and tags around it. On
  // success the position is just past the item and its records are complete.
  std::expected<void, CborReadError> item(std::size_t depth) {
    if (pos_ >= in_.size()) return eof();
    const std::size_t start = pos_;
    const auto initial = static_cast<std::uint8_t>(in_[pos_++]);
    const int major = initial >> 5;
    const int info = initial & 0x1F;

    // Major type 7 leaves before the argument is read, because its low bits select a simple value,
    // a float width or a break rather than a count.
    if (major == 7) return simple_or_float(start, info);

    std::uint64_t arg = 0;
    const bool indefinite = info == 31;
    if (indefinite) {
      // Integers and tags have no indefinite form.
      if (major == 0 || major == 1 || major == 6) return syntax(start);
    } else if (auto a = argument(start, info); !a) {
      return std::unexpected(a.error());
    } else {
      arg = *a;
    }

    // The index outlives the reference below: reading children grows the vector and may move its
    // records, so anything after a recursive call goes through the index.
    const std::size_t index = tree_.items.size();
    CborItem& it = tree_.items.emplace_back();
    switch (major) {
      case 0:
      case 1:
        it.kind = Kind::Integer;
        it.negative = major == 1;
        // The raw argument is stored for both signs: 0x24 gives number 4 with negative set, which
        // means -1 - 4 = -5.
        it.number = arg;
        break;
      case 2:
      case 3: {
        it.kind = major == 2 ? Kind::Bytes : Kind::Text;
        it.offset = tree_.pool.size();
        if (indefinite) {
          if (auto r = chunks(major); !r) return r;
        } else if (auto r = append_content(arg); !r) {
          return r;
        }
        CborItem& done = tree_.items[index];
        // Measuring the growth of the pool gives the length for definite and chunked strings
        // alike.
        done.length = tree_.pool.size() - done.offset;
        if (major == 3 && !utf8::valid(tree_.content(done))) {
          return std::unexpected(CborReadError{CborReadError::Kind::Semantic, start, "invalid UTF-8 in a text string"});
        }
        break;
      }
      case 4:
      case 5: {
        it.kind = major == 4 ? Kind::Array : Kind::Map;
        // With the root at depth 0, 256 nested containers around a scalar pass, and a 257th is
        // refused even when empty.
        if (depth + 1 > kRecursionLimit) return limit();
        const std::size_t per_entry = major == 4 ? 1 : 2;
        std::uint64_t entries = 0;
        if (indefinite) {
          while (true) {
            if (pos_ >= in_.size()) return eof();
            if (static_cast<std::uint8_t>(in_[pos_]) == 0xFF) {
              ++pos_;
              break;
            }
            for (std::size_t k = 0; k < per_entry; ++k) {
              // A break is legal only between entries. One standing where a map value belongs is
              // malformed, reported at the break's own byte.
              if (k == 1 && pos_ < in_.size() && static_cast<std::uint8_t>(in_[pos_]) == 0xFF) return syntax(pos_);
              if (auto r = item(depth + 1); !r) return r;
            }
            ++entries;
          }
        } else {
          // Every entry takes at least one byte: a count beyond the input is cut off.
          const std::uint64_t remaining = in_.size() - pos_;
          // Dividing the remaining bytes avoids overflow in the product below. With 5 bytes left a
          // map can hold at most 5 / 2 = 2 pairs, so a count of 3 fails here before any entry is
          // read.
          if (arg > remaining / per_entry) return eof_at(in_.size());
          for (std::uint64_t e = 0; e < arg * per_entry; ++e) {
            if (auto r = item(depth + 1); !r) return r;
          }
          entries = arg;
        }
        tree_.items[index].number = entries;
        break;
      }
      case 6: {
        it.kind = Kind::Tag;
        it.number = arg;
        if (depth + 1 > kRecursionLimit) return limit();
        if (auto r = item(depth + 1); !r) return r;
        // Folding must come before the end is set below, since it may remove the child record.
        if (arg == 2 || arg == 3) {
          if (auto r = fold_bignum(index, start); !r) return r;
        }
        break;
      }
      default:
        break;
    }
    tree_.items[index].end = tree_.items.size();
    return {};
  }

  CborTree take() { return std::move(tree_); }
  std::size_t position() const { return pos_; }

 private:
  std::unexpected<CborReadError> eof_at(std::size_t offset) const {
    return std::unexpected(CborReadError{CborReadError::Kind::Io, offset, {}});
  }
  std::unexpected<CborReadError> eof() const { return eof_at(in_.size()); }
  static std::unexpected<CborReadError> syntax(std::size_t offset) {
    return std::unexpected(CborReadError{CborReadError::Kind::Syntax, offset, {}});
  }
  static std::unexpected<CborReadError> limit() {
    return std::unexpected(CborReadError{CborReadError::Kind::RecursionLimitExceeded, std::nullopt, {}});
  }

  // Values below 24 are the argument itself; 24 to 27 announce 1, 2, 4 or 8 big-endian bytes.
  // Bytes 01 2B give 1 * 256 + 43 = 299.
  std::expected<std::uint64_t, CborReadError> argument(std::size_t start, int info) {
    if (info < 24) return static_cast<std::uint64_t>(info);
    if (info > 27) return syntax(start);
    const std::size_t width = std::size_t{1} << (info - 24);
    // The position never passes the input's size, so this subtraction cannot wrap, whereas adding
    // a huge length to the position could in the similar check for string contents.
    if (in_.size() - pos_ < width) return eof();
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_ + k]);
    pos_ += width;
    return v;
  }

  std::expected<void, CborReadError> append_content(std::uint64_t length) {
    if (length > in_.size() - pos_) return eof();
    tree_.pool.append(in_.data() + pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return {};
  }

  // An indefinite string: definite chunks of the same major type up to a break.
  std::expected<void, CborReadError> chunks(int major) {
    while (true) {
      if (pos_ >= in_.size()) return eof();
      const std::size_t start = pos_;
      const auto initial = static_cast<std::uint8_t>(in_[pos_++]);
      if (initial == 0xFF) return {};
      // A chunk must be a definite string of the outer type, so indefinite strings do not nest. An
      // immediate break gives an empty string.
      if ((initial >> 5) != major || (initial & 0x1F) == 31) return syntax(start);
      auto length = argument(start, initial & 0x1F);
      if (!length) return std::unexpected(length.error());
      if (auto r = append_content(*length); !r) return r;
    }
  }

  // The record is built locally and appended last, so a failure here adds nothing to the tree.
  std::expected<void, CborReadError> simple_or_float(std::size_t start, int info) {
    CborItem it;
    switch (info) {
      case 20:
      case 21:
        it.kind = Kind::Bool;
        it.truth = info == 21;
        break;
      case 22:
      case 23:  // undefined reads as null
        it.kind = Kind::Null;
        break;
      case 24: {
        if (pos_ >= in_.size()) return eof();
        const auto value = static_cast<std::uint8_t>(in_[pos_++]);
        // Values below 32 are not allowed in the two-byte form, so they are malformed rather than
        // merely unknown.
        if (value < 32) return syntax(start);
        return std::unexpected(CborReadError{CborReadError::Kind::Semantic, start,
                                             "unknown simple value " + std::to_string(value)});
      }
      case 25:
      case 26:
      case 27: {
        auto bits = argument(start, info);
        if (!bits) return std::unexpected(bits.error());
        it.kind = Kind::Float;
        if (info == 25) {
          it.real = half_to_double(static_cast<std::uint16_t>(*bits));
        } else if (info == 26) {
          float f;
          const auto b32 = static_cast<std::uint32_t>(*bits);
          std::memcpy(&f, &b32, 4);
          it.real = f;
        } else {
          std::memcpy(&it.real, &*bits, 8);
        }
        break;
      }
      case 28:
      case 29:
      case 30:
      case 31:  // a break outside an indefinite item
        return syntax(start);
      default:
        return std::unexpected(CborReadError{CborReadError::Kind::Semantic, start,
                                             "unknown simple value " + std::to_string(info)});
    }
    // The record is not yet in the vector, hence the extra one: a leaf's subtree ends right after
    // itself.
    it.end = tree_.items.size() + 1;
    tree_.items.push_back(it);
    return {};
  }

  // Tags 2 and 3 around a byte string are numbers: within 64 bits they
  // become an integer, otherwise they stay the tag around the magnitude
  // without leading zero bytes. One past the range of a float is refused, as
  // the JSON reader refuses such a number.
  std::expected<void, CborReadError> fold_bignum(std::size_t tag_index, std::size_t start) {
    CborItem& inner = tree_.items[tag_index + 1];
    // A tag around anything but a byte string stays an ordinary tag with its child.
    if (inner.kind != Kind::Bytes) return {};
    std::string_view magnitude = tree_.content(inner);
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    if (magnitude.size() > 8) {
      // Leading zeros are dropped by moving the record's window, leaving the pool as it is: 10
      // bytes with one leading zero become offset + 1 and length 9.
      inner.offset += inner.length - magnitude.size();
      inner.length = magnitude.size();
      // Only the range check matters here; the computed double is discarded.
      if (!big_number(magnitude, tree_.items[tag_index].number == 3)) {
        return std::unexpected(CborReadError{CborReadError::Kind::Semantic, start, "number out of range"});
      }
      return {};
    }
    std::uint64_t v = 0;
    for (char c : magnitude) v = (v << 8) | static_cast<std::uint8_t>(c);
    CborItem& tag = tree_.items[tag_index];
    const bool negative = tag.number == 3;
    // The sign is saved first because this reset wipes the tag number. The tag's slot becomes the
    // integer: C2 42 01 00 ends as the single item 256.
    tag = CborItem{};
    tag.kind = Kind::Integer;
    tag.negative = negative;
    tag.number = v;
    // The byte string is the last record and has no children, so one pop removes it. Its bytes
    // stay in the pool, unreferenced.
    tree_.items.pop_back();
    return {};
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  CborTree tree_;
};

}  // namespace

std::optional<double> big_number(std::string_view magnitude, bool negative) {
  const std::optional<std::string> text = big_number_text(magnitude, negative);
  if (!text) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(text->data(), text->data() + text->size(), v);
  // A number too large for a double is reported as out of range and gives none.
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::string> big_number_text(std::string_view magnitude, bool negative) {
  // A float ends below 2^1024: a longer magnitude is past it, and never
  // written out digit by digit.
  if (magnitude.size() > 128) return std::nullopt;
  std::vector<std::uint8_t> n(magnitude.begin(), magnitude.end());
  if (negative) {
    // -1 - m is -(m + 1).
    std::size_t i = n.size();
    while (i > 0 && n[i - 1] == 0xFF) n[--i] = 0;
    // The carry ran through every byte, so the number grows by one: FF FF becomes 01 00 00. An
    // empty magnitude also lands here and gives -1.
    if (i == 0) n.insert(n.begin(), 1);
    else ++n[i - 1];
  }
  // The decimal digits, least significant first, by repeated division.
  std::string digits;
  std::size_t lead = 0;
  while (lead < n.size()) {
    unsigned rest = 0;
    for (std::size_t i = lead; i < n.size(); ++i) {
      // The remainder is at most 9, so this is at most 2559 and the quotient fits a byte. For 01
      // 00 the passes yield 6, 5 and 2, which reverse to 256.
      const unsigned cur = (rest << 8) | n[i];
      n[i] = static_cast<std::uint8_t>(cur / 10);
      rest = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rest));
    while (lead < n.size() && n[lead] == 0) ++lead;
  }
  // An empty positive magnitude runs no division and still needs its zero.
  if (digits.empty()) digits.push_back('0');
  // The sign goes last because the text is reversed on return.
  if (negative) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

std::expected<CborTree, CborReadError> read_item_sized(std::string_view bytes, std::size_t& consumed) {
  Decoder d(bytes);
  if (auto r = d.item(0); !r) return std::unexpected(r.error());
  // Set only on success; on failure the caller's value is untouched. For bytes 01 02 it becomes 1.
  consumed = d.position();
  return d.take();
}

std::expected<CborTree, CborReadError> read_item(std::string_view bytes) {
  std::size_t consumed = 0;
  return read_item_sized(bytes, consumed);
}

}  // namespace vesko::cbor
