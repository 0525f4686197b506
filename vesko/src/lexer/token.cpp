#include "lexer/token.hpp"

#include "encoding/quote.hpp"

namespace vesko {

namespace {

constexpr std::string_view kKindNames[kTokenKindCount] = {
    "Slash",          "SlashSlash",      "Backslash",       "BackslashBackslash", "Gt",
    "NextSibling",    "PrevSibling",     "FollowingSiblings", "Lt",              "PrecedingSiblings",
    "Question",       "QuestionEq",      "Coalesce",        "AppendPipe",         "Bang",
    "Caret",          "Hash",            "Dollar",          "ColonColon",         "ColonColonColon",
    "SemiSemiSemi",   "Pipe",            "PipePipe",        "LBracket",           "RBracket",
    "LParen",         "MarkOpen",        "IdAnchorOpen",    "Driver",             "RParen",
    "Comma",          "Eq",              "OptEq",           "Ne",                 "Le",
    "Ge",             "MatchEq",         "NotMatchEq",      "Contains",           "ArrowOut",
    "ArrowIn",        "DashDash",        "At",              "Percent",            "Amp",
    "AmpAmp",         "Colon",           "Field",           "Capsa",              "PercentPlus",
    "Semi",           "Correlate",       "Resolve",         "ValueMatch",         "ReverseResolve",
    "Quant",          "Regex",           "Subst",           "Name",               "Interp",
    "Shell",
};

void flag(std::string& out, std::string_view name, bool v) {
  out += name;
  out += ": ";
  out += v ? "true" : "false";
}

// Writes " { spaced: true, before: false }" style field lists.
struct FieldList {
  std::string& out;
  bool first = true;
  explicit FieldList(std::string& o) : out(o) { out += " { "; }
  void sep() {
    if (!first) out += ", ";
    first = false;
  }
  void add_flag(std::string_view name, bool v) {
    sep();
    flag(out, name, v);
  }
  void add_text(std::string_view name, std::string_view v) {
    sep();
    out += name;
    out += ": ";
    debug_quote_to(out, v);
  }
  void close() { out += " }"; }
};

}  // namespace

std::string_view token_kind_name(TokenKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

namespace tok {

Subst::Subst(std::string_view pattern, std::string_view replacement, std::string_view mods)
    : pattern_len_(pattern.size()), replacement_len_(replacement.size()) {
  parts_.reserve(pattern.size() + replacement.size() + mods.size());
  parts_ += pattern;
  parts_ += replacement;
  parts_ += mods;
}

}  // namespace tok

void debug_pieces_to(std::string& out, const InterpPieces& pieces) {
  out += '[';
  bool first = true;
  for (const InterpPiece& p : pieces) {
    if (!first) out += ", ";
    first = false;
    out += p.kind == InterpPiece::Kind::Text ? "Text(" : "Hole(";
    debug_quote_to(out, p.text);
    out += ')';
  }
  out += ']';
}

void Token::debug_to(std::string& out) const {
  out += token_kind_name(kind());
  if (auto* t = as<tok::Gt>()) {
    FieldList f(out);
    f.add_flag("spaced", t->spaced);
    f.add_flag("before", t->before);
    f.close();
  } else if (auto* t = as<tok::Lt>()) {
    FieldList f(out);
    f.add_flag("spaced", t->spaced);
    f.add_flag("before", t->before);
    f.close();
  } else if (auto* t = as<tok::FollowingSiblings>()) {
    out += '(';
    out += debug_quote_char(t->mark);
    out += ')';
  } else if (auto* t = as<tok::PrecedingSiblings>()) {
    out += '(';
    out += debug_quote_char(t->mark);
    out += ')';
  } else if (auto* t = as<tok::Question>()) {
    FieldList f(out);
    f.add_flag("spaced", t->spaced);
    f.close();
  } else if (auto* t = as<tok::AppendPipe>()) {
    FieldList f(out);
    f.add_flag("overwrite", t->overwrite);
    f.close();
  } else if (auto* t = as<tok::Colon>()) {
    FieldList f(out);
    f.add_flag("spaced", t->spaced);
    f.close();
  } else if (auto* t = as<tok::Capsa>()) {
    out += '(';
    debug_quote_to(out, t->path);
    out += ')';
  } else if (auto* t = as<tok::Quant>()) {
    FieldList f(out);
    f.sep();
    out += "min: ";
    out += std::to_string(t->min);
    f.sep();
    out += "max: ";
    if (t->max) {
      out += "Some(";
      out += std::to_string(*t->max);
      out += ')';
    } else {
      out += "None";
    }
    f.close();
  } else if (auto* t = as<tok::Regex>()) {
    out += '(';
    debug_quote_to(out, t->pattern);
    out += ')';
  } else if (auto* t = as<tok::Subst>()) {
    FieldList f(out);
    f.add_text("pattern", t->pattern());
    f.add_text("replacement", t->replacement());
    f.add_text("mods", t->mods());
    f.close();
  } else if (auto* t = as<tok::Name>()) {
    FieldList f(out);
    f.add_text("text", t->text);
    f.add_flag("quoted", t->quoted);
    f.add_flag("glued", t->glued);
    f.close();
  } else if (auto* t = as<tok::Interp>()) {
    out += '(';
    debug_pieces_to(out, t->pieces);
    out += ')';
  } else if (auto* t = as<tok::Shell>()) {
    out += '(';
    debug_pieces_to(out, t->pieces);
    out += ')';
  }
}

std::string Token::shown() const {
  // The usual spelling of each kind, in kind order; empty for the kinds
  // shown by their payload below.
  static constexpr std::string_view kWritten[kTokenKindCount] = {
      "/",   "//",  "/..", "/...", ">",  ";-",  "-;",  ";;-", "<",  "-;;", "?",  "?=", "??", "+|", "!",
      "^",   "#",   "$",   "::",   ":::", "::::", "|",  "||",  "[",  "]",   "(",  "(.", "((!", "_", ")",
      ",",   "=",   "=",   "!=",   "<=",  ">=",  "==",  "!==", "*=", "->",  "<-", "--", "@",  "%",  "&",
      "&&",  ":",   ":",   "",     "%+",  ";",   "<=>", "-->", "=>", "<--", "",   "",   "",   "",   "",
      "",
  };
  std::string out;
  // A message cuts a long one to its excerpt.
  if (auto* t = as<tok::Name>()) return "'" + t->text + "'";
  if (auto* t = as<tok::Capsa>()) return "':" + t->path + "'";
  if (as<tok::Quant>() != nullptr) return "a repetition count";
  if (as<tok::Regex>() != nullptr) return "a regular expression";
  if (as<tok::Subst>() != nullptr) return "a substitution";
  if (as<tok::Interp>() != nullptr) return "a template";
  if (as<tok::Shell>() != nullptr) return "a shell command";
  out = "'";
  out += kWritten[static_cast<std::size_t>(kind())];
  if (auto* t = as<tok::AppendPipe>(); t != nullptr && t->overwrite) out += "!";
  out += "'";
  return out;
}

std::string Token::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

}  // namespace vesko
