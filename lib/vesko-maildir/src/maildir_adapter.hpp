#pragma once
// A local mailbox as a document: a Maildir folder (the files of cur/, then
// new/), an mbox file (split at every line "From ") or a file of one message
// saved alone (.eml, its message "1"). The root's children
// are the messages; a message answers its header fields (lower-case names)
// as properties, its body as its value, and links to the message it replies
// to through "in-reply-to".
//
// Everything is read when the mailbox is opened. An mbox is read once into
// one buffer; a message whose text needs no decoding keeps its body as a
// view into that buffer (or into its Maildir file's bytes). The message-id
// index and the reverse in-reply-to index are built once at open.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "adapter/warnings.hpp"
#include "source/source.hpp"
#include "vesko-maildir/src/message.hpp"

namespace vesko::maildir {

// The largest mbox file or Maildir message read.
inline constexpr std::uint64_t kMaxMailboxBytes = std::uint64_t{1} << 30;

// The charset sniffer of the decoding options: sniff_charset over the bytes.
source::Sniffer mail_sniffer();

// A message's "date" (an instant with the offset written) or "epoch"
// (seconds since 1970) metadata, for every adapter of messages.
std::optional<Value> date_metadata(const HeaderList& fields, std::string_view key);

class MaildirAdapter final : public AdapterBase<MaildirAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_maildir::MaildirAdapter";
  static constexpr bool kChildrenFormTree = true;

  static std::expected<MaildirAdapter, MaildirError> open(std::string_view path, const source::DecodeOptions& options);

  std::uint64_t message_count() const { return messages_.size(); }
  // The Maildir files that could not be read: each stands as an empty
  // message, named here.
  const std::shared_ptr<Warnings>& warnings() const { return warnings_; }
  // "/" for the root, "/" and the message's name for a message.
  std::string locator(NodeId node) const;
  std::string node_path(NodeId node) const { return locator(node); }

  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node != 0) return;
    for (std::uint64_t k = 1; k <= messages_.size(); ++k) {
      if (!f(NodeId{k})) return;
    }
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  AdapterText reference_property(NodeId node) const override;
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override;
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return true; }

 private:
  struct Message {
    std::string id;
    HeaderList headers;
    // The body is bytes [body_at, body_at + body_len) of the mbox buffer or
    // of `text` (the decoded message, or a Maildir file's bytes when they
    // needed no decoding). Offsets rather than views: short strings move.
    std::string text;
    bool in_mbox = false;
    std::size_t body_at = 0;
    std::size_t body_len = 0;
    std::optional<std::string> path;
    bool is_new = false;
    std::string_view encoding;  // static name of the encoding used
    std::uint64_t replaced = 0;
  };

  const Message* message(NodeId node) const {
    return node >= 1 && node <= messages_.size() ? &messages_[node - 1] : nullptr;
  }
  const std::string* first_field(const Message& m, std::string_view name) const;
  std::string_view body(const Message& m) const {
    return std::string_view(m.in_mbox ? mbox_ : m.text).substr(m.body_at, m.body_len);
  }

  // Decodes and parses one message. Maildir bytes come as `owned` (kept when
  // they need no decoding); mbox bytes as a piece of `mbox_` at `at`.
  std::expected<void, MaildirError> add_message(std::string owned, std::size_t at, std::size_t len,
                                                std::string label, std::string id, std::optional<std::string> path,
                                                bool is_new, const source::DecodeOptions& options);
  void build_indexes();

  std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
  std::string mbox_;  // the whole mbox file; message bodies may view it
  std::vector<Message> messages_;
  std::unordered_map<std::string, std::uint64_t> by_message_id_;  // stripped id to position
  std::unordered_map<std::string, std::vector<std::uint64_t>> replies_;  // stripped id to replying positions
};

}  // namespace vesko::maildir
