/*
 * Finds the UOF text in a byte buffer, whether a plain XML file or a member of a ZIP package, and
 * turns it into a text model. read() takes the text in place or through open_package(), hands it
 * to walk() for block events and metadata, and assembles the model from both. sniff() answers yes
 * or no from the first kMarkerWindow bytes of the file or of the members it tries. Opening and
 * detection share candidates(), unopenable() and has_marker(), so a change to one of these moves
 * both.
 */
#include "vesko-text-uof/src/uof.hpp"

#include <algorithm>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "vesko-text-docx/src/package.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::text_uof {

namespace {

bool is_candidate(std::string_view name) {
  return name.size() > 3 && (name.ends_with(".xml") || name.ends_with(".uot"));
}

bool preferred(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last == "document.xml" || last == "content.xml" || last == "uof.xml";
}

// The candidate members in the order they are tried.
std::vector<std::size_t> candidates(const zip::ZipArchive& archive) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (is_candidate(archive.entries()[i].name)) out.push_back(i);
  }
  // The partition is stable, so archive order holds within each group: a.xml, content.xml, b.uot
  // are tried as content.xml, a.xml, b.uot.
  std::stable_partition(out.begin(), out.end(),
                        [&](std::size_t i) { return preferred(archive.entries()[i].name); });
  return out;
}

UofError package_error(std::string message) { return UofError{UofError::Kind::Package, std::move(message), {}}; }

UofError refusal(const zip::ZipEntry& entry, const zip::ReadFailure& failure) {
  switch (failure.kind) {
    case zip::ReadFailure::Kind::TooLarge:
      // A bound under the member cap is taken to be what was left of the package allowance, which
      // open_package() sets as the limit, so the message speaks of the total and not of this
      // member.
      if (failure.bound < zip::kMaxMemberBytes) {
        return package_error("the members read pass " + std::to_string(kMaxPackageBytes) + " bytes in all at " +
                             entry.name);
      }
      return package_error("the member " + entry.name + " inflates past " + std::to_string(failure.bound) + " bytes");
    case zip::ReadFailure::Kind::Ratio:
      return package_error("the member " + entry.name + " inflates past " + std::to_string(failure.bound) +
                           " times its compressed size");
    default: return package_error(entry.name + ": " + failure.message);
  }
}

// A member that cannot be opened at all (encrypted, an unknown method) ends
// the opening; the archive reader would refuse it the same way.
std::optional<UofError> unopenable(const zip::ZipArchive& archive, std::size_t index) {
  const zip::ZipEntry& entry = archive.entries()[index];
  if (entry.encrypted()) return package_error(entry.name + ": Encryption not supported");
  // In the ZIP format 0 is stored and 8 is deflate.
  if (entry.method != 0 && entry.method != 8) return package_error(entry.name + ": Compression method not supported");
  if (auto header = archive.check_local_header(index); !header) return package_error(header.error());
  return std::nullopt;
}

UofError not_uof(std::string message) { return UofError{UofError::Kind::NotUof, std::move(message), {}}; }

std::string lossy_utf8(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  return encoding::decode(encoding::Encoding::Utf8, bytes).text;
}

// Two bytes decide: input that starts with "PK" is handled as a package from here on and is not
// tried as plain XML if the archive fails to open.
bool is_zip(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K'; }

}  // namespace

std::string UofError::display() const {
  switch (kind) {
    case Kind::NotUof: return "not a UOF document: " + message;
    case Kind::Xml: return context + ": " + message;
    case Kind::Package: return "not a UOF package: " + message;
  }
  return message;
}

bool has_marker(std::string_view text) {
  const std::string_view window = text.substr(0, std::min(text.size(), kMarkerWindow));
  return window.find(":UOF") != std::string_view::npos || window.find("<UOF") != std::string_view::npos;
}

UofResult<std::string> open_package(std::string_view bytes) {
  if (!is_zip(bytes)) {
    std::string text = lossy_utf8(bytes);
    if (!has_marker(text)) return std::unexpected(not_uof("the root is not uof:UOF"));
    return text;
  }
  auto archive = zip::ZipArchive::lending(bytes);
  if (!archive) return std::unexpected(package_error(archive.error()));
  std::uint64_t total = 0;
  for (const std::size_t i : candidates(*archive)) {
    if (auto refused = unopenable(*archive, i)) return std::unexpected(std::move(*refused));
    const zip::ZipEntry& entry = archive->entries()[i];
    zip::ReadLimits limits;
    // Each read may use only what earlier members left: after 1000 MiB the next one gets at most
    // 24 MiB. The subtraction cannot wrap as long as read() keeps to max_bytes.
    limits.max_bytes = std::min(limits.max_bytes, kMaxPackageBytes - total);
    auto member = archive->read(i, limits);
    if (!member) {
      if (member.error().kind == zip::ReadFailure::Kind::Refused) return std::unexpected(refusal(entry, member.error()));
      // A member that merely fails to read is passed over, since a later candidate may hold the
      // document. A refusal or a passed limit ends the opening.
      if (member.error().kind == zip::ReadFailure::Kind::Failed) continue;
      return std::unexpected(refusal(entry, member.error()));
    }
    // Counted before the two checks below, so members that turn out not to be the document use up
    // the allowance too.
    total += member->size();
    if (office::utf8_valid_prefix(*member) != member->size()) continue;
    if (has_marker(*member)) return std::move(*member);
  }
  return std::unexpected(not_uof("the package holds no UOF document"));
}

bool sniff_archive(const zip::ZipArchive& archive) {
  for (const std::size_t i : candidates(archive)) {
    if (unopenable(archive, i)) return false;
    auto head = archive.read_prefix(i, kMarkerWindow);
    if (!head) {
      if (head.error().kind == zip::ReadFailure::Kind::Failed) continue;
      return false;
    }
    // A window cut inside a character is still text.
    std::string_view window(*head);
    const std::size_t good = utf8::valid_up_to(window);
    // Up to 3 stray bytes are forgiven, and only at the end of a full window: valid up to 4094 of
    // 4096 passes, valid up to 4000 does not, and a shorter member must be valid throughout.
    if (good != window.size() && (window.size() < kMarkerWindow || window.size() - good > 3)) continue;
    if (has_marker(window)) return true;
  }
  return false;
}

bool sniff(std::string_view bytes) {
  if (!is_zip(bytes)) return has_marker(lossy_utf8(bytes.substr(0, std::min(bytes.size(), kMarkerWindow))));
  auto archive = zip::ZipArchive::lending(bytes);
  return archive && sniff_archive(*archive);
}

UofResult<text::TextModel> read(std::string_view bytes) {
  // A plain file that is UTF-8 already is walked where it lies: a copy of a
  // large document would cost as much as a pass over it.
  std::string owned;
  std::string_view text = bytes;
  // A plain file that is not valid UTF-8 goes through open_package() as well, which decodes it
  // into a new string.
  if (is_zip(bytes) || office::utf8_valid_prefix(bytes) != bytes.size()) {
    auto opened = open_package(bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    owned = std::move(*opened);
    text = owned;
  } else if (!has_marker(bytes)) {
    return std::unexpected(not_uof("the root is not uof:UOF"));
  }
  // Either way the text is well-formed UTF-8 by now: checked where it lies,
  // decoded, or a member that was checked.
  auto walked = walk(text, true);
  if (!walked) return std::unexpected(std::move(walked.error()));
  // Frees the copied document before the model is built, so the two are not held together. The
  // view in text may dangle from here on and must not be read again.
  std::string().swap(owned);
  text::TextModel model = text::assemble_blocks(std::move(walked->first));
  model.set_meta(std::move(walked->second));
  return model;
}

}  // namespace vesko::text_uof
