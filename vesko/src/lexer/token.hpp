#pragma once
// The tokens of the query language: what the lexer produces and the parser
// reads. A token is a tagged union of 61 kinds; its position in the query text
// is not a field but the element of the parallel span list the lexer returns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vesko {

// The kind numbers are fixed: the lexer tests previous tokens by kind, and the
// debug text follows this order.
enum class TokenKind : std::uint8_t {
  Slash,               // 0
  SlashSlash,          // 1
  Backslash,           // 2
  BackslashBackslash,  // 3
  Gt,                  // 4
  NextSibling,         // 5
  PrevSibling,         // 6
  FollowingSiblings,   // 7
  Lt,                  // 8
  PrecedingSiblings,   // 9
  Question,            // 10
  QuestionEq,          // 11
  Coalesce,            // 12
  AppendPipe,          // 13
  Bang,                // 14
  Caret,               // 15
  Hash,                // 16
  Dollar,              // 17
  ColonColon,          // 18
  ColonColonColon,     // 19
  SemiSemiSemi,        // 20
  Pipe,                // 21
  PipePipe,            // 22
  LBracket,            // 23
  RBracket,            // 24
  LParen,              // 25
  MarkOpen,            // 26
  IdAnchorOpen,        // 27
  Driver,              // 28
  RParen,              // 29
  Comma,               // 30
  Eq,                  // 31
  OptEq,               // 32
  Ne,                  // 33
  Le,                  // 34
  Ge,                  // 35
  MatchEq,             // 36
  NotMatchEq,          // 37
  Contains,            // 38
  ArrowOut,            // 39
  ArrowIn,             // 40
  DashDash,            // 41
  At,                  // 42
  Percent,             // 43
  Amp,                 // 44
  AmpAmp,              // 45
  Colon,               // 46
  Field,               // 47
  Capsa,               // 48
  PercentPlus,         // 49
  Semi,                // 50
  Correlate,           // 51
  Resolve,             // 52
  ValueMatch,          // 53
  ReverseResolve,      // 54
  Quant,               // 55
  Regex,               // 56
  Subst,               // 57
  Name,                // 58
  Interp,              // 59
  Shell,               // 60
};

inline constexpr std::size_t kTokenKindCount = 61;

// "Slash", "Gt", ... : the kind's name as the debug text shows it.
std::string_view token_kind_name(TokenKind kind);

// One piece of an interpolated ("…${x}…") or shell literal: literal text with
// its escapes resolved, or the source text of a hole exactly as written.
struct InterpPiece {
  enum class Kind : std::uint8_t { Text, Hole };
  Kind kind = Kind::Text;
  std::string text;

  static InterpPiece literal(std::string t) { return {Kind::Text, std::move(t)}; }
  static InterpPiece hole(std::string t) { return {Kind::Hole, std::move(t)}; }
  bool operator==(const InterpPiece&) const = default;
};

using InterpPieces = std::vector<InterpPiece>;

// Character positions (Unicode scalar values) into the lexed text; start
// inclusive, end exclusive.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Span&) const = default;
};

// The payload of each token kind, one struct per kind, in kind order.
namespace tok {

#define VESKO_UNIT_TOKEN(K) \
  struct K {                \
    bool operator==(const K&) const = default; \
  }

VESKO_UNIT_TOKEN(Slash);
VESKO_UNIT_TOKEN(SlashSlash);
VESKO_UNIT_TOKEN(Backslash);
VESKO_UNIT_TOKEN(BackslashBackslash);
// Also the ")" closing a trait bracket, with both flags clear.
struct Gt {
  bool spaced = false;  // whitespace or the end of the text follows
  bool before = false;  // whitespace or the start of the text precedes
  bool operator==(const Gt&) const = default;
};
VESKO_UNIT_TOKEN(NextSibling);
VESKO_UNIT_TOKEN(PrevSibling);
struct FollowingSiblings {
  char32_t mark = U' ';  // '?', '!' or ' ' when neither followed the arrow
  bool operator==(const FollowingSiblings&) const = default;
};
// Also the "(:" opening a trait bracket, with `spaced` clear.
struct Lt {
  bool spaced = false;
  bool before = false;
  bool operator==(const Lt&) const = default;
};
struct PrecedingSiblings {
  char32_t mark = U' ';
  bool operator==(const PrecedingSiblings&) const = default;
};
struct Question {
  bool spaced = false;  // whitespace (or the start) before and whitespace (or the end) after
  bool operator==(const Question&) const = default;
};
VESKO_UNIT_TOKEN(QuestionEq);
VESKO_UNIT_TOKEN(Coalesce);
struct AppendPipe {
  bool overwrite = false;  // written with a trailing "!"
  bool operator==(const AppendPipe&) const = default;
};
VESKO_UNIT_TOKEN(Bang);
VESKO_UNIT_TOKEN(Caret);
VESKO_UNIT_TOKEN(Hash);
VESKO_UNIT_TOKEN(Dollar);
VESKO_UNIT_TOKEN(ColonColon);
VESKO_UNIT_TOKEN(ColonColonColon);
VESKO_UNIT_TOKEN(SemiSemiSemi);
VESKO_UNIT_TOKEN(Pipe);
VESKO_UNIT_TOKEN(PipePipe);
VESKO_UNIT_TOKEN(LBracket);
VESKO_UNIT_TOKEN(RBracket);
VESKO_UNIT_TOKEN(LParen);
VESKO_UNIT_TOKEN(MarkOpen);
VESKO_UNIT_TOKEN(IdAnchorOpen);
VESKO_UNIT_TOKEN(Driver);
VESKO_UNIT_TOKEN(RParen);
VESKO_UNIT_TOKEN(Comma);
VESKO_UNIT_TOKEN(Eq);
VESKO_UNIT_TOKEN(OptEq);
VESKO_UNIT_TOKEN(Ne);
VESKO_UNIT_TOKEN(Le);
VESKO_UNIT_TOKEN(Ge);
VESKO_UNIT_TOKEN(MatchEq);
VESKO_UNIT_TOKEN(NotMatchEq);
VESKO_UNIT_TOKEN(Contains);
VESKO_UNIT_TOKEN(ArrowOut);
VESKO_UNIT_TOKEN(ArrowIn);
VESKO_UNIT_TOKEN(DashDash);
VESKO_UNIT_TOKEN(At);
VESKO_UNIT_TOKEN(Percent);
VESKO_UNIT_TOKEN(Amp);
VESKO_UNIT_TOKEN(AmpAmp);
struct Colon {
  bool spaced = false;
  bool operator==(const Colon&) const = default;
};
VESKO_UNIT_TOKEN(Field);
// The sigil path written after the colon: "@.name", "%%.total".
struct Capsa {
  std::string path;
  bool operator==(const Capsa&) const = default;
};
VESKO_UNIT_TOKEN(PercentPlus);
VESKO_UNIT_TOKEN(Semi);
VESKO_UNIT_TOKEN(Correlate);
VESKO_UNIT_TOKEN(Resolve);
VESKO_UNIT_TOKEN(ValueMatch);
VESKO_UNIT_TOKEN(ReverseResolve);
struct Quant {
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;  // absent: unbounded
  bool operator==(const Quant&) const = default;
};
// The pattern with escaped slashes unescaped; flags are folded in as "(?flags)".
struct Regex {
  std::string pattern;
  bool operator==(const Regex&) const = default;
};
// "s/pattern/replacement/mods". The three parts share one buffer to keep
// every token small.
class Subst {
 public:
  Subst() = default;
  Subst(std::string_view pattern, std::string_view replacement, std::string_view mods);
  std::string_view pattern() const { return std::string_view(parts_).substr(0, pattern_len_); }
  std::string_view replacement() const {
    return std::string_view(parts_).substr(pattern_len_, replacement_len_);
  }
  std::string_view mods() const {
    return std::string_view(parts_).substr(pattern_len_ + replacement_len_);
  }
  bool operator==(const Subst&) const = default;

 private:
  std::string parts_;
  std::size_t pattern_len_ = 0;
  std::size_t replacement_len_ = 0;
};
struct Name {
  std::string text;     // as written; quotes removed and escapes resolved
  bool quoted = false;  // written in single or double quotes
  bool glued = false;   // no whitespace between this token and the text before it
  bool operator==(const Name&) const = default;
};
struct Interp {
  InterpPieces pieces;
  bool operator==(const Interp&) const = default;
};
struct Shell {
  InterpPieces pieces;
  bool operator==(const Shell&) const = default;
};

#undef VESKO_UNIT_TOKEN

}  // namespace tok

struct Token {
  // Alternatives in kind order: the variant index is the kind number.
  using Variant = std::variant<
      tok::Slash, tok::SlashSlash, tok::Backslash, tok::BackslashBackslash, tok::Gt, tok::NextSibling,
      tok::PrevSibling, tok::FollowingSiblings, tok::Lt, tok::PrecedingSiblings, tok::Question,
      tok::QuestionEq, tok::Coalesce, tok::AppendPipe, tok::Bang, tok::Caret, tok::Hash, tok::Dollar,
      tok::ColonColon, tok::ColonColonColon, tok::SemiSemiSemi, tok::Pipe, tok::PipePipe, tok::LBracket,
      tok::RBracket, tok::LParen, tok::MarkOpen, tok::IdAnchorOpen, tok::Driver, tok::RParen, tok::Comma,
      tok::Eq, tok::OptEq, tok::Ne, tok::Le, tok::Ge, tok::MatchEq, tok::NotMatchEq, tok::Contains,
      tok::ArrowOut, tok::ArrowIn, tok::DashDash, tok::At, tok::Percent, tok::Amp, tok::AmpAmp, tok::Colon,
      tok::Field, tok::Capsa, tok::PercentPlus, tok::Semi, tok::Correlate, tok::Resolve, tok::ValueMatch,
      tok::ReverseResolve, tok::Quant, tok::Regex, tok::Subst, tok::Name, tok::Interp, tok::Shell>;

  Variant value;

  Token() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Token> && std::is_constructible_v<Variant, T &&>)
  Token(T&& alt) : value(std::forward<T>(alt)) {}  // NOLINT: implicit on purpose

  TokenKind kind() const { return static_cast<TokenKind>(value.index()); }
  bool is(TokenKind k) const { return kind() == k; }
  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
  template <class T>
  T* as() { return std::get_if<T>(&value); }

  // Equal kinds and equal fields.
  bool operator==(const Token&) const = default;

  // The debug text shown by diagnostics: Semi, FollowingSiblings('?'),
  // Quant { min: 2, max: Some(5) }, Name { text: "x", quoted: false, glued: true }.
  std::string debug() const;
  void debug_to(std::string& out) const;

  // How a message to the user shows the token: as a query writes it, in
  // quotes ('/', ']', '<='), a name by its text, a literal by what it is
  // ("a regular expression"); never the debug text.
  std::string shown() const;
};

static_assert(std::variant_size_v<Token::Variant> == kTokenKindCount);

// The debug text of a piece list: [Text("a "), Hole("x")].
void debug_pieces_to(std::string& out, const InterpPieces& pieces);

}  // namespace vesko
