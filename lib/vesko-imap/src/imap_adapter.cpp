/*
 * Presents the folders and messages of an IMAP server as a tree: a root, folders below it,
 * messages below those. Opening a target logs in and lists the folders; message lists, headers and
 * bodies are requested when first asked for and then kept. Requests for a folder's contents run
 * through in_folder(), which examines the folder when needed and retries a connection that died
 * while idle, and then command(), which sends one tagged command and reads its reply. libcurl does
 * the connecting and the login, and after that serves as a plain byte pipe. The session, the node
 * list and the caches are shared state that const methods change.
 */
#include "vesko-imap/src/imap_adapter.hpp"

#include <curl/curl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "encoding/binary_text.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/trust.hpp"
#include "vesko-maildir/src/maildir_adapter.hpp"

namespace vesko::imap {

namespace {

using Clock = std::chrono::steady_clock;

using platform::LockReleased;

// What the progress callback needs during the login: the released lock it asks about a stop, and a
// flag telling connect() that the stop, not the network, ended the transfer.
struct Transfer {
  bool interrupted = false;
  LockReleased* lock = nullptr;
  Clock::time_point last_check = Clock::now();
};

// libcurl calls this often, so the stop check runs at most once in 100 ms. A non-zero return makes
// libcurl abort the transfer. The lock pointer must be set for as long as the transfer runs.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (now - t->last_check >= std::chrono::milliseconds(100)) {
    t->last_check = now;
    if (t->lock->check_stop()) {
      t->interrupted = true;
      return 1;
    }
  }
  return 0;
}

std::string_view trim(std::string_view s) { return trim_white(s); }

// Lines split at LF, a CR before the LF removed.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    // A last line without a line feed is still passed on, and keeps a trailing CR: "a\r\nb\r"
    // gives "a" and "b\r". Text that ends in a line feed gives no extra empty line.
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (lf < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    pos = lf + 1;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string cache_key(std::string_view folder, std::uint64_t uid) {
  std::string key(folder);
  // The NUL keeps folder and number apart: without it, folder "a" with UID 12 and folder "a1" with
  // UID 2 would share the key "a12".
  key += '\0';
  key += std::to_string(uid);
  return key;
}

// The text of a failed request, without the "imap: " its display puts first.
std::string message_of(const ImapError& e) {
  std::string text = e.display();
  if (text.starts_with("imap: ")) text.erase(0, 6);
  return text;
}

// A variable that is set but empty gives an empty string; only an unset one gives none.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}


// The word of an untagged response: "LIST" of "* LIST ...", "FETCH" of
// "* 12 FETCH (...)".
std::string_view response_word(std::string_view line) {
  if (!line.starts_with("* ")) return {};
  std::string_view rest = line.substr(2);
  std::string_view word = rest.substr(0, rest.find(' '));
  // A number comes first in responses such as "* 12 FETCH (...)": "12" is skipped with its space
  // and "FETCH" is the word. The min covers a line that ends right after the number, which gives
  // an empty word.
  if (!word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos) {
    rest.remove_prefix(std::min(rest.size(), word.size() + 1));
    word = rest.substr(0, rest.find(' '));
  }
  return word;
}

// What a kept record costs beyond its bytes (the strings and the vectors
// that hold it), so that a flood of short lines is bounded by what it takes.
constexpr std::uint64_t kRecordCost = 64;
// What one listed message costs the adapter: its node and its place in the
// folder's list.
constexpr std::uint64_t kMessageCost = 32;

// The size of the literal that ends a reply line ("{N}" or "{N+}"), if any.
std::optional<std::uint64_t> literal_size(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // The line ends in '}' and open is a '{' before it, so the length cannot go below zero.
  // "BODY[TEXT] {342}" gives 342 and "{342+}" the same; "{}", "{12x}" and a number too large for
  // 64 bits give none.
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// A folder name as an IMAP quoted string; none when it holds a byte a quoted
// string cannot carry.
std::optional<std::string> quoted(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    // Quotes and backslashes are escaped: the name a"b is sent as "a\"b", outer quotes included.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view first_word(std::string_view text) { return text.substr(0, text.find(' ')); }

// A command as messages name it: its word, and the next one after "UID".
std::string_view command_name(std::string_view text) {
  const std::string_view word = first_word(text);
  // "UID FETCH 7 (...)" is named "UID FETCH", while "EXAMINE ..." is named by its first word.
  // Leaving out the arguments keeps messages short.
  if (word != "UID" || word.size() == text.size()) return word;
  const std::size_t end = text.find(' ', word.size() + 1);
  return text.substr(0, end);
}

// The bytes of a fetched section ("BODY[HEADER]") in one FETCH response:
// its literal, or a quoted string or NIL for a short or empty one.
template <class Response>
std::optional<std::string> section_bytes(Response& r, std::string_view item) {
  // Each literal was announced by the end of the part with the same index, so parts[i] says what
  // literals[i] holds. The last mention of the item in that part must be followed directly by " {"
  // to count. The literal is moved out, not copied.
  for (std::size_t i = 0; i < r.literals.size(); ++i) {
    const std::string_view before = r.parts[i];
    const std::size_t at = before.rfind(item);
    if (at != std::string_view::npos && before.substr(at + item.size()).starts_with(" {")) return std::move(r.literals[i]);
  }
  for (const std::string& part : r.parts) {
    const std::size_t at = part.find(std::string(item) + " ");
    if (at == std::string::npos) continue;
    const std::string_view rest = std::string_view(part).substr(at + item.size() + 1);
    // NIL counts as a section that is present but empty; none is returned only when the item is
    // found in no usable form. The caller reports that case as an error.
    if (rest.starts_with("NIL")) return std::string();
    if (rest.starts_with('"')) {
      std::string text;
      for (std::size_t k = 1; k < rest.size() && rest[k] != '"'; ++k) {
        // A backslash stands for the character after it, so an escaped quote does not end the
        // string.
        if (rest[k] == '\\' && k + 1 < rest.size()) ++k;
        text += rest[k];
      }
      return text;
    }
  }
  return std::nullopt;
}

}  // namespace

// The session: one logged-in connection, the folder it has examined, and the
// reply bytes read past the last completed command.
struct ImapAdapter::Curl {
  CURL* easy = nullptr;
  bool connected = false;
  // The raw name of the folder the server has open on this connection; none when that is unknown.
  // It is meaningful for this connection only, so drop() clears it.
  std::optional<std::string> examined;
  // Counts on across reconnects, so no two commands of a session share a tag.
  std::uint64_t tag = 0;
  // Bytes that arrived after the last tagged reply; the next command() starts reading from them.
  // They must not outlive their connection, or they would be taken for replies on the next one.
  std::string pending;
  // The last command failed for a time limit or a stop, not a lost
  // connection: it is not tried again.
  bool gave_up = false;

  // Dropping a connection never waits on the server (the interpreter lock may
  // be held): it is shut first, so the goodbye fails at once.
  void drop() {
    if (easy != nullptr) {
      curl_socket_t sock = CURL_SOCKET_BAD;
      if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD) {
        ::shutdown(sock, SHUT_RDWR);
      }
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    connected = false;
    examined.reset();
    pending.clear();
  }
  ~Curl() { drop(); }
};

// Defined here because Curl is complete only in this file, and the unique pointer that owns it
// needs the full type to destroy it.
ImapAdapter::ImapAdapter(ImapAdapter&&) noexcept = default;
ImapAdapter& ImapAdapter::operator=(ImapAdapter&&) noexcept = default;
ImapAdapter::~ImapAdapter() = default;

std::string percent_encode(std::string_view text) { return aws::uri_encode(text, true); }

std::optional<std::string> parse_list_line(std::string_view line) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (line.size() < 6 || !(line.starts_with("* LIST") || line.starts_with("* LSUB"))) return std::nullopt;
  std::string_view rest = line.substr(6);
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  // A name in quotes is found by walking the line from the front, remembering where the last
  // quoted string opened. In * LIST (\HasNoChildren) "/" "Sent Items" the first string is the
  // separator and the second the name. Searching backwards for a quote would stop at an escaped
  // one inside the name.
  if (rest.back() == '"') {
    std::size_t open = std::string_view::npos;
    bool inside = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (!inside) {
        if (c == '"') {
          inside = true;
          open = i;
        }
      } else if (c == '\\') {
        // Skips the escaped character, so that \" does not close the string. Backslashes outside
        // quotes, as in flags, have no such effect.
        ++i;
      } else if (c == '"') {
        inside = false;
      }
    }
    const std::size_t last = rest.size() - 1;
    // A final quote that itself opened a string leaves no name to read. The empty result differs
    // from none, which means the line was no LIST or LSUB line with content.
    if (open == std::string_view::npos || open == last) return std::string();
    std::string name;
    for (std::size_t i = open + 1; i < last; ++i) {
      if (rest[i] == '\\') {
        if (i + 1 < last) name += rest[++i];
        continue;
      }
      name += rest[i];
    }
    return name;
  }
  // Without a closing quote the name is the last word: * LIST () "/" INBOX gives INBOX.
  std::size_t start = rest.size();
  while (start > 0 && !is_space(rest[start - 1])) --start;
  return std::string(rest.substr(start));
}

// Collects the numbers of every SEARCH line in the text, in the order given. "* SEARCH 4 +7 x9"
// gives 4 and 7: a leading plus is dropped, and words that are not plain digits or do not fit 64
// bits are skipped. A bare "* SEARCH" adds nothing.
std::vector<std::uint64_t> parse_search_reply(std::string_view text) {
  std::vector<std::uint64_t> out;
  each_line(text, [&](std::string_view line) {
    if (line.size() < 8 || !line.starts_with("* SEARCH")) return;
    std::string_view rest = line.substr(8);
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && is_space(rest[i])) ++i;
      std::size_t j = i;
      while (j < rest.size() && !is_space(rest[j])) ++j;
      std::string_view word = rest.substr(i, j - i);
      i = j;
      if (word.empty()) continue;
      if (word.front() == '+') word.remove_prefix(1);
      if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) continue;
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
      if (ec == std::errc{} && end == word.data() + word.size()) out.push_back(v);
    }
  });
  return out;
}

// Splits the target into scheme, credentials, host and folder, then logs in and lists the folders
// at once, so a wrong host or password fails here and not at the first read. Messages are not
// listed yet. An error about a malformed target shows the redacted form.
std::expected<ImapAdapter, ImapError> ImapAdapter::open(std::string_view target, source::DecodeOptions options) {
  const bool tls = target.starts_with("imaps://");
  const auto malformed = [&] { return std::unexpected(ImapError::target(target::redact_target(target))); };
  if (!tls && !target.starts_with("imap://")) return malformed();
  const std::size_t sep = target.find("://");
  const std::string_view scheme = target.substr(0, sep);
  const std::string_view rest = target.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (host.empty()) return malformed();
  ImapAdapter a;
  // A user and password the caller wrote into the target are taken out of
  // it: they go to the login only, never into a URL or a message.
  bool from_target = false;
  // The last '@' ends the credentials, so a password may contain one as it stands; the first ':'
  // splits user from password. "ann:p@q@host" gives user "ann", password "p@q" and host "host".
  // Without a colon the password is empty but set, so connect() still uses the pair.
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = host.substr(0, at);
    host = host.substr(at + 1);
    if (host.empty()) return malformed();
    const std::size_t colon = info.find(':');
    a.user_ = encoding::percent_decode(info.substr(0, colon));
    a.password_ = colon == std::string_view::npos ? std::string() : encoding::percent_decode(info.substr(colon + 1));
    from_target = true;
  } else {
    a.user_ = env("VESKO_IMAP_USER");
    a.password_ = env("VESKO_IMAP_PASS");
    // One variable without the other counts as neither, and connect() then lets libcurl look in
    // the netrc file.
    if (!a.user_ || !a.password_) {
      a.user_.reset();
      a.password_.reset();
    }
  }
  // Registered before the first command runs, because failure() hides these from any message that
  // command produces.
  a.secrets_.add_target(target);
  if (a.password_) {
    // As sent: the password itself, quoted in a LOGIN command, and in the
    // SASL PLAIN and LOGIN answers.
    const std::string& pw = *a.password_;
    a.secrets_.add(pw);
    // The quoted form is stored without its outer quotes. It differs from the plain password only
    // when that holds a quote or a backslash; a password that cannot be quoted is skipped.
    if (auto q = quoted(pw)) a.secrets_.add(std::string_view(*q).substr(1, q->size() - 2));
    const std::string plain = std::string(1, '\0') + *a.user_ + '\0' + pw;
    a.secrets_.add(encoding::base64_encode(plain, encoding::kBase64Alphabet, true));
    a.secrets_.add(encoding::base64_encode(pw, encoding::kBase64Alphabet, true));
  }
  a.base_url_ = std::string(scheme) + "://" + std::string(host);
  a.host_ = std::string(host);
  // Credentials taken from the environment or a netrc file travel only over
  // TLS or to loopback: a plain target toward another host must upgrade.
  a.use_ssl_all_ = !tls && !from_target && !http::check_url("http://" + a.host_ + "/").has_value();
  a.decode_options_ = std::move(options);
  a.curl_ = std::make_unique<Curl>();
  // The root has to be the first node: it gets id 0, which the folder nodes below name as their
  // parent.
  a.nodes_.push_back(Node{});

  std::vector<std::string> names;
  // This first command also makes the connection. The callback returns what keeping a name costs,
  // counted toward the response cap: "INBOX" costs 5 + 64 = 69. Lines without a name are skipped
  // and cost nothing.
  auto listed = a.command("LIST \"\" \"*\"", "LIST", [&](Untagged&& reply) -> std::uint64_t {
    // A name the server sends as a literal is that literal.
    auto name = reply.literals.empty() ? parse_list_line(reply.parts.front()) : std::move(reply.literals.back());
    if (!name || name->empty()) return 0;
    names.push_back(std::move(*name));
    return names.back().size() + kRecordCost;
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (std::string& raw : names) {
    // The raw name goes back to the server in commands and the shown one into paths and messages.
    // They differ only when the raw name is not valid UTF-8.
    std::string shown = utf8::valid(raw) ? raw : with_invalid_bytes_shown(raw);
    a.folders_.push_back(Folder{std::move(raw), std::move(shown), std::nullopt});
  }
  if (!folder.empty()) {
    // The folder as the server names it, or as the tree shows it.
    const auto named = std::find_if(a.folders_.begin(), a.folders_.end(),
                                    [&](const Folder& f) { return f.raw == folder || f.name == folder; });
    if (named == a.folders_.end()) return std::unexpected(ImapError::curl("no such folder: " + std::string(folder)));
    // Moved out before the clear, which would destroy the element that named points at.
    Folder one = std::move(*named);
    a.folders_.clear();
    a.folders_.push_back(std::move(one));
  }
  std::vector<NodeId> kids;
  // A folder node's value is its index in folders_, so that list must not be reordered or
  // shortened after this.
  for (std::size_t i = 0; i < a.folders_.size(); ++i) kids.push_back(a.push_node(0, i, Kind::Folder));
  a.folders_.shrink_to_fit();
  a.root_children_ = std::move(kids);
  return a;
}

namespace {

// Which of the login's limits passed, named after the server: the
// connection's, the wait for one response's, or the whole login's.
std::string login_timeout(std::string_view server, CURL* easy, Clock::duration took, std::uint64_t idle) {
  // Stays 0 if no connection was made, which tells a connect timeout from the two later limits.
  curl_off_t connected = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
  const std::chrono::seconds whole(idle * http::kWholeRequestFactor);
  std::string out = std::string(server) + ": ";
  if (connected == 0) return out + platform::no_within(std::chrono::seconds(http::kConnectTimeoutSecs), "connection");
  // Allows 100 ms of slack, since the limit may be seen to fire slightly before the measured time
  // reaches it. For a whole limit of 60 s, a login that took 59.95 s counts as the whole limit,
  // one that took 20 s as the wait for a response.
  if (took + std::chrono::milliseconds(100) >= whole) return out + "the login " + platform::unfinished_within(whole);
  return out + platform::no_within(std::chrono::seconds(idle));
}

}  // namespace

// Does nothing while a connection stands, so each command can call it first. Otherwise it starts
// from a dropped session, lets libcurl connect and log in, and marks the session connected only on
// success; on failure the handle is dropped again.
std::expected<void, ImapError> ImapAdapter::connect() const {
  Curl& c = *curl_;
  if (c.connected) return {};
  c.drop();
  c.easy = curl_easy_init();
  CURL* easy = c.easy;
  if (easy == nullptr) return std::unexpected(ImapError::curl("curl exit 2: the transfer handle could not be made"));
  Transfer t;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url = base_url_ + "/";
  const std::uint64_t idle = http::timeout_from_text(env("VESKO_HTTP_TIMEOUT"));
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "imap,imaps");
  // An empty proxy string turns proxies off, including those named by environment variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(http::kConnectTimeoutSecs));
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(idle));
  // The login as a whole, like any command: a server that answers a byte at
  // a time cannot hold it longer.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(idle * http::kWholeRequestFactor));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  // ALL fails the login when the server will not upgrade to TLS; TRY asks for the upgrade and
  // carries on without it.
  curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(use_ssl_all_ ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  http::use_trust_rule(easy);
  if (user_ && password_) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, user_->c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password_->c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
  }
  // libcurl stops after the login; the commands are the adapter's own.
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = CURLE_OK;
  const auto started = Clock::now();
  {
    // The lock is released only around the transfer. The callback borrows the guard through
    // t.lock, which is cleared before the guard goes away.
    LockReleased lock;
    t.lock = &lock;
    rc = curl_easy_perform(easy);
    t.lock = nullptr;
  }
  // The buffer is local to this function while the handle lives on, so libcurl must not write to
  // it later.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (rc != CURLE_OK) {
    // The order matters: a stop also reaches here as a curl error, so it is checked first, then a
    // timeout, which gets a message naming the limit, then libcurl's own text. This must be built
    // before the drop below, since login_timeout() reads from the handle.
    std::string detail = t.interrupted                   ? std::string(interrupt::kInterruptedMessage)
                         : rc == CURLE_OPERATION_TIMEDOUT ? login_timeout(excerpt(base_url_), easy, Clock::now() - started, idle)
                         : error_text[0] != '\0'         ? server_text(trim(error_text))
                                                         : std::string(curl_easy_strerror(rc));
    c.drop();
    return std::unexpected(failure("curl exit " + std::to_string(static_cast<int>(rc)) + ": " + detail));
  }
  // The login ends the whole-transfer limit's part; each command keeps its own.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
  c.connected = true;
  return {};
}

ImapError ImapAdapter::failure(std::string text) const {
  // Names the server unless the text already does. Secrets are hidden last, over the whole
  // message, so text quoted from the server is covered too.
  if (text.find(base_url_) == std::string::npos) text = excerpt(base_url_) + ": " + text;
  return ImapError::curl(secrets_.hide(text));
}

// Sends one command and reads until the reply that carries its tag. Untagged responses whose word
// is `wanted` go to `take`, which returns what keeping them costs; others are read and discarded.
// A transport failure or a passed limit drops the connection, but a refusal by the server leaves
// it up, and in_folder() tells the two apart by that.
std::expected<void, ImapError> ImapAdapter::command(std::string_view text, std::string_view wanted,
                                                    const Take& take) const {
  if (auto ok = connect(); !ok) return std::unexpected(std::move(ok.error()));
  Curl& c = *curl_;
  CURL* easy = c.easy;
  c.gave_up = false;
  const std::string tag = "v" + std::to_string(++c.tag);
  const std::string line = tag + " " + std::string(text) + "\r\n";
  const auto idle = std::chrono::seconds(http::timeout_from_text(env("VESKO_HTTP_TIMEOUT")));
  const auto whole = idle * http::kWholeRequestFactor;
  const auto overdue = Clock::now() + whole;
  curl_socket_t sock = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock);

  LockReleased lock;
  using Failure = std::pair<CURLcode, std::string>;
  // A failed transfer leaves the connection in no known state: it is dropped.
  const auto fail = [&](const Failure& f) {
    // Dropping clears no gave_up flag, so in_folder() can still read it after the failure.
    c.drop();
    // A bound passed (time, the response cap) or an interrupt is the answer:
    // a fresh connection would only end some other way.
    c.gave_up = f.first == CURLE_OPERATION_TIMEDOUT || f.first == CURLE_ABORTED_BY_CALLBACK ||
                f.first == CURLE_WRITE_ERROR;
    return std::unexpected(failure("curl exit " + std::to_string(static_cast<int>(f.first)) + ": " + f.second));
  };
  const auto overdue_failure = [&] {
    return Failure{CURLE_OPERATION_TIMEDOUT,
                   excerpt(base_url_) + ": " + std::string(command_name(text)) + " " + platform::unfinished_within(whole)};
  };
  // Waits until the socket is ready, in slices that let an interrupt through:
  // at most the idle limit, and never past the command's whole limit.
  const auto wait = [&](short events) -> std::optional<Failure> {
    // The idle limit starts anew with each wait, while the whole limit was fixed when the command
    // began. A server that keeps sending a little passes the first but not the second.
    const auto idle_end = Clock::now() + idle;
    for (;;) {
      if (lock.check_stop()) return Failure{CURLE_ABORTED_BY_CALLBACK, std::string(interrupt::kInterruptedMessage)};
      pollfd p{static_cast<int>(sock), events, 0};
      // Slices of 100 ms bound how long a stop goes unnoticed.
      if (::poll(&p, 1, 100) > 0) return std::nullopt;
      const auto now = Clock::now();
      if (now >= overdue) return overdue_failure();
      if (now >= idle_end) {
        return Failure{CURLE_OPERATION_TIMEDOUT,
                       excerpt(base_url_) + ": " + std::string(command_name(text)) + ": " + platform::no_within(idle)};
      }
    }
  };
  if (sock == CURL_SOCKET_BAD) return fail({CURLE_SEND_ERROR, "the connection is gone"});
  // A send may take only part of the line, so it goes on from where the last one ended; when the
  // socket is full it waits until it can be written again.
  for (std::size_t sent = 0; sent < line.size();) {
    std::size_t n = 0;
    const CURLcode rc = curl_easy_send(easy, line.data() + sent, line.size() - sent, &n);
    if (rc == CURLE_AGAIN) {
      if (auto e = wait(POLLOUT)) return fail(*e);
      continue;
    }
    if (rc != CURLE_OK) return fail({rc, curl_easy_strerror(rc)});
    sent += n;
  }

  // The reply's cost: every byte received, and what the responses taken
  // cost to keep.
  std::uint64_t cost = 0;
  const Failure too_large{CURLE_WRITE_ERROR, "the response exceeds " + std::to_string(kResponseCap) + " bytes"};
  // One running sum for the whole command, so many small responses hit the cap just as one large
  // one does.
  const auto charge = [&](std::uint64_t n) { return (cost += n) > kResponseCap; };
  std::string& buf = c.pending;
  char chunk[16384];
  // Receives at least one byte into `chunk`; its count.
  const auto receive = [&]() -> std::expected<std::size_t, Failure> {
    // Checked before each read as well, because data that is always ready never enters wait(),
    // where the limit is otherwise seen.
    if (Clock::now() >= overdue) return std::unexpected(overdue_failure());
    for (;;) {
      std::size_t n = 0;
      const CURLcode rc = curl_easy_recv(easy, chunk, sizeof chunk, &n);
      if (rc == CURLE_AGAIN) {
        if (auto e = wait(POLLIN)) return std::unexpected(*e);
        continue;
      }
      if (rc != CURLE_OK) return std::unexpected(Failure{rc, curl_easy_strerror(rc)});
      // Success with no bytes is how the end of the stream shows.
      if (n == 0) return std::unexpected(Failure{CURLE_RECV_ERROR, "the server closed the connection"});
      if (charge(n)) return std::unexpected(too_large);
      return n;
    }
  };
  // Its parts are the lines of the response and its literals the raw bytes between them. Empty
  // parts mean that the next line begins a new response.
  Untagged current;
  bool keeping = false;  // the response being read is one `take` reads
  std::size_t pos = 0;
  std::size_t scanned = 0;  // no line feed in buf[pos, scanned)
  // What was read stays in the buffer only until it is used.
  const auto compact = [&] {
    // Erasing moves the remaining bytes, so it waits until at least 64 KiB, and at least half the
    // buffer, are used up. With 70000 of 100000 bytes used, the last 30000 move to the front; with
    // 70000 of 200000 nothing happens yet.
    if (pos < (std::size_t{64} << 10) || pos < buf.size() / 2) return;
    buf.erase(0, pos);
    scanned -= pos;
    pos = 0;
  };
  for (;;) {
    // Resumes where the last search ended, so a long line arriving in many pieces is not searched
    // from its start each time.
    const std::size_t lf = buf.find('\n', std::max(pos, scanned));
    if (lf == std::string::npos) {
      scanned = buf.size();
      compact();
      auto n = receive();
      if (!n) return fail(n.error());
      buf.append(chunk, *n);
      continue;
    }
    // A view into the buffer: it has to be copied or finished with before the buffer changes.
    std::string_view got(buf.data() + pos, lf - pos);
    if (!got.empty() && got.back() == '\r') got.remove_suffix(1);
    pos = lf + 1;
    // Decided on the first line of a response and kept for the lines that follow its literals,
    // which carry no response word.
    if (current.parts.empty()) keeping = !wanted.empty() && response_word(got) == wanted;
    if (auto size = literal_size(got)) {
      // Refused by its announced size, before any of it is read or stored.
      if (*size > kResponseCap) return fail(too_large);
      if (keeping) {
        current.parts.emplace_back(got);
        current.literals.emplace_back();
      } else if (current.parts.empty()) {
        // The empty part marks a discarded response as unfinished. Without it, the text after its
        // literal would be taken for a new response, or even for the tagged reply.
        current.parts.emplace_back();  // a response is under way
      }
      std::string* into = keeping ? &current.literals.back() : nullptr;
      std::uint64_t need = *size;
      // The buffer may hold the start of the literal, all of it, or more. For {100} with 30 bytes
      // at hand, 30 are taken and 70 still needed; if the next read brings 90, 70 complete the
      // literal and 20 go into the buffer as the following text.
      const std::uint64_t held = std::min<std::uint64_t>(need, buf.size() - pos);
      if (into != nullptr) into->append(buf, pos, held);
      pos += held;
      need -= held;
      if (need > 0) {
        // The rest of the literal comes straight from the socket.
        buf.clear();
        pos = 0;
        while (need > 0) {
          auto n = receive();
          if (!n) return fail(n.error());
          const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(need, *n));
          if (into != nullptr) into->append(chunk, used);
          need -= used;
          if (used < *n) buf.append(chunk + used, *n - used);
        }
      }
      // What follows the literal has not been searched for a line feed yet.
      scanned = pos;
      continue;
    }
    const bool first = current.parts.empty();
    const std::string_view head = first ? got : std::string_view(current.parts.front());
    // Only the first line of a response can be the tagged reply, and the space after the tag is
    // required: "v1" must not match "v12 OK".
    if (first && head.starts_with(tag) && head.size() > tag.size() && head[tag.size()] == ' ') {
      // Copied, because the erase below moves the bytes that head points at. Whatever follows the
      // reply stays in the buffer for the next command.
      const std::string status(head.substr(tag.size() + 1));
      buf.erase(0, pos);
      if (first_word(status) == "OK") return {};
      return std::unexpected(failure(std::string(command_name(text)) + ": " + server_text(status)));
    }
    if (keeping) {
      current.parts.emplace_back(got);
      // The response is moved into the callback, and the cost it returns joins the received bytes
      // in the sum.
      if (charge(take(std::move(current)))) return fail(too_large);
    }
    current = Untagged{};
  }
}

// Runs a command with the folder open, and at most twice. The second try happens only when the
// first used an already open connection, lost it, and did not run into a limit or a stop. A fresh
// connection that fails is not tried again.
std::expected<void, ImapError> ImapAdapter::in_folder(const Folder& folder, std::string_view text,
                                                      std::string_view wanted, const Take& take) const {
  const auto quoted_name = quoted(folder.raw);
  if (!quoted_name) return std::unexpected(ImapError::curl("a folder name with a line break: " + server_text(folder.raw)));
  for (int attempt = 0;; ++attempt) {
    // Read before the attempt, since command() connects by itself and would make the answer true
    // in either case.
    const bool reused = curl_->connected;
    auto reply = [&]() -> std::expected<void, ImapError> {
      // Read-only, so that opening the folder takes no \Recent flag.
      if (curl_->examined != folder.raw) {
        // Cleared first: after a failed EXAMINE the server has no folder open, and the old name
        // would let the next command run without one. A dropped connection clears it too, so the
        // second try examines again.
        curl_->examined.reset();
        auto examined = command("EXAMINE " + *quoted_name, {}, {});
        if (!examined) return std::unexpected(std::move(examined.error()));
        curl_->examined = folder.raw;
      }
      return command(text, wanted, take);
    }();
    // A server's answer stands; a connection that failed after idling gets
    // one fresh try, one that ran out of time or room none.
    if (reply || curl_->connected || curl_->gave_up || !reused || attempt > 0) return reply;
  }
}

// A message is looked up through its parent, a folder through itself. The root, an unknown parent
// and an index out of range give null.
const ImapAdapter::Folder* ImapAdapter::folder_of(const Node& n) const {
  const Node* f = n.kind == Kind::Message ? node(n.parent) : &n;
  if (f == nullptr || f->kind != Kind::Folder || f->value >= folders_.size()) return nullptr;
  return &folders_[f->value];
}

// The id must be a message whose folder exists, since neither is checked here; headers() and
// default_value() check both first. Returns the section as decoded text.
std::expected<std::string, ImapError> ImapAdapter::fetch(NodeId message, std::string_view section,
                                                         const std::optional<std::string>& charset) const {
  const Node n = nodes_[message];
  const Folder& folder = *folder_of(n);
  const std::string item = "BODY[" + std::string(section) + "]";
  std::optional<std::string> bytes;
  // PEEK leaves the message's \Seen flag as it is. The server answers with plain BODY[...], so
  // that is what item looks for.
  auto reply = in_folder(folder, "UID FETCH " + std::to_string(n.value) + " (BODY.PEEK[" + std::string(section) + "])",
                         "FETCH", [&](Untagged&& r) -> std::uint64_t {
                           // The first response that holds the section wins; a server may send
                           // other FETCH responses in between.
                           if (!bytes) bytes = section_bytes(r, item);
                           return (bytes ? bytes->size() : 0) + kRecordCost;
                         });
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::string url = message_url(folder, n.value, section);
  if (!bytes) return std::unexpected(ImapError::curl(url + ": the server sent no " + item));
  std::optional<source::DecodeOptions> by_header;
  if (charset) {
    by_header = decode_options_;
    // Replaces the sniffer in a copy of the options, so the declared charset applies to this
    // message only.
    by_header->sniffer = [label = *charset](std::string_view, std::string_view) { return std::optional(label); };
  }
  auto decoded = source::decode_bytes(by_header ? *by_header : decode_options_, url, *bytes);
  if (!decoded) {
    const auto& e = decoded.error();
    const auto text = e.kind == source::DecodeError::Kind::UnknownLabel
                          ? encoding::TextDecodeError::unknown_label(e.label).display()
                          : encoding::TextDecodeError::not_utf8(e.valid_up_to, e.line).display();
    return std::unexpected(failure(url + ": " + text));
  }
  return std::move(decoded->text);
}

// The new node's id is its index. Adding a node may move the list in memory, so a Node pointer
// obtained earlier must not be used afterwards; the id stays good.
NodeId ImapAdapter::push_node(NodeId parent, std::uint64_t value, Kind kind) const {
  nodes_.push_back(Node{parent, value, kind});
  return nodes_.size() - 1;
}

// None means that the id is no folder or that listing it failed; an empty folder gives an empty
// list. Only a success is kept, so a failed listing is asked for again next time.
std::optional<std::vector<NodeId>> ImapAdapter::folder_children(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind != Kind::Folder) return std::nullopt;
  Folder& folder = folders_[n->value];
  if (folder.children) return folder.children;
  // A run already refused gains nothing from another request.
  if (value::run_refused()) return std::nullopt;
  std::vector<std::uint64_t> uids;
  auto reply = in_folder(folder, "UID SEARCH ALL", "SEARCH", [&](Untagged&& r) -> std::uint64_t {
    const std::size_t before = uids.size();
    for (std::uint64_t uid : parse_search_reply(r.parts.front())) uids.push_back(uid);
    // Charges for the numbers this response added: 3 new messages cost 3 * 32 = 96.
    return (uids.size() - before) * kMessageCost;
  });
  if (!reply) {
    value::record_diagnostic("imap: reading " + folder.name + ": " + message_of(reply.error()));
    return std::nullopt;
  }
  std::vector<NodeId> kids;
  kids.reserve(uids.size());
  nodes_.reserve(nodes_.size() + uids.size());
  for (std::uint64_t uid : uids) kids.push_back(push_node(id, uid, Kind::Message));
  folder.children = kids;
  return kids;
}

// Names a section in messages and for the decoder: folder INBOX, UID 7 and section HEADER end in
// "/INBOX;UID=7;SECTION=HEADER".
std::string ImapAdapter::message_url(const Folder& folder, std::uint64_t uid, std::string_view section) const {
  return base_url_ + "/" + percent_encode(folder.raw) + ";UID=" + std::to_string(uid) + ";SECTION=" +
         std::string(section);
}

// Null means no message, a refused run or a failed request. The cache is looked at before the
// refusal, so headers already read stay available. A failure is recorded as a diagnostic and not
// cached.
const maildir::HeaderList* ImapAdapter::headers(NodeId message) const {
  const Node* n = node(message);
  if (n == nullptr || n->kind != Kind::Message) return nullptr;
  const Folder* folder = folder_of(*n);
  if (folder == nullptr) return nullptr;
  std::string key = cache_key(folder->raw, n->value);
  if (auto it = header_cache_.find(key); it != header_cache_.end()) return &it->second;
  if (value::run_refused()) return nullptr;
  const std::uint64_t uid = n->value;
  auto reply = fetch(message, "HEADER", std::nullopt);
  if (!reply) {
    value::record_diagnostic("imap: reading " + folder->name + ";UID=" + std::to_string(uid) + ": " +
                             message_of(reply.error()));
    return nullptr;
  }
  // Fields read as a mailbox file's are: encoded words decoded.
  maildir::HeaderList fields = maildir::read_fields(*reply, maildir::CrRule::LineEnd);
  maildir::decode_fields(fields);
  auto [it, _] = header_cache_.emplace(std::move(key), std::move(fields));
  return &it->second;
}

// Gives "/INBOX/7" for message 7 of INBOX and "/INBOX" for the folder; the root and unknown ids
// give "/".
std::string ImapAdapter::locator(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind == Kind::Root) return "/";
  const Folder* folder = folder_of(*n);
  if (folder == nullptr) return "/";
  std::string out = "/" + folder->name;
  if (n->kind == Kind::Message) out += "/" + std::to_string(n->value);
  return out;
}

// Asking for a folder's children may send a request. A failed listing looks like an empty folder
// here, with the diagnostic as the only sign.
std::vector<NodeId> ImapAdapter::children(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr) return {};
  if (n->kind == Kind::Root) return root_children_;
  if (n->kind == Kind::Folder) return folder_children(id).value_or(std::vector<NodeId>{});
  return {};
}

// A message is named by its UID, so naming it needs no request. The root has no name.
AdapterText ImapAdapter::name(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind == Kind::Root) return {};
  if (n->kind == Kind::Message) return AdapterText(std::to_string(n->value));
  const Folder* folder = folder_of(*n);
  return folder == nullptr ? AdapterText() : AdapterText::lend(folder->name);
}

bool ImapAdapter::has_name(NodeId id, std::string_view name) const { return this->name(id).is(name); }

std::optional<NodeId> ImapAdapter::parent(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind == Kind::Root) return std::nullopt;
  return n->parent;
}

std::vector<AdapterText> ImapAdapter::traits(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind == Kind::Root) return {};
  return {AdapterText::lend(n->kind == Kind::Folder ? "folder" : "message")};
}

// The first field with exactly this name wins when a header repeats. The first call for a message
// fetches its headers; folders and the root have no properties.
std::optional<Value> ImapAdapter::property(NodeId id, std::string_view name) const {
  const maildir::HeaderList* list = headers(id);
  if (list == nullptr) return std::nullopt;
  for (const auto& [field, value] : *list) {
    if (field == name) return Value::of_text(value);
  }
  return std::nullopt;
}

// The value of a message is its body text, fetched once and then kept. Its headers are needed
// first, for the charset; if they cannot be read, the body is still requested and decoded with the
// default options.
std::optional<Value> ImapAdapter::default_value(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind != Kind::Message) return std::nullopt;
  const Folder* folder = folder_of(*n);
  if (folder == nullptr) return std::nullopt;
  std::string key = cache_key(folder->raw, n->value);
  if (auto it = body_cache_.find(key); it != body_cache_.end()) return Value::of_text(it->second);
  const std::uint64_t uid = n->value;
  // The body is decoded by the charset its header declares.
  std::optional<std::string> charset;
  if (const maildir::HeaderList* list = headers(id)) {
    for (const auto& [field, value] : *list) {
      // Only the first such field counts. The loop rebuilds a header line from it because the
      // sniffer reads header text, not a bare value.
      if (field != "content-type") continue;
      charset = maildir::sniff_charset("Content-Type: " + value);
      break;
    }
  }
  if (value::run_refused()) return std::nullopt;
  auto reply = fetch(id, "TEXT", charset);
  if (!reply) {
    value::record_diagnostic("imap: reading " + folder->name + ";UID=" + std::to_string(uid) + ": " +
                             message_of(reply.error()));
    return std::nullopt;
  }
  std::string body;
  body.reserve(reply->size());
  for (std::size_t i = 0; i < reply->size(); ++i) {
    // Drops a CR only when a line feed follows, so a lone one stays: "a\r\nb\rc" becomes
    // "a\nb\rc".
    if ((*reply)[i] == '\r' && i + 1 < reply->size() && (*reply)[i + 1] == '\n') continue;
    body += (*reply)[i];
  }
  auto [it, _] = body_cache_.emplace(std::move(key), std::move(body));
  return Value::of_text(it->second);
}

// The UID comes from the node itself; the message count may list the folder, and the dates may
// fetch the headers. A key that does not fit the kind of node gives none.
std::optional<Value> ImapAdapter::metadata(NodeId id, std::string_view key) const {
  const Node* n = node(id);
  if (n == nullptr) return std::nullopt;
  if (n->kind == Kind::Message && key == "uid") {
    // Values hold signed 64-bit integers, so a larger UID gives none instead of turning negative.
    if (n->value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(n->value));
  }
  if (n->kind == Kind::Folder && key == "n-messages") {
    auto kids = folder_children(id);
    if (!kids) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(kids->size()));
  }
  if (n->kind == Kind::Message && (key == "date" || key == "epoch")) {
    const maildir::HeaderList* list = headers(id);
    if (list == nullptr) return std::nullopt;
    return maildir::date_metadata(*list, key);
  }
  return std::nullopt;
}

}  // namespace vesko::imap
