#pragma once
// The PDF object reader behind both PDF views: qpdf (Apache-2.0, linked
// dynamically), loaded without a password from bytes in memory or from an
// open file read a block at a time (the same reading either way), with its
// warnings kept quiet, and the few rules the views share on top of it: reals
// in 32-bit precision, text strings, and stream data decoded within bounds.
//
// qpdf reports failures by exceptions; every caller catches them at its own
// boundary (an open, a page, an outline item), so none leaves the package.
// Included from .cpp files only: it brings qpdf's headers.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-pdf/src/key_order.hpp"

namespace vesko::pdf {

// The document over `bytes`, which must outlive it; qpdf's message when it
// cannot be loaded at all.
std::expected<std::unique_ptr<QPDF>, std::string> load(std::string_view bytes);

// The document read from an open file through a descriptor of its own (a
// duplicate of `fd`, read 64 KiB at a time, so that the file is never held
// whole); `fd` stays the caller's. It reads as `load` reads the same bytes,
// with the same messages.
std::expected<std::unique_ptr<QPDF>, std::string> load_file(int fd);

// The source `load_file` reads through, for reading the file's bytes beside
// qpdf: a duplicate of `fd`, so that its position is its own.
std::expected<std::shared_ptr<InputSource>, std::string> file_source(int fd);

// A real as written (qpdf keeps the text) read in 32-bit precision and
// widened: "0.1" gives 0.10000000149011612. A value past float's range is an
// infinity, one below it zero; a text that is no number gives 0.
double real_value(std::string_view text);

// An integer or a real as a 64-bit float; none for any other object.
std::optional<double> number(QPDFObjectHandle& object);

// A PDF text string: after FE FF, big-endian UTF-16 (an odd last byte
// dropped, unpaired surrogates as U+FFFD); otherwise one character per byte
// (ISO 8859-1).
std::string text_string(std::string_view bytes);

// The bytes read as UTF-8, each invalid sequence as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The bounds on decoded stream data of one open: each stream, and all of them
// together. Decoding is counted by the bytes that actually come out, never by
// what a stream declares.
struct DecodeBudget {
  static constexpr std::uint64_t kPerStream = std::uint64_t{256} << 20;
  static constexpr std::uint64_t kTotal = std::uint64_t{1} << 30;
  std::uint64_t per_stream = kPerStream;
  std::uint64_t left = kTotal;
};

// A stream's data after its filters (the lossless decoders), charged to the
// budget; a failure when it cannot be decoded or passes a bound, so a bomb
// stops at the bound rather than at its end.
enum class DecodeFailure : std::uint8_t { Unreadable, PastBound };
std::expected<std::string, DecodeFailure> decoded_stream(QPDFObjectHandle& stream, DecodeBudget& budget);

// Why a stream (`what` and its identifier) that passed a decoding bound
// refuses the document: its own bound, or, with `total`, the bound on all
// streams together.
std::string past_bound(std::string_view what, QPDFObjGen id, bool total);

// The first `max` bytes of a stream's data after its filters (all of it when
// shorter), charged to the budget: a part that is read on its own, such as a
// font program's cleartext, costs no more than that part.
std::expected<std::string, DecodeFailure> decoded_prefix(QPDFObjectHandle& stream, DecodeBudget& budget,
                                                         std::uint64_t max);

// The number of bytes of a stream's data as qpdf hands it over undecoded,
// counted without keeping them; none when it cannot be read.
std::optional<std::int64_t> raw_stream_length(QPDFObjectHandle& stream);

// Every object stream that the cross-reference table names, by its number,
// decoded within the budget, with its data kept when `keep` is set. qpdf
// decodes an object stream whole as soon as one of its objects is read, so a
// stream past a bound refuses the document before anything is read from it;
// the message names the stream and the bound.
std::expected<std::unordered_map<int, ObjectStream>, std::string> object_streams(
    QPDF& doc, const std::map<QPDFObjGen, QPDFXRefEntry>& xref, DecodeBudget& budget, bool keep);

// The document's pages in order, read from the tokens of its page tree at
// their cross-reference entries (in the file, or in the decoded data of
// their object streams) rather than through qpdf, whose objects hold a few
// kilobytes a page. None unless the tree is a plain one that qpdf would list
// as it stands: every node an indirect dictionary of its own, /Pages nodes
// with /Kids arrays of references, /Page leaves without, none met twice.
// The walk keeps its own stack, so a tree nested however deep is read.
// `source` reads the file qpdf loaded.
std::optional<std::vector<QPDFObjGen>> page_tree_ids(QPDF& doc, const std::shared_ptr<InputSource>& source,
                                                     DecodeBudget budget);

// The document's pages as qpdf lists them, with its repairs and warnings.
// qpdf walks the page tree by recursion, which a tree nested thousands deep
// takes past the stack; such a tree is walked here first, without
// recursion, and its leaves hung from the top node in order, so that qpdf
// lists them one level down. A /Pages node met twice (a loop) gives no
// pages, as qpdf gives none.
std::vector<QPDFObjectHandle> all_pages(QPDF& doc);

}  // namespace vesko::pdf
