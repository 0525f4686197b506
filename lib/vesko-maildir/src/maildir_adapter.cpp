#include "vesko-maildir/src/maildir_adapter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "encoding/utf8.hpp"
#include "lexer/lexer.hpp"
#include "platform/regular_file.hpp"

namespace vesko::maildir {

namespace {

std::string os_error(int err) { return std::strerror(err); }

std::string_view strip_angles(std::string_view s) {
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  return s;
}

template <class F>
void each_piece(std::string_view text, F&& f) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = utf8::next(text, i);
    if (lexer::is_whitespace(c)) {
      if (start != std::string_view::npos) {
        if (!f(text.substr(start, at - start))) return;
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) f(text.substr(start));
}

encoding::TextDecodeError decode_error(const source::DecodeError& e) {
  if (e.kind == source::DecodeError::Kind::UnknownLabel) return encoding::TextDecodeError::unknown_label(e.label);
  return encoding::TextDecodeError::not_utf8(e.valid_up_to, e.line);
}

std::string_view static_name(std::string_view name) {
  if (auto enc = source::encoding_for_label(name)) return encoding::name(*enc);
  return encoding::name(encoding::Encoding::Utf8);
}

// A regular file's bytes, read without following a link unless asked, and
// never from a FIFO, device or socket. None when it cannot be read (or is no
// regular file); `err` is then the system's error, 0 for a file of another kind.
std::optional<std::string> read_regular(const std::string& path, bool& too_large, int& err, bool follow) {
  auto bytes = platform::read_regular(path, kMaxMailboxBytes, follow ? 0 : O_NOFOLLOW);
  if (!bytes) {
    too_large = bytes.error().err == EFBIG;
    err = bytes.error().err;
    return std::nullopt;
  }
  return std::move(*bytes);
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// cur/ and new/ count only as folders of the Maildir itself: a link there
// could lead the read anywhere.
bool is_own_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a directory, by the byte order of their names. Links,
// FIFOs, devices, sockets and folders are passed over, never opened.
std::expected<std::vector<std::string>, MaildirError> regular_files(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(MaildirError::io({dir + ": " + os_error(errno)}));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A file that holds one message by its name: ".eml", in any case.
bool is_message_file(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() <= 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 'm' && (ext[3] | 0x20) == 'l';
}

std::string lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  return source::decode_with(bytes, encoding::Encoding::Utf8, source::DecodeOrigin::DefaultUtf8).text;
}

}  // namespace

std::optional<Value> date_metadata(const HeaderList& fields, std::string_view key) {
  const auto parsed = message_date(fields);
  if (!parsed) return std::nullopt;
  if (key == "epoch") return Value::of_int(parsed->seconds);
  Temporal t;
  t.seconds = parsed->seconds;
  t.has_offset = 1;
  t.offset = parsed->offset;
  return Value::of_instant(t);
}

source::Sniffer mail_sniffer() {
  return [](std::string_view, std::string_view bytes) { return sniff_charset(bytes); };
}

std::expected<void, MaildirError> MaildirAdapter::add_message(std::string owned, std::size_t at, std::size_t len,
                                                              std::string label, std::string id,
                                                              std::optional<std::string> path, bool is_new,
                                                              const source::DecodeOptions& options) {
  const bool in_mbox = owned.empty() && len > 0;
  const std::string_view bytes = in_mbox ? std::string_view(mbox_).substr(at, len) : std::string_view(owned);
  Message m;
  m.id = std::move(id);
  m.path = std::move(path);
  m.is_new = is_new;
  // Text that is already valid UTF-8 and declares nothing else stays the
  // bytes read; everything else goes through the one decoder.
  bool identity = false;
  if (!options.declared && !bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") &&
      !bytes.starts_with("\xFE\xFF")) {
    std::optional<std::string> sniffed = options.sniffer ? options.sniffer(label, bytes) : std::nullopt;
    const auto enc = sniffed ? source::encoding_for_label(*sniffed) : std::optional(encoding::Encoding::Utf8);
    identity = enc && *enc == encoding::Encoding::Utf8 && utf8::valid(bytes);
  }
  std::string_view text;
  if (identity) {
    m.encoding = encoding::name(encoding::Encoding::Utf8);
    if (in_mbox) {
      m.in_mbox = true;
      text = bytes;
    } else {
      m.text = std::move(owned);
      text = m.text;
    }
  } else {
    auto decoded = source::decode_bytes(options, label, bytes);
    if (!decoded) return std::unexpected(MaildirError::source(std::move(label), decode_error(decoded.error())));
    m.encoding = static_name(decoded->encoding);
    m.replaced = decoded->replaced;
    m.text = std::move(decoded->text);
    text = m.text;
  }
  const Split split = split_message(text);
  m.headers = read_fields(text.substr(0, split.header_end), CrRule::BeforeLineFeed);
  decode_fields(m.headers);
  m.body_at = (m.in_mbox ? at : 0) + split.body;
  m.body_len = text.size() - split.body;
  messages_.push_back(std::move(m));
  return {};
}

std::expected<MaildirAdapter, MaildirError> MaildirAdapter::open(std::string_view path_text,
                                                                 const source::DecodeOptions& options) {
  const std::string path(path_text);
  MaildirAdapter out;
  if (is_dir(path)) {
    const std::string cur = path + "/cur", fresh = path + "/new";
    const bool has_cur = is_own_dir(cur), has_new = is_own_dir(fresh);
    if (!has_cur && !has_new) return std::unexpected(MaildirError::format(path));
    for (const auto& [dir, is_new, present] : {std::tuple{cur, false, has_cur}, std::tuple{fresh, true, has_new}}) {
      if (!present) continue;
      auto names = regular_files(dir);
      if (!names) return std::unexpected(std::move(names.error()));
      for (const std::string& name : *names) {
        std::string file = dir + "/" + name;
        bool too_large = false;
        int err = 0;
        std::optional<std::string> bytes = read_regular(file, too_large, err, false);
        if (too_large) {
          return std::unexpected(MaildirError::io({lossy(file) + ": larger than the bound of 1 GiB on a message"}));
        }
        // The message stays, empty, and says why.
        if (!bytes && err != 0) {
          out.warnings_->push("maildir: " + lossy(file) + " not read, it stands as an empty message: " + os_error(err));
        }
        std::string id = lossy(name);
        if (const std::size_t colon = id.find(':'); colon != std::string::npos) id.resize(colon);
        std::string label = lossy(file);
        std::string shown_path = label;
        auto added = out.add_message(bytes ? std::move(*bytes) : std::string(), 0, 0, std::move(label), std::move(id),
                                     std::move(shown_path), is_new, options);
        if (!added) return std::unexpected(std::move(added.error()));
      }
    }
    out.build_indexes();
    return out;
  }
  auto bytes = platform::read_regular(path, kMaxMailboxBytes);
  if (!bytes) {
    const platform::FileRefusal& refusal = bytes.error();
    if (refusal.err == EFBIG) return std::unexpected(MaildirError::io({path + ": larger than the bound of 1 GiB on a mailbox"}));
    if (refusal.err == 0) return std::unexpected(MaildirError::io({path + ": " + refusal.reason()}));
    return std::unexpected(MaildirError::io({path + ": " + os_error(refusal.err)}));
  }
  if (!bytes->starts_with("From ")) {
    // A message saved alone (.eml) has no mbox separator: the file is the
    // message.
    if (!is_message_file(path)) return std::unexpected(MaildirError::format(path));
    out.mbox_ = std::move(*bytes);
    auto added = out.add_message(std::string(), 0, out.mbox_.size(), path + ":1", "1", std::nullopt, false, options);
    if (!added) return std::unexpected(std::move(added.error()));
    out.build_indexes();
    return out;
  }
  out.mbox_ = std::move(*bytes);
  const std::string_view all = out.mbox_;
  std::vector<std::size_t> starts{0};
  for (std::size_t from = 0;;) {
    const void* hit = ::memmem(all.data() + from, all.size() - from, "\nFrom ", 6);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - all.data()) + 1;
    starts.push_back(at);
    from = at;
  }
  out.messages_.reserve(starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : all.size();
    const std::string_view chunk = all.substr(begin, end - begin);
    std::size_t at = 0, len = 0;
    const std::size_t lf = chunk.find('\n');
    if (lf != std::string_view::npos && lf + 1 < chunk.size()) {
      at = begin + lf + 1;
      len = end - at;
      if (all[end - 1] == '\n') --len;
    }
    const std::string number = std::to_string(k + 1);
    auto added = out.add_message(std::string(), at, len, path + ":" + number, number, std::nullopt, false, options);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  out.build_indexes();
  return out;
}

void MaildirAdapter::build_indexes() {
  for (std::uint64_t i = 0; i < messages_.size(); ++i) {
    const Message& m = messages_[i];
    bool have_id = false;
    for (const auto& [name, value] : m.headers) {
      if (name == "message-id" && !have_id) {
        have_id = true;
        by_message_id_.insert_or_assign(std::string(strip_angles(value)), i);
      } else if (name == "in-reply-to") {
        each_piece(value, [&](std::string_view piece) {
          auto& list = replies_[std::string(strip_angles(piece))];
          if (list.empty() || list.back() != i) list.push_back(i);
          return true;
        });
      }
    }
  }
}

const std::string* MaildirAdapter::first_field(const Message& m, std::string_view name) const {
  for (const auto& field : m.headers) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

std::string MaildirAdapter::locator(NodeId node) const {
  const Message* m = message(node);
  return m == nullptr ? std::string("/") : "/" + m->id;
}

std::vector<NodeId> MaildirAdapter::children(NodeId node) const {
  std::vector<NodeId> out;
  if (node != 0) return out;
  out.reserve(messages_.size());
  for (std::uint64_t k = 1; k <= messages_.size(); ++k) out.push_back(k);
  return out;
}

AdapterText MaildirAdapter::name(NodeId node) const {
  const Message* m = message(node);
  if (m == nullptr) return {};
  return AdapterText::lend(m->id);
}

std::optional<NodeId> MaildirAdapter::parent(NodeId node) const {
  if (node == 0) return std::nullopt;
  return NodeId{0};
}

std::vector<AdapterText> MaildirAdapter::traits(NodeId node) const {
  if (node == 0) return {};
  return {AdapterText::lend("message")};
}

std::optional<Value> MaildirAdapter::property(NodeId node, std::string_view name) const {
  const Message* m = message(node);
  if (m == nullptr) return std::nullopt;
  const std::string* value = first_field(*m, name);
  if (value == nullptr) return std::nullopt;
  return Value::of_text(*value);
}

std::optional<Value> MaildirAdapter::default_value(NodeId node) const {
  const Message* m = message(node);
  if (m == nullptr) return std::nullopt;
  return Value::of_text(body(*m));
}

std::optional<Value> MaildirAdapter::metadata(NodeId node, std::string_view key) const {
  if (node == 0) {
    if (key == "n-messages") return Value::of_int(static_cast<std::int64_t>(messages_.size()));
    return std::nullopt;
  }
  const Message* m = message(node);
  if (m == nullptr) return std::nullopt;
  if (key == "new") return Value::of_bool(m->is_new);
  if (key == "encoding") return Value::of_text(m->encoding);
  if (key == "replaced") return Value::of_int(static_cast<std::int64_t>(m->replaced));
  if (key == "n-headers") return Value::of_int(static_cast<std::int64_t>(m->headers.size()));
  if (key == "date" || key == "epoch") return date_metadata(m->headers, key);
  return std::nullopt;
}

std::optional<NodeId> MaildirAdapter::resolve(NodeId node, std::string_view property,
                                              std::optional<std::string_view>) const {
  const Message* m = message(node);
  if (m == nullptr || by_message_id_.empty()) return std::nullopt;
  const std::string* value = first_field(*m, property);
  if (value == nullptr) return std::nullopt;
  std::optional<NodeId> found;
  std::string key;
  each_piece(*value, [&](std::string_view piece) {
    key.assign(strip_angles(piece));
    if (auto it = by_message_id_.find(key); it != by_message_id_.end()) {
      found = it->second + 1;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<Link> MaildirAdapter::links(NodeId node) const {
  auto target = resolve(node, "in-reply-to", std::nullopt);
  if (!target) return {};
  return {Link{"in-reply-to", *target}};
}

std::vector<Link> MaildirAdapter::backlinks(NodeId node) const {
  std::vector<Link> out;
  auto ids = referrers(node, std::nullopt, std::nullopt);
  if (!ids) return out;
  out.reserve(ids->size());
  for (NodeId id : *ids) out.push_back(Link{"in-reply-to", id});
  return out;
}

AdapterText MaildirAdapter::reference_property(NodeId node) const {
  const Message* m = message(node);
  if (m == nullptr || first_field(*m, "in-reply-to") == nullptr) return {};
  return AdapterText::lend("in-reply-to");
}

std::optional<std::vector<NodeId>> MaildirAdapter::referrers(NodeId target, std::optional<std::string_view> property,
                                                             std::optional<std::string_view>) const {
  if (property && *property != "in-reply-to") return std::nullopt;
  const Message* m = message(target);
  if (m == nullptr) return std::nullopt;
  const std::string* id = first_field(*m, "message-id");
  if (id == nullptr) return std::nullopt;
  std::vector<NodeId> out;
  if (auto it = replies_.find(std::string(strip_angles(*id))); it != replies_.end()) {
    out.reserve(it->second.size());
    for (std::uint64_t i : it->second) out.push_back(i + 1);
  }
  return out;
}

}  // namespace vesko::maildir
