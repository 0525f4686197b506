/*
 * Recovers the written order of one PDF object's entries from its tokens. A read opens a frame per
 * container and gathers values in a shared pending list; when the container closes, its values
 * move to a flat list and a single entry stands for it in the parent. Object stream headers become
 * absolute offsets, at which a value can be read without an object header. Damaged input gives
 * false or empty offsets, while running out of memory still throws.
 */
#include "vesko-pdf/src/key_order.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <charconv>
#include <exception>
#include <new>

namespace vesko::pdf {

namespace {

using TT = QPDFTokenizer::token_type_e;

// A buffer input source that also keeps the bytes it reads alive.
class OwningSource final : public BufferInputSource {
 public:
  OwningSource(std::shared_ptr<const std::string> data, Buffer* buffer)
      : BufferInputSource("", buffer, /*own_memory=*/true), data_(std::move(data)) {}

 private:
  std::shared_ptr<const std::string> data_;
};

}  // namespace

bool integer_token(const QPDFTokenizer::Token& t, std::int64_t& out) {
  if (t.getType() != TT::tt_integer) return false;
  const std::string& v = t.getValue();
  const char* b = v.data();
  // std::from_chars takes a minus sign but no plus, so "+17" is parsed from the 1.
  if (!v.empty() && v[0] == '+') ++b;
  return std::from_chars(b, v.data() + v.size(), out).ec == std::errc();
}

std::shared_ptr<InputSource> bytes_source(std::string_view bytes) {
  // A Buffer over memory it does not own; the source owns only the Buffer.
  auto* buffer = new Buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size());
  return std::make_shared<BufferInputSource>("", buffer, /*own_memory=*/true);
}

void Skeleton::close(Frame frame) {
  Container c;
  c.dict = frame.dict;
  c.first = static_cast<std::uint32_t>(values_.size());
  c.count = static_cast<std::uint32_t>(pending_.size() - frame.mark);
  if (c.dict) {
    // References are already folded into one value here: << /A 1 0 R >> counts two and stays
    // usable, while << /A 1 /B >> counts three and does not.
    c.usable = c.count % 2 == 0;
    for (std::size_t k = frame.mark; c.usable && k < pending_.size(); k += 2) {
      if (pending_[k].kind != Value::Kind::Name) c.usable = false;
    }
  }
  // The values are copied out before the pending list shrinks. Inner containers close first: for
  // [1 [2 3] 4] the list gets 2 3, then 1, container 0, 4, so the outer one has first 2 and count
  // 3.
  values_.insert(values_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(frame.mark), pending_.end());
  pending_.resize(frame.mark);
  containers_.push_back(c);
  pending_.push_back(Value{Value::Kind::Container, static_cast<std::uint32_t>(containers_.size() - 1), 0});
}

bool Skeleton::read(const std::shared_ptr<InputSource>& source, std::int64_t offset, bool header, int number,
                    int generation) {
  // A scalar and a failed read both leave this at kNone, so callers need the return value to tell
  // them apart.
  top_ = kNone;
  containers_.clear();
  values_.clear();
  names_.clear();
  pending_.clear();
  frames_.clear();
  try {
    source->seek(offset, SEEK_SET);
    QPDFTokenizer tokenizer;
    auto next = [&] { return tokenizer.readToken(source, "", /*allow_bad=*/true); };
    if (header) {
      std::int64_t n = 0, g = 0;
      if (!integer_token(next(), n) || (number >= 0 && n != number)) return false;
      if (!integer_token(next(), g) || (generation >= 0 && g != generation)) return false;
      if (!next().isWord("obj")) return false;
    }
    std::size_t skipped = 0;  // open containers past the depth kept
    for (;;) {
      QPDFTokenizer::Token t = next();
      const TT type = t.getType();
      if (type == TT::tt_eof || type == TT::tt_bad) return false;
      if (type == TT::tt_array_open || type == TT::tt_dict_open) {
        // Past the limit only a count is kept: with a depth of 2, [[[[5]]]] opens two frames,
        // counts up to 2, and leaves one Skipped value in the second array.
        if (skipped > 0 || frames_.size() >= max_depth_) {
          ++skipped;
        } else {
          frames_.push_back(Frame{type == TT::tt_dict_open, pending_.size()});
        }
        continue;
      }
      if (type == TT::tt_array_close || type == TT::tt_dict_close) {
        if (skipped > 0) {
          // A container left out still holds its place among its parent's values.
          if (--skipped == 0) pending_.push_back(Value{Value::Kind::Skipped, 0, 0});
          continue;
        }
        if (frames_.empty() || frames_.back().dict != (type == TT::tt_dict_close)) return false;
        const Frame frame = frames_.back();
        frames_.pop_back();
        close(frame);
        if (frames_.empty()) {
          top_ = static_cast<std::uint32_t>(containers_.size() - 1);
          return true;
        }
        continue;
      }
      if (frames_.empty()) return skipped == 0;  // a scalar object: nothing to order
      if (skipped > 0) continue;
      Value v;
      if (type == TT::tt_name) {
        v.kind = Value::Kind::Name;
        v.a = static_cast<std::uint32_t>(names_.size());
        v.b = static_cast<std::uint32_t>(t.getValue().size());
        names_.append(t.getValue());
      } else if (type == TT::tt_null) {
        v.kind = Value::Kind::Null;
      } else if (type == TT::tt_integer) {
        v.kind = Value::Kind::Integer;
      } else if (t.isWord("R")) {
        const std::size_t mark = frames_.back().mark;
        // In "12 0 R" both integers are already pending when R arrives, and one Reference replaces
        // them. The mark keeps an R from taking integers that belong to the parent, as in [1 2
        // [R]], where it stays a scalar.
        if (pending_.size() >= mark + 2 && pending_.back().kind == Value::Kind::Integer &&
            pending_[pending_.size() - 2].kind == Value::Kind::Integer) {
          pending_.resize(pending_.size() - 2);
          v.kind = Value::Kind::Reference;
        }
      }
      pending_.push_back(v);
    }
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    return false;
  }
}

ObjectStream read_object_stream(std::string data, std::int64_t count, std::int64_t first) {
  ObjectStream out;
  auto shared = std::make_shared<const std::string>(std::move(data));
  // The pointer is taken only after the move into shared storage: a short string holds its bytes
  // inside itself, so an address taken earlier could go stale.
  auto* buffer = new Buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(shared->data())), shared->size());
  out.source = std::make_shared<OwningSource>(shared, buffer);
  if (count <= 0 || first < 0 || static_cast<std::uint64_t>(first) > shared->size()) return out;
  // The header: count pairs of an object number and an offset from `first`.
  std::vector<std::int64_t> offsets;
  try {
    QPDFTokenizer tokenizer;
    for (std::int64_t k = 0; k < count; ++k) {
      std::int64_t number = 0, at = 0;
      if (!integer_token(tokenizer.readToken(out.source, "", true), number)) return out;
      if (!integer_token(tokenizer.readToken(out.source, "", true), at)) return out;
      if (at < 0 || first + at > static_cast<std::int64_t>(shared->size())) return out;
      // Stored from the start of the data: with `first` 100, a written offset of 20 becomes 120.
      offsets.push_back(first + at);
    }
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    return out;
  }
  // Handed over only once every pair has parsed, so a header broken halfway leaves no partial
  // list.
  out.offsets = std::move(offsets);
  return out;
}

}  // namespace vesko::pdf
