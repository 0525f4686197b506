#include "vesko-pdf/src/reader.hpp"

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"

namespace vesko::pdf {

namespace {

// Collects a stream's bytes and gives up past its bound: the exception ends
// qpdf's decoding at once instead of letting a bomb run to its end.
struct BoundReached : std::exception {
  const char* what() const noexcept override { return "decoded stream past its bound"; }
};

class BoundedSink final : public Pipeline {
 public:
  BoundedSink(std::string& out, std::uint64_t limit) : Pipeline("bounded sink", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > limit_ - out_.size()) {
      out_.append(reinterpret_cast<const char*>(data), limit_ - out_.size());
      over_ = true;
      throw BoundReached();
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool over() const { return over_; }

 private:
  std::string& out_;
  std::uint64_t limit_;
  bool over_ = false;
};

class Counter final : public Pipeline {
 public:
  Counter() : Pipeline("counter", nullptr) {}
  void write(unsigned char const*, size_t len) override { count_ += len; }
  void finish() override {}
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<QPDF>, std::string> load(std::string_view bytes) {
  try {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    // An empty description keeps qpdf's messages to their own words.
    doc->processMemoryFile("", bytes.data(), bytes.size());
    return doc;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

// A file read through its descriptor as qpdf's buffer source reads memory
// (the same positions, ends and messages), a block at a time: qpdf seeks
// back and forth within a few bytes as it tokenizes, which a stdio stream
// turns into a system call each.
class FileSource final : public InputSource {
 public:
  FileSource(int fd, qpdf_offset_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  qpdf_offset_t findAndSkipNextEOL() override {
    if (at_ >= size_) {
      last_offset = size_;
      at_ = size_;
      return size_;
    }
    char c = 0;
    while (at_ < size_ && (c = byte(at_)) != '\r' && c != '\n') ++at_;
    if (at_ >= size_) {
      at_ = size_;
      return size_;
    }
    const qpdf_offset_t found = at_++;
    while (at_ < size_ && ((c = byte(at_)) == '\r' || c == '\n')) ++at_;
    return found;
  }
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return at_; }
  void seek(qpdf_offset_t offset, int whence) override {
    switch (whence) {
      case SEEK_SET: at_ = offset; break;
      case SEEK_END: at_ = size_ + offset; break;
      case SEEK_CUR: at_ += offset; break;
      default: throw std::logic_error("INTERNAL ERROR: invalid argument to BufferInputSource::seek");
    }
    if (at_ < 0) throw std::runtime_error(name_ + ": seek before beginning of buffer");
  }
  void rewind() override { at_ = 0; }
  size_t read(char* buffer, size_t length) override {
    if (at_ >= size_) {
      last_offset = size_;
      return 0;
    }
    last_offset = at_;
    const std::size_t len = static_cast<std::size_t>(std::min<qpdf_offset_t>(size_ - at_, static_cast<qpdf_offset_t>(length)));
    std::size_t done = 0;
    while (done < len) {
      const qpdf_offset_t pos = at_ + static_cast<qpdf_offset_t>(done);
      if (!holds(pos)) fill(pos);
      if (!holds(pos)) break;  // the file ended early: what was read is all
      const std::size_t n = std::min(len - done, static_cast<std::size_t>(block_at_ + block_size_ - pos));
      std::memcpy(buffer + done, block_.data() + (pos - block_at_), n);
      done += n;
    }
    at_ += static_cast<qpdf_offset_t>(done);
    return done;
  }
  void unreadCh(char) override {
    if (at_ > 0) --at_;
  }

 private:
  // Objects are read where the cross-reference table sends them, mostly
  // a block each: a larger block reads more that is never looked at, and is
  // resident the whole open.
  static constexpr qpdf_offset_t kBlock = qpdf_offset_t{1} << 14;
  bool holds(qpdf_offset_t pos) const { return pos >= block_at_ && pos < block_at_ + block_size_; }
  void fill(qpdf_offset_t pos) {
    // A file smaller than a block is read into a buffer of its own size.
    if (block_.empty()) block_.resize(static_cast<std::size_t>(std::clamp<qpdf_offset_t>(size_, 1, kBlock)));
    const auto room = static_cast<qpdf_offset_t>(block_.size());
    block_at_ = pos - pos % kBlock;
    block_size_ = 0;
    while (block_size_ < room) {
      const ssize_t n = ::pread(fd_, block_.data() + block_size_, static_cast<std::size_t>(room - block_size_),
                                block_at_ + block_size_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      block_size_ += n;
    }
  }
  // A byte known to lie before the end; a file cut short reads as line ends.
  char byte(qpdf_offset_t pos) {
    if (!holds(pos)) fill(pos);
    return holds(pos) ? block_[static_cast<std::size_t>(pos - block_at_)] : '\n';
  }

  int fd_;
  qpdf_offset_t size_;
  qpdf_offset_t at_ = 0;
  std::string name_;  // empty, as the memory road's description
  std::vector<char> block_;
  qpdf_offset_t block_at_ = 0;
  qpdf_offset_t block_size_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<InputSource>, std::string> file_source(int fd) {
  struct stat st {};
  const int own = ::fstat(fd, &st) == 0 ? ::dup(fd) : -1;
  if (own < 0) return std::unexpected(std::string("the file could not be read: ") + std::strerror(errno));
  try {
    return std::make_shared<FileSource>(own, static_cast<qpdf_offset_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception& e) {
    ::close(own);
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::unique_ptr<QPDF>, std::string> load_file(int fd) {
  auto source = file_source(fd);
  if (!source) return std::unexpected(std::move(source.error()));
  try {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    doc->processInputSource(*source);
    return doc;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

double real_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float f = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
  if (r.ec == std::errc::result_out_of_range) {
    // Past float's range one way or the other: the double tells which.
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return static_cast<double>(static_cast<float>(d));
  }
  if (r.ec != std::errc()) return 0;
  return static_cast<double>(f);
}

std::optional<double> number(QPDFObjectHandle& object) {
  if (object.isInteger()) return static_cast<double>(object.getIntValue());
  if (object.isReal()) return real_value(object.getRealValue());
  return std::nullopt;
}

std::string text_string(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return encoding::decode_utf16_raw(bytes.substr(2), /*big_endian=*/true, /*keep_bom=*/true, /*drop_odd_byte=*/true)
        .text;
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) utf8::append(out, utf8::next(bytes, i));
  return out;
}

namespace {

// Decodes into `out` up to `limit` bytes; whether it ended, was cut at the
// limit, or failed.
enum class Piped : std::uint8_t { Whole, Cut, Failed };
Piped pipe_bounded(QPDFObjectHandle& stream, std::string& out, std::uint64_t limit, DecodeBudget& budget) {
  BoundedSink sink(out, limit);
  bool ok = false;
  try {
    // A filter qpdf cannot undo hands the data over undecoded: that is no
    // decoded content either.
    bool filtered = false;
    ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, /*suppress_warnings=*/true);
    if (ok && !filtered) {
      QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
      if (filter.isName() || (filter.isArray() && filter.getArrayNItems() > 0)) ok = false;
    }
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    ok = false;
  }
  // Whatever came out is charged, so a run of failing bombs still ends at the total.
  budget.left -= std::min<std::uint64_t>(budget.left, out.size());
  if (sink.over()) return Piped::Cut;
  return ok ? Piped::Whole : Piped::Failed;
}

}  // namespace

std::expected<std::string, DecodeFailure> decoded_stream(QPDFObjectHandle& stream, DecodeBudget& budget) {
  std::string out;
  switch (pipe_bounded(stream, out, std::min(budget.per_stream, budget.left), budget)) {
    case Piped::Whole: return out;
    case Piped::Cut: return std::unexpected(DecodeFailure::PastBound);
    case Piped::Failed: break;
  }
  return std::unexpected(DecodeFailure::Unreadable);
}

std::expected<std::string, DecodeFailure> decoded_prefix(QPDFObjectHandle& stream, DecodeBudget& budget,
                                                         std::uint64_t max) {
  std::string out;
  const std::uint64_t bound = std::min(budget.per_stream, budget.left);
  switch (pipe_bounded(stream, out, std::min(max, bound), budget)) {
    case Piped::Whole: return out;
    case Piped::Cut:
      if (max <= bound) return out;
      return std::unexpected(DecodeFailure::PastBound);
    case Piped::Failed: break;
  }
  return std::unexpected(DecodeFailure::Unreadable);
}

std::string past_bound(std::string_view what, QPDFObjGen id, bool total) {
  static_assert(DecodeBudget::kPerStream == std::uint64_t{256} << 20 && DecodeBudget::kTotal == std::uint64_t{1} << 30);
  if (total) return "streams decode to more than 1 GiB in all (the last: " + std::string(what) + " " + id.unparse(' ') + ")";
  return std::string(what) + " " + id.unparse(' ') + " decodes to more than 256 MiB";
}

std::optional<std::int64_t> raw_stream_length(QPDFObjectHandle& stream) {
  Counter counter;
  try {
    if (!stream.pipeStreamData(&counter, nullptr, 0, qpdf_dl_none, /*suppress_warnings=*/true)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(counter.count());
}

std::expected<std::unordered_map<int, ObjectStream>, std::string> object_streams(
    QPDF& doc, const std::map<QPDFObjGen, QPDFXRefEntry>& xref, DecodeBudget& budget, bool keep) {
  std::unordered_map<int, ObjectStream> out;
  for (const auto& [og, entry] : xref) {
    if (entry.getType() != 2) continue;
    const int number = entry.getObjStreamNumber();
    if (out.contains(number)) continue;
    ObjectStream& stream = out[number];
    try {
      QPDFObjectHandle h = doc.getObject(number, 0);
      if (!h.isStream()) continue;
      const bool last_share = budget.left < budget.per_stream;
      auto data = decoded_stream(h, budget);
      if (!data && data.error() == DecodeFailure::PastBound) {
        return std::unexpected(past_bound("object stream", QPDFObjGen(number, 0), last_share));
      }
      // One that cannot be decoded leaves its objects to qpdf, which reads them as null.
      if (!data) continue;
      if (!keep) continue;
      QPDFObjectHandle dict = h.getDict();
      QPDFObjectHandle n = dict.getKey("/N"), first = dict.getKey("/First");
      if (!n.isInteger() || !first.isInteger()) continue;
      stream = read_object_stream(std::move(*data), n.getIntValue(), first.getIntValue());
    } catch (const std::bad_alloc&) {
      throw;  // memory running out is no damage in the file
    } catch (const std::exception&) {
      continue;
    }
  }
  return out;
}

namespace {

using TT = QPDFTokenizer::token_type_e;

// Tokens with a few of lookahead: a reference is three of them.
class Lookahead {
 public:
  Lookahead(const std::shared_ptr<InputSource>& source, std::int64_t offset) : source_(source) {
    source_->seek(offset, SEEK_SET);
  }
  const QPDFTokenizer::Token& peek(std::size_t k) {
    while (ahead_.size() <= k) ahead_.push_back(tokenizer_.readToken(source_, "", /*allow_bad=*/true));
    return ahead_[k];
  }
  QPDFTokenizer::Token next() {
    peek(0);
    QPDFTokenizer::Token t = std::move(ahead_.front());
    ahead_.erase(ahead_.begin());
    return t;
  }

 private:
  std::shared_ptr<InputSource> source_;
  QPDFTokenizer tokenizer_;
  std::vector<QPDFTokenizer::Token> ahead_;
};

// One value: a reference, a name, or anything else, containers read past to
// their end. False on a value that does not end, or nests past the bound.
struct TreeValue {
  enum class Kind : std::uint8_t { Reference, Name, Other } kind = Kind::Other;
  QPDFObjGen reference;
  std::string name;
};
bool tree_value(Lookahead& tokens, TreeValue& out) {
  constexpr std::size_t kMaxDepth = 16;
  std::int64_t n = 0, g = 0;
  if (integer_token(tokens.peek(0), n) && integer_token(tokens.peek(1), g) && tokens.peek(2).isWord("R")) {
    for (int k = 0; k < 3; ++k) tokens.next();
    if (n <= 0 || n > std::numeric_limits<int>::max() || g < 0 || g > 65535) return false;
    out.kind = TreeValue::Kind::Reference;
    out.reference = QPDFObjGen(static_cast<int>(n), static_cast<int>(g));
    return true;
  }
  QPDFTokenizer::Token t = tokens.next();
  out.kind = TreeValue::Kind::Other;
  switch (t.getType()) {
    case TT::tt_name:
      out.kind = TreeValue::Kind::Name;
      out.name = t.getValue();
      return true;
    case TT::tt_eof: case TT::tt_bad: case TT::tt_array_close: case TT::tt_dict_close: return false;
    case TT::tt_array_open: case TT::tt_dict_open: break;
    default: return true;
  }
  std::vector<TT> open{t.getType() == TT::tt_array_open ? TT::tt_array_close : TT::tt_dict_close};
  while (!open.empty()) {
    t = tokens.next();
    switch (t.getType()) {
      case TT::tt_eof: case TT::tt_bad: return false;
      case TT::tt_array_open: case TT::tt_dict_open:
        if (open.size() >= kMaxDepth) return false;
        open.push_back(t.getType() == TT::tt_array_open ? TT::tt_array_close : TT::tt_dict_close);
        break;
      case TT::tt_array_close: case TT::tt_dict_close:
        if (t.getType() != open.back()) return false;
        open.pop_back();
        break;
      default: break;
    }
  }
  return true;
}

// A page-tree node's /Type and /Kids, from the dictionary at `offset` (after
// its "N G obj" when `header`); false when it is no plain dictionary.
struct TreeNode {
  std::string type;
  bool has_kids = false;
  std::vector<QPDFObjGen> kids;
};
bool tree_node(const std::shared_ptr<InputSource>& source, std::int64_t offset, const QPDFObjGen* header,
               TreeNode& out) {
  Lookahead tokens(source, offset);
  if (header) {
    std::int64_t n = 0, g = 0;
    if (!integer_token(tokens.next(), n) || n != header->getObj()) return false;
    if (!integer_token(tokens.next(), g) || g != header->getGen()) return false;
    if (!tokens.next().isWord("obj")) return false;
  }
  if (tokens.next().getType() != TT::tt_dict_open) return false;
  std::unordered_set<std::string> keys;
  for (;;) {
    QPDFTokenizer::Token key = tokens.next();
    if (key.getType() == TT::tt_dict_close) return true;
    // A key written twice: which one qpdf keeps is its own affair.
    if (key.getType() != TT::tt_name || !keys.insert(key.getValue()).second) return false;
    if (key.getValue() == "/Kids") {
      if (tokens.next().getType() != TT::tt_array_open) return false;
      out.has_kids = true;
      while (tokens.peek(0).getType() != TT::tt_array_close) {
        TreeValue kid;
        if (!tree_value(tokens, kid) || kid.kind != TreeValue::Kind::Reference) return false;
        out.kids.push_back(kid.reference);
      }
      tokens.next();
      continue;
    }
    TreeValue v;
    if (!tree_value(tokens, v)) return false;
    if (key.getValue() == "/Type") {
      if (v.kind != TreeValue::Kind::Name) return false;
      out.type = std::move(v.name);
    }
  }
}

}  // namespace

std::optional<std::vector<QPDFObjGen>> page_tree_ids(QPDF& doc, const std::shared_ptr<InputSource>& source,
                                                     DecodeBudget budget) {
  // The object streams read last are kept decoded, a few and a bounded size
  // of them (the kids of a node mostly lie in one stream, each node is read
  // once). Every node is read once, so the walk ends however deep the tree.
  constexpr std::size_t kStreamsKept = 4;
  constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
  try {
    QPDFObjectHandle root = doc.getRoot();
    QPDFObjectHandle top = root.getKey("/Pages");
    if (!top.isIndirect()) return std::nullopt;
    const auto& xref = doc.getXRefTable();
    struct Kept {
      int number;
      std::size_t size;  // decoded
      ObjectStream stream;
    };
    std::vector<Kept> streams;  // the most recent last
    std::size_t kept_bytes = 0;
    const auto read = [&](QPDFObjGen id, TreeNode& node) {
      const auto it = xref.find(id);
      if (it == xref.end()) return false;
      const QPDFXRefEntry& entry = it->second;
      if (entry.getType() == 1) return tree_node(source, entry.getOffset(), &id, node);
      if (entry.getType() != 2 || id.getGen() != 0) return false;
      const int number = entry.getObjStreamNumber();
      auto kept = std::find_if(streams.begin(), streams.end(), [&](const Kept& s) { return s.number == number; });
      if (kept == streams.end()) {
        QPDFObjectHandle h = doc.getObject(number, 0);
        if (!h.isStream()) return false;
        QPDFObjectHandle dict = h.getDict();
        QPDFObjectHandle n = dict.getKey("/N"), first = dict.getKey("/First");
        if (!n.isInteger() || !first.isInteger()) return false;
        auto data = decoded_stream(h, budget);
        if (!data) return false;
        const std::size_t size = data->size();
        while (!streams.empty() && (streams.size() >= kStreamsKept || kept_bytes + size > kKeptBytes)) {
          kept_bytes -= streams.front().size;
          streams.erase(streams.begin());
        }
        kept_bytes += size;
        streams.push_back({number, size, read_object_stream(std::move(*data), n.getIntValue(), first.getIntValue())});
        kept = streams.end() - 1;
      }
      const int index = entry.getObjStreamIndex();
      if (index < 0 || static_cast<std::size_t>(index) >= kept->stream.offsets.size()) return false;
      return tree_node(kept->stream.source, kept->stream.offsets[index], nullptr, node);
    };
    std::vector<QPDFObjGen> pages;
    std::unordered_set<std::uint64_t> seen;  // number and generation
    // Each level's kids still to read, the next last.
    std::vector<std::vector<QPDFObjGen>> levels{{top.getObjGen()}};
    while (!levels.empty()) {
      if (levels.back().empty()) {
        levels.pop_back();
        continue;
      }
      const QPDFObjGen id = levels.back().back();
      levels.back().pop_back();
      const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 32 |
                       static_cast<std::uint32_t>(id.getGen());
      if (!seen.insert(key).second) return std::nullopt;
      TreeNode node;
      if (!read(id, node)) return std::nullopt;
      if (node.type == "/Page" && !node.has_kids) {
        pages.push_back(id);
      } else if (node.type == "/Pages" && node.has_kids) {
        std::reverse(node.kids.begin(), node.kids.end());
        levels.push_back(std::move(node.kids));
      } else {
        return std::nullopt;
      }
    }
    return pages;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<QPDFObjectHandle> all_pages(QPDF& doc) {
  // qpdf's own walk goes this deep at most; deeper trees are made flat.
  constexpr std::size_t kQpdfLevels = 256;
  QPDFObjectHandle top = doc.getRoot().getKey("/Pages");
  QPDFObjectHandle top_kids = top.isDictionary() ? top.getKey("/Kids") : QPDFObjectHandle();
  if (!top_kids.isArray()) return doc.getAllPages();
  // Each open node's kids and the next kid to look at.
  struct Open {
    QPDFObjectHandle kids;
    int next = 0;
  };
  std::vector<Open> open{{top_kids, 0}};
  std::unordered_set<std::uint64_t> visited;  // /Pages nodes, by number and generation
  const auto mark = [&](QPDFObjectHandle& node) {
    if (!node.isIndirect()) return true;
    const QPDFObjGen og = node.getObjGen();
    return visited.insert(static_cast<std::uint64_t>(static_cast<std::uint32_t>(og.getObj())) << 32 |
                          static_cast<std::uint32_t>(og.getGen()))
        .second;
  };
  mark(top);
  bool deep = false;
  std::vector<QPDFObjectHandle> leaves;
  // The first pass only measures; past qpdf's depth, a second one from the
  // top gathers the leaves.
  for (int pass = 0; pass < 2; ++pass) {
    while (!open.empty()) {
      Open& at = open.back();
      if (at.next >= at.kids.getArrayNItems()) {
        open.pop_back();
        continue;
      }
      QPDFObjectHandle kid = at.kids.getArrayItem(at.next++);
      if (kid.isDictionary() && kid.hasKey("/Kids")) {
        // A node met again is a loop to qpdf: it lists nothing.
        if (!mark(kid)) {
          if (deep) return {};
          continue;
        }
        QPDFObjectHandle kids = kid.getKey("/Kids");
        if (!kids.isArray()) continue;
        open.push_back({kids, 0});
        if (open.size() > kQpdfLevels) deep = true;
      } else if (deep && pass == 1) {
        leaves.push_back(kid);
      }
    }
    if (!deep) return doc.getAllPages();
    if (pass == 0) {
      visited.clear();
      mark(top);
      open.push_back({top_kids, 0});
    }
  }
  top.replaceKey("/Kids", QPDFObjectHandle::newArray(leaves));
  return doc.getAllPages();
}

}  // namespace vesko::pdf
