#pragma once
// The query language's function library vocabulary: every function's name,
// documentation line, accepted options and the three attribute bytes that say
// how it may be written and which evaluator runs it. The table is constant
// data: no registration, no allocation, no start-up work; a lookup is a
// binary search over an order of the names made at compile time.
//
// The module `stdlib/` holds this function table and the library's bodies by
// family, with the small value utilities they share (`shared_utils.hpp`):
//
// - `text/`: the text kernels (`text/text_kernels.hpp`: case mappings, folding
//   and title case with their paths for ASCII, Latin-1 and basic Cyrillic,
//   sixteen bytes at a time, substrings by byte offset over ASCII, marks and
//   stress, vowels, word tokens, grapheme counts and normalization over ICU,
//   the Snowball stemmers of libstemmer; break iterators, case maps and
//   stemmers kept per thread); counting, cutting and comparing texts
//   (`text/measures.hpp`: words, lines, sentences, word n-grams with their
//   size bound, edit distance and Jaro-Winkler in O(min(n, m)) memory with a
//   cell bound).
// - `number/`: the number kernels (`number/number_functions.hpp`: rounding,
//   logarithms, powers, keyness, collocation, haversine); the quantity and
//   duration functions with the stream's `sum` and `mean`
//   (`number/quantity_functions.hpp`); the numeric statistics of a whole
//   stream (`number/aggregates.hpp`: the quantity reading of a stream, sum,
//   mean, min/max, product, median, percentile, variance, standard deviation,
//   entropy, Yule's K, standard scores; `NumberStream`, a stream of plain
//   numbers read as it comes, from which sum, mean, median and variance answer
//   without the values).
// - indexing by position, range and name (`index_value.hpp`); the row, column
//   and sequence operations on tables and lists (`lists.hpp`); the table
//   readings and reshapings `#`, `#(n)`, `values`, `%`, `transpose`, `flatten`
//   (on a heap stack), `@`, `cell`, `header`, `types`, `dim`, `keys`, the
//   header moves and `[n]`/`[a..b]` on list and table values
//   (`table_readings.hpp`: `table_reading` by name, each answering a value or
//   a message); the stream reshapers and measures `pivot` (one pass, keys as
//   display texts in hash maps on views), `melt`, `mtld`, `join` and
//   `skipgrams` with its bounded count (`reshape.hpp`); the records renderer
//   of `csv`, `pretty` and `table`: CSV with RFC 4180 quoting or an aligned
//   grid measured in grapheme clusters, a table value through it, and the
//   one-item-per-line text of `pretty` (`render_grid.hpp`: `render_grid`,
//   `render_options`, `render_table`, `pretty_text`); the shapes of the append
//   pipes (`append.hpp`); the pairwise measures of two series and the outline
//   numbering (`measures.hpp`: `named_stream_measure`, `stream_measure`,
//   `outline_numbers`).
//
// It may call `ast/`, `encoding/`, `error/`, `quantity/` and `value/`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesko::stdlib {

// The kind byte: which evaluator runs the function.
inline constexpr std::uint8_t kind_pairwise_numeric = 0;
inline constexpr std::uint8_t kind_pairwise_label = 1;
inline constexpr std::uint8_t kind_aggregate = 2;
inline constexpr std::uint8_t kind_context_transform = 3;
inline constexpr std::uint8_t kind_keyed = 4;
inline constexpr std::uint8_t kind_scalar = 0xff;

// The shape byte: how the parser treats the function's operands.
inline constexpr std::uint8_t shape_general = 0;
inline constexpr std::uint8_t shape_record = 1;
inline constexpr std::uint8_t shape_keyed = 2;
inline constexpr std::uint8_t shape_shaped = 3;
inline constexpr std::uint8_t shape_decode = 4;
inline constexpr std::uint8_t shape_pairwise = 5;

struct FunctionSpec {
    std::string_view name;
    std::string_view doc;
    std::span<const std::string_view> options;
    std::uint8_t kind;
    std::uint8_t shape;
    std::uint8_t per_capsa;
};

namespace detail {
inline constexpr std::string_view melt_options[] = {"--name", "--value"};
}  // namespace detail

inline constexpr std::size_t function_count = 190;

inline constexpr std::array<FunctionSpec, function_count> function_table = [] {
    constexpr auto melt_options = std::span<const std::string_view>(detail::melt_options);
    return std::array<FunctionSpec, function_count>{{
        {"upper", "the text in upper case", {}, kind_scalar, 0, 1},
        {"lower", "the text in lower case", {}, kind_scalar, 0, 1},
        {"title", "the text with each word capitalized", {}, kind_scalar, 0, 1},
        {"trim", "the text without leading and trailing whitespace", {}, kind_scalar, 0, 1},
        {"ltrim", "the text without leading whitespace", {}, kind_scalar, 0, 1},
        {"rtrim", "the text without trailing whitespace", {}, kind_scalar, 0, 1},
        {"alpha", "the letters of the text", {}, kind_scalar, 0, 1},
        {"digit", "the digits of the text", {}, kind_scalar, 0, 1},
        {"alnum", "the letters and digits of the text", {}, kind_scalar, 0, 1},
        {"cc", "the count of codepoints", {}, kind_scalar, 0, 1},
        {"bc", "the count of UTF-8 bytes", {}, kind_scalar, 0, 1},
        {"wc", "the count of words", {}, kind_scalar, 0, 1},
        {"lc", "the count of lines", {}, kind_scalar, 0, 1},
        {"sc", "the count of sentences", {}, kind_scalar, 0, 1},
        {"lines", "the lines of the text, one capsa each", {}, kind_scalar, 0, 1},
        {"words", "the words of the text, one capsa each", {}, kind_scalar, 0, 1},
        {"ngrams", "the word n-grams of the text: ngrams(N); as an aggregate, the adjacent N-windows of the stream, full windows only", {}, kind_aggregate, 3, 1},
        {"levenshtein", "the edit distance to the argument", {}, kind_scalar, 0, 1},
        {"jaro_winkler", "the Jaro–Winkler similarity to the argument, 0 to 1", {}, kind_scalar, 0, 1},
        {"tokens", "the corpus tier's tokens of the text as a list; tokens(word) the word class alone", {}, kind_scalar, 0, 1},
        {"casefold", "Unicode case folding (ß to ss, final sigma)", {}, kind_scalar, 0, 1},
        {"deaccent", "the text without combining marks (NFD, marks stripped); deaccent(ru) folds ё too", {}, kind_scalar, 0, 1},
        {"stem", "the Snowball stem under a language: stem(en), stem(ru), …", {}, kind_scalar, 0, 1},
        {"s", "regex substitution: s/pattern/replacement/mods", {}, kind_scalar, 0, 1},
        {"split", "the pieces between a separator (whitespace unless given)", {}, kind_scalar, 0, 1},
        {"substr", "the codepoints of a range: substr(a..b)", {}, kind_scalar, 0, 1},
        {"pad", "the text padded on the right to a width", {}, kind_scalar, 0, 1},
        {"lpad", "the text padded on the left to a width", {}, kind_scalar, 0, 1},
        {"rpad", "the text padded on the right to a width", {}, kind_scalar, 0, 1},
        {"repeat", "the text repeated N times", {}, kind_scalar, 0, 1},
        {"indent", "every line indented by N spaces", {}, kind_scalar, 0, 1},
        {"sentences", "the sentences of the text, under the session's bonds", {}, kind_scalar, 0, 1},
        {"default", "the argument where the topic is null", {}, kind_scalar, 0, 1},
        {"nfc", "the text in Unicode NFC", {}, kind_scalar, 0, 1},
        {"nfd", "the text in Unicode NFD", {}, kind_scalar, 0, 1},
        {"vowels", "the vowel count of the word", {}, kind_scalar, 0, 1},
        {"stress", "the word with the stress mark on vowel N", {}, kind_scalar, 0, 1},
        {"stress_at", "the index of the stressed vowel", {}, kind_scalar, 0, 1},
        {"unstress", "the word without stress marks", {}, kind_scalar, 0, 1},
        {"accent", "the stress mark rendered in a style", {}, kind_scalar, 0, 1},
        {"translit", "the text transliterated under a scheme", {}, kind_scalar, 0, 1},
        {"modernize", "historical orthography modernized under a table", {}, kind_scalar, 0, 1},
        {"gc", "the count of grapheme clusters", {}, kind_scalar, 0, 1},
        {"number", "the numeric reading of text (per capsa), or the running number of each capsa (@|)", {}, kind_context_transform, 3, 1},
        {"round", "the number rounded to N digits", {}, kind_scalar, 0, 1},
        {"floor", "the number rounded down", {}, kind_scalar, 0, 1},
        {"ceil", "the number rounded up", {}, kind_scalar, 0, 1},
        {"abs", "the absolute value", {}, kind_scalar, 0, 1},
        {"log", "the natural logarithm", {}, kind_scalar, 0, 1},
        {"log2", "the base-2 logarithm", {}, kind_scalar, 0, 1},
        {"log10", "the base-10 logarithm", {}, kind_scalar, 0, 1},
        {"exp", "e to the power of the number", {}, kind_scalar, 0, 1},
        {"sqrt", "the square root", {}, kind_scalar, 0, 1},
        {"pow", "the number to the power of the argument", {}, kind_scalar, 0, 1},
        {"loglik", "the log-likelihood keyness of a count against a reference", {}, kind_scalar, 0, 1},
        {"chi2", "the chi-squared keyness of a count against a reference", {}, kind_scalar, 0, 1},
        {"mi", "the mutual-information collocation measure", {}, kind_scalar, 0, 1},
        {"t_score", "the t-score collocation measure", {}, kind_scalar, 0, 1},
        {"log_dice", "the logDice collocation measure", {}, kind_scalar, 0, 1},
        {"logdice", "log_dice, alias", {}, kind_scalar, 0, 1},
        {"tscore", "t_score, alias", {}, kind_scalar, 0, 1},
        {"dice", "the Dice coefficient of a collocation", {}, kind_scalar, 0, 1},
        {"haversine", "the great-circle distance to a point", {}, kind_scalar, 0, 1},
        {"quantity", "the text read as a quantity with a unit", {}, kind_scalar, 0, 1},
        {"convert", "the quantity converted to a unit", {}, kind_scalar, 0, 1},
        {"@", "the row reading: a library value as its rows, a record of lists as a list of records", {}, kind_aggregate, 0, 1},
        {"%", "the column reading: a library value as its columns, a list of records as a record of lists", {}, kind_aggregate, 0, 1},
        {"transpose", "a list of lists with its rows and columns exchanged", {}, kind_aggregate, 0, 1},
        {"#", "the table reading: a list of records as a frame, a list of lists as an array, a list of values as a sample", {}, kind_aggregate, 0, 1},
        {"rows", "the row reading of a table or a library value, as '| @'", {}, kind_aggregate, 0, 1},
        {"columns", "the column reading of a table or a library value, as '| %'", {}, kind_aggregate, 0, 1},
        {"header", "a table's header, the list of column names (null on the array face)", {}, kind_aggregate, 0, 1},
        {"dim", "a table's shape, @(rows; columns)", {}, kind_aggregate, 0, 1},
        {"keys", "a record's field names as a list, in order; a table's header", {}, kind_aggregate, 0, 1},
        {"values", "a record's values as a list, in order; a table's rows as an array, columns and types kept", {}, kind_aggregate, 0, 1},
        {"flatten", "every nested list opened to any depth (flatten(n): n levels), scalars and nulls in order; a table's cells row by row", {}, kind_aggregate, 0, 1},
        {"types", "a table's column types, one word per column: boolean, integer, float, instant, duration, period, quantity, text", {}, kind_aggregate, 0, 1},
        {"[]", "a row of a table by position, or a slice of its rows (written '| [n]', '| [a..b]')", {}, kind_aggregate, 0, 1},
        {"cell", "one cell of a table: cell(i; j), the row by position, the column by position or name", {}, kind_aggregate, 0, 1},
        {"row-to-header", "the first row lifted into the header", {}, kind_aggregate, 0, 1},
        {"header-to-row", "the header lowered into the first row (as text), the table then an array", {}, kind_aggregate, 0, 1},
        {"pivot", "long to wide: pivot(row; column; value) makes one record per row key with a field per column key", {}, kind_aggregate, 0, 1},
        {"melt", "wide to long: melt(id; …) makes one record per other field, as name and value", melt_options, kind_aggregate, 0, 1},
        {"json", "the topic (per capsa) or the context (@|) as JSON", {}, kind_aggregate, 0, 1},
        {"jsonl", "the topic (per capsa) or the context (@|) as JSON Lines", {}, kind_aggregate, 0, 1},
        {"tesk", "the topic (per capsa) or the context (@|) as tesk", {}, kind_aggregate, 0, 1},
        {"link", "the node's link address", {}, kind_scalar, 0, 1},
        {"xml", "the node as XML", {}, kind_scalar, 0, 1},
        {"markdown", "the node as Markdown", {}, kind_scalar, 0, 1},
        {"html", "the node as HTML", {}, kind_scalar, 0, 1},
        {"pelta", "the node as pelta text", {}, kind_scalar, 0, 1},
        {"conllu", "the node as CoNLL-U", {}, kind_scalar, 0, 1},
        {"bibref", "the reference parsed into its fields", {}, kind_scalar, 0, 1},
        {"record", "retired: the record is %(…)", {}, kind_scalar, 1, 1},
        {"rec", "retired: the record is %(…)", {}, kind_scalar, 1, 1},
        {"datetime", "the instant read from text", {}, kind_scalar, 0, 1},
        {"epoch", "the instant as seconds since the epoch", {}, kind_scalar, 0, 1},
        {"isoformat", "the instant in ISO 8601", {}, kind_scalar, 0, 1},
        {"year", "the instant's year", {}, kind_scalar, 0, 1},
        {"month", "the instant's month", {}, kind_scalar, 0, 1},
        {"day", "the instant's day of the month", {}, kind_scalar, 0, 1},
        {"hour", "the instant's hour", {}, kind_scalar, 0, 1},
        {"minute", "the instant's minute", {}, kind_scalar, 0, 1},
        {"second", "the instant's second", {}, kind_scalar, 0, 1},
        {"weekday", "the instant's day of the week", {}, kind_scalar, 0, 1},
        {"date", "the instant's calendar date", {}, kind_scalar, 0, 1},
        {"isodate", "the instant's date in ISO 8601", {}, kind_scalar, 0, 1},
        {"isomonth", "the instant's year and month in ISO 8601", {}, kind_scalar, 0, 1},
        {"isoweek", "the instant's ISO week", {}, kind_scalar, 0, 1},
        {"seconds", "the duration in seconds", {}, kind_scalar, 0, 1},
        {"minutes", "the duration in minutes", {}, kind_scalar, 0, 1},
        {"hours", "the duration in hours", {}, kind_scalar, 0, 1},
        {"days", "the duration in days", {}, kind_scalar, 0, 1},
        {"duration", "the duration read from text", {}, kind_scalar, 0, 1},
        {"td", "duration, short", {}, kind_scalar, 0, 1},
        {"strptime", "the instant read under a format and a locale", {}, kind_scalar, 0, 1},
        {"tp", "strptime, short", {}, kind_scalar, 0, 1},
        {"strftime", "the instant written under a format and a locale", {}, kind_scalar, 0, 1},
        {"tfmt", "strftime, short", {}, kind_scalar, 0, 1},
        {"timex", "the time expressions of the text", {}, kind_scalar, 0, 1},
        {"time_anchor", "the time expression resolved against an anchor", {}, kind_scalar, 0, 1},
        {"period", "the period a time expression denotes", {}, kind_scalar, 0, 1},
        {"grain", "the granularity of a time expression", {}, kind_scalar, 0, 1},
        {"sha256", "the SHA-256 digest, hex", {}, kind_scalar, 0, 1},
        {"base64", "the text in base64", {}, kind_scalar, 0, 1},
        {"base64url", "the text in URL-safe base64", {}, kind_scalar, 0, 1},
        {"base32", "the text in base32", {}, kind_scalar, 0, 1},
        {"crockford32", "the text in Crockford base32", {}, kind_scalar, 0, 1},
        {"hex", "the text in hexadecimal", {}, kind_scalar, 0, 1},
        {"decode", "the text decoded from a scheme", {}, kind_scalar, 4, 1},
        {"dec", "decode, short", {}, kind_scalar, 4, 1},
        {"sh", "the topic through a shell command (needs --allow-shell)", {}, kind_scalar, 0, 1},
        {"count", "how many", {}, kind_aggregate, 0, 0},
        {"sum", "the sum", {}, kind_aggregate, 0, 0},
        {"product", "the product", {}, kind_aggregate, 0, 0},
        {"min", "the least", {}, kind_aggregate, 0, 0},
        {"max", "the greatest", {}, kind_aggregate, 0, 0},
        {"mean", "the arithmetic mean", {}, kind_aggregate, 0, 0},
        {"avg", "mean, alias", {}, kind_aggregate, 0, 0},
        {"median", "the median", {}, kind_aggregate, 0, 0},
        {"percentile", "the Nth percentile", {}, kind_aggregate, 0, 0},
        {"std", "the standard deviation (sample with the word sample)", {}, kind_aggregate, 5, 0},
        {"var", "the variance (sample with the word sample)", {}, kind_aggregate, 5, 0},
        {"stddev", "std, alias", {}, kind_aggregate, 5, 0},
        {"variance", "var, alias", {}, kind_aggregate, 5, 0},
        {"entropy", "the Shannon entropy, bits: of a stream of counts, or of the distribution of a stream of values", {}, kind_aggregate, 0, 0},
        {"ttr", "the type-token ratio: distinct values over all", {}, kind_aggregate, 0, 0},
        {"hapax", "the values that occur once, in first-occurrence order", {}, kind_aggregate, 0, 0},
        {"skipgrams", "the n-grams with up to k skipped positions: skipgrams(n; k)", {}, kind_aggregate, 3, 0},
        {"jaccard", "the Jaccard similarity of the stream's distinct values to a list", {}, kind_aggregate, 0, 0},
        {"yule_k", "Yule's K over a stream of counts", {}, kind_aggregate, 0, 0},
        {"mtld", "the measure of textual lexical diversity over tokens", {}, kind_aggregate, 0, 0},
        {"bigrams", "the adjacent pairs of the stream (ngrams(2))", {}, kind_aggregate, 3, 0},
        {"trigrams", "the adjacent triples of the stream (ngrams(3))", {}, kind_aggregate, 3, 0},
        {"frequencies", "each distinct value with its count, most frequent first, as records (value, n); frequencies(K) keeps the top K", {}, kind_aggregate, 3, 0},
        {"combinations", "every combination of N capsae", {}, kind_aggregate, 3, 0},
        {"pairs", "every pair of capsae", {}, kind_aggregate, 3, 0},
        {"triples", "every triple of capsae", {}, kind_aggregate, 3, 0},
        {"sort", "the capsae sorted by value (sort(LOCALE), sort(atergo))", {}, kind_aggregate, 2, 0},
        {"unique", "the distinct values", {}, kind_aggregate, 0, 0},
        {"reverse", "the capsae in reverse order", {}, kind_aggregate, 0, 0},
        {"first", "the first N (one unless given)", {}, kind_aggregate, 0, 0},
        {"last", "the last N (one unless given)", {}, kind_aggregate, 0, 0},
        {"join", "the values joined with a separator", {}, kind_aggregate, 0, 0},
        {"corr", "Pearson correlation of two expressions", {}, kind_pairwise_numeric, 5, 0},
        {"spearman", "Spearman rank correlation of two expressions", {}, kind_pairwise_numeric, 5, 0},
        {"cosine", "cosine similarity of two expressions", {}, kind_pairwise_numeric, 5, 0},
        {"delta", "Burrows's Delta between two expressions", {}, kind_pairwise_numeric, 5, 0},
        {"dp", "Gries's deviation of proportions", {}, kind_pairwise_numeric, 5, 0},
        {"kappa", "Cohen's kappa agreement of two label expressions", {}, kind_pairwise_label, 5, 0},
        {"precision", "precision of a prediction against a truth", {}, kind_pairwise_label, 5, 0},
        {"recall", "recall of a prediction against a truth", {}, kind_pairwise_label, 5, 0},
        {"f1", "the F1 score of a prediction against a truth", {}, kind_pairwise_label, 5, 0},
        {"ungroup", "the groups' members as the context again", {}, kind_context_transform, 0, 0},
        {"window", "each capsa with its neighbours: window(-2..0), window(3)", {}, kind_context_transform, 3, 0},
        {"shift", "each capsa's value from N capsae back", {}, kind_context_transform, 3, 0},
        {"zscore", "each value standardized over the context", {}, kind_context_transform, 3, 0},
        {"outline", "the context as a nested outline", {}, kind_context_transform, 3, 0},
        {"timeline", "the context ordered on its time anchors", {}, kind_context_transform, 3, 0},
        {"csv", "the records as CSV (closing: the tool renders it); after a table value, the table as CSV", {}, kind_context_transform, 3, 1},
        {"pretty", "the records as an aligned table (closing: the tool renders it); after a value, the value pretty-printed: a table the grid, a record one field per line, a list one item per line", {}, kind_context_transform, 3, 1},
        {"table", "the aligned table, as 'pretty' (accepted through 0.37; retired after)", {}, kind_context_transform, 3, 1},
        {"encoding", "the output encoding (closing: the tool applies it)", {}, kind_context_transform, 0, 0},
        {"sort_by", "the capsae sorted by keys", {}, kind_keyed, 2, 0},
        {"unique_by", "the first capsa per distinct key", {}, kind_keyed, 2, 0},
        {"min_by", "the capsa with the least key", {}, kind_keyed, 2, 0},
        {"max_by", "the capsa with the greatest key", {}, kind_keyed, 2, 0},
        {"top", "the N capsae with the greatest key", {}, kind_keyed, 2, 0},
        {"bottom", "the N capsae with the least key", {}, kind_keyed, 2, 0},
        {"group", "the capsae grouped by keys", {}, kind_keyed, 2, 0},
    }};
}();

// The table's positions in the order of their names, equal names in table
// order, sorted when the program is compiled: a lookup is a binary search.
// (A query's plan asks for its stages' names many times over.)
inline constexpr std::array<std::uint16_t, function_count> function_order = [] {
    std::array<std::uint16_t, function_count> order{};
    for (std::size_t i = 0; i < function_count; ++i) order[i] = static_cast<std::uint16_t>(i);
    // An insertion sort, stable, so the first of equal names stays first.
    for (std::size_t i = 1; i < function_count; ++i) {
        const std::uint16_t at = order[i];
        std::size_t j = i;
        for (; j > 0 && function_table[at].name < function_table[order[j - 1]].name; --j) order[j] = order[j - 1];
        order[j] = at;
    }
    return order;
}();

// The position of the first entry whose name equals `name` byte for byte, or
// function_count when none does.
constexpr std::size_t function_index(std::string_view name) {
    std::size_t lo = 0;
    std::size_t hi = function_count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (function_table[function_order[mid]].name < name) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < function_count && function_table[function_order[lo]].name == name ? function_order[lo] : function_count;
}

// The first entry whose name equals `name` byte for byte, or null.
constexpr const FunctionSpec* find_function(std::string_view name) {
    const std::size_t i = function_index(name);
    return i < function_count ? &function_table[i] : nullptr;
}

// True when the name is a pairwise measure (kind 0 or 1).
constexpr bool is_pairwise_measure(std::string_view name) {
    const std::size_t i = function_index(name);
    return i < function_count &&
           (function_table[i].kind == kind_pairwise_numeric || function_table[i].kind == kind_pairwise_label);
}

// True when the name is a keyed function (kind 4).
constexpr bool is_keyed_function(std::string_view name) {
    const std::size_t i = function_index(name);
    return i < function_count && function_table[i].kind == kind_keyed;
}

// The per-capsa byte as a truth value; false for a name not in the table.
constexpr bool applies_per_capsa(std::string_view name) {
    const std::size_t i = function_index(name);
    return i < function_count && function_table[i].per_capsa != 0;
}

}  // namespace vesko::stdlib
