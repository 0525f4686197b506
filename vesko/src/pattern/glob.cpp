/*
 * Turns a glob into a flat list of instructions and runs that list over a name. `compile` reads
 * the pattern once, code point by code point, and patches the jumps of an alternate group when its
 * "}" arrives. `matches` follows all possible positions in the program side by side, one character
 * of the name at a time, and succeeds if `Match` is among them at the end. It changes no member,
 * so its working lists are local to each call.
 */
#include "pattern/glob.hpp"

#include "encoding/utf8.hpp"

namespace vesko {

// The comparison flips the result for a negated class: for "[!a-c]", 'd' is in no range, and false
// != true gives true.
bool Glob::CharClass::contains(char32_t c) const {
  bool in = false;
  for (const Range& r : ranges) {
    if (c >= r.lo && c <= r.hi) {
      in = true;
      break;
    }
  }
  return in != negated;
}

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  if (!utf8::valid(pattern)) return std::unexpected(std::string("the pattern is not valid UTF-8"));
  const std::u32string cps = utf8::decode(pattern);
  Glob g;
  g.pattern_ = std::string(pattern);

  // Alternates: a Split whose targets are the starts of the alternatives, each
  // alternative ending in a Jump to the end of the group (patched on "}").
  bool in_alternates = false;
  std::size_t split_at = 0;
  std::vector<std::uint32_t> alt_starts;
  std::vector<std::size_t> alt_jumps;

  // The index of an instruction is the program size just before it is emitted; the group code
  // below relies on this.
  auto emit = [&g](Inst inst) { g.program_.push_back(inst); };

  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    switch (c) {
      // Only the last instruction is looked at. An escaped star is a `Char`, so a star after it is
      // kept.
      case U'*':
        // Consecutive stars are one star.
        if (g.program_.empty() || g.program_.back().op != Op::Star) emit({Op::Star});
        break;
      case U'?':
        emit({Op::AnyChar});
        break;
      case U'\\':
        if (i + 1 >= cps.size()) return std::unexpected(std::string("dangling '\\'"));
        // The increment consumes the escaped character, so it is never read as an operator. Inside
        // brackets a backslash has no such role and is an ordinary member.
        emit({Op::Char, cps[++i]});
        break;
      case U'[': {
        CharClass cls;
        std::size_t j = i + 1;
        if (j < cps.size() && (cps[j] == U'!' || cps[j] == U'^')) {
          cls.negated = true;
          ++j;
        }
        bool first = true;
        bool closed = false;
        while (j < cps.size()) {
          char32_t lo = cps[j];
          // A "]" in first place, also after "!" or "^", is a member: "[]a]" holds ']' and 'a',
          // while "[]" is unclosed.
          if (lo == U']' && !first) {
            closed = true;
            break;
          }
          first = false;
          // A "-" right before "]" is literal, so "[a-]" holds 'a' and '-'.
          if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
            const char32_t hi = cps[j + 2];
            if (hi < lo) {
              return std::unexpected("invalid range; '" + utf8::encode(lo) + "' > '" + utf8::encode(hi) + "'");
            }
            cls.ranges.push_back({lo, hi});
            j += 3;
          } else {
            cls.ranges.push_back({lo, lo});
            ++j;
          }
        }
        if (!closed) return std::unexpected(std::string("unclosed character class; missing ']'"));
        g.classes_.push_back(std::move(cls));
        emit({Op::Class, 0, static_cast<std::uint32_t>(g.classes_.size() - 1)});
        // Leaves i on the "]", which the loop's own increment then passes.
        i = j;
        break;
      }
      case U'{':
        if (in_alternates) return std::unexpected(std::string("nested alternate groups are not allowed"));
        in_alternates = true;
        // The targets are unknown until "}", so the `Split` is emitted blank and its index kept.
        split_at = g.program_.size();
        emit({Op::Split});
        alt_starts.assign(1, static_cast<std::uint32_t>(g.program_.size()));
        alt_jumps.clear();
        break;
      case U',':
        if (!in_alternates) {
          emit({Op::Char, c});
          break;
        }
        alt_jumps.push_back(g.program_.size());
        emit({Op::Jump});
        alt_starts.push_back(static_cast<std::uint32_t>(g.program_.size()));
        break;
      case U'}': {
        if (!in_alternates) return std::unexpected(std::string("unopened alternate group; missing '{'"));
        in_alternates = false;
        // "{a,bc}" becomes 0 Split, 1 a, 2 Jump, 3 b, 4 c, 5 Jump. The starts are 1 and 3, and
        // both jumps go to 6, the next instruction emitted.
        alt_jumps.push_back(g.program_.size());
        emit({Op::Jump});
        const auto end = static_cast<std::uint32_t>(g.program_.size());
        for (std::size_t at : alt_jumps) g.program_[at].a = end;
        Inst& split = g.program_[split_at];
        split.a = static_cast<std::uint32_t>(g.split_targets_.size());
        split.n = static_cast<std::uint32_t>(alt_starts.size());
        g.split_targets_.insert(g.split_targets_.end(), alt_starts.begin(), alt_starts.end());
        break;
      }
      default:
        emit({Op::Char, c});
        break;
    }
  }
  if (in_alternates) return std::unexpected(std::string("unclosed alternate group; missing '}'"));
  // Closes every program, so pc + 1 and the end of a group are valid indices.
  emit({Op::Match});
  return g;
}

bool Glob::matches(std::string_view name) const {
  if (!utf8::valid(name)) return false;
  const std::size_t size = program_.size();
  // Two state lists with generation marks, and an explicit stack for the
  // epsilon closure (Split, Jump, Star) so long patterns cannot recurse deep.
  std::vector<std::uint32_t> current, next, stack;
  std::vector<std::uint64_t> mark(size, 0);
  std::uint64_t generation = 0;
  current.reserve(size);
  next.reserve(size);

  auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t start) {
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      // Enters each instruction once per character, which ends cycles and keeps a list within the
      // program's size.
      if (mark[pc] == generation) continue;
      mark[pc] = generation;
      const Inst& inst = program_[pc];
      switch (inst.op) {
        case Op::Split:
          for (std::uint32_t k = inst.n; k > 0; --k) stack.push_back(split_targets_[inst.a + k - 1]);
          break;
        case Op::Jump:
          stack.push_back(inst.a);
          break;
        case Op::Star:
          list.push_back(pc);  // consumes any character and stays
          stack.push_back(pc + 1);
          break;
        default:
          list.push_back(pc);
          break;
      }
    }
  };

  // Marks start at 0, so the first generation must be 1 or nothing would be added.
  ++generation;
  add(current, 0);
  std::size_t i = 0;
  while (i < name.size() && !current.empty()) {
    const char32_t c = utf8::next(name, i);
    ++generation;
    next.clear();
    for (std::uint32_t pc : current) {
      const Inst& inst = program_[pc];
      switch (inst.op) {
        case Op::Char:
          if (inst.c == c) add(next, pc + 1);
          break;
        case Op::AnyChar:
          add(next, pc + 1);
          break;
        case Op::Class:
          if (classes_[inst.a].contains(c)) add(next, pc + 1);
          break;
        case Op::Star:
          add(next, pc);
          break;
        // `Match` consumes nothing, so that state ends when more characters follow.
        default:
          break;
      }
    }
    current.swap(next);
  }
  // The states ran out before the name did.
  if (i < name.size()) return false;
  for (std::uint32_t pc : current) {
    if (program_[pc].op == Op::Match) return true;
  }
  return false;
}

}  // namespace vesko
