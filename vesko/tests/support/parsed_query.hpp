#pragma once
// A query from its text for engine tests: lexed and parsed, a failure
// reported as a test failure naming the text, and an empty query returned.

#include <span>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "ast/ast.hpp"
#include "lexer/lexer.hpp"
#include "parser/parser.hpp"

namespace vesko::test {

inline Query parse_query(std::string_view text) {
  auto lexed = lexer::lex(text);
  EXPECT_TRUE(lexed) << text;
  if (!lexed) return Query{};
  auto q = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  EXPECT_TRUE(q) << text << ": " << (q ? "" : q.error().to_string());
  return q ? std::move(*q) : Query{};
}

}  // namespace vesko::test
