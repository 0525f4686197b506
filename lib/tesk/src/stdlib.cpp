// The six standard type libraries as embedded texts. The URI and URL patterns
// are assembled at compile time from their named pieces.

#include <array>
#include <cstddef>
#include <string_view>

#include "tesk/src/pesk.hpp"

namespace vesko::tesk {

namespace {

template <std::size_t N>
struct Lit {
  std::array<char, N> data{};  // with a final NUL
  constexpr Lit() = default;
  constexpr Lit(const char (&s)[N]) {  // NOLINT: made from literals
    for (std::size_t i = 0; i < N; ++i) data[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(data.data(), N - 1); }
};
template <std::size_t N>
Lit(const char (&)[N]) -> Lit<N>;

template <std::size_t... N>
constexpr auto cat(const Lit<N>&... parts) {
  Lit<(N + ... + 0) - sizeof...(N) + 1> out;
  std::size_t at = 0;
  auto put = [&](const auto& p) {
    for (char c : p.view()) out.data[at++] = c;
  };
  (put(parts), ...);
  out.data[at] = '\0';
  return out;
}

constexpr Lit USER{R"x([A-Za-z0-9._~!$&\x27()*+,;=:-])x"};
constexpr Lit REG{R"x([A-Za-z0-9._~!$&\x27()*+,;=-])x"};
constexpr Lit PCHAR{R"x([A-Za-z0-9._~!$&\x27()*+,;=:@-])x"};
constexpr Lit QCHAR{R"x([A-Za-z0-9._~!$&\x27()*+,;=:@\/?-])x"};
constexpr Lit PCT{R"x(%[0-9A-Fa-f]{2})x"};
constexpr Lit H16{R"x([0-9A-Fa-f]{1,4})x"};
constexpr Lit SCHEME{R"x([A-Za-z][A-Za-z0-9+.-]*)x"};
constexpr Lit OCTET{R"x((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9]))x"};
constexpr auto IPV4 = cat(OCTET, Lit{R"x((\.)x"}, OCTET, Lit{"){3}"});
constexpr auto LS32 = cat(Lit{"("}, H16, Lit{":"}, H16, Lit{"|"}, IPV4, Lit{")"});
constexpr auto F1 = cat(Lit{"("}, H16, Lit{":){6}"}, LS32);
constexpr auto F2 = cat(Lit{"::("}, H16, Lit{":){5}"}, LS32);
constexpr auto F3 = cat(Lit{"("}, H16, Lit{")?::("}, H16, Lit{":){4}"}, LS32);
constexpr auto F4 = cat(Lit{"(("}, H16, Lit{":)?"}, H16, Lit{")?::("}, H16, Lit{":){3}"}, LS32);
constexpr auto F5 = cat(Lit{"(("}, H16, Lit{":){0,2}"}, H16, Lit{")?::("}, H16, Lit{":){2}"}, LS32);
constexpr auto F6 = cat(Lit{"(("}, H16, Lit{":){0,3}"}, H16, Lit{")?::"}, H16, Lit{":"}, LS32);
constexpr auto F7 = cat(Lit{"(("}, H16, Lit{":){0,4}"}, H16, Lit{")?::"}, LS32);
constexpr auto F8 = cat(Lit{"(("}, H16, Lit{":){0,5}"}, H16, Lit{")?::"}, H16);
constexpr auto F9 = cat(Lit{"(("}, H16, Lit{":){0,6}"}, H16, Lit{")?::"});
constexpr auto IPVFUTURE = cat(Lit{R"x(v[0-9A-Fa-f]+\.)x"}, USER, Lit{"+"});
constexpr auto HOST = cat(Lit{R"x((\[(()x"}, F1, Lit{"|"}, F2, Lit{"|"}, F3, Lit{"|"}, F4, Lit{"|"}, F5, Lit{"|"}, F6,
                          Lit{"|"}, F7, Lit{"|"}, F8, Lit{"|"}, F9, Lit{")|"}, IPVFUTURE, Lit{R"x()\]|)x"}, IPV4,
                          Lit{"|("}, REG, Lit{"|"}, PCT, Lit{")*)"});
constexpr auto AUTHORITY = cat(Lit{"(("}, USER, Lit{"|"}, PCT, Lit{")*@)?"}, HOST, Lit{"(:[0-9]*)?"});
constexpr auto SEG = cat(Lit{"("}, PCHAR, Lit{"|"}, PCT, Lit{")"});
constexpr auto QUERY = cat(Lit{R"x((\?()x"}, QCHAR, Lit{"|"}, PCT, Lit{")*)?"});
constexpr auto FRAGMENT = cat(Lit{"(#("}, QCHAR, Lit{"|"}, PCT, Lit{")*)?"});
constexpr auto URI = cat(Lit{"/^"}, SCHEME, Lit{R"x(:(\/\/)x"}, AUTHORITY, Lit{R"x((\/)x"}, SEG, Lit{R"x(*)*|\/()x"}, SEG,
                         Lit{R"x(+(\/)x"}, SEG, Lit{"*)*)?|"}, SEG, Lit{R"x(+(\/)x"}, SEG, Lit{"*)*)?"}, QUERY, FRAGMENT,
                         Lit{"$/"});
constexpr auto URL = cat(Lit{"/^"}, SCHEME, Lit{R"x(:\/\/)x"}, AUTHORITY, Lit{R"x((\/)x"}, SEG, Lit{"*)*"}, QUERY,
                         FRAGMENT, Lit{"$/"});
static_assert(URI.view().size() == 2140);
static_assert(URL.view().size() == 1920);

constexpr Lit CORE{R"x(.!pesk std/core

// Integer: a decimal string with numeric ordering.
/^-?[0-9]+$/ ..num
&int=

// Floating-point number: a decimal string with numeric ordering.
/^-?[0-9]*\.?[0-9]+([eE][+-]?[0-9]+)?$/ ..num
&float=

// Truth value: a two-valued enumeration.
{true,false}
&bool=

// Null: the empty value only.
/^$/
&null=

// Binary data, base64url without padding: the lengths unpadded base64url
// produces (0, 2 or 3 modulo 4); unused trailing bits are not checked.
/^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$/
&b64=

// Multi-line text in readable form: lines separated by "|:|", verbatim
// within the language.
&text=
)x"};

constexpr Lit ENC{R"x(.!pesk std/enc

// Generic binary.
!b64
&bin=

// Multi-line UTF-8 text, base64url-embedded: the fallback for content the
// "|:|" separator of text cannot carry.
!b64
&plain=

// A JSON document.
!b64
&json=

// A YAML document.
!b64
&yaml=

// A TOML document.
!b64
&toml=

// An XML document.
!b64
&xml=

// An HTML document.
!b64
&html=

// A Markdown document.
!b64
&md=

// A CSV table.
!b64
&csv=
)x"};

constexpr auto NET = cat(Lit{R"x(.!pesk std/net

// A URI: the generic syntax of RFC 3986 (scheme, optional authority, path
// forms, query, fragment, percent-encoding).
)x"},
                         URI, Lit{R"x(
&uri=

// A URL: RFC 3986 with a required authority (scheme://...); every url is a uri.
)x"},
                         URL, Lit{R"x(
&url=

// An e-mail address: the WHATWG HTML valid e-mail address (dotted-atom local
// part, RFC 1123 domain labels).
/^[A-Za-z0-9.!#$%&\x27*+\/=?^_`{|}~-]+@[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$/
&email=

// A host name (RFC 1123): dot-separated labels of letters, digits and
// interior hyphens, at most 63 octets per label and 253 in all.
/^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$/ #[1,253]
&hostname=

// A TCP or UDP port number with numeric ordering; 0 is admitted.
/^-?[0-9]+$/ ..num [0,65535]
&port=
)x"});

constexpr Lit NUM{R"x(.!pesk std/num

// Signed infinity.
{inf,-inf}
&inf=

// Not-a-number.
{nan}
&nan=
)x"};

constexpr Lit MATH{R"x(.!pesk std/math

// A complex number a+bi: both components present, the sign between them the
// sign of the imaginary part, no spaces, the suffix i.
/^-?[0-9]*\.?[0-9]+([eE][+-]?[0-9]+)?[+-][0-9]*\.?[0-9]+([eE][+-]?[0-9]+)?i$/
&complex=
)x"};

constexpr Lit TIME{R"x(.!pesk std/time

// Offset date-time, as 2026-07-03T21:00:00Z or 2026-07-03 21:00:00+02:00.
/^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/ ..time
&datetime=

// Local date-time, no offset.
/^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?$/ ..time
&localdatetime=

// Local date.
/^\d{4}-\d{2}-\d{2}$/ ..time
&date=

// Local time.
/^\d{2}:\d{2}:\d{2}(\.\d+)?$/ ..time
&time=
)x"};

}  // namespace

std::string_view std_library_text(std::string_view path) {
  if (path == "std/core") return CORE.view();
  if (path == "std/enc") return ENC.view();
  if (path == "std/net") return NET.view();
  if (path == "std/num") return NUM.view();
  if (path == "std/math") return MATH.view();
  if (path == "std/time") return TIME.view();
  return {};
}

std::string_view std_uri_pattern_line() { return URI.view(); }
std::string_view std_url_pattern_line() { return URL.view(); }

namespace {

// Each library under its own once-only initialisation.
template <int I>
const TypeLibrary* loaded(std::string_view path) {
  static const Result<TypeLibrary> library = load_type_library(std_library_text(path));
  return library ? &*library : nullptr;
}

}  // namespace

const TypeLibrary* resolve_std_types(std::string_view path) {
  if (path == "std/core") return loaded<0>(path);
  if (path == "std/enc") return loaded<1>(path);
  if (path == "std/net") return loaded<2>(path);
  if (path == "std/num") return loaded<3>(path);
  if (path == "std/math") return loaded<4>(path);
  if (path == "std/time") return loaded<5>(path);
  return nullptr;
}

}  // namespace vesko::tesk
