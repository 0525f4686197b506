#include "vesko-html/src/tree_builder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/mapped_array.hpp"
#include "platform/memory.hpp"
#include "vesko-html/src/tokenizer.hpp"

namespace vesko::html {
namespace builder {
namespace {

// ---- Tag names the rules name -------------------------------------------

#define VESKO_HTML_TAGS(X)                                                                                    \
  X(kA, "a") X(kAddress, "address") X(kAnnotationXml, "annotation-xml") X(kApplet, "applet") X(kArea, "area") \
  X(kArticle, "article") X(kAside, "aside") X(kB, "b") X(kBase, "base") X(kBasefont, "basefont")              \
  X(kBgsound, "bgsound") X(kBig, "big") X(kBlockquote, "blockquote") X(kBody, "body") X(kBr, "br")            \
  X(kButton, "button") X(kCaption, "caption") X(kCenter, "center") X(kCode, "code") X(kCol, "col")            \
  X(kColgroup, "colgroup") X(kDd, "dd") X(kDesc, "desc") X(kDetails, "details") X(kDialog, "dialog")          \
  X(kDir, "dir") X(kDiv, "div") X(kDl, "dl") X(kDt, "dt") X(kEm, "em") X(kEmbed, "embed")                     \
  X(kFieldset, "fieldset") X(kFigcaption, "figcaption") X(kFigure, "figure") X(kFont, "font")                 \
  X(kFooter, "footer") X(kForeignobject, "foreignobject") X(kForm, "form") X(kFrame, "frame")                 \
  X(kFrameset, "frameset") X(kH1, "h1") X(kH2, "h2") X(kH3, "h3") X(kH4, "h4") X(kH5, "h5") X(kH6, "h6")     \
  X(kHead, "head") X(kHeader, "header") X(kHgroup, "hgroup") X(kHr, "hr") X(kHtml, "html") X(kI, "i")        \
  X(kIframe, "iframe") X(kImage, "image") X(kImg, "img") X(kInput, "input") X(kKeygen, "keygen")              \
  X(kLi, "li") X(kLink, "link") X(kListing, "listing") X(kMain, "main") X(kMalignmark, "malignmark")          \
  X(kMarquee, "marquee") X(kMath, "math") X(kMenu, "menu") X(kMeta, "meta") X(kMglyph, "mglyph")              \
  X(kMi, "mi") X(kMn, "mn") X(kMo, "mo") X(kMs, "ms") X(kMtext, "mtext") X(kNav, "nav") X(kNobr, "nobr")      \
  X(kNoembed, "noembed") X(kNoframes, "noframes") X(kNoscript, "noscript") X(kObject, "object")               \
  X(kOl, "ol") X(kOptgroup, "optgroup") X(kOption, "option") X(kP, "p") X(kParam, "param")                    \
  X(kPlaintext, "plaintext") X(kPre, "pre") X(kRb, "rb") X(kRp, "rp") X(kRt, "rt") X(kRtc, "rtc")            \
  X(kRuby, "ruby") X(kS, "s") X(kScript, "script") X(kSearch, "search") X(kSection, "section")                \
  X(kSelect, "select") X(kSmall, "small") X(kSource, "source") X(kSpan, "span") X(kStrike, "strike")          \
  X(kStrong, "strong") X(kStyle, "style") X(kSub, "sub") X(kSummary, "summary") X(kSup, "sup")                \
  X(kSvg, "svg") X(kTable, "table") X(kTbody, "tbody") X(kTd, "td") X(kTemplate, "template")                  \
  X(kTextarea, "textarea") X(kTfoot, "tfoot") X(kTh, "th") X(kThead, "thead") X(kTitle, "title")              \
  X(kTr, "tr") X(kTrack, "track") X(kTt, "tt") X(kU, "u") X(kUl, "ul") X(kVar, "var") X(kWbr, "wbr")         \
  X(kXmp, "xmp")

enum Tag : std::uint16_t {
  kOther = 0,  // a name the rules do not name
#define VESKO_HTML_TAG_ENUM(id, text) id,
  VESKO_HTML_TAGS(VESKO_HTML_TAG_ENUM)
#undef VESKO_HTML_TAG_ENUM
      kTagCount
};

constexpr std::array<std::string_view, kTagCount> kTagNames{
    "",
#define VESKO_HTML_TAG_TEXT(id, text) text,
    VESKO_HTML_TAGS(VESKO_HTML_TAG_TEXT)
#undef VESKO_HTML_TAG_TEXT
};

// What a tag is to the rules, for elements in the HTML namespace.
enum TagFlag : std::uint16_t {
  kSpecial = 1,
  kFormatting = 2,
  kImpliedEnd = 4,         // closed by "generate implied end tags"
  kThoroughEnd = 8,        // ... and by its thorough form
  kScopeBoundary = 16,     // ends the default scope (and every scope built on it)
  kClosesP = 32,           // a start tag that closes an open p
  kClosesBlock = 64,       // an end tag that closes the element of its name in scope
  kHeading = 128,
};

constexpr std::uint16_t tag_flags_of(Tag t) {
  std::uint16_t f = 0;
  switch (t) {
    case kAddress: case kArticle: case kAside: case kBlockquote: case kCenter: case kDetails: case kDir:
    case kDiv: case kDl: case kFieldset: case kFigcaption: case kFigure: case kFooter: case kHeader:
    case kHgroup: case kMain: case kMenu: case kNav: case kOl: case kSearch: case kSection: case kSummary:
    case kUl:
      f |= kSpecial | kClosesP | kClosesBlock;
      break;
    case kDialog:
      f |= kClosesP | kClosesBlock;
      break;
    case kP:
      f |= kSpecial | kClosesP | kImpliedEnd | kThoroughEnd;
      break;
    case kListing: case kPre:
      f |= kSpecial | kClosesBlock;
      break;
    case kButton:
      f |= kSpecial | kClosesBlock;
      break;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6:
      f |= kSpecial | kHeading;
      break;
    case kApplet: case kMarquee: case kObject: case kHtml: case kTemplate:
      f |= kSpecial | kScopeBoundary;
      break;
    case kCaption: case kTd: case kTh:
      f |= kSpecial | kScopeBoundary | kThoroughEnd;
      break;
    case kTable:
      f |= kSpecial | kScopeBoundary;
      break;
    case kColgroup: case kTbody: case kTfoot: case kThead: case kTr:
      f |= kSpecial | kThoroughEnd;
      break;
    case kDd: case kDt: case kLi:
      f |= kSpecial | kImpliedEnd | kThoroughEnd;
      break;
    case kOptgroup: case kOption: case kRb: case kRp: case kRt: case kRtc:
      f |= kImpliedEnd | kThoroughEnd;
      break;
    case kArea: case kBase: case kBasefont: case kBgsound: case kBody: case kBr: case kCol: case kEmbed:
    case kForm: case kFrame: case kFrameset: case kHead: case kHr: case kIframe: case kImg: case kInput:
    case kKeygen: case kLink: case kMeta: case kNoembed: case kNoframes: case kNoscript: case kParam:
    case kPlaintext: case kScript: case kSelect: case kSource: case kStyle: case kTextarea: case kTitle:
    case kTrack: case kWbr: case kXmp:
      f |= kSpecial;
      break;
    case kA: case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kNobr: case kS: case kSmall:
    case kStrike: case kStrong: case kTt: case kU:
      f |= kFormatting;
      break;
    default:
      break;
  }
  return f;
}

constexpr std::array<std::uint16_t, kTagCount> kTagFlags = [] {
  std::array<std::uint16_t, kTagCount> out{};
  for (std::size_t i = 0; i < kTagCount; ++i) out[i] = tag_flags_of(static_cast<Tag>(i));
  return out;
}();

// Lowered names to tags: open addressing over a power-of-two table.
class TagTable {
 public:
  TagTable() {
    slots_.fill(kOther);
    for (std::size_t i = 1; i < kTagCount; ++i) {
      std::size_t h = hash(kTagNames[i]) & kMask;
      while (slots_[h] != kOther) h = (h + 1) & kMask;
      slots_[h] = static_cast<Tag>(i);
    }
  }
  Tag find(std::string_view name) const {
    if (name.empty() || name.size() > 14) return kOther;
    for (std::size_t h = hash(name) & kMask;; h = (h + 1) & kMask) {
      const Tag t = slots_[h];
      if (t == kOther) return kOther;
      if (kTagNames[t] == name) return t;
    }
  }

 private:
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kMask = kSize - 1;
  static std::size_t hash(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h ^ (h >> 15);
  }
  std::array<Tag, kSize> slots_;
};

const TagTable& tag_table() {
  static const TagTable table;
  return table;
}

// ---- Foreign content's names ------------------------------------------

struct NamePair {
  std::string_view lowered;
  std::string_view adjusted;
};

constexpr std::array<NamePair, 37> kSvgTagNames{{
    {"altglyph", "altGlyph"}, {"altglyphdef", "altGlyphDef"}, {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"}, {"animatemotion", "animateMotion"}, {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"}, {"feblend", "feBlend"}, {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"}, {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"}, {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"}, {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"}, {"feflood", "feFlood"}, {"fefunca", "feFuncA"}, {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"}, {"fefuncr", "feFuncR"}, {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"}, {"femerge", "feMerge"}, {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"}, {"feoffset", "feOffset"}, {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"}, {"fespotlight", "feSpotLight"}, {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"}, {"foreignobject", "foreignObject"}, {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"}, {"radialgradient", "radialGradient"}, {"textpath", "textPath"},
}};

constexpr std::array<NamePair, 58> kSvgAttributeNames{{
    {"attributename", "attributeName"}, {"attributetype", "attributeType"}, {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"}, {"calcmode", "calcMode"}, {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"}, {"edgemode", "edgeMode"}, {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"}, {"gradienttransform", "gradientTransform"}, {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"}, {"kernelunitlength", "kernelUnitLength"}, {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"}, {"keytimes", "keyTimes"}, {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"}, {"markerheight", "markerHeight"}, {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"}, {"maskcontentunits", "maskContentUnits"}, {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"}, {"pathlength", "pathLength"}, {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"}, {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"}, {"pointsatz", "pointsAtZ"}, {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"}, {"primitiveunits", "primitiveUnits"}, {"refx", "refX"},
    {"refy", "refY"}, {"repeatcount", "repeatCount"}, {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"}, {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"}, {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"}, {"startoffset", "startOffset"}, {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"}, {"surfacescale", "surfaceScale"}, {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"}, {"targetx", "targetX"}, {"targety", "targetY"}, {"textlength", "textLength"},
    {"viewbox", "viewBox"}, {"viewtarget", "viewTarget"}, {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"}, {"zoomandpan", "zoomAndPan"},
}};

// Attributes foreign content puts in a namespace: the document keeps their
// local names.
constexpr std::array<NamePair, 11> kForeignAttributes{{
    {"xlink:actuate", "actuate"}, {"xlink:arcrole", "arcrole"}, {"xlink:href", "href"}, {"xlink:role", "role"},
    {"xlink:show", "show"}, {"xlink:title", "title"}, {"xlink:type", "type"}, {"xml:lang", "lang"},
    {"xml:space", "space"}, {"xmlns", "xmlns"}, {"xmlns:xlink", "xlink"},
}};

template <std::size_t N>
std::string_view adjusted_name(const std::array<NamePair, N>& table, std::string_view lowered) {
  for (const NamePair& p : table) {
    if (p.lowered == lowered) return p.adjusted;
  }
  return {};
}

bool tb_is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r'; }

std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && tb_is_space(s[i])) ++i;
  return i;
}

bool all_space(std::string_view s) { return leading_space(s) == s.size(); }

// ---- The tree under construction --------------------------------------

constexpr std::uint32_t kNil = 0xFFFFFFFFu;
constexpr std::uint32_t kMarker = 0xFFFFFFFEu;

enum Kind : std::uint8_t { kDocumentNode, kElementNode, kInputText, kPoolText };
enum Ns : std::uint8_t { kHtmlNs = 0, kSvgNs = 1, kMathNs = 2 };
// A laid-out element marked `kLaidOut` stands for siblings laid out in order
// before the first repair, which the rules can no longer reach, with their
// subtrees and the text between them: `a` is the first one's record there
// and `b` the count of the records. An element marked `kElided` was placed
// in order without a record of its own (`TreeLimits`): see `append_in_order`.
enum NodeBit : std::uint8_t { kNsMask = 3, kIntegrationPoint = 4, kOnStack = 8, kLaidOut = 16, kElided = 32 };

// Siblings are linked both ways, the first child's `prev` naming the last
// child, so appending needs no field of its own; with the attribute count in
// 16 bits a record is seven words.
constexpr std::uint16_t kManyAttrs = 0xFFFF;  // the count is kept beside the tree

struct BNode {
  std::uint32_t parent = kNil;
  std::uint32_t first = kNil;
  std::uint32_t next = kNil;
  std::uint32_t prev = kNil;
  // Elements: name symbol, first attribute. Text: offset, length.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint16_t attrs = 0;
  std::uint8_t tag = kOther;
  std::uint8_t kind : 2 = kElementNode;
  std::uint8_t bits : 6 = 0;

  Ns ns() const { return static_cast<Ns>(bits & kNsMask); }
};
static_assert(sizeof(BNode) == 28);
static_assert(kTagCount <= 256);

// The records of the tree under construction, in pages of their own: the
// store reserves address space for the count the input suggests and grows by
// remapping, so growth never holds two copies; the layout hands pages back
// as it reads them, so the tree and the arena it becomes are not both whole
// at the peak. A chunk of 2,048 records is 14 pages.
//
// Most documents need no repair: every node lands at the end of the
// document, in order. While that holds the builder lays out as it goes
// ("in order"): an element's record goes straight into the arena when it is
// placed and its text into the arena's buffer, no text run takes a record
// here, and the chunks of elements the rules can no longer reach (closed,
// and neither active formatting nor the head or form pointer) go back. Then
// an element's record here keeps its parent's handle in `parent` and its
// arena record in `prev`, and `first` and `next` are unused. The first
// repair (a node placed before another, moved, removed, or opened out of
// turn) makes the part of the arena so far that the rules may still reach
// this tree again (see `lay_out_as_tree`), and the building goes on as before.
using NodeStore = platform::MappedArray<BNode, 2048>;

enum class Mode : std::uint8_t {
  kInitial, kBeforeHtml, kBeforeHead, kInHead, kAfterHead, kInBody, kText, kInTable, kInTableText,
  kInCaption, kInColumnGroup, kInTableBody, kInRow, kInCell, kInSelect, kInSelectInTable, kInTemplate,
  kAfterBody, kInFrameset, kAfterFrameset, kAfterAfterBody, kAfterAfterFrameset,
};

enum class Scope : std::uint8_t { kDefault, kListItem, kButton, kTable, kSelect };

bool tag_in(Tag t, std::initializer_list<Tag> set) { return std::find(set.begin(), set.end(), t) != set.end(); }

// A token with its tag looked up once.
struct Tok {
  Token t;
  Tag tag = kOther;
  bool start() const { return t.kind == TokenKind::kStartTag; }
  bool end() const { return t.kind == TokenKind::kEndTag; }
  bool text() const { return t.kind == TokenKind::kText; }
  bool start_of(Tag x) const { return start() && tag == x; }
  bool end_of(Tag x) const { return end() && tag == x; }
  bool start_in(std::initializer_list<Tag> set) const { return start() && tag_in(tag, set); }
  bool end_in(std::initializer_list<Tag> set) const { return end() && tag_in(tag, set); }
};

// An input whose type is "hidden" in any case.
bool hidden_input(const Tok& k) {
  for (const TokenAttr& a : k.t.attrs) {
    if (a.name == "type") return utf8::ascii_iequal(a.value, "hidden");
  }
  return false;
}

Tok synthetic(TokenKind kind, Tag tag) {
  Tok k;
  k.t.kind = kind;
  k.t.name = kTagNames[tag];
  k.tag = tag;
  return k;
}

// The ranges of a buffer still to be read, counted by block: a block's whole
// pages go back to the system once every range over it is read. The bytes
// of a block no range was added over are never read.
class ReadOnce {
 public:
  void add(std::size_t from, std::size_t to) {
    if (to <= from) return;
    if (left_.size() <= (to - 1) / kBlock) left_.resize((to - 1) / kBlock + 1);
    for (std::size_t b = from / kBlock; b <= (to - 1) / kBlock; ++b) ++left_[b];
  }
  void read(const char* data, std::size_t size, std::size_t from, std::size_t to) {
    if (to <= from) return;
    for (std::size_t b = from / kBlock; b <= (to - 1) / kBlock; ++b) {
      if (--left_[b] != 0) continue;
      // With a neighbour read through (or never to be read) too, the page
      // the two blocks share goes as well.
      const std::size_t lo = b > 0 && left_[b - 1] == 0 ? (b - 1) * kBlock : b * kBlock;
      const std::size_t hi = b + 1 < left_.size() && left_[b + 1] == 0 ? (b + 2) * kBlock : (b + 1) * kBlock;
      platform::release_read_pages(data, lo, std::min(size, hi));
    }
  }
  // The same for a range added whole and read in parts, in order: each
  // part up to `to` that passes a block's end, from where the last ended.
  void read_part(const char* data, std::size_t size, std::size_t& done, std::size_t to) {
    for (std::size_t end = (done / kBlock + 1) * kBlock; end <= to; end += kBlock) {
      read(data, size, done, end);
      done = end;
    }
  }

  static constexpr std::size_t kBlock = std::size_t{1} << 16;

 private:
  std::vector<std::uint32_t> left_;
};

// The names of the elements left closed at the depth bound, innermost
// last, for their end tags. A page may leave millions so: a known tag keeps
// a byte, any other name (an unknown tag's, or one spelled otherwise in
// foreign content) its symbol beside.
class CappedNames {
 public:
  void push(Symbol name, Tag tag, bool as_tag) {
    if (as_tag) {
      tags_.push_back(static_cast<std::uint8_t>(tag));
    } else {
      tags_.push_back(static_cast<std::uint8_t>(kOther));
      others_.push_back(name);
    }
  }
  void pop() {
    if (tags_.back() == kOther) others_.pop_back();
    tags_.pop_back();
  }
  bool empty() const { return tags_.empty(); }
  void clear() {
    tags_.clear();
    others_.clear();
  }
  // Whether the innermost is named `name`.
  bool innermost_is(const NameTable& names, std::string_view name) const {
    return tags_.back() == kOther ? names.text(others_.back()) == name : kTagNames[tags_.back()] == name;
  }

 private:
  std::vector<std::uint8_t> tags_;
  std::vector<Symbol> others_;
};

class TreeBuilder {
 public:
  // Each tag gives at most one element and one run of text after it, so
  // twice the count of '<' bounds the nodes of ordinary documents; repairs
  // may add more, and the store grows for them. Only the pages written are
  // ever resident.
  TreeBuilder(std::string_view input, ElementArena& out, const TreeLimits& limits)
      : TreeBuilder(input, {count_byte(input, '<'), count_byte(input, '='), input.size()}, out, limits) {}
  // The input's size and its counts of '<' and '=', or bounds of them for
  // an input handed over in parts (`extend`).
  struct Sizes {
    std::size_t tags, equals, bytes;
  };
  TreeBuilder(std::string_view input, const Sizes& sizes, ElementArena& out, const TreeLimits& limits)
      : input_(input), tok_(input), d_(out), limits_(limits), tags_(sizes.tags), bytes_(sizes.bytes),
        nodes_(2 * tags_ + 64) {
    BNode doc;
    doc.kind = kDocumentNode;
    nodes_.push_back(doc);
    tag_symbols_.fill(kNil);
    in_order_ = limits.in_order;
    // Laid out in order, the arena is filled as the input is read: room for
    // what the input can hold, so that nothing grows by copying (a tag
    // gives an element, the parser adds a few, a value or a text run is no
    // longer than its source but for a replaced NUL). Room never written
    // costs no memory.
    d_.attrs.reserve(sizes.equals);
    d_.attr_ranges.reserve(std::min(sizes.tags, sizes.equals), tags_ + tags_ / 8 + 16);
    d_.attr_text.reserve(bytes_);
    if (in_order_) {
      d_.nodes.reserve(tags_ + tags_ / 8 + 16);
      d_.text.reserve(bytes_);
      d_.nodes.push_back(ElementNode{});
    }
  }

  std::expected<void, HtmlError> run() {
    if (auto read = read_tokens(); !read) return read;
    return finish();
  }
  // An input handed over in parts: `more_to_come` until the last part, and
  // `extend` with each (the same input, longer, where it was). The tokens
  // of each part are read as it comes, the tree finished after the last.
  void more_to_come(bool more) {
    more_ = more;
    tok_.set_more(more);
  }
  void extend(std::string_view input) {
    input_ = input;
    tok_.extend(input);
  }
  // The tokens of the input so far: all of them without more to come, else
  // up to its end.
  std::expected<void, HtmlError> read_tokens();
  std::expected<void, HtmlError> finish();
  // With the input in parts its pages go back in smaller steps: the part
  // read and not yet given back is then a small part of the text.
  void set_release_step(std::size_t step) { release_step_ = step; }

 private:
  // The input's pages before the last token's read (a token the tokenizer
  // holds back was read in that call), less a page, go back a quarter of a
  // megabyte or more at a time (a page of a megabyte would be held whole);
  // laid out in order, no record refers to them.
  void release_read() {
    constexpr std::size_t kMargin = 4096;
    if (last_read_ < released_ + release_step_ + kMargin) return;
    released_ = platform::release_read_pages(input_.data(), released_, last_read_ - kMargin);
  }
  // -- the tree
  std::uint32_t last_child(std::uint32_t parent) const {
    const std::uint32_t f = nodes_[parent].first;
    return f == kNil ? kNil : nodes_[f].prev;
  }
  std::uint32_t prev_sibling(std::uint32_t n) const {
    return nodes_[nodes_[n].parent].first == n ? kNil : nodes_[n].prev;
  }
  std::uint32_t new_node(const BNode& n) {
    nodes_.push_back(n);
    const std::size_t made = nodes_.size() - 1;
    // Records past the arena's numbering would alias others: the reading
    // stops after this token (memory runs out long before, in practice).
    if (made >= kMaxElements) too_large_ = true;
    // A sweep reads every open and active formatting element: it waits for
    // as many new nodes, so that lists grown long (cells that each leave a
    // marker and a formatting element behind) are read a bounded number of
    // times a node, not once a chunk.
    if (in_order_ && made >= next_sweep_) {
      sweep();
      next_sweep_ = made + std::max<std::size_t>(NodeStore::kChunk, open_.size() + active_.size());
    }
    return static_cast<std::uint32_t>(made);
  }
  void detach(std::uint32_t n) {
    if (nodes_[n].parent == kNil) return;
    if (in_order_) {
      lay_out_as_tree();
      // A closed element without a record stays out of the tree.
      if (nodes_[n].parent == kNil) return;
    }
    BNode& x = nodes_[n];
    BNode& p = nodes_[x.parent];
    if (p.first == n) {
      p.first = x.next;
      if (x.next != kNil) nodes_[x.next].prev = x.prev;  // still the last child
    } else {
      nodes_[x.prev].next = x.next;
      if (x.next != kNil) nodes_[x.next].prev = x.prev; else nodes_[p.first].prev = x.prev;
    }
    x.parent = x.prev = x.next = kNil;
  }
  // Appends n to parent, or puts it before `before` when that is a child.
  void link(std::uint32_t parent, std::uint32_t before, std::uint32_t n) {
    if (in_order_) {
      if (before == kNil && parent == tip() && nodes_[n].parent == kNil && nodes_[n].kind == kElementNode &&
          !(parent == 0 && root_tail_ != kNoElement)) {
        append_in_order(parent, n);
        return;
      }
      lay_out_as_tree();
    }
    detach(n);
    BNode& x = nodes_[n];
    BNode& p = nodes_[parent];
    x.parent = parent;
    if (before == kNil) {
      if (p.first == kNil) {
        p.first = n;
        x.prev = n;
      } else {
        BNode& f = nodes_[p.first];
        x.prev = f.prev;
        nodes_[f.prev].next = n;
        f.prev = n;
      }
    } else {
      BNode& b = nodes_[before];
      x.prev = b.prev;
      x.next = before;
      if (p.first == before) p.first = n; else nodes_[b.prev].next = n;
      b.prev = n;
    }
  }

  struct Place {
    std::uint32_t parent;
    std::uint32_t before;
  };
  Place place(std::uint32_t override_target = kNil) const;

  // -- names and elements
  Symbol tag_symbol(Tag t) {
    std::uint32_t& s = tag_symbols_[t];
    if (s == kNil) s = d_.names.intern(kTagNames[t]);
    return s;
  }
  std::uint32_t create_element(const Tok& k, Ns ns);
  std::uint32_t clone_element(std::uint32_t n) {
    BNode c;
    c.a = nodes_[n].a;
    c.b = nodes_[n].b;
    c.tag = nodes_[n].tag;
    c.bits = static_cast<std::uint8_t>(nodes_[n].bits & ~(kOnStack | kElided));
    const std::uint32_t end = attr_end(n);
    const std::uint32_t made = new_node(c);
    set_attr_end(made, end);
    return made;
  }
  std::uint32_t attr_end(std::uint32_t n) const { return attr_end(nodes_[n], n); }
  std::uint32_t attr_end(const BNode& x, std::uint32_t n) const {
    return x.attrs == kManyAttrs ? many_attrs_.at(n) : x.b + x.attrs;
  }
  void set_attr_end(std::uint32_t n, std::uint32_t end) {
    BNode& x = nodes_[n];
    if (end - x.b < kManyAttrs) {
      x.attrs = static_cast<std::uint16_t>(end - x.b);
      if (!many_attrs_.empty()) many_attrs_.erase(n);
    } else {
      x.attrs = kManyAttrs;
      many_attrs_[n] = end;
    }
  }
  // A short value met again is kept once (a rendered page repeats its
  // classes and labels on every element of a kind): a slot of a small table
  // remembers the last attribute laid with a value of its hash, and once the
  // value recurs it is shared from then on. Empty values cost nothing laid.
  void add_attribute(Symbol name, std::string_view value) {
    if (value.empty() || value.size() > kSharedMax) {
      d_.add_attr(name, value);
      return;
    }
    if (value_slots_.empty()) {
      // A slot for every 256 bytes of input, within 64 and 4096.
      while (slot_bits_ < kValueSlotBits && (std::size_t{256} << slot_bits_) < bytes_) ++slot_bits_;
      value_slots_.resize(std::size_t{1} << slot_bits_);
    }
    const std::uint64_t h = value_hash(value);
    ValueSlot& slot = value_slots_[h >> (64 - slot_bits_)];
    if (slot.hash == h) {
      if (slot.shared != kNil && d_.shared_value(slot.shared) == value) {
        d_.add_shared_attr(name, slot.shared);
        return;
      }
      if (slot.laid != kNil && d_.attr_value(slot.laid) == value) {
        slot.shared = d_.share_value(value);
        slot.laid = kNil;
        d_.add_shared_attr(name, slot.shared);
        return;
      }
    }
    slot = ValueSlot{h, kNil, static_cast<std::uint32_t>(d_.attrs.size())};
    d_.add_attr(name, value);
  }
  // A value of 1 to 64 bytes hashed by its length and three words of it
  // (overlapping below 24 bytes; every byte of a shorter value counts):
  // values alike but in the bytes between only meet in a slot, where they
  // are compared.
  static std::uint64_t value_hash(std::string_view v) {
    std::uint64_t a = 0, b = 0, c = 0;
    const std::size_t n = v.size();
    if (n >= 8) {
      std::memcpy(&a, v.data(), 8);
      std::memcpy(&b, v.data() + n / 2 - 4, 8);
      std::memcpy(&c, v.data() + n - 8, 8);
    } else if (n >= 4) {  // two words of four, overlapping: no copy of a length unknown
      std::uint32_t lo, hi;
      std::memcpy(&lo, v.data(), 4);
      std::memcpy(&hi, v.data() + n - 4, 4);
      a = lo | std::uint64_t{hi} << 32;
    } else {
      const auto* p = reinterpret_cast<const unsigned char*>(v.data());
      a = p[0] | std::uint64_t{p[n / 2]} << 8 | std::uint64_t{p[n - 1]} << 16;
    }
    std::uint64_t h = (a ^ n) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ b) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31) ^ c) * 0x94D049BB133111EBull;
    return h ^ (h >> 32);
  }
  void add_missing_attributes(std::uint32_t n, const Tok& k);
  bool same_attributes(std::uint32_t x, std::uint32_t y) const;

  bool is(std::uint32_t n, Tag t) const { return nodes_[n].tag == t && nodes_[n].ns() == kHtmlNs; }
  // A paragraph or a heading: the text reader reads its content as one run.
  static bool reads_as_run(const BNode& x) {
    return x.ns() == kHtmlNs && (x.tag == kP || (kTagFlags[x.tag] & kHeading) != 0);
  }
  // A formatting element none of whose attributes says anything to a
  // reader of such a run (an anchor, a link, a note, a tag, a hidden part).
  bool plain_formatting(const BNode& x, std::uint32_t n) const {
    if (x.ns() != kHtmlNs || (kTagFlags[x.tag] & kFormatting) == 0) return false;
    const std::uint32_t end = attr_end(x, n);
    for (std::uint32_t i = x.b; i < end; ++i) {
      const std::string_view name = d_.names.text(d_.attrs[i].name);
      if (name == "id" || name == "href" || name == "rel" || name == "role" || name == "epub:type" ||
          name == "aria-hidden") {
        return false;
      }
    }
    return true;
  }
  bool leaves_no_record(const BNode& x, std::uint32_t n) const {
    return limits_.leave_out_plain_formatting_in_blocks && blocks_open_ > 0 && plain_formatting(x, n);
  }
  bool is_html(std::uint32_t n) const { return nodes_[n].ns() == kHtmlNs; }
  std::uint16_t flags(std::uint32_t n) const { return is_html(n) ? kTagFlags[nodes_[n].tag] : 0; }
  bool is_special(std::uint32_t n) const;
  bool foreign_boundary(std::uint32_t n) const;
  bool mathml_text_point(std::uint32_t n) const {
    const BNode& x = nodes_[n];
    return x.ns() == kMathNs && (x.tag == kMi || x.tag == kMo || x.tag == kMn || x.tag == kMs || x.tag == kMtext);
  }
  bool html_point(std::uint32_t n) const { return (nodes_[n].bits & kIntegrationPoint) != 0; }
  // Whether the element has the token's tag name (in the HTML namespace).
  bool named(std::uint32_t n, const Tok& k) const {
    if (!is_html(n)) return false;
    if (k.tag != kOther) return nodes_[n].tag == k.tag;
    return nodes_[n].tag == kOther && d_.names.text(nodes_[n].a) == k.t.name;
  }

  // -- laying out in order (see NodeStore)
  // Where a node placed in order goes: the current node, or the document
  // before the html element is open.
  std::uint32_t tip() const { return open_.empty() ? 0 : open_.back(); }
  ElementIndex record_of(std::uint32_t n) const { return n == 0 ? 0 : nodes_[n].prev; }
  void append_in_order(std::uint32_t parent, std::uint32_t n);
  void sweep();
  void lay_out_as_tree();
  ElementIndex first_child_of(ElementIndex r) const { return laid_[r].has_children() ? r + 1 : kNoElement; }
  ElementIndex next_sibling_of(ElementIndex r) const {
    const std::uint32_t s = laid_[r].next & ~ElementNode::kHasChildren;
    return s == ElementNode::kNoSibling ? kNoElement : s;
  }

  // -- the stack of open elements
  std::uint32_t current() const { return open_.back(); }
  bool push_open(std::uint32_t n) {
    if (open_.size() >= limits_.depth) return false;
    // Only the element just placed opens in order: whatever is placed next
    // goes inside it, after everything placed before.
    if (in_order_ && n != fresh_) lay_out_as_tree();
    open_.push_back(n);
    nodes_[n].bits |= kOnStack;
    if (is(n, kTemplate)) ++templates_;
    if (reads_as_run(nodes_[n])) ++blocks_open_;
    if (in_order_) {
      // Without a record, its children follow its parent's last child.
      tails_.push_back((nodes_[n].bits & kElided) ? tails_.back() : kNoElement);
      fresh_ = kNil;
    }
    return true;
  }
  void pop() {
    const std::uint32_t n = open_.back();
    nodes_[n].bits &= static_cast<std::uint8_t>(~kOnStack);
    if (is(n, kTemplate)) --templates_;
    if (reads_as_run(nodes_[n])) --blocks_open_;
    open_.pop_back();
    if (in_order_) {
      if (nodes_[n].bits & kElided) {
        const ElementIndex last = tails_.back();
        tails_.pop_back();
        tails_.back() = last;
      } else {
        d_.nodes[record_of(n)].text_end = static_cast<std::uint32_t>(d_.text.size());
        tails_.pop_back();
      }
      fresh_ = kNil;
    }
  }
  // Pops up to and including the first open element `hit` takes.
  template <class Hit>
  void pop_until_popped(Hit hit) {
    while (!open_.empty()) {
      const bool done = hit(current());
      // The rules pop only to an element they know is open, but one the
      // depth bound left unopened still set its mode: the root element stays.
      if (!done && open_.size() == 1) return;
      pop();
      if (done) return;
    }
  }
  void pop_until(Tag t) {
    pop_until_popped([&](std::uint32_t n) { return is(n, t); });
  }
  void erase_open(std::size_t i) {
    if (in_order_) {
      if (i + 1 == open_.size()) {
        pop();
        return;
      }
      lay_out_as_tree();
    }
    const std::uint32_t n = open_[i];
    nodes_[n].bits &= static_cast<std::uint8_t>(~kOnStack);
    if (is(n, kTemplate)) --templates_;
    if (reads_as_run(nodes_[n])) --blocks_open_;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::ptrdiff_t stack_index(std::uint32_t n) const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == n) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  bool on_stack(std::uint32_t n) const { return (nodes_[n].bits & kOnStack) != 0; }
  bool boundary(std::uint32_t n, Scope s) const;
  // Whether an open element `hit` takes lies in the scope.
  template <class Hit>
  bool in_scope_if(Hit hit, Scope s) const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      const std::uint32_t n = open_[i];
      if (hit(n)) return true;
      if (boundary(n, s)) return false;
    }
    return false;
  }
  bool in_scope(Tag t, Scope s) const {
    return in_scope_if([&](std::uint32_t n) { return is(n, t); }, s);
  }
  bool node_in_scope(std::uint32_t target, Scope s) const {
    return in_scope_if([&](std::uint32_t n) { return n == target; }, s);
  }
  bool heading_in_scope() const {
    return in_scope_if([&](std::uint32_t n) { return (flags(n) & kHeading) != 0; }, Scope::kDefault);
  }
  void implied_end_tags(Tag except = kOther) {
    while (!open_.empty()) {
      const std::uint32_t n = current();
      if (!(flags(n) & kImpliedEnd) || is(n, except)) return;
      pop();
    }
  }
  void implied_end_tags_thoroughly() {
    while (!open_.empty() && (flags(current()) & kThoroughEnd)) pop();
  }
  void close_p() {
    implied_end_tags(kP);
    pop_until(kP);
  }
  void close_p_in_button_scope() {
    if (in_scope(kP, Scope::kButton)) close_p();
  }
  void clear_to(std::initializer_list<Tag> stops) {
    while (!open_.empty()) {
      const std::uint32_t n = current();
      if (is_html(n) && std::find(stops.begin(), stops.end(), static_cast<Tag>(nodes_[n].tag)) != stops.end()) return;
      pop();
    }
  }

  // -- the active formatting elements
  std::ptrdiff_t active_index(std::uint32_t n) const {
    for (std::size_t i = active_.size(); i-- > 0;) {
      if (active_[i] == n) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  std::size_t since_marker() const {
    std::size_t k = 0;
    for (std::size_t i = active_.size(); i-- > 0 && active_[i] != kMarker;) ++k;
    return k;
  }
  void push_formatting(std::uint32_t n);
  void reconstruct_formatting();
  void clear_formatting_to_marker() {
    while (!active_.empty()) {
      const std::uint32_t n = active_.back();
      active_.pop_back();
      if (n == kMarker) return;
    }
  }
  // The adoption agency; true when the token is to be read as any other end tag.
  bool adopt(const Tok& k);

  // -- insertion
  // Inserts an element for the token at the appropriate place and opens it;
  // kNil in `opened` when the depth bound left it closed.
  std::uint32_t insert(const Tok& k, Ns ns = kHtmlNs, bool open = true) {
    const Place p = place();
    const std::uint32_t n = create_element(k, ns);
    link(p.parent, p.before, n);
    if (open && !push_open(n)) cap(n);
    return n;
  }
  void cap(std::uint32_t n) {
    const BNode& x = nodes_[n];
    capped_.push(x.a, static_cast<Tag>(x.tag), x.tag != kOther && x.a == tag_symbol(static_cast<Tag>(x.tag)));
  }
  // An element closed at once: void elements, and foreign self-closing ones.
  void insert_closed(const Tok& k, Ns ns = kHtmlNs) { insert(k, ns, false); }
  void insert_formatting(const Tok& k);
  void insert_text(std::string_view s);
  void insert_text_without_nul(std::string_view s, bool replace);
  void raw_text(const Tok& k, TextState state) {
    const std::uint32_t n = insert(k, kHtmlNs, false);
    text_opened_ = push_open(n);
    tok_.switch_to(state);
    original_ = mode_;
    mode_ = Mode::kText;
  }

  void reset_mode();
  void acknowledge_foreign(const Tok& k, Ns ns) {
    if (k.t.self_closing) insert_closed(k, ns); else insert(k, ns);
  }

  // -- the modes; each gives whether the token is read again
  bool dispatch_html(Tok& k);
  bool initial(Tok& k);
  bool before_html(Tok& k);
  bool before_head(Tok& k);
  bool in_head(Tok& k);
  bool after_head(Tok& k);
  bool in_body(Tok& k);
  bool in_body_start(Tok& k);
  bool in_body_end(Tok& k);
  void in_body_text(std::string_view s, bool has_nul);
  bool text_mode(Tok& k);
  bool in_table(Tok& k);
  bool in_table_anything(Tok& k) {
    foster_ = true;
    const bool again = in_body(k);
    foster_ = false;
    return again;
  }
  bool in_table_text(Tok& k);
  bool in_caption(Tok& k);
  bool in_column_group(Tok& k);
  bool in_table_body(Tok& k);
  bool in_row(Tok& k);
  bool in_cell(Tok& k);
  bool in_select(Tok& k);
  bool in_select_in_table(Tok& k);
  bool in_template(Tok& k);
  bool after_body(Tok& k);
  bool in_frameset(Tok& k);
  bool after_frameset(Tok& k);
  bool after_after_body(Tok& k);
  bool after_after_frameset(Tok& k);
  bool foreign(Tok& k);
  bool in_any_other_end(const Tok& k);
  bool uses_html_rules(const Tok& k) const;

  // Splits a text token at its leading whitespace: the whitespace is
  // inserted (or dropped), and `k` keeps the rest, or false when nothing is left.
  bool rest_after_space(Tok& k, bool insert_space) {
    const std::size_t n = leading_space(k.t.text);
    if (n && insert_space) insert_text(k.t.text.substr(0, n));
    k.t.text.remove_prefix(n);
    return !k.t.text.empty();
  }

  void finish_layout();
  // Copies the `count` records from `from` laid out before the first repair,
  // with their text, as the next records, linked under `parent` after `last`.
  void lay_out_again(ElementIndex from, std::uint32_t count, ElementIndex parent, ElementIndex& last);
  // The last of the siblings that begin the range of records.
  ElementIndex last_of_range(ElementIndex from, std::uint32_t count) const;

  std::string_view input_;
  Tokenizer tok_;
  ElementArena& d_;
  TreeLimits limits_;
  std::size_t tags_;   // the count of '<' in the input
  std::size_t bytes_;  // its size (bounds of both for an input in parts)
  NodeStore nodes_;
  // In order (see NodeStore): whether it still holds; each open element's
  // last child record, and the document's; the element just placed, the
  // only one that may open; the chunks kept at the last sweep, and the
  // first chunk not swept yet.
  bool in_order_ = true;
  std::vector<ElementIndex> tails_;
  ElementIndex root_tail_ = kNoElement;
  // The paragraphs and headings open. In order, an element left without a
  // record keeps its parent's record in `prev`, and in `first` and `next`
  // the records and text there were when it was placed, in case a repair
  // makes it an element of the tree again while it is open.
  std::size_t blocks_open_ = 0;
  std::uint32_t fresh_ = kNil;
  std::vector<std::size_t> pinned_;
  std::size_t next_sweep_ = NodeStore::kChunk;  // the node count of the next sweep
  std::size_t swept_ = 0;
  std::unordered_map<std::uint32_t, std::uint32_t> many_attrs_;  // attribute ends past the record's count
  struct ValueSlot {
    std::uint64_t hash = 0;       // of the values below
    std::uint32_t shared = kNil;  // a shared value of that hash
    std::uint32_t laid = kNil;    // the last attribute laid with a value of it
  };
  static constexpr std::size_t kSharedMax = 64, kValueSlotBits = 12;
  std::uint32_t slot_bits_ = 6;
  std::vector<ValueSlot> value_slots_;  // made at the first value
  std::vector<std::uint32_t> open_;
  std::vector<std::uint32_t> active_;
  std::vector<Mode> template_modes_;
  CappedNames capped_;  // elements left closed at the depth bound, for their end tags
  std::vector<Symbol> dropped_;  // formatting elements not opened past their bound
  std::string pool_;             // decoded text runs
  std::vector<ElementNode> laid_;  // the records laid out in order before the first repair
  AttrRanges laid_attrs_;          // and their attributes' ranges
  // The finish reads the pool and `laid_` about in order, giving them back as it goes.
  ReadOnce pool_left_, laid_left_;
  std::string pending_;          // table text not yet placed
  bool pending_visible_ = false;
  std::array<std::uint32_t, kTagCount> tag_symbols_;
  Mode mode_ = Mode::kInitial;
  Mode original_ = Mode::kInitial;
  std::uint32_t head_ = kNil;
  std::uint32_t form_ = kNil;
  std::size_t templates_ = 0;
  std::size_t text_bytes_ = 0;
  // With `release_read`: the input before this is given back, and where
  // the last token's read began.
  std::size_t released_ = 0;
  std::size_t last_read_ = 0;
  std::size_t release_step_ = std::size_t{1} << 18;
  std::uint32_t count_ = 0;  // tokens read, for the interrupt's polls
  bool more_ = false;        // the input goes on past `input_`
  QuirksMode quirks_ = QuirksMode::kNoQuirks;
  bool frameset_ok_ = true;
  bool foster_ = false;
  bool skip_newline_ = false;
  bool text_opened_ = true;
  bool too_large_ = false;
};

// ---- Elements -----------------------------------------------------------

std::uint32_t TreeBuilder::create_element(const Tok& k, Ns ns) {
  BNode n;
  n.tag = k.tag;
  n.bits = ns;
  if (ns == kHtmlNs) {
    n.a = k.tag != kOther ? tag_symbol(k.tag) : d_.names.intern(k.t.name);
  } else {
    std::string_view name = k.t.name;
    if (ns == kSvgNs) {
      if (const std::string_view fixed = adjusted_name(kSvgTagNames, name); !fixed.empty()) name = fixed;
    }
    n.a = (name == k.t.name && k.tag != kOther) ? tag_symbol(k.tag) : d_.names.intern(name);
  }
  n.b = static_cast<std::uint32_t>(d_.attrs.size());
  for (const TokenAttr& attr : k.t.attrs) {
    std::string_view name = attr.name;
    if (ns != kHtmlNs) {
      std::string_view fixed;
      if (ns == kSvgNs) fixed = adjusted_name(kSvgAttributeNames, name);
      else if (name == "definitionurl") fixed = "definitionURL";
      if (fixed.empty()) fixed = adjusted_name(kForeignAttributes, name);
      if (!fixed.empty()) name = fixed;
    }
    add_attribute(d_.names.intern(name), attr.value);
    if (ns == kMathNs && k.tag == kAnnotationXml && attr.name == "encoding" &&
        (utf8::ascii_iequal(attr.value, "text/html") || utf8::ascii_iequal(attr.value, "application/xhtml+xml"))) {
      n.bits |= kIntegrationPoint;
    }
  }
  if (ns == kSvgNs && (k.tag == kForeignobject || k.tag == kDesc || k.tag == kTitle)) n.bits |= kIntegrationPoint;
  const std::uint32_t made = new_node(n);
  set_attr_end(made, static_cast<std::uint32_t>(d_.attrs.size()));
  return made;
}

void TreeBuilder::add_missing_attributes(std::uint32_t n, const Tok& k) {
  if (k.t.attrs.empty()) return;
  BNode& x = nodes_[n];
  const std::uint32_t end = attr_end(n);
  std::unordered_set<Symbol> have;
  for (std::uint32_t i = x.b; i < end; ++i) have.insert(d_.attrs[i].name);
  std::vector<std::pair<Symbol, std::string_view>> missing;
  for (const TokenAttr& attr : k.t.attrs) {
    const Symbol s = d_.names.intern(attr.name);
    if (have.insert(s).second) missing.emplace_back(s, attr.value);
  }
  if (missing.empty()) return;
  if (end != d_.attrs.size()) {  // copy the range to the end, where it can grow
    const std::uint32_t begin = static_cast<std::uint32_t>(d_.attrs.size());
    for (std::uint32_t i = x.b; i < end; ++i) {
      // The value is copied out first: appending may move the text it is in.
      const std::string value(d_.attr_value(i));
      add_attribute(d_.attrs[i].name, value);
    }
    x.b = begin;
  }
  for (const auto& [s, v] : missing) add_attribute(s, v);
  set_attr_end(n, static_cast<std::uint32_t>(d_.attrs.size()));
  if (in_order_) d_.attr_ranges.change(record_of(n), nodes_[n].b, attr_end(n));
}

bool TreeBuilder::same_attributes(std::uint32_t x, std::uint32_t y) const {
  const BNode& a = nodes_[x];
  const BNode& b = nodes_[y];
  const std::uint32_t a_end = attr_end(x);
  const std::uint32_t b_end = attr_end(y);
  if (a_end - a.b != b_end - b.b) return false;
  if (a.b == b.b) return true;  // clones share their attributes
  const std::uint32_t count = a_end - a.b;
  if (count <= 16) {
    for (std::uint32_t i = a.b; i < a_end; ++i) {
      bool found = false;
      for (std::uint32_t j = b.b; j < b_end && !found; ++j) {
        found = d_.attrs[i].name == d_.attrs[j].name && d_.attr_value(i) == d_.attr_value(j);
      }
      if (!found) return false;
    }
    return true;
  }
  std::vector<std::pair<Symbol, std::string_view>> p, q;
  for (std::uint32_t i = a.b; i < a_end; ++i) p.emplace_back(d_.attrs[i].name, d_.attr_value(i));
  for (std::uint32_t j = b.b; j < b_end; ++j) q.emplace_back(d_.attrs[j].name, d_.attr_value(j));
  std::sort(p.begin(), p.end());
  std::sort(q.begin(), q.end());
  return p == q;
}

bool TreeBuilder::is_special(std::uint32_t n) const {
  const BNode& x = nodes_[n];
  if (x.ns() == kHtmlNs) return (kTagFlags[x.tag] & kSpecial) != 0;
  return foreign_boundary(n);
}

bool TreeBuilder::foreign_boundary(std::uint32_t n) const {
  const BNode& x = nodes_[n];
  if (x.ns() == kMathNs) {
    return x.tag == kMi || x.tag == kMo || x.tag == kMn || x.tag == kMs || x.tag == kMtext || x.tag == kAnnotationXml;
  }
  return x.ns() == kSvgNs && (x.tag == kForeignobject || x.tag == kDesc || x.tag == kTitle);
}

bool TreeBuilder::boundary(std::uint32_t n, Scope s) const {
  const BNode& x = nodes_[n];
  if (s == Scope::kSelect) return !(x.ns() == kHtmlNs && (x.tag == kOptgroup || x.tag == kOption));
  if (x.ns() != kHtmlNs) return s != Scope::kTable && foreign_boundary(n);
  if (s == Scope::kTable) return x.tag == kHtml || x.tag == kTable || x.tag == kTemplate;
  if (kTagFlags[x.tag] & kScopeBoundary) return true;
  if (s == Scope::kListItem) return x.tag == kOl || x.tag == kUl;
  if (s == Scope::kButton) return x.tag == kButton;
  return false;
}

TreeBuilder::Place TreeBuilder::place(std::uint32_t override_target) const {
  const std::uint32_t target = override_target != kNil ? override_target : current();
  if (foster_ && (is(target, kTable) || is(target, kTbody) || is(target, kTfoot) || is(target, kThead) ||
                  is(target, kTr))) {
    std::ptrdiff_t last_template = -1;
    std::ptrdiff_t last_table = -1;
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (last_template < 0 && is(open_[i], kTemplate)) last_template = static_cast<std::ptrdiff_t>(i);
      if (last_table < 0 && is(open_[i], kTable)) last_table = static_cast<std::ptrdiff_t>(i);
      if (last_template >= 0 && last_table >= 0) break;
    }
    if (last_template >= 0 && (last_table < 0 || last_template > last_table)) {
      return {open_[static_cast<std::size_t>(last_template)], kNil};
    }
    if (last_table < 0) return {open_.front(), kNil};
    const std::uint32_t table = open_[static_cast<std::size_t>(last_table)];
    if (nodes_[table].parent != kNil) return {nodes_[table].parent, table};
    return {open_[static_cast<std::size_t>(last_table) - 1], kNil};
  }
  return {target, kNil};
}

// ---- Text -----------------------------------------------------------------

void TreeBuilder::insert_text(std::string_view s) {
  if (s.empty() || open_.empty()) return;
  const Place p = place();
  if (in_order_) {
    if (p.before == kNil && p.parent == current()) {
      if (d_.text.size() + s.size() > 0xFFFFFFFFu) {
        too_large_ = true;
        return;
      }
      text_bytes_ += s.size();
      d_.text.append(s);
      fresh_ = kNil;
      return;
    }
    lay_out_as_tree();
  }
  const std::uint32_t prev = p.before == kNil ? last_child(p.parent) : prev_sibling(p.before);
  text_bytes_ += s.size();
  const char* base = input_.data();
  if (s.data() >= base && s.data() + s.size() <= base + input_.size()) {
    const auto begin = static_cast<std::uint32_t>(s.data() - base);
    if (prev != kNil && nodes_[prev].kind == kInputText && nodes_[prev].a + nodes_[prev].b == begin) {
      nodes_[prev].b += static_cast<std::uint32_t>(s.size());
      return;
    }
    BNode t;
    t.kind = kInputText;
    t.a = begin;
    t.b = static_cast<std::uint32_t>(s.size());
    link(p.parent, p.before, new_node(t));
    return;
  }
  if (pool_.size() + s.size() > 0xFFFFFFFFu) {
    too_large_ = true;
    return;
  }
  const auto begin = static_cast<std::uint32_t>(pool_.size());
  pool_.append(s);
  if (prev != kNil && nodes_[prev].kind == kPoolText && nodes_[prev].a + nodes_[prev].b == begin) {
    nodes_[prev].b += static_cast<std::uint32_t>(s.size());
    return;
  }
  BNode t;
  t.kind = kPoolText;
  t.a = begin;
  t.b = static_cast<std::uint32_t>(s.size());
  link(p.parent, p.before, new_node(t));
}

// Text of the data state, whose NULs the rules drop (or replace in foreign content).
void TreeBuilder::insert_text_without_nul(std::string_view s, bool replace) {
  std::size_t from = 0;
  while (from < s.size()) {
    const std::size_t nul = s.find('\0', from);
    if (nul == std::string_view::npos) {
      insert_text(s.substr(from));
      return;
    }
    insert_text(s.substr(from, nul - from));
    if (replace) insert_text(std::string_view("\xEF\xBF\xBD", 3));
    from = nul + 1;
  }
}

// ---- Active formatting elements -----------------------------------------

void TreeBuilder::push_formatting(std::uint32_t n) {
  std::size_t same = 0;
  std::size_t earliest = 0;
  for (std::size_t i = active_.size(); i-- > 0 && active_[i] != kMarker;) {
    const std::uint32_t e = active_[i];
    if (nodes_[e].a == nodes_[n].a && nodes_[e].ns() == nodes_[n].ns() && same_attributes(e, n)) {
      ++same;
      earliest = i;
    }
  }
  if (same >= 3) active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(earliest));
  active_.push_back(n);
}

void TreeBuilder::insert_formatting(const Tok& k) {
  if (limits_.leave_out_unopened_formatting && open_.size() >= limits_.depth && k.t.attrs.empty()) {
    capped_.push(tag_symbol(k.tag), k.tag, true);
    return;
  }
  const std::uint32_t n = insert(k);
  // Placed without being opened at the depth bound, it holds nothing, and
  // nothing is opened again in its name.
  if (!on_stack(n)) return;
  push_formatting(n);
  if (since_marker() > limits_.formatting) {
    // Past the bound the element is not opened at all; its end tag goes with it.
    active_.pop_back();
    if (on_stack(n) && current() == n) pop(); else if (!capped_.empty()) capped_.pop();
    detach(n);
    dropped_.push_back(nodes_[n].a);
  }
}

void TreeBuilder::reconstruct_formatting() {
  if (active_.empty()) return;
  std::size_t i = active_.size() - 1;
  if (active_[i] == kMarker || on_stack(active_[i])) return;
  while (i > 0) {
    const std::uint32_t e = active_[i - 1];
    if (e == kMarker || on_stack(e)) break;
    --i;
  }
  // A clone the depth bound would leave unopened would hold nothing, and be
  // made again at every later element.
  for (; i < active_.size() && open_.size() < limits_.depth; ++i) {
    const std::uint32_t clone = clone_element(active_[i]);
    const Place p = place();
    link(p.parent, p.before, clone);
    push_open(clone);
    active_[i] = clone;
  }
}

bool TreeBuilder::adopt(const Tok& k) {
  if (!open_.empty() && named(current(), k) && active_index(current()) < 0) {
    pop();
    return false;
  }
  for (int outer = 0; outer < 8; ++outer) {
    std::ptrdiff_t fi = -1;
    for (std::size_t i = active_.size(); i-- > 0 && active_[i] != kMarker;) {
      if (named(active_[i], k)) {
        fi = static_cast<std::ptrdiff_t>(i);
        break;
      }
    }
    if (fi < 0) return true;
    const std::uint32_t fe = active_[static_cast<std::size_t>(fi)];
    if (!on_stack(fe)) {
      active_.erase(active_.begin() + fi);
      return false;
    }
    if (!node_in_scope(fe, Scope::kDefault)) return false;
    const std::ptrdiff_t fe_pos = stack_index(fe);
    std::ptrdiff_t fb_pos = -1;
    for (std::size_t i = static_cast<std::size_t>(fe_pos) + 1; i < open_.size(); ++i) {
      if (is_special(open_[i])) {
        fb_pos = static_cast<std::ptrdiff_t>(i);
        break;
      }
    }
    if (fb_pos < 0) {
      while (current() != fe) pop();
      pop();
      active_.erase(active_.begin() + fi);
      return false;
    }
    // From here nodes move: no longer in order.
    if (in_order_) lay_out_as_tree();
    const std::uint32_t fb = open_[static_cast<std::size_t>(fb_pos)];
    const std::uint32_t common = open_[static_cast<std::size_t>(fe_pos) - 1];
    std::ptrdiff_t bookmark = fi;
    std::uint32_t last = fb;
    std::ptrdiff_t pos = fb_pos;
    for (int inner = 1;; ++inner) {
      --pos;
      std::uint32_t node = open_[static_cast<std::size_t>(pos)];
      if (node == fe) break;
      std::ptrdiff_t ni = active_index(node);
      if (inner > 3 && ni >= 0) {
        active_.erase(active_.begin() + ni);
        if (ni < bookmark) --bookmark;
        ni = -1;
      }
      if (ni < 0) {
        erase_open(static_cast<std::size_t>(pos));
        continue;
      }
      const std::uint32_t clone = clone_element(node);
      active_[static_cast<std::size_t>(ni)] = clone;
      nodes_[node].bits &= static_cast<std::uint8_t>(~kOnStack);
      open_[static_cast<std::size_t>(pos)] = clone;
      nodes_[clone].bits |= kOnStack;
      node = clone;
      if (last == fb) bookmark = ni + 1;
      link(node, kNil, last);
      last = node;
    }
    const Place p = place(common);
    link(p.parent, p.before, last);
    const std::uint32_t ne = clone_element(fe);
    // The furthest block's children move under the new element.
    BNode& block = nodes_[fb];
    BNode& fresh = nodes_[ne];
    fresh.first = block.first;
    for (std::uint32_t c = block.first; c != kNil; c = nodes_[c].next) nodes_[c].parent = ne;
    block.first = kNil;
    link(fb, kNil, ne);
    const std::ptrdiff_t fi_now = active_index(fe);
    if (fi_now >= 0) {
      active_.erase(active_.begin() + fi_now);
      if (fi_now < bookmark) --bookmark;
    }
    bookmark = std::clamp<std::ptrdiff_t>(bookmark, 0, static_cast<std::ptrdiff_t>(active_.size()));
    active_.insert(active_.begin() + bookmark, ne);
    erase_open(static_cast<std::size_t>(stack_index(fe)));
    const std::ptrdiff_t at = stack_index(fb);
    open_.insert(open_.begin() + at + 1, ne);
    nodes_[ne].bits |= kOnStack;
  }
  return false;
}

// ---- Modes ------------------------------------------------------------------

void TreeBuilder::reset_mode() {
  for (std::size_t i = open_.size(); i-- > 0;) {
    const std::uint32_t n = open_[i];
    const bool last = i == 0;
    if (!is_html(n)) {
      if (last) break;
      continue;
    }
    switch (nodes_[n].tag) {
      case kSelect:
        if (!last) {
          for (std::size_t j = i; j-- > 0;) {
            if (is(open_[j], kTemplate)) break;
            if (is(open_[j], kTable)) {
              mode_ = Mode::kInSelectInTable;
              return;
            }
          }
        }
        mode_ = Mode::kInSelect;
        return;
      case kTd: case kTh:
        if (!last) {
          mode_ = Mode::kInCell;
          return;
        }
        break;
      case kTr: mode_ = Mode::kInRow; return;
      case kTbody: case kThead: case kTfoot: mode_ = Mode::kInTableBody; return;
      case kCaption: mode_ = Mode::kInCaption; return;
      case kColgroup: mode_ = Mode::kInColumnGroup; return;
      case kTable: mode_ = Mode::kInTable; return;
      case kTemplate: mode_ = template_modes_.empty() ? Mode::kInBody : template_modes_.back(); return;
      case kHead:
        if (!last) {
          mode_ = Mode::kInHead;
          return;
        }
        break;
      case kBody: mode_ = Mode::kInBody; return;
      case kFrameset: mode_ = Mode::kInFrameset; return;
      case kHtml: mode_ = head_ == kNil ? Mode::kBeforeHead : Mode::kAfterHead; return;
      default: break;
    }
    if (last) break;
  }
  mode_ = Mode::kInBody;
}

bool TreeBuilder::uses_html_rules(const Tok& k) const {
  if (open_.empty() || k.t.kind == TokenKind::kEof) return true;
  const std::uint32_t n = current();
  if (is_html(n)) return true;
  if (mathml_text_point(n)) {
    if (k.text()) return true;
    if (k.start() && k.tag != kMglyph && k.tag != kMalignmark) return true;
  }
  if (nodes_[n].ns() == kMathNs && nodes_[n].tag == kAnnotationXml && k.start_of(kSvg)) return true;
  if (html_point(n) && (k.start() || k.text())) return true;
  return false;
}

bool TreeBuilder::dispatch_html(Tok& k) {
  switch (mode_) {
    case Mode::kInitial: return initial(k);
    case Mode::kBeforeHtml: return before_html(k);
    case Mode::kBeforeHead: return before_head(k);
    case Mode::kInHead: return in_head(k);
    case Mode::kAfterHead: return after_head(k);
    case Mode::kInBody: return in_body(k);
    case Mode::kText: return text_mode(k);
    case Mode::kInTable: return in_table(k);
    case Mode::kInTableText: return in_table_text(k);
    case Mode::kInCaption: return in_caption(k);
    case Mode::kInColumnGroup: return in_column_group(k);
    case Mode::kInTableBody: return in_table_body(k);
    case Mode::kInRow: return in_row(k);
    case Mode::kInCell: return in_cell(k);
    case Mode::kInSelect: return in_select(k);
    case Mode::kInSelectInTable: return in_select_in_table(k);
    case Mode::kInTemplate: return in_template(k);
    case Mode::kAfterBody: return after_body(k);
    case Mode::kInFrameset: return in_frameset(k);
    case Mode::kAfterFrameset: return after_frameset(k);
    case Mode::kAfterAfterBody: return after_after_body(k);
    case Mode::kAfterAfterFrameset: return after_after_frameset(k);
  }
  return false;
}

bool TreeBuilder::initial(Tok& k) {
  if (k.text() && !rest_after_space(k, false)) return false;
  if (k.t.kind == TokenKind::kComment) return false;
  if (k.t.kind == TokenKind::kDoctype) {
    quirks_ = doctype_quirks_mode(k.t);
    mode_ = Mode::kBeforeHtml;
    return false;
  }
  quirks_ = QuirksMode::kQuirks;
  mode_ = Mode::kBeforeHtml;
  return true;
}

bool TreeBuilder::before_html(Tok& k) {
  if (k.t.kind == TokenKind::kDoctype || k.t.kind == TokenKind::kComment) return false;
  if (k.text() && !rest_after_space(k, false)) return false;
  if (k.start_of(kHtml)) {
    const std::uint32_t n = create_element(k, kHtmlNs);
    link(0, kNil, n);
    push_open(n);
    mode_ = Mode::kBeforeHead;
    return false;
  }
  if (k.end() && !tag_in(k.tag, {kHead, kBody, kHtml, kBr})) return false;
  const std::uint32_t n = create_element(synthetic(TokenKind::kStartTag, kHtml), kHtmlNs);
  link(0, kNil, n);
  push_open(n);
  mode_ = Mode::kBeforeHead;
  return true;
}

bool TreeBuilder::before_head(Tok& k) {
  if (k.text() && !rest_after_space(k, false)) return false;
  if (k.t.kind == TokenKind::kComment || k.t.kind == TokenKind::kDoctype) return false;
  if (k.start_of(kHtml)) return in_body(k);
  if (k.start_of(kHead)) {
    head_ = insert(k);
    mode_ = Mode::kInHead;
    return false;
  }
  if (k.end() && !tag_in(k.tag, {kHead, kBody, kHtml, kBr})) return false;
  head_ = insert(synthetic(TokenKind::kStartTag, kHead));
  mode_ = Mode::kInHead;
  return true;
}

bool TreeBuilder::in_head(Tok& k) {
  if (k.text()) {
    if (!rest_after_space(k, true)) return false;
  } else if (k.t.kind == TokenKind::kComment || k.t.kind == TokenKind::kDoctype) {
    return false;
  } else if (k.start()) {
    switch (k.tag) {
      case kHtml: return in_body(k);
      case kBase: case kBasefont: case kBgsound: case kLink: case kMeta:
        insert_closed(k);
        return false;
      case kTitle: raw_text(k, TextState::kRcdata); return false;
      case kNoscript: case kNoframes: case kStyle: raw_text(k, TextState::kRawtext); return false;
      case kScript: raw_text(k, TextState::kScriptData); return false;
      case kTemplate:
        insert(k);
        active_.push_back(kMarker);
        frameset_ok_ = false;
        mode_ = Mode::kInTemplate;
        template_modes_.push_back(Mode::kInTemplate);
        return false;
      case kHead: return false;
      default: break;
    }
  } else if (k.end()) {
    switch (k.tag) {
      case kHead:
        pop();
        mode_ = Mode::kAfterHead;
        return false;
      case kBody: case kHtml: case kBr: break;
      case kTemplate:
        if (templates_ == 0) return false;
        implied_end_tags_thoroughly();
        pop_until(kTemplate);
        clear_formatting_to_marker();
        if (!template_modes_.empty()) template_modes_.pop_back();
        reset_mode();
        return false;
      default: return false;
    }
  }
  // Anything else closes the head.
  if (!open_.empty() && is(current(), kHead)) pop();
  mode_ = Mode::kAfterHead;
  return true;
}

bool TreeBuilder::after_head(Tok& k) {
  if (k.text()) {
    if (!rest_after_space(k, true)) return false;
  } else if (k.t.kind == TokenKind::kComment || k.t.kind == TokenKind::kDoctype) {
    return false;
  } else if (k.start()) {
    switch (k.tag) {
      case kHtml: return in_body(k);
      case kBody:
        insert(k);
        frameset_ok_ = false;
        mode_ = Mode::kInBody;
        return false;
      case kFrameset:
        insert(k);
        mode_ = Mode::kInFrameset;
        return false;
      case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes: case kScript:
      case kStyle: case kTemplate: case kTitle: {
        if (head_ == kNil) break;
        push_open(head_);
        const bool again = in_head(k);
        if (const std::ptrdiff_t at = stack_index(head_); at >= 0) erase_open(static_cast<std::size_t>(at));
        return again;
      }
      case kHead: return false;
      default: break;
    }
  } else if (k.end()) {
    if (k.tag == kTemplate) return in_head(k);
    if (!tag_in(k.tag, {kBody, kHtml, kBr})) return false;
  }
  insert(synthetic(TokenKind::kStartTag, kBody));
  mode_ = Mode::kInBody;
  return true;
}

void TreeBuilder::in_body_text(std::string_view s, bool has_nul) {
  if (has_nul) {
    bool any = false;
    bool visible = false;
    for (const char c : s) {
      any |= c != '\0';
      visible |= c != '\0' && !tb_is_space(c);
    }
    if (!any) return;
    reconstruct_formatting();
    if (visible) frameset_ok_ = false;
    // Pieces between NULs stay views into the input where they can.
    insert_text_without_nul(s, false);
    return;
  }
  reconstruct_formatting();
  insert_text(s);
  if (frameset_ok_ && !all_space(s)) frameset_ok_ = false;
}

bool TreeBuilder::in_body(Tok& k) {
  switch (k.t.kind) {
    case TokenKind::kText:
      in_body_text(k.t.text, k.t.has_nul);
      return false;
    case TokenKind::kComment:
    case TokenKind::kDoctype:
      return false;
    case TokenKind::kStartTag:
      return in_body_start(k);
    case TokenKind::kEndTag:
      return in_body_end(k);
    case TokenKind::kEof:
      if (!template_modes_.empty()) return in_template(k);
      return false;
  }
  return false;
}

bool TreeBuilder::in_body_start(Tok& k) {
  const std::uint16_t f = kTagFlags[k.tag];
  if (f & kClosesP) {
    close_p_in_button_scope();
    insert(k);
    return false;
  }
  if (f & kHeading) {
    close_p_in_button_scope();
    if (flags(current()) & kHeading) pop();
    insert(k);
    return false;
  }
  if (f & kFormatting) {
    if (k.tag == kA) {
      for (std::size_t i = active_.size(); i-- > 0 && active_[i] != kMarker;) {
        if (is(active_[i], kA)) {
          const std::uint32_t a = active_[i];
          const Tok end = synthetic(TokenKind::kEndTag, kA);
          if (adopt(end)) in_any_other_end(end);
          if (const std::ptrdiff_t at = active_index(a); at >= 0) active_.erase(active_.begin() + at);
          if (const std::ptrdiff_t at = stack_index(a); at >= 0) erase_open(static_cast<std::size_t>(at));
          break;
        }
      }
    } else if (k.tag == kNobr) {
      reconstruct_formatting();
      if (in_scope(kNobr, Scope::kDefault)) {
        const Tok end = synthetic(TokenKind::kEndTag, kNobr);
        if (adopt(end)) in_any_other_end(end);
      }
    }
    reconstruct_formatting();
    insert_formatting(k);
    return false;
  }
  switch (k.tag) {
    case kHtml:
      if (templates_ == 0) add_missing_attributes(open_.front(), k);
      return false;
    case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes: case kScript:
    case kStyle: case kTemplate: case kTitle:
      return in_head(k);
    case kBody:
      if (open_.size() < 2 || !is(open_[1], kBody) || templates_ > 0) return false;
      frameset_ok_ = false;
      add_missing_attributes(open_[1], k);
      return false;
    case kFrameset:
      if (open_.size() < 2 || !is(open_[1], kBody) || !frameset_ok_) return false;
      detach(open_[1]);
      while (open_.size() > 1) pop();
      insert(k);
      mode_ = Mode::kInFrameset;
      return false;
    case kPre: case kListing:
      close_p_in_button_scope();
      insert(k);
      skip_newline_ = true;
      frameset_ok_ = false;
      return false;
    case kForm:
      if (form_ != kNil && templates_ == 0) return false;
      close_p_in_button_scope();
      {
        const std::uint32_t n = insert(k);
        if (templates_ == 0) form_ = n;
      }
      return false;
    case kLi: case kDd: case kDt: {
      frameset_ok_ = false;
      for (std::size_t i = open_.size(); i-- > 0;) {
        const std::uint32_t n = open_[i];
        const bool hit = k.tag == kLi ? is(n, kLi) : (is(n, kDd) || is(n, kDt));
        if (hit) {
          const Tag t = static_cast<Tag>(nodes_[n].tag);
          implied_end_tags(t);
          pop_until(t);
          break;
        }
        if (is_special(n) && !is(n, kAddress) && !is(n, kDiv) && !is(n, kP)) break;
      }
      close_p_in_button_scope();
      insert(k);
      return false;
    }
    case kPlaintext:
      close_p_in_button_scope();
      insert(k);
      tok_.switch_to(TextState::kPlaintext);
      return false;
    case kButton:
      if (in_scope(kButton, Scope::kDefault)) {
        implied_end_tags();
        pop_until(kButton);
      }
      reconstruct_formatting();
      insert(k);
      frameset_ok_ = false;
      return false;
    case kApplet: case kMarquee: case kObject:
      reconstruct_formatting();
      insert(k);
      active_.push_back(kMarker);
      frameset_ok_ = false;
      return false;
    case kTable:
      if (quirks_ != QuirksMode::kQuirks) close_p_in_button_scope();
      insert(k);
      frameset_ok_ = false;
      mode_ = Mode::kInTable;
      return false;
    case kArea: case kBr: case kEmbed: case kImg: case kKeygen: case kWbr:
      reconstruct_formatting();
      insert_closed(k);
      frameset_ok_ = false;
      return false;
    case kInput: {
      reconstruct_formatting();
      insert_closed(k);
      if (!hidden_input(k)) frameset_ok_ = false;
      return false;
    }
    case kParam: case kSource: case kTrack:
      insert_closed(k);
      return false;
    case kHr:
      close_p_in_button_scope();
      insert_closed(k);
      frameset_ok_ = false;
      return false;
    case kImage:
      k.t.name = "img";
      k.tag = kImg;
      return true;
    case kTextarea:
      raw_text(k, TextState::kRcdata);
      skip_newline_ = true;
      frameset_ok_ = false;
      return false;
    case kXmp:
      close_p_in_button_scope();
      reconstruct_formatting();
      frameset_ok_ = false;
      raw_text(k, TextState::kRawtext);
      return false;
    case kIframe:
      frameset_ok_ = false;
      raw_text(k, TextState::kRawtext);
      return false;
    case kNoembed: case kNoscript:
      raw_text(k, TextState::kRawtext);
      return false;
    case kSelect:
      reconstruct_formatting();
      insert(k);
      frameset_ok_ = false;
      mode_ = (mode_ == Mode::kInTable || mode_ == Mode::kInCaption || mode_ == Mode::kInTableBody ||
               mode_ == Mode::kInRow || mode_ == Mode::kInCell)
                  ? Mode::kInSelectInTable
                  : Mode::kInSelect;
      return false;
    case kOptgroup: case kOption:
      if (is(current(), kOption)) pop();
      reconstruct_formatting();
      insert(k);
      return false;
    case kRb: case kRtc:
      if (in_scope(kRuby, Scope::kDefault)) implied_end_tags();
      insert(k);
      return false;
    case kRp: case kRt:
      if (in_scope(kRuby, Scope::kDefault)) implied_end_tags(kRtc);
      insert(k);
      return false;
    case kMath:
      reconstruct_formatting();
      acknowledge_foreign(k, kMathNs);
      return false;
    case kSvg:
      reconstruct_formatting();
      acknowledge_foreign(k, kSvgNs);
      return false;
    case kCaption: case kCol: case kColgroup: case kFrame: case kHead: case kTbody: case kTd: case kTfoot:
    case kTh: case kThead: case kTr:
      return false;
    default:
      reconstruct_formatting();
      insert(k);
      return false;
  }
}

bool TreeBuilder::in_any_other_end(const Tok& k) {
  for (std::size_t i = open_.size(); i-- > 0;) {
    const std::uint32_t n = open_[i];
    if (named(n, k)) {
      implied_end_tags(static_cast<Tag>(nodes_[n].tag));
      while (open_.size() > i) pop();
      return false;
    }
    if (is_special(n)) return false;
  }
  return false;
}

bool TreeBuilder::in_body_end(Tok& k) {
  const std::uint16_t f = kTagFlags[k.tag];
  if (f & kClosesBlock) {
    if (!in_scope(k.tag, Scope::kDefault)) return false;
    implied_end_tags();
    pop_until(k.tag);
    return false;
  }
  if (f & kHeading) {
    if (!heading_in_scope()) return false;
    implied_end_tags();
    pop_until_popped([&](std::uint32_t n) { return (flags(n) & kHeading) != 0; });
    return false;
  }
  if (f & kFormatting) {
    if (adopt(k)) return in_any_other_end(k);
    return false;
  }
  switch (k.tag) {
    case kTemplate:
      return in_head(k);
    case kBody:
      if (!in_scope(kBody, Scope::kDefault)) return false;
      mode_ = Mode::kAfterBody;
      return false;
    case kHtml:
      if (!in_scope(kBody, Scope::kDefault)) return false;
      mode_ = Mode::kAfterBody;
      return true;
    case kForm:
      if (templates_ == 0) {
        const std::uint32_t node = form_;
        form_ = kNil;
        if (node == kNil || !node_in_scope(node, Scope::kDefault)) return false;
        implied_end_tags();
        if (const std::ptrdiff_t at = stack_index(node); at >= 0) erase_open(static_cast<std::size_t>(at));
      } else {
        if (!in_scope(kForm, Scope::kDefault)) return false;
        implied_end_tags();
        pop_until(kForm);
      }
      return false;
    case kP:
      if (!in_scope(kP, Scope::kButton)) {
        // At the depth bound the p is placed without being opened: this end
        // tag is its own, and closing it would pop every open element.
        if (const std::uint32_t p = insert(synthetic(TokenKind::kStartTag, kP)); !on_stack(p)) {
          capped_.pop();
          return false;
        }
      }
      close_p();
      return false;
    case kLi:
      if (!in_scope(kLi, Scope::kListItem)) return false;
      implied_end_tags(kLi);
      pop_until(kLi);
      return false;
    case kDd: case kDt:
      if (!in_scope(k.tag, Scope::kDefault)) return false;
      implied_end_tags(k.tag);
      pop_until(k.tag);
      return false;
    case kApplet: case kMarquee: case kObject:
      if (!in_scope(k.tag, Scope::kDefault)) return false;
      implied_end_tags();
      pop_until(k.tag);
      clear_formatting_to_marker();
      return false;
    case kBr: {
      Tok br = synthetic(TokenKind::kStartTag, kBr);
      return in_body_start(br);
    }
    default:
      return in_any_other_end(k);
  }
}

bool TreeBuilder::text_mode(Tok& k) {
  if (k.text()) {
    insert_text(k.t.text);
    return false;
  }
  if (k.t.kind == TokenKind::kEof || k.end()) {
    if (text_opened_ && !open_.empty()) pop();
    text_opened_ = true;
    mode_ = original_;
    return k.t.kind == TokenKind::kEof;
  }
  return false;
}

bool TreeBuilder::in_table(Tok& k) {
  const auto table_current = [&] {
    const std::uint32_t n = current();
    return is(n, kTable) || is(n, kTbody) || is(n, kTemplate) || is(n, kTfoot) || is(n, kThead) || is(n, kTr);
  };
  switch (k.t.kind) {
    case TokenKind::kText:
      if (table_current()) {
        pending_.clear();
        pending_visible_ = false;
        original_ = mode_;
        mode_ = Mode::kInTableText;
        return true;
      }
      return in_table_anything(k);
    case TokenKind::kComment:
    case TokenKind::kDoctype:
      return false;
    case TokenKind::kStartTag:
      switch (k.tag) {
        case kCaption:
          clear_to({kTable, kTemplate, kHtml});
          active_.push_back(kMarker);
          insert(k);
          mode_ = Mode::kInCaption;
          return false;
        case kColgroup:
          clear_to({kTable, kTemplate, kHtml});
          insert(k);
          mode_ = Mode::kInColumnGroup;
          return false;
        case kCol:
          clear_to({kTable, kTemplate, kHtml});
          insert(synthetic(TokenKind::kStartTag, kColgroup));
          mode_ = Mode::kInColumnGroup;
          return true;
        case kTbody: case kTfoot: case kThead:
          clear_to({kTable, kTemplate, kHtml});
          insert(k);
          mode_ = Mode::kInTableBody;
          return false;
        case kTd: case kTh: case kTr:
          clear_to({kTable, kTemplate, kHtml});
          insert(synthetic(TokenKind::kStartTag, kTbody));
          mode_ = Mode::kInTableBody;
          return true;
        case kTable:
          if (!in_scope(kTable, Scope::kTable)) return false;
          pop_until(kTable);
          reset_mode();
          return true;
        case kStyle: case kScript: case kTemplate:
          return in_head(k);
        case kInput: {
          if (!hidden_input(k)) return in_table_anything(k);
          insert_closed(k);
          return false;
        }
        case kForm:
          if (templates_ > 0 || form_ != kNil) return false;
          form_ = insert(k, kHtmlNs, false);
          return false;
        default:
          return in_table_anything(k);
      }
    case TokenKind::kEndTag:
      switch (k.tag) {
        case kTable:
          if (!in_scope(kTable, Scope::kTable)) return false;
          pop_until(kTable);
          reset_mode();
          return false;
        case kBody: case kCaption: case kCol: case kColgroup: case kHtml: case kTbody: case kTd: case kTfoot:
        case kTh: case kThead: case kTr:
          return false;
        case kTemplate:
          return in_head(k);
        default:
          return in_table_anything(k);
      }
    case TokenKind::kEof:
      return in_body(k);
  }
  return false;
}

bool TreeBuilder::in_table_text(Tok& k) {
  if (k.text()) {
    for (const char c : k.t.text) {
      if (c == '\0') continue;
      pending_.push_back(c);
      if (!tb_is_space(c)) pending_visible_ = true;
    }
    return false;
  }
  if (!pending_.empty()) {
    const std::string text = std::move(pending_);
    pending_.clear();
    if (pending_visible_) {
      // Placed as the table's misplaced content: before the table.
      foster_ = true;
      reconstruct_formatting();
      insert_text(text);
      frameset_ok_ = false;
      foster_ = false;
    } else {
      insert_text(text);
    }
  }
  pending_visible_ = false;
  mode_ = original_;
  return true;
}

bool TreeBuilder::in_caption(Tok& k) {
  const auto close_caption = [&] {
    if (!in_scope(kCaption, Scope::kTable)) return false;
    implied_end_tags();
    pop_until(kCaption);
    clear_formatting_to_marker();
    mode_ = Mode::kInTable;
    return true;
  };
  if (k.end_of(kCaption)) {
    close_caption();
    return false;
  }
  if (k.start_in({kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr}) || k.end_of(kTable)) {
    return close_caption();
  }
  if (k.end_in({kBody, kCol, kColgroup, kHtml, kTbody, kTd, kTfoot, kTh, kThead, kTr})) return false;
  return in_body(k);
}

bool TreeBuilder::in_column_group(Tok& k) {
  if (k.text()) {
    if (!rest_after_space(k, true)) return false;
  } else if (k.t.kind == TokenKind::kComment || k.t.kind == TokenKind::kDoctype) {
    return false;
  } else if (k.start_of(kHtml)) {
    return in_body(k);
  } else if (k.start_of(kCol)) {
    insert_closed(k);
    return false;
  } else if (k.end_of(kColgroup)) {
    if (!is(current(), kColgroup)) return false;
    pop();
    mode_ = Mode::kInTable;
    return false;
  } else if (k.end_of(kCol)) {
    return false;
  } else if (k.start_of(kTemplate) || k.end_of(kTemplate)) {
    return in_head(k);
  } else if (k.t.kind == TokenKind::kEof) {
    return in_body(k);
  }
  if (!is(current(), kColgroup)) return false;
  pop();
  mode_ = Mode::kInTable;
  return true;
}

bool TreeBuilder::in_table_body(Tok& k) {
  const auto section_in_scope = [&] {
    return in_scope(kTbody, Scope::kTable) || in_scope(kThead, Scope::kTable) || in_scope(kTfoot, Scope::kTable);
  };
  if (k.start_of(kTr)) {
    clear_to({kTbody, kTfoot, kThead, kTemplate, kHtml});
    insert(k);
    mode_ = Mode::kInRow;
    return false;
  }
  if (k.start_in({kTh, kTd})) {
    clear_to({kTbody, kTfoot, kThead, kTemplate, kHtml});
    insert(synthetic(TokenKind::kStartTag, kTr));
    mode_ = Mode::kInRow;
    return true;
  }
  if (k.end_in({kTbody, kTfoot, kThead})) {
    if (!in_scope(k.tag, Scope::kTable)) return false;
    clear_to({kTbody, kTfoot, kThead, kTemplate, kHtml});
    pop();
    mode_ = Mode::kInTable;
    return false;
  }
  if (k.start_in({kCaption, kCol, kColgroup, kTbody, kTfoot, kThead}) || k.end_of(kTable)) {
    if (!section_in_scope()) return false;
    clear_to({kTbody, kTfoot, kThead, kTemplate, kHtml});
    pop();
    mode_ = Mode::kInTable;
    return true;
  }
  if (k.end_in({kBody, kCaption, kCol, kColgroup, kHtml, kTd, kTh, kTr})) return false;
  return in_table(k);
}

bool TreeBuilder::in_row(Tok& k) {
  if (k.start_in({kTh, kTd})) {
    clear_to({kTr, kTemplate, kHtml});
    insert(k);
    mode_ = Mode::kInCell;
    active_.push_back(kMarker);
    return false;
  }
  const auto close_row = [&] {
    if (!in_scope(kTr, Scope::kTable)) return false;
    clear_to({kTr, kTemplate, kHtml});
    pop();
    mode_ = Mode::kInTableBody;
    return true;
  };
  if (k.end_of(kTr)) {
    close_row();
    return false;
  }
  if (k.start_in({kCaption, kCol, kColgroup, kTbody, kTfoot, kThead, kTr}) || k.end_of(kTable)) {
    return close_row();
  }
  if (k.end_in({kTbody, kTfoot, kThead})) {
    if (!in_scope(k.tag, Scope::kTable)) return false;
    return close_row();
  }
  if (k.end_in({kBody, kCaption, kCol, kColgroup, kHtml, kTd, kTh})) return false;
  return in_table(k);
}

bool TreeBuilder::in_cell(Tok& k) {
  const auto close_cell = [&] {
    implied_end_tags();
    pop_until_popped([&](std::uint32_t n) { return is(n, kTd) || is(n, kTh); });
    clear_formatting_to_marker();
    mode_ = Mode::kInRow;
  };
  if (k.end_in({kTd, kTh})) {
    if (!in_scope(k.tag, Scope::kTable)) return false;
    implied_end_tags();
    pop_until(k.tag);
    clear_formatting_to_marker();
    mode_ = Mode::kInRow;
    return false;
  }
  if (k.start_in({kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr})) {
    if (!in_scope(kTd, Scope::kTable) && !in_scope(kTh, Scope::kTable)) return false;
    close_cell();
    return true;
  }
  if (k.end_in({kBody, kCaption, kCol, kColgroup, kHtml})) return false;
  if (k.end_in({kTable, kTbody, kTfoot, kThead, kTr})) {
    if (!in_scope(k.tag, Scope::kTable)) return false;
    close_cell();
    return true;
  }
  return in_body(k);
}

bool TreeBuilder::in_select(Tok& k) {
  switch (k.t.kind) {
    case TokenKind::kText:
      if (k.t.has_nul) insert_text_without_nul(k.t.text, false); else insert_text(k.t.text);
      return false;
    case TokenKind::kComment:
    case TokenKind::kDoctype:
      return false;
    case TokenKind::kEof:
      return in_body(k);
    case TokenKind::kStartTag:
      switch (k.tag) {
        case kHtml: return in_body(k);
        case kOption:
          if (is(current(), kOption)) pop();
          insert(k);
          return false;
        case kOptgroup:
          if (is(current(), kOption)) pop();
          if (is(current(), kOptgroup)) pop();
          insert(k);
          return false;
        case kHr:
          if (is(current(), kOption)) pop();
          if (is(current(), kOptgroup)) pop();
          insert_closed(k);
          return false;
        case kSelect:
          if (!in_scope(kSelect, Scope::kSelect)) return false;
          pop_until(kSelect);
          reset_mode();
          return false;
        case kInput: case kKeygen: case kTextarea:
          if (!in_scope(kSelect, Scope::kSelect)) return false;
          pop_until(kSelect);
          reset_mode();
          return true;
        case kScript: case kTemplate:
          return in_head(k);
        default:
          return false;
      }
    case TokenKind::kEndTag:
      switch (k.tag) {
        case kOptgroup:
          if (is(current(), kOption) && open_.size() >= 2 && is(open_[open_.size() - 2], kOptgroup)) pop();
          if (is(current(), kOptgroup)) pop();
          return false;
        case kOption:
          if (is(current(), kOption)) pop();
          return false;
        case kSelect:
          if (!in_scope(kSelect, Scope::kSelect)) return false;
          pop_until(kSelect);
          reset_mode();
          return false;
        case kTemplate:
          return in_head(k);
        default:
          return false;
      }
  }
  return false;
}

bool TreeBuilder::in_select_in_table(Tok& k) {
  const bool table_part = tag_in(k.tag, {kCaption, kTable, kTbody, kTfoot, kThead, kTr, kTd, kTh});
  if (k.start() && table_part) {
    pop_until(kSelect);
    reset_mode();
    return true;
  }
  if (k.end() && table_part) {
    if (!in_scope(k.tag, Scope::kTable)) return false;
    pop_until(kSelect);
    reset_mode();
    return true;
  }
  return in_select(k);
}

bool TreeBuilder::in_template(Tok& k) {
  const auto switch_template_mode = [&](Mode m) {
    if (!template_modes_.empty()) template_modes_.pop_back();
    template_modes_.push_back(m);
    mode_ = m;
    return true;
  };
  switch (k.t.kind) {
    case TokenKind::kText:
    case TokenKind::kComment:
    case TokenKind::kDoctype:
      return in_body(k);
    case TokenKind::kStartTag:
      switch (k.tag) {
        case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes: case kScript:
        case kStyle: case kTemplate: case kTitle:
          return in_head(k);
        case kCaption: case kColgroup: case kTbody: case kTfoot: case kThead:
          return switch_template_mode(Mode::kInTable);
        case kCol: return switch_template_mode(Mode::kInColumnGroup);
        case kTr: return switch_template_mode(Mode::kInTableBody);
        case kTd: case kTh: return switch_template_mode(Mode::kInRow);
        default: return switch_template_mode(Mode::kInBody);
      }
    case TokenKind::kEndTag:
      if (k.tag == kTemplate) return in_head(k);
      return false;
    case TokenKind::kEof:
      if (templates_ == 0) return false;
      pop_until(kTemplate);
      clear_formatting_to_marker();
      if (!template_modes_.empty()) template_modes_.pop_back();
      reset_mode();
      return true;
  }
  return false;
}

bool TreeBuilder::after_body(Tok& k) {
  if (k.text()) {
    const std::size_t n = leading_space(k.t.text);
    if (n) in_body_text(k.t.text.substr(0, n), false);
    k.t.text.remove_prefix(n);
    if (k.t.text.empty()) return false;
  } else if (k.t.kind == TokenKind::kComment || k.t.kind == TokenKind::kDoctype) {
    return false;
  } else if (k.start_of(kHtml)) {
    return in_body(k);
  } else if (k.end_of(kHtml)) {
    mode_ = Mode::kAfterAfterBody;
    return false;
  } else if (k.t.kind == TokenKind::kEof) {
    return false;
  }
  mode_ = Mode::kInBody;
  return true;
}

// Only the whitespace of a text counts in a frameset.
void keep_space(std::string_view s, std::string& out) {
  out.clear();
  for (const char c : s) {
    if (tb_is_space(c)) out.push_back(c);
  }
}

bool TreeBuilder::in_frameset(Tok& k) {
  switch (k.t.kind) {
    case TokenKind::kText: {
      std::string space;
      keep_space(k.t.text, space);
      insert_text(space);
      return false;
    }
    case TokenKind::kStartTag:
      switch (k.tag) {
        case kHtml: return in_body(k);
        case kFrameset: insert(k); return false;
        case kFrame: insert_closed(k); return false;
        case kNoframes: return in_head(k);
        default: return false;
      }
    case TokenKind::kEndTag:
      if (k.tag == kFrameset) {
        if (open_.size() == 1) return false;
        pop();
        if (!is(current(), kFrameset)) mode_ = Mode::kAfterFrameset;
      }
      return false;
    default:
      return false;
  }
}

bool TreeBuilder::after_frameset(Tok& k) {
  if (k.text()) {
    std::string space;
    keep_space(k.t.text, space);
    insert_text(space);
    return false;
  }
  if (k.start_of(kHtml)) return in_body(k);
  if (k.end_of(kHtml)) {
    mode_ = Mode::kAfterAfterFrameset;
    return false;
  }
  if (k.start_of(kNoframes)) return in_head(k);
  return false;
}

bool TreeBuilder::after_after_body(Tok& k) {
  if (k.t.kind == TokenKind::kComment) return false;
  if (k.t.kind == TokenKind::kDoctype || k.start_of(kHtml)) return in_body(k);
  if (k.text()) {
    const std::size_t n = leading_space(k.t.text);
    if (n) in_body_text(k.t.text.substr(0, n), false);
    k.t.text.remove_prefix(n);
    if (k.t.text.empty()) return false;
  }
  if (k.t.kind == TokenKind::kEof) return false;
  mode_ = Mode::kInBody;
  return true;
}

bool TreeBuilder::after_after_frameset(Tok& k) {
  if (k.text()) {
    std::string space;
    keep_space(k.t.text, space);
    if (!space.empty()) in_body_text(space, false);
    return false;
  }
  if (k.t.kind == TokenKind::kDoctype || k.start_of(kHtml)) return in_body(k);
  if (k.start_of(kNoframes)) return in_head(k);
  return false;
}

bool TreeBuilder::foreign(Tok& k) {
  switch (k.t.kind) {
    case TokenKind::kText:
      if (k.t.has_nul) insert_text_without_nul(k.t.text, true); else insert_text(k.t.text);
      if (frameset_ok_ && !all_space(k.t.text)) {
        for (const char c : k.t.text) {
          if (c != '\0' && !tb_is_space(c)) {
            frameset_ok_ = false;
            break;
          }
        }
      }
      return false;
    case TokenKind::kComment:
    case TokenKind::kDoctype:
      return false;
    case TokenKind::kStartTag: {
      bool breakout = false;
      switch (k.tag) {
        case kB: case kBig: case kBlockquote: case kBody: case kBr: case kCenter: case kCode: case kDd:
        case kDiv: case kDl: case kDt: case kEm: case kEmbed: case kH1: case kH2: case kH3: case kH4: case kH5:
        case kH6: case kHead: case kHr: case kI: case kImg: case kLi: case kListing: case kMenu: case kMeta:
        case kNobr: case kOl: case kP: case kPre: case kRuby: case kS: case kSmall: case kSpan: case kStrike:
        case kStrong: case kSub: case kSup: case kTable: case kTt: case kU: case kUl: case kVar:
          breakout = true;
          break;
        case kFont:
          for (const TokenAttr& a : k.t.attrs) {
            if (a.name == "color" || a.name == "face" || a.name == "size") breakout = true;
          }
          break;
        default:
          break;
      }
      if (breakout) {
        while (!open_.empty() && !is_html(current()) && !mathml_text_point(current()) && !html_point(current())) {
          pop();
        }
        return dispatch_html(k);
      }
      acknowledge_foreign(k, nodes_[current()].ns());
      return false;
    }
    case TokenKind::kEndTag: {
      if (k.tag == kBr || k.tag == kP) {
        while (!open_.empty() && !is_html(current()) && !mathml_text_point(current()) && !html_point(current())) {
          pop();
        }
        return dispatch_html(k);
      }
      for (std::size_t i = open_.size() - 1;;) {
        if (i == 0) return false;
        if (utf8::ascii_iequal(d_.names.text(nodes_[open_[i]].a), k.t.name)) {
          while (open_.size() > i) pop();
          return false;
        }
        --i;
        if (is_html(open_[i])) return dispatch_html(k);
      }
    }
    case TokenKind::kEof:
      return dispatch_html(k);
  }
  return false;
}

// ---- The run and the layout -------------------------------------------------

std::expected<void, HtmlError> TreeBuilder::read_tokens() {
  for (;; ++count_) {
    // With more to come, the tokenizer stops at the input's end: the token
    // it holds back, if any, waits for the next part as well.
    if (more_ && tok_.position() >= input_.size()) return {};
    if ((count_ & 0x3FF) == 0 && interrupt::poll(1024)) return std::unexpected(HtmlError{interrupt::kInterruptedMessage});
    tok_.set_cdata_allowed(!open_.empty() && !is_html(current()));
    if (limits_.release_read && in_order_) release_read();
    last_read_ = tok_.position();
    Tok k;
    k.t = tok_.next();
    if (k.t.kind == TokenKind::kStartTag || k.t.kind == TokenKind::kEndTag) k.tag = tag_table().find(k.t.name);
    if (skip_newline_) {
      skip_newline_ = false;
      if (k.text() && k.t.text.front() == '\n') {
        k.t.text.remove_prefix(1);
        if (k.t.text.empty()) continue;
      }
    }
    if (k.end()) {
      if (!capped_.empty()) {
        if (open_.size() + 1 < limits_.depth) {
          capped_.clear();
        } else if (capped_.innermost_is(d_.names, k.t.name)) {
          capped_.pop();
          continue;
        }
      }
      if (!dropped_.empty() && d_.names.text(dropped_.back()) == k.t.name && (kTagFlags[k.tag] & kFormatting)) {
        dropped_.pop_back();
        continue;
      }
    }
    // An end of file before the last part: a part that did not end where
    // a token does.
    if (more_ && k.t.kind == TokenKind::kEof) return std::unexpected(HtmlError{"a part of the text ends inside a token"});
    for (bool again = true; again;) again = uses_html_rules(k) ? dispatch_html(k) : foreign(k);
    if (too_large_) break;
    if (k.t.kind == TokenKind::kEof) break;
  }
  if (too_large_) {
    if (nodes_.size() >= kMaxElements) {
      return std::unexpected(HtmlError{fmt::format("document too large: it makes more than {} nodes", kMaxElements)});
    }
    return std::unexpected(HtmlError{"document too large: its decoded text reaches 4 GiB"});
  }
  return {};
}

std::expected<void, HtmlError> TreeBuilder::finish() {
  finish_layout();
  if (d_.text.size() > 0xFFFFFFFFu || d_.attr_text.size() > 0xFFFFFFFFu) {
    return std::unexpected(HtmlError{fmt::format(
        "document too large: its decoded text ({} bytes) or attribute values ({} bytes) reach 4 GiB",
        d_.text.size(), d_.attr_text.size())});
  }
  return {};
}

void TreeBuilder::append_in_order(std::uint32_t parent, std::uint32_t n) {
  if (leaves_no_record(nodes_[n], n)) {
    // In order, the open elements are the node's ancestors: a paragraph or
    // heading holds it.
    BNode& x = nodes_[n];
    x.bits |= kElided;
    x.parent = parent;
    x.prev = record_of(parent);
    x.first = static_cast<std::uint32_t>(d_.nodes.size());
    x.next = static_cast<std::uint32_t>(d_.text.size());
    fresh_ = n;
    return;
  }
  const auto rec = static_cast<ElementIndex>(d_.nodes.size());
  const BNode& x = nodes_[n];
  ElementNode r;
  r.name = x.a;
  r.text_begin = r.text_end = static_cast<std::uint32_t>(d_.text.size());
  d_.nodes.push_back(r);
  d_.attr_ranges.add(rec, x.b, attr_end(x, n));
  ElementIndex& last = open_.empty() ? root_tail_ : tails_.back();
  d_.link_child(record_of(parent), last, rec);
  last = rec;
  nodes_[n].parent = parent;
  nodes_[n].prev = rec;
  fresh_ = n;
}

// Gives back the chunks before the one being filled whose elements the
// rules can no longer reach; the chunks of those they can are kept and
// looked at again next time.
void TreeBuilder::sweep() {
  const std::size_t filling = (nodes_.size() - 1) / NodeStore::kChunk;
  std::vector<std::size_t> live{0};  // the document's record
  const auto hold = [&](std::uint32_t h) {
    if (h != kNil && h != kMarker) live.push_back(h / NodeStore::kChunk);
  };
  for (const std::uint32_t h : open_) hold(h);
  for (const std::uint32_t h : active_) hold(h);
  hold(head_);
  hold(form_);
  hold(fresh_);
  std::sort(live.begin(), live.end());
  std::vector<std::size_t> looked = std::move(pinned_);
  pinned_.clear();
  for (std::size_t c = swept_; c < filling; ++c) looked.push_back(c);
  for (const std::size_t c : looked) {
    if (std::binary_search(live.begin(), live.end(), c)) {
      pinned_.push_back(c);
    } else {
      nodes_.release_chunk(c);
    }
  }
  swept_ = filling;
}

// The arena laid out in order so far becomes this tree again, the elements
// the builder still holds keeping their handles and the rest made anew,
// with the text between children as runs of the pool; the arena is laid
// out at the end, as for any tree. Only the elements the builder still holds
// and their ancestors become elements of the tree: every other subtree laid
// out stays as it is, one node of the tree standing for it, so that a late
// repair costs what an early one does rather than a tree of the whole
// document beside its arena and text.
void TreeBuilder::lay_out_as_tree() {
  in_order_ = false;
  fresh_ = kNil;
  const std::size_t records = d_.nodes.size();
  const auto end = static_cast<std::uint32_t>(d_.text.size());
  for (const std::uint32_t h : open_) d_.nodes[record_of(h)].text_end = end;
  std::unordered_map<ElementIndex, std::uint32_t> handle{{0, 0}};
  std::vector<ElementIndex> held;
  // The open elements without a record become elements again, each the
  // rest of its parent's children and text from where it was placed (the
  // later of those of a parent inside the earlier). A closed one stays left
  // out: the rules read no more than the name and attributes of a closed
  // element, to make it again.
  struct Span {
    ElementIndex parent;  // the record that holds its content
    std::uint32_t handle, records, text;
  };
  std::vector<Span> spans;
  // The elements still held lie in the chunks not given back.
  std::vector<std::size_t> kept = pinned_;
  for (std::size_t c = swept_; c * NodeStore::kChunk < nodes_.size(); ++c) kept.push_back(c);
  for (const std::size_t c : kept) {
    const std::size_t top = std::min(nodes_.size(), (c + 1) * NodeStore::kChunk);
    for (std::size_t h = std::max<std::size_t>(c * NodeStore::kChunk, 1); h < top; ++h) {
      BNode& x = nodes_[h];
      if (x.kind != kElementNode || x.parent == kNil) continue;
      if (x.bits & kElided) {
        if (x.bits & kOnStack) {
          spans.push_back({x.prev, static_cast<std::uint32_t>(h), x.first, x.next});
          held.push_back(x.prev);
        }
        x.bits = static_cast<std::uint8_t>(x.bits & ~kElided);
        x.parent = x.first = x.next = x.prev = kNil;
        continue;
      }
      handle[x.prev] = static_cast<std::uint32_t>(h);
      held.push_back(x.prev);
      x.parent = x.first = x.next = x.prev = kNil;
    }
  }
  std::sort(held.begin(), held.end());
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.parent != b.parent ? a.parent < b.parent : a.handle < b.handle; });
  nodes_[0].first = nodes_[0].next = nodes_[0].prev = nodes_[0].parent = kNil;
  pool_ = std::move(d_.text);
  d_.text = std::string();
  laid_ = std::move(d_.nodes);
  d_.nodes = std::vector<ElementNode>();
  laid_attrs_ = std::move(d_.attr_ranges);
  d_.attr_ranges.clear();
  const auto run = [&](std::uint32_t parent, std::uint32_t from, std::uint32_t to) {
    if (to <= from) return;
    BNode t;
    t.kind = kPoolText;
    t.a = from;
    t.b = to - from;
    link(parent, kNil, new_node(t));
  };
  // Down from the root through the records whose subtrees hold an element
  // held: each is an element of the tree, its other children laid-out nodes.
  struct Live {
    ElementIndex record;
    ElementIndex end;  // one past its subtree's last record
  };
  std::vector<Live> stack{{0, static_cast<ElementIndex>(records)}};
  while (!stack.empty()) {
    const Live p = stack.back();
    stack.pop_back();
    const std::uint32_t parent = handle.at(p.record);
    const ElementNode& rec = laid_[p.record];
    std::uint32_t at = rec.text_begin;
    // Siblings that stay laid out, one after another, are one node with
    // the text between them.
    ElementIndex range = kNoElement, range_stop = 0;
    // The spans open here, innermost last, and the next to open.
    std::vector<const Span*> inside;
    auto next_span = std::lower_bound(spans.begin(), spans.end(), p.record,
                                      [](const Span& s, ElementIndex r) { return s.parent < r; });
    const auto container = [&] { return inside.empty() ? parent : inside.back()->handle; };
    const auto close_range = [&] {
      if (range == kNoElement) return;
      BNode x;
      x.a = range;
      x.b = range_stop - range;
      x.bits = kLaidOut;
      link(container(), kNil, new_node(x));
      range = kNoElement;
    };
    // The spans that begin before record `r` (all, at kNoElement) open.
    const auto reach = [&](ElementIndex r) {
      for (; next_span != spans.end() && next_span->parent == p.record && next_span->records <= r; ++next_span) {
        close_range();
        run(container(), at, next_span->text);
        at = std::max(at, next_span->text);
        link(container(), kNil, next_span->handle);
        inside.push_back(&*next_span);
      }
    };
    for (ElementIndex c = first_child_of(p.record); c != kNoElement;) {
      const ElementIndex next = next_sibling_of(c);
      const ElementIndex stop = next == kNoElement ? p.end : next;
      const ElementNode& child = laid_[c];
      reach(c);
      const std::uint32_t into = container();
      const auto first_held = std::lower_bound(held.begin(), held.end(), c);
      if (first_held != held.end() && *first_held < stop) {
        close_range();
        if (p.record != 0) run(into, at, child.text_begin);
        std::uint32_t h;
        if (const auto found = handle.find(c); found != handle.end()) {
          h = found->second;
        } else {
          // An ancestor of an element held: its tag only says what it is.
          BNode x;
          const auto [attr_begin, attr_end] = laid_attrs_.of(c);
          x.a = child.name;
          x.b = attr_begin;
          x.tag = tag_table().find(d_.names.text(child.name));
          h = new_node(x);
          set_attr_end(h, attr_end);
          handle.emplace(c, h);
        }
        stack.push_back({c, stop});
        link(into, kNil, h);
      } else {
        if (range == kNoElement) {
          if (p.record != 0) run(into, at, child.text_begin);
          range = c;
        }
        range_stop = stop;
      }
      at = child.text_end;
      c = next;
    }
    reach(kNoElement);
    close_range();
    if (p.record != 0) run(container(), at, rec.text_end);
  }
  tails_.clear();
  pinned_.clear();
}

// The records in pre-order, each element's text the slice its subtree's runs fill.
void TreeBuilder::finish_layout() {
  if (in_order_) {
    while (!open_.empty()) pop();
    d_.nodes[0].text_begin = d_.nodes[1].text_begin;
    d_.nodes[0].text_end = d_.nodes[1].text_end;
    return;
  }
  d_.nodes.push_back(ElementNode{});
  std::uint32_t html = nodes_[0].first;
  while (html != kNil && nodes_[html].kind != kElementNode) html = nodes_[html].next;
  if (html == kNil) return;

  // Pre-order over the html element's subtree: visit(n) before its
  // children, which it may release the record of, and leave() after them.
  std::vector<std::uint32_t> stack;
  auto walk = [&](auto&& visit, auto&& leave) {
    const std::uint32_t top = nodes_[html].first;
    visit(html);
    stack.push_back(top);
    while (!stack.empty()) {
      const std::uint32_t c = stack.back();
      if (c == kNil) {
        stack.pop_back();
        leave();
        continue;
      }
      stack.back() = nodes_[c].next;
      const std::uint32_t first = nodes_[c].first;
      if (visit(c)) stack.push_back(first);
    }
  };

  // A first pass counts the records each chunk gives the layout, so the
  // second can hand a chunk back once its last record is read.
  std::vector<std::uint16_t> unread((nodes_.size() + NodeStore::kChunk - 1) / NodeStore::kChunk);
  // So do the pool and the records laid out before the first repair, read
  // in about the order they were written.
  std::size_t elements = 0;
  walk(
      [&](std::uint32_t n) {
        ++unread[n / NodeStore::kChunk];
        const BNode& x = nodes_[n];
        if (x.kind == kPoolText) pool_left_.add(x.a, x.a + x.b);
        if (x.kind != kElementNode) return false;
        if (x.bits & kLaidOut) {
          elements += x.b;
          pool_left_.add(laid_[x.a].text_begin, laid_[last_of_range(x.a, x.b)].text_end);
          laid_left_.add(x.a * sizeof(ElementNode), (x.a + x.b) * sizeof(ElementNode));
          return false;
        }
        ++elements;
        return true;
      },
      [] {});
  d_.nodes.reserve(elements + 1);
  d_.text.reserve(std::min<std::size_t>(text_bytes_, 0xFFFFFFFFu));

  std::vector<ElementIndex> records;  // the open elements' records
  std::vector<ElementIndex> last_records;
  // Per open element: whether it left no record (its content going to its
  // parent's), or reads as one run; the paragraphs and headings open.
  enum Level : std::uint8_t { kRecord, kNoRecord, kRun };
  std::vector<Level> levels;
  std::size_t runs_open = 0;
  walk(
      [&](std::uint32_t n) {
        const BNode x = nodes_[n];
        if (--unread[n / NodeStore::kChunk] == 0) nodes_.release_chunk(n / NodeStore::kChunk);
        if (x.kind == kInputText) {
          d_.text.append(input_.substr(x.a, x.b));
          return false;
        }
        if (x.kind == kPoolText) {
          d_.text.append(std::string_view(pool_).substr(x.a, x.b));
          pool_left_.read(pool_.data(), pool_.size(), x.a, x.a + x.b);
          return false;
        }
        if (x.kind != kElementNode) return false;
        if (x.bits & kLaidOut) {
          lay_out_again(x.a, x.b, records.back(), last_records.back());
          return false;
        }
        if (limits_.leave_out_plain_formatting_in_blocks && runs_open > 0 && plain_formatting(x, n)) {
          records.push_back(records.back());
          last_records.push_back(last_records.back());
          levels.push_back(kNoRecord);
          return true;
        }
        if (reads_as_run(x)) ++runs_open;
        levels.push_back(reads_as_run(x) ? kRun : kRecord);
        ElementNode rec;
        rec.name = x.a;
        rec.text_begin = rec.text_end = static_cast<std::uint32_t>(d_.text.size());
        const auto at = static_cast<ElementIndex>(d_.nodes.size());
        d_.nodes.push_back(rec);
        d_.attr_ranges.add(at, x.b, attr_end(x, n));
        if (records.empty()) {
          d_.link_child(0, kNoElement, at);
        } else {
          d_.link_child(records.back(), last_records.back(), at);
        }
        if (!last_records.empty()) last_records.back() = at;
        records.push_back(at);
        last_records.push_back(kNoElement);
        return true;
      },
      [&] {
        const Level level = levels.back();
        levels.pop_back();
        if (level == kNoRecord) {
          const ElementIndex last = last_records.back();
          last_records.pop_back();
          last_records.back() = last;
          records.pop_back();
          return;
        }
        if (level == kRun) --runs_open;
        d_.nodes[records.back()].text_end = static_cast<std::uint32_t>(d_.text.size());
        records.pop_back();
        last_records.pop_back();
      });
  d_.nodes[0].text_begin = d_.nodes[1].text_begin;
  d_.nodes[0].text_end = d_.nodes[1].text_end;
}

ElementIndex TreeBuilder::last_of_range(ElementIndex from, std::uint32_t count) const {
  ElementIndex c = from;
  for (ElementIndex s = next_sibling_of(c); s != kNoElement && s < from + count; s = next_sibling_of(c)) c = s;
  return c;
}

void TreeBuilder::lay_out_again(ElementIndex from, std::uint32_t count, ElementIndex parent, ElementIndex& last) {
  const auto at = static_cast<ElementIndex>(d_.nodes.size());
  const std::uint32_t text_begin = laid_[from].text_begin;
  const ElementIndex last_sibling = last_of_range(from, count);
  const std::uint32_t text_end = laid_[last_sibling].text_end;
  // Records and texts move by the same amount throughout the range; both
  // are given back as they are copied, a range may hold most of the document.
  const auto text_at = static_cast<std::uint32_t>(d_.text.size());
  for (std::size_t done = text_begin; done < text_end;) {
    const std::size_t to = std::min<std::size_t>(text_end, (done / ReadOnce::kBlock + 1) * ReadOnce::kBlock);
    d_.text.append(std::string_view(pool_).substr(done, to - done));
    pool_left_.read(pool_.data(), pool_.size(), done, to);
    done = to;
  }
  const char* records = reinterpret_cast<const char*>(laid_.data());
  const std::size_t bytes = laid_.size() * sizeof(ElementNode);
  std::size_t done = std::size_t{from} * sizeof(ElementNode);
  for (std::uint32_t i = 0; i < count; ++i) {
    ElementNode rec = laid_[from + i];
    rec.text_begin = rec.text_begin - text_begin + text_at;
    rec.text_end = rec.text_end - text_begin + text_at;
    const std::uint32_t sibling = rec.next & ~ElementNode::kHasChildren;
    rec.set_next(sibling >= from && sibling < from + count ? sibling - from + at : ElementNode::kNoSibling);
    const auto [attr_begin, attr_end] = laid_attrs_.of(from + i);
    d_.attr_ranges.add(at + i, attr_begin, attr_end);
    d_.nodes.push_back(rec);
    laid_left_.read_part(records, bytes, done, std::size_t{from + i + 1} * sizeof(ElementNode));
  }
  laid_left_.read(records, bytes, done, std::size_t{from + count} * sizeof(ElementNode));
  d_.link_child(parent, last, at);
  last = last_sibling - from + at;
}

}  // namespace
}  // namespace builder

std::expected<void, HtmlError> build_tree(std::string_view text, ElementArena& out, const TreeLimits& limits) {
  builder::TreeBuilder b(text, out, limits);
  return b.run();
}

struct TreeFeed::Impl {
  // The builder's room is sized by the expected text, a '<' every four
  // bytes and a '=' every eight (room never written costs no memory, and a
  // text denser than that grows it); the text's own room is eight times
  // that, so that only an unusual text outgrows it.
  Impl(ElementArena& out, std::size_t expected, const TreeLimits& limits)
      : room(std::min(std::max(expected, kLeastRoom / 8) * 8, kMostBytes)), text(room),
        b({}, {expected / 4, expected / 8, expected}, out, released(limits)) {
    b.more_to_come(true);
    b.set_release_step(kReleaseStep);
  }
  static TreeLimits released(TreeLimits limits) {
    limits.release_read = true;  // the text is the feed's own
    return limits;
  }
  std::expected<void, HtmlError> show(std::size_t upto) {
    const std::string_view shown(text.data() + read, upto - read);
    if (utf8::valid_up_to(shown) < shown.size() || (read == 0 && shown.starts_with("\xEF\xBB\xBF"))) {
      return std::unexpected(HtmlError{"a part of the text is not valid UTF-8"});
    }
    read = upto;
    b.extend(std::string_view(text.data(), read));
    return b.read_tokens();
  }

  static constexpr std::size_t kLeastRoom = std::size_t{1} << 20, kMostBytes = (std::size_t{1} << 32) - 1;
  static constexpr std::size_t kReleaseStep = std::size_t{64} << 10;
  std::size_t room;
  // Reserved whole at the start: the tokens' views must not move.
  platform::MappedArray<char, std::size_t{1} << 16> text;
  std::size_t read = 0;  // the bytes shown to the builder
  builder::TreeBuilder b;
};

TreeFeed::TreeFeed(ElementArena& out, std::size_t room, const TreeLimits& limits)
    : impl_(std::make_unique<Impl>(out, room, limits)) {}
TreeFeed::~TreeFeed() = default;

std::expected<void, HtmlError> TreeFeed::add(std::string_view part) {
  Impl& f = *impl_;
  if (part.size() > f.room - f.text.size()) {
    return std::unexpected(HtmlError{fmt::format("the text outgrew the {} bytes kept for it", f.room)});
  }
  const std::size_t from = f.text.size();
  f.text.append(part.data(), part.size());
  const std::size_t lt = std::string_view(f.text.data() + from, part.size()).rfind('<');
  if (lt == std::string_view::npos || from + lt <= f.read) return {};
  return f.show(from + lt);
}

std::expected<void, HtmlError> TreeFeed::finish() {
  Impl& f = *impl_;
  f.b.more_to_come(false);
  if (auto shown = f.show(f.text.size()); !shown) return shown;
  return f.b.finish();
}

}  // namespace vesko::html
