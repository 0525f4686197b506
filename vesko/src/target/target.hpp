#pragma once
// Making a connection target safe to show in a message: the password of the
// user information, the values of password-like parameters (passwords,
// keys, tokens, cookies, sessions; in the query, the fragment, a header
// line or a connection string), the credentials a value carries after an
// authorization's scheme word ("Bearer", "Basic") whatever its parameter's
// name, and the passwords and tokens of URLs nested in options (as written,
// scheme-relative or percent-encoded) become "***"; everything else stays
// as written. Every road that shows a target, or a message another program
// built from one, hides what this routine hides.
//
// The module `target/` holds connection targets and this redacted display form
// (`redact_target`), and the test of whether a locator is a URL (`is_url`). It
// may call no other module of the project.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::target {

// Total: every text gives a result.
std::string redact_target(std::string_view target);
// The same for a target whose reader ends the user part at an "@" of its
// own choosing (an index into `target`, after its "://"): the text between
// "://" and that "@" shows as the user name, and ":***" when it holds a
// password, so no password is shown whatever else the user part holds.
std::string redact_target_at(std::string_view target, std::size_t at);

// What redact_target hides in `target` (passwords and parameter values),
// each also percent-decoded, and a Basic credential's "user:password" and
// password decoded, longest first.
std::vector<std::string> hidden_parts(std::string_view target);
// `message` with what redact_target hides in `target` replaced by "***"
// (the target quoted whole shows as its redacted form; a part as
// HeldSecrets::hide hides it): the guarantee for messages that quote a
// target the way another program echoed it.
std::string scrub_secrets(std::string_view message, std::string_view target);

// The credentials a client holds (passwords, tokens, and the forms it sent
// them in), hidden in every message it builds from a server's text: a
// server may echo what it was sent, at any time. A secret of
// kHiddenAnywhere bytes or more is hidden wherever it stands; a shorter one
// only where it stands alone, so that it does not blot out every word that
// holds it. Either is hidden in any ASCII case.
class HeldSecrets {
 public:
  static constexpr std::size_t kHiddenAnywhere = 6;
  // An empty secret is ignored.
  void add(std::string_view secret);
  // A login: the password, and the base64 forms a client sends it in (the
  // password alone, and "user:password" as HTTP Basic sends it).
  void add_login(std::string_view user, std::string_view password);
  // What the target text's redacted form hides, and its own login.
  void add_target(std::string_view target);
  bool empty() const { return secrets_.empty(); }
  std::string hide(std::string_view message) const;

 private:
  std::vector<std::string> secrets_;  // longest first
};

// Whether a locator is a URL: a scheme ("letter, then letters, digits, '+',
// '-', '.'") and ':', with a host ("//") or anything but "/" after the colon;
// a drive path ("c:/") is no URL.
bool is_url(std::string_view text);

}  // namespace vesko::target
