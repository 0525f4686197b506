#include "stdlib/stdlib.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vesko::stdlib;

// The whole table is usable in constant expressions: nothing runs at start-up.
static_assert(function_table.size() == 190);
static_assert(function_table[function_index("group")].kind == kind_keyed);
static_assert(function_index("Group") == function_count);
// Names that fall between, before and after the table's names find nothing.
static_assert([] {
    for (std::string_view miss : {"", "!", "~~", "sort_b", "sort_byy", "uppe", "upperr", "zzz", "\x7f"}) {
        if (function_index(miss) != function_count) return false;
    }
    for (std::size_t i = 0; i < function_count; ++i) {
        if (function_index(function_table[i].name) != i) return false;
    }
    return true;
}());
static_assert(!applies_per_capsa("count"));

TEST(FunctionTable, EntriesSitAtTheirPositions) {
    const std::vector<std::pair<std::size_t, std::string_view>> positions = {
        {1, "upper"},      {17, "ngrams"},   {44, "number"},  {66, "@"},         {67, "%"},
        {69, "#"},         {78, "[]"},       {83, "melt"},    {94, "record"},    {95, "rec"},
        {132, "sh"},       {133, "count"},   {159, "sort"},   {165, "corr"},     {173, "f1"},
        {174, "ungroup"},  {183, "encoding"}, {184, "sort_by"}, {190, "group"},
    };
    for (const auto& [position, name] : positions) {
        EXPECT_EQ(function_table[position - 1].name, name) << "position " << position;
    }
}

TEST(FunctionTable, NamesAreUniqueShortAscii) {
    std::set<std::string_view> seen;
    for (const FunctionSpec& spec : function_table) {
        EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
        EXPECT_GE(spec.name.size(), 1u);
        EXPECT_LE(spec.name.size(), 13u) << spec.name;
        for (char c : spec.name) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << spec.name;
        EXPECT_FALSE(spec.doc.empty()) << spec.name;
        EXPECT_EQ(find_function(spec.name), &spec) << spec.name;
    }
}

TEST(FunctionTable, AttributeCountsMatchTheVocabulary) {
    std::map<int, int> kinds, shapes, per_capsa;
    for (const FunctionSpec& spec : function_table) {
        ++kinds[spec.kind];
        ++shapes[spec.shape];
        ++per_capsa[spec.per_capsa];
        if (spec.kind == kind_scalar) {
            EXPECT_EQ(spec.per_capsa, 1) << spec.name;
        }
    }
    EXPECT_EQ(kinds, (std::map<int, int>{{0, 5}, {1, 4}, {2, 54}, {3, 11}, {4, 7}, {0xff, 109}}));
    EXPECT_EQ(shapes, (std::map<int, int>{{0, 148}, {1, 2}, {2, 8}, {3, 17}, {4, 2}, {5, 13}}));
    EXPECT_EQ(per_capsa, (std::map<int, int>{{0, 55}, {1, 135}}));
}

// The entries the parser's checks depend on, with the bytes those checks read.
TEST(FunctionTable, FrontEndEntriesCarryTheirBytes) {
    struct Row {
        std::vector<std::string_view> names;
        int kind, shape, per_capsa;
    };
    const std::vector<Row> rows = {
        {{"ungroup", "encoding"}, 3, 0, 0},
        {{"window", "shift", "zscore", "outline", "timeline"}, 3, 3, 0},
        {{"csv", "pretty", "table", "number"}, 3, 3, 1},
        {{"ngrams"}, 2, 3, 1},
        {{"skipgrams", "bigrams", "trigrams", "frequencies", "combinations", "pairs", "triples"}, 2, 3, 0},
        {{"sort"}, 2, 2, 0},
        {{"sort_by", "unique_by", "min_by", "max_by", "top", "bottom", "group"}, 4, 2, 0},
        {{"std", "var", "stddev", "variance"}, 2, 5, 0},
        {{"corr", "spearman", "cosine", "delta", "dp"}, 0, 5, 0},
        {{"kappa", "precision", "recall", "f1"}, 1, 5, 0},
        {{"record", "rec"}, 0xff, 1, 1},
        {{"decode", "dec"}, 0xff, 4, 1},
        {{"melt"}, 2, 0, 1},
    };
    for (const Row& row : rows) {
        for (std::string_view name : row.names) {
            const FunctionSpec* spec = find_function(name);
            ASSERT_NE(spec, nullptr) << name;
            EXPECT_EQ(spec->kind, row.kind) << name;
            EXPECT_EQ(spec->shape, row.shape) << name;
            EXPECT_EQ(spec->per_capsa, row.per_capsa) << name;
            if (name != "melt") {
                EXPECT_TRUE(spec->options.empty()) << name;
            }
        }
    }
    const FunctionSpec* melt = find_function("melt");
    ASSERT_EQ(melt->options.size(), 2u);
    EXPECT_EQ(melt->options[0], "--name");
    EXPECT_EQ(melt->options[1], "--value");
}

TEST(FunctionTable, Lookups) {
    EXPECT_FALSE(applies_per_capsa("count"));
    EXPECT_TRUE(applies_per_capsa("keys"));
    EXPECT_FALSE(applies_per_capsa("nosuch"));
    EXPECT_TRUE(is_pairwise_measure("kappa"));
    EXPECT_TRUE(is_pairwise_measure("corr"));
    EXPECT_FALSE(is_pairwise_measure("std"));
    EXPECT_TRUE(is_keyed_function("group"));
    EXPECT_FALSE(is_keyed_function("sort"));
    // Exact bytes: case and prefixes do not match.
    for (std::string_view miss : {"Upper", "UPPER", "uppe", "upper ", "", "[", "sort_"}) {
        EXPECT_EQ(find_function(miss), nullptr) << miss;
    }
    for (std::string_view symbol : {"@", "%", "#", "[]", "row-to-header"}) {
        EXPECT_NE(find_function(symbol), nullptr) << symbol;
    }
}

TEST(FunctionTable, AliasesShareTheirBytes) {
    const std::vector<std::pair<std::string_view, std::string_view>> aliases = {
        {"avg", "mean"},     {"stddev", "std"},   {"variance", "var"}, {"logdice", "log_dice"},
        {"tscore", "t_score"}, {"td", "duration"}, {"tp", "strptime"}, {"tfmt", "strftime"},
        {"dec", "decode"},   {"rec", "record"},
    };
    for (const auto& [alias, name] : aliases) {
        const FunctionSpec* a = find_function(alias);
        const FunctionSpec* b = find_function(name);
        ASSERT_NE(a, nullptr) << alias;
        ASSERT_NE(b, nullptr) << name;
        EXPECT_NE(a, b);
        EXPECT_EQ(a->kind, b->kind) << alias;
        EXPECT_EQ(a->shape, b->shape) << alias;
        EXPECT_EQ(a->per_capsa, b->per_capsa) << alias;
    }
}

}  // namespace
