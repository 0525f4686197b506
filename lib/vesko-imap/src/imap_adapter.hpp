#pragma once
// An IMAP mailbox as a read-only tree: the root, the server's folders under
// it (flat, as LIST names them), each folder's messages by UID under the
// folder. A message answers its header fields as properties (encoded words
// decoded), its date as "date" and "epoch", and its body text as its value,
// each fetched on first need and kept: it reads as the same message read
// from a mailbox file does.
//
// libcurl connects and logs in (STARTTLS, TLS, the login itself); the commands
// are then spoken over that one connection by the adapter, so that a folder is
// opened with EXAMINE and messages are fetched with BODY.PEEK: reading leaves
// no flag changed, not even \Recent. Every command has a connect limit, an
// idle limit (VESKO_HTTP_TIMEOUT, T), a whole-command limit (five times T,
// as the HTTP agent's whole request) and a cap on what its reply costs: the
// bytes received, and what the responses the command reads cost to keep;
// untagged responses it does not read are dropped as they arrive. The
// interpreter lock is let go while it runs. Credentials come from the
// target, VESKO_IMAP_USER and VESKO_IMAP_PASS (or a netrc file) and never
// appear in a URL, an argument or a message: whatever a server echoes of
// them is hidden. A failed search or fetch is a run diagnostic and is not
// remembered, so the next run asks again; within a run that is already
// refused no further command is sent. Server texts that are not UTF-8
// (folder names, replies) show their bytes in the debug form.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "source/source.hpp"
#include "target/target.hpp"
#include "vesko-maildir/src/message.hpp"

namespace vesko::imap {

// The largest response taken from the server.
inline constexpr std::uint64_t kResponseCap = std::uint64_t{256} << 20;

// A folder name for a URL: ASCII letters, digits and "-._~/" kept, every other
// byte as "%XX" (upper-case hex), so CR and LF never reach a command.
std::string percent_encode(std::string_view text);
// The folder name of a "* LIST" or "* LSUB" line: its last quoted string with
// backslash escapes undone, else its last word. None for other lines.
std::optional<std::string> parse_list_line(std::string_view line);
// The UIDs of every "* SEARCH" line, in reply order.
std::vector<std::uint64_t> parse_search_reply(std::string_view text);

class ImapAdapter final : public AdapterBase<ImapAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_imap::ImapAdapter";
  static constexpr bool kChildrenFormTree = true;

  static std::expected<ImapAdapter, ImapError> open(std::string_view target, source::DecodeOptions options);

  ImapAdapter(ImapAdapter&&) noexcept;
  ImapAdapter& operator=(ImapAdapter&&) noexcept;
  ~ImapAdapter() override;

  // "/", "/FOLDER" or "/FOLDER/UID".
  std::string locator(NodeId node) const;
  std::string node_path(NodeId node) const { return locator(node); }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return false; }

  struct Curl;

 private:
  enum class Kind : std::uint8_t { Root, Folder, Message };
  // A folder's node holds its index in folders_; a message's, its UID.
  struct Node {
    NodeId parent = 0;  // the root's own id for the root
    std::uint64_t value = 0;
    Kind kind = Kind::Root;
  };
  struct Folder {
    std::string raw;   // as the server names it, for commands
    std::string name;  // as the tree shows it: UTF-8, other bytes in the debug form
    std::optional<std::vector<NodeId>> children;
  };

  // One untagged response: its text between literals, and the literals.
  struct Untagged {
    std::vector<std::string> parts;
    std::vector<std::string> literals;
  };
  // Takes one untagged response of the word a command reads; answers what
  // keeping it costs, in bytes, against the reply's cap.
  using Take = std::function<std::uint64_t(Untagged&&)>;

  ImapAdapter() = default;
  std::expected<void, ImapError> connect() const;
  // One command over the session (connected first when needed), read to its
  // tagged completion; a reply other than OK is an error. Untagged
  // responses of the word `wanted` ("LIST", "SEARCH", "FETCH") go to
  // `take`; the others are read and dropped.
  std::expected<void, ImapError> command(std::string_view text, std::string_view wanted, const Take& take) const;
  // A command inside a folder, which is examined first unless it already is.
  // A connection that died while idle is made again once.
  std::expected<void, ImapError> in_folder(const Folder& folder, std::string_view text, std::string_view wanted,
                                           const Take& take) const;
  // A fetched section of a message, decoded; a charset named by the message's
  // own header stands in for the sniffer's answer (a body's bytes carry no
  // header to sniff).
  std::expected<std::string, ImapError> fetch(NodeId message, std::string_view section,
                                              const std::optional<std::string>& charset) const;
  // A failure whose text may quote the server: what it echoes of the
  // credentials is hidden.
  // Every failure names the server it came from.
  ImapError failure(std::string text) const;
  NodeId push_node(NodeId parent, std::uint64_t value, Kind kind) const;
  const Node* node(NodeId id) const { return id < nodes_.size() ? &nodes_[id] : nullptr; }
  const Folder* folder_of(const Node& n) const;
  // The children of a folder, listed on first need; none when the search failed.
  std::optional<std::vector<NodeId>> folder_children(NodeId folder) const;
  const maildir::HeaderList* headers(NodeId message) const;
  // The message's section named as a URL, for messages.
  std::string message_url(const Folder& folder, std::uint64_t uid, std::string_view section) const;

  std::string base_url_;
  std::string host_;
  bool use_ssl_all_ = false;  // plain imap:// to another host: STARTTLS or nothing
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  // The password, the forms a login sends it in, and the target's secrets.
  target::HeldSecrets secrets_;
  source::DecodeOptions decode_options_;
  std::unique_ptr<Curl> curl_;
  mutable std::vector<Folder> folders_;  // fixed at open; their children fill
  std::vector<NodeId> root_children_;
  mutable std::vector<Node> nodes_;
  mutable std::unordered_map<std::string, maildir::HeaderList> header_cache_;
  mutable std::unordered_map<std::string, std::string> body_cache_;
};

}  // namespace vesko::imap
