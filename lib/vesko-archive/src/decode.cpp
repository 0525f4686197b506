// Member text decoding: the options' label, a byte order mark, a declared
// label from a provider asked at most once, else strict UTF-8,
// built on the core's one decoder of source bytes.

#include "encoding/quote.hpp"
#include "vesko-archive/src/archive.hpp"

namespace vesko::archive {

std::string shown_archive(std::string_view path) { return excerpt(with_invalid_bytes_shown(path)); }

// Only the member name is shortened here; the archive name goes in as given, so callers pass it in
// the form to be shown.
std::string unread_member(std::string_view archive, std::string_view member, std::string_view reason) {
  return "archive: " + std::string(archive) + ": " + excerpt(member) + " not read, its value is null: " +
         std::string(reason);
}

std::string unread_rest(std::string_view archive, std::string_view member, std::string_view reason) {
  return "archive: " + std::string(archive) + ": nothing after " + excerpt(member) + " reads: " + std::string(reason);
}

// Any kind other than UnknownLabel comes out as a UTF-8 failure, carrying the length of the valid
// prefix and the line.
encoding::TextDecodeError to_text_decode_error(const source::DecodeError& e) {
  if (e.kind == source::DecodeError::Kind::UnknownLabel) return encoding::TextDecodeError::unknown_label(e.label);
  return encoding::TextDecodeError::not_utf8(e.valid_up_to, e.line);
}

std::expected<source::Decoded, encoding::TextDecodeError> decode_text(
    std::string_view bytes, const std::optional<std::string>& encoding,
    const std::function<std::optional<std::string>()>& declared) {
  auto decoded = source::decode_by(encoding, bytes, [&]() -> std::optional<std::string> {
    // Calling an empty std::function throws, so a missing provider is answered here as no declared
    // label.
    if (!declared) return std::nullopt;
    return declared();
  });
  if (!decoded) return std::unexpected(to_text_decode_error(decoded.error()));
  return std::move(*decoded);
}

// Appends to `encodings` and `texts` in step, so that one slot number indexes both. The budget is
// charged before either grows: false means the limit was hit and nothing was added. A failed
// decode still returns true and lists the member, with empty entries in its slot.
bool Assembly::add_text(std::string_view name, std::expected<source::Decoded, encoding::TextDecodeError> decoded,
                        std::optional<std::uint64_t> size) {
  const std::uint64_t slot = texts.size();
  if (decoded) {
    if (!budget.take(decoded->text.size())) return false;
    encodings.emplace_back(EncodingSlot{std::move(decoded->encoding), decoded->replaced});
    texts.emplace_back(Value::of_text(decoded->text));
  } else {
    encodings.emplace_back();
    texts.emplace_back();
  }
  tree.add_member(name, slot, size, std::nullopt);
  return true;
}

// Takes nothing from the budget, as no text is held. The same message goes to `warnings` and,
// under the member's slot, to `unread`.
void Assembly::add_unread(std::string_view name, std::optional<std::uint64_t> size, std::string_view reason) {
  encodings.emplace_back();
  texts.emplace_back();
  // The slot was pushed just above, hence size() - 1.
  tree.add_member(name, texts.size() - 1, size, std::nullopt);
  warnings.push_back(unread_member(source, name, reason));
  unread.emplace(texts.size() - 1, warnings.back());
}

bool Assembly::add_kept(std::string_view name, std::string bytes, std::optional<std::uint64_t> size) {
  // One running total with the archives this one is read within.
  if (!budget.take(bytes.size())) return false;
  const std::uint64_t slot = texts.size();
  // Empty entries keep the slot numbers aligned; the bytes themselves are found in `kept_bytes`
  // under the same slot.
  encodings.emplace_back();
  texts.emplace_back();
  tree.add_member(name, slot, size, std::nullopt);
  kept_bytes.emplace(slot, std::move(bytes));
  return true;
}

// False means only that the budget refused the member; text that does not decode is still added,
// and gives true.
bool Assembly::add_decoded(std::string_view name, std::string bytes, std::optional<std::uint64_t> size) {
  // Its reader decodes it, if it is text at all: the bytes stay as they are.
  if (budget.limits.keeps_bytes && budget.limits.keeps_bytes(name)) return add_kept(name, std::move(bytes), size);
  auto decoded = source::decode_owned(options, name, std::move(bytes), utf8_valid_prefix);
  if (!decoded) return add_text(name, std::unexpected(to_text_decode_error(decoded.error())), size);
  return add_text(name, std::move(*decoded), size);
}

}  // namespace vesko::archive
