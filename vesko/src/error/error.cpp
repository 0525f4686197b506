#include "error/error.hpp"

#include <vector>

#include "encoding/quote.hpp"

namespace vesko {

namespace {
constexpr std::string_view kWords[] = {"lex error", "parse error", "not yet supported", "expansion error", "refused"};
constexpr std::string_view kNames[] = {"Lex", "Parse", "Unsupported", "Expansion", "Refused"};
}  // namespace

std::string_view kind_word(ErrorKind kind) { return kWords[static_cast<std::uint8_t>(kind)]; }
std::string_view kind_name(ErrorKind kind) { return kNames[static_cast<std::uint8_t>(kind)]; }

VeskoError::VeskoError(const VeskoError& other)
    : kind(other.kind),
      message(other.message),
      hint(other.hint),
      at(other.at),
      source(other.source ? std::make_unique<VeskoError>(*other.source) : nullptr) {}

VeskoError& VeskoError::operator=(const VeskoError& other) {
  if (this != &other) {
    VeskoError copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Iterative so that a long chain cannot exhaust the stack when it is dropped.
VeskoError::~VeskoError() {
  std::unique_ptr<VeskoError> next = std::move(source);
  while (next) next = std::move(next->source);
}

void VeskoError::write(std::string& out) const {
  // Inner errors are shown in full before the outer positions; walk the chain
  // without recursion so a long chain cannot exhaust the stack.
  std::vector<const VeskoError*> chain;
  for (const VeskoError* e = this; e; e = e->source.get()) {
    chain.push_back(e);
    out += kind_word(e->kind);
    out += ": ";
    out += e->message;
    if (e->hint) out += *e->hint;
    if (e->source) out += ": ";
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->at) {
      out += " (at character ";
      out += std::to_string(*(*it)->at + 1);
      out += ')';
    }
  }
}

std::string VeskoError::to_string() const {
  std::string s;
  write(s);
  return s;
}

std::string VeskoError::debug() const {
  std::string out;
  std::size_t open = 0;
  for (const VeskoError* e = this; e; e = e->source.get()) {
    out += "VeskoError { kind: ";
    out += kind_name(e->kind);
    out += ", message: ";
    out += debug_quote(e->message);
    out += ", hint: ";
    if (e->hint) {
      out += "Some(";
      out += debug_quote(*e->hint);
      out += ')';
    } else {
      out += "None";
    }
    out += ", at: ";
    if (e->at) {
      out += "Some(";
      out += std::to_string(*e->at);
      out += ')';
    } else {
      out += "None";
    }
    out += ", source: ";
    if (e->source) {
      out += "Some(";
      ++open;
    } else {
      out += "None";
    }
  }
  out += " }";
  for (std::size_t i = 0; i < open; ++i) out += ") }";
  return out;
}

}  // namespace vesko
