#pragma once
// A small URL reader after the WHATWG URL Standard, for references that leave
// an HTML document: it parses a text as an absolute URL, alone or against an
// http or https base, and
// serialises http and https URLs fully (hosts through UTS #46, IPv4 and IPv6
// addresses, ports, dot segments, percent-encoding). Other schemes are only
// recognised, not parsed: the caller has no use for them.

#include <string>
#include <string_view>

namespace vesko::html::url {

struct Parsed {
  enum class Status : unsigned char {
    Http,      // an http or https URL; `serialized` holds its normalised text
    Other,     // a scheme other than http and https (the rest is not read)
    Relative,  // no scheme: a relative reference
    Failure,   // http or https, but malformed (host, port ...)
  };
  Status status = Status::Failure;
  std::string serialized;
};

Parsed parse_absolute(std::string_view input);

// The input resolved against a base that is itself an http or https URL as
// `parse_absolute` serialises it: a relative reference (path, query,
// fragment, "//host" or the base's own scheme without slashes) takes what it
// lacks from the base; an absolute input parses alone. A base that is not an
// http or https URL resolves nothing: the result is `parse_absolute(input)`.
Parsed parse_with_base(std::string_view input, std::string_view base);

// A base read once for many references: `parse_with_base(input,
// prepare_base(text))` is `parse_with_base(input, text)`.
struct Base {
  bool http = false;  // the text parsed as an http or https URL
  std::string scheme, origin, path, query;
};
Base prepare_base(std::string_view base);
Parsed parse_with_base(std::string_view input, const Base& base);

// The components of an http or https URL as `parse_absolute` serialises it,
// as views into that text: scheme (without ":"), user information (without
// "@"), host (brackets kept for IPv6), port (without ":"), path (from its
// "/"), query and fragment (without "?" and "#"). A text of another form
// gives empty views past its scheme.
struct Components {
  std::string_view scheme, userinfo, host, port, path, query, fragment;
  bool has_query = false;
  bool has_fragment = false;
};
Components components(std::string_view serialized);

// The serialised URL without its fragment (and the "#" before it).
std::string_view without_fragment(std::string_view serialized);

}  // namespace vesko::html::url
