#include "encoding/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "encoding/utf8.hpp"

namespace vesko::encoding {

namespace {

#include "encoding/encoding_tables.inc"

using E = Encoding;

struct Label {
  std::string_view label;
  Encoding encoding;
};

// Every label of the standard, and IBM437's, sorted by label for binary search.
constexpr auto kLabels = [] {
  std::array<Label, 232> labels = {{
      // UTF-8
      {"unicode-1-1-utf-8", E::Utf8}, {"unicode11utf8", E::Utf8}, {"unicode20utf8", E::Utf8},
      {"utf-8", E::Utf8}, {"utf8", E::Utf8}, {"x-unicode20utf8", E::Utf8},
      // Legacy single-byte encodings
      {"437", E::Ibm437}, {"cp437", E::Ibm437}, {"csibm437", E::Ibm437}, {"ibm437", E::Ibm437},
      {"866", E::Ibm866}, {"cp866", E::Ibm866}, {"csibm866", E::Ibm866}, {"ibm866", E::Ibm866},
      {"csisolatin2", E::Iso8859_2}, {"iso-8859-2", E::Iso8859_2}, {"iso-ir-101", E::Iso8859_2},
      {"iso8859-2", E::Iso8859_2}, {"iso88592", E::Iso8859_2}, {"iso_8859-2", E::Iso8859_2},
      {"iso_8859-2:1987", E::Iso8859_2}, {"l2", E::Iso8859_2}, {"latin2", E::Iso8859_2},
      {"csisolatin3", E::Iso8859_3}, {"iso-8859-3", E::Iso8859_3}, {"iso-ir-109", E::Iso8859_3},
      {"iso8859-3", E::Iso8859_3}, {"iso88593", E::Iso8859_3}, {"iso_8859-3", E::Iso8859_3},
      {"iso_8859-3:1988", E::Iso8859_3}, {"l3", E::Iso8859_3}, {"latin3", E::Iso8859_3},
      {"csisolatin4", E::Iso8859_4}, {"iso-8859-4", E::Iso8859_4}, {"iso-ir-110", E::Iso8859_4},
      {"iso8859-4", E::Iso8859_4}, {"iso88594", E::Iso8859_4}, {"iso_8859-4", E::Iso8859_4},
      {"iso_8859-4:1988", E::Iso8859_4}, {"l4", E::Iso8859_4}, {"latin4", E::Iso8859_4},
      {"csisolatincyrillic", E::Iso8859_5}, {"cyrillic", E::Iso8859_5}, {"iso-8859-5", E::Iso8859_5},
      {"iso-ir-144", E::Iso8859_5}, {"iso8859-5", E::Iso8859_5}, {"iso88595", E::Iso8859_5},
      {"iso_8859-5", E::Iso8859_5}, {"iso_8859-5:1988", E::Iso8859_5},
      {"arabic", E::Iso8859_6}, {"asmo-708", E::Iso8859_6}, {"csiso88596e", E::Iso8859_6},
      {"csiso88596i", E::Iso8859_6}, {"csisolatinarabic", E::Iso8859_6}, {"ecma-114", E::Iso8859_6},
      {"iso-8859-6", E::Iso8859_6}, {"iso-8859-6-e", E::Iso8859_6}, {"iso-8859-6-i", E::Iso8859_6},
      {"iso-ir-127", E::Iso8859_6}, {"iso8859-6", E::Iso8859_6}, {"iso88596", E::Iso8859_6},
      {"iso_8859-6", E::Iso8859_6}, {"iso_8859-6:1987", E::Iso8859_6},
      {"csisolatingreek", E::Iso8859_7}, {"ecma-118", E::Iso8859_7}, {"elot_928", E::Iso8859_7},
      {"greek", E::Iso8859_7}, {"greek8", E::Iso8859_7}, {"iso-8859-7", E::Iso8859_7},
      {"iso-ir-126", E::Iso8859_7}, {"iso8859-7", E::Iso8859_7}, {"iso88597", E::Iso8859_7},
      {"iso_8859-7", E::Iso8859_7}, {"iso_8859-7:1987", E::Iso8859_7}, {"sun_eu_greek", E::Iso8859_7},
      {"csiso88598e", E::Iso8859_8}, {"csisolatinhebrew", E::Iso8859_8}, {"hebrew", E::Iso8859_8},
      {"iso-8859-8", E::Iso8859_8}, {"iso-8859-8-e", E::Iso8859_8}, {"iso-ir-138", E::Iso8859_8},
      {"iso8859-8", E::Iso8859_8}, {"iso88598", E::Iso8859_8}, {"iso_8859-8", E::Iso8859_8},
      {"iso_8859-8:1988", E::Iso8859_8}, {"visual", E::Iso8859_8},
      {"csiso88598i", E::Iso8859_8I}, {"iso-8859-8-i", E::Iso8859_8I}, {"logical", E::Iso8859_8I},
      {"csisolatin6", E::Iso8859_10}, {"iso-8859-10", E::Iso8859_10}, {"iso-ir-157", E::Iso8859_10},
      {"iso8859-10", E::Iso8859_10}, {"iso885910", E::Iso8859_10}, {"l6", E::Iso8859_10},
      {"latin6", E::Iso8859_10},
      {"iso-8859-13", E::Iso8859_13}, {"iso8859-13", E::Iso8859_13}, {"iso885913", E::Iso8859_13},
      {"iso-8859-14", E::Iso8859_14}, {"iso8859-14", E::Iso8859_14}, {"iso885914", E::Iso8859_14},
      {"csisolatin9", E::Iso8859_15}, {"iso-8859-15", E::Iso8859_15}, {"iso8859-15", E::Iso8859_15},
      {"iso885915", E::Iso8859_15}, {"iso_8859-15", E::Iso8859_15}, {"l9", E::Iso8859_15},
      {"iso-8859-16", E::Iso8859_16},
      {"cskoi8r", E::Koi8R}, {"koi", E::Koi8R}, {"koi8", E::Koi8R}, {"koi8-r", E::Koi8R},
      {"koi8_r", E::Koi8R},
      {"koi8-ru", E::Koi8U}, {"koi8-u", E::Koi8U},
      {"csmacintosh", E::Macintosh}, {"mac", E::Macintosh}, {"macintosh", E::Macintosh},
      {"x-mac-roman", E::Macintosh},
      {"dos-874", E::Windows874}, {"iso-8859-11", E::Windows874}, {"iso8859-11", E::Windows874},
      {"iso885911", E::Windows874}, {"tis-620", E::Windows874}, {"windows-874", E::Windows874},
      {"cp1250", E::Windows1250}, {"windows-1250", E::Windows1250}, {"x-cp1250", E::Windows1250},
      {"cp1251", E::Windows1251}, {"windows-1251", E::Windows1251}, {"x-cp1251", E::Windows1251},
      {"ansi_x3.4-1968", E::Windows1252}, {"ascii", E::Windows1252}, {"cp1252", E::Windows1252},
      {"cp819", E::Windows1252}, {"csisolatin1", E::Windows1252}, {"ibm819", E::Windows1252},
      {"iso-8859-1", E::Windows1252}, {"iso-ir-100", E::Windows1252}, {"iso8859-1", E::Windows1252},
      {"iso88591", E::Windows1252}, {"iso_8859-1", E::Windows1252}, {"iso_8859-1:1987", E::Windows1252},
      {"l1", E::Windows1252}, {"latin1", E::Windows1252}, {"us-ascii", E::Windows1252},
      {"windows-1252", E::Windows1252}, {"x-cp1252", E::Windows1252},
      {"cp1253", E::Windows1253}, {"windows-1253", E::Windows1253}, {"x-cp1253", E::Windows1253},
      {"cp1254", E::Windows1254}, {"csisolatin5", E::Windows1254}, {"iso-8859-9", E::Windows1254},
      {"iso-ir-148", E::Windows1254}, {"iso8859-9", E::Windows1254}, {"iso88599", E::Windows1254},
      {"iso_8859-9", E::Windows1254}, {"iso_8859-9:1989", E::Windows1254}, {"l5", E::Windows1254},
      {"latin5", E::Windows1254}, {"windows-1254", E::Windows1254}, {"x-cp1254", E::Windows1254},
      {"cp1255", E::Windows1255}, {"windows-1255", E::Windows1255}, {"x-cp1255", E::Windows1255},
      {"cp1256", E::Windows1256}, {"windows-1256", E::Windows1256}, {"x-cp1256", E::Windows1256},
      {"cp1257", E::Windows1257}, {"windows-1257", E::Windows1257}, {"x-cp1257", E::Windows1257},
      {"cp1258", E::Windows1258}, {"windows-1258", E::Windows1258}, {"x-cp1258", E::Windows1258},
      {"x-mac-cyrillic", E::XMacCyrillic}, {"x-mac-ukrainian", E::XMacCyrillic},
      // Legacy multi-byte encodings
      {"chinese", E::Gbk}, {"csgb2312", E::Gbk}, {"csiso58gb231280", E::Gbk}, {"gb2312", E::Gbk},
      {"gb_2312", E::Gbk}, {"gb_2312-80", E::Gbk}, {"gbk", E::Gbk}, {"iso-ir-58", E::Gbk},
      {"x-gbk", E::Gbk},
      {"gb18030", E::Gb18030},
      {"big5", E::Big5}, {"big5-hkscs", E::Big5}, {"cn-big5", E::Big5}, {"csbig5", E::Big5},
      {"x-x-big5", E::Big5},
      {"cseucpkdfmtjapanese", E::EucJp}, {"euc-jp", E::EucJp}, {"x-euc-jp", E::EucJp},
      {"csiso2022jp", E::Iso2022Jp}, {"iso-2022-jp", E::Iso2022Jp},
      {"csshiftjis", E::ShiftJis}, {"ms932", E::ShiftJis}, {"ms_kanji", E::ShiftJis},
      {"shift-jis", E::ShiftJis}, {"shift_jis", E::ShiftJis}, {"sjis", E::ShiftJis},
      {"windows-31j", E::ShiftJis}, {"x-sjis", E::ShiftJis},
      {"cseuckr", E::EucKr}, {"csksc56011987", E::EucKr}, {"euc-kr", E::EucKr}, {"iso-ir-149", E::EucKr},
      {"korean", E::EucKr}, {"ks_c_5601-1987", E::EucKr}, {"ks_c_5601-1989", E::EucKr},
      {"ksc5601", E::EucKr}, {"ksc_5601", E::EucKr}, {"windows-949", E::EucKr},
      // Legacy miscellaneous encodings
      {"csiso2022kr", E::Replacement}, {"hz-gb-2312", E::Replacement}, {"iso-2022-cn", E::Replacement},
      {"iso-2022-cn-ext", E::Replacement}, {"iso-2022-kr", E::Replacement}, {"replacement", E::Replacement},
      {"unicodefffe", E::Utf16Be}, {"utf-16be", E::Utf16Be},
      {"csunicode", E::Utf16Le}, {"iso-10646-ucs-2", E::Utf16Le}, {"ucs-2", E::Utf16Le},
      {"unicode", E::Utf16Le}, {"unicodefeff", E::Utf16Le}, {"utf-16", E::Utf16Le}, {"utf-16le", E::Utf16Le},
      {"x-user-defined", E::XUserDefined},
  }};
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.label < b.label; });
  return labels;
}();

static_assert(std::adjacent_find(kLabels.begin(), kLabels.end(),
                                 [](const Label& a, const Label& b) { return a.label == b.label; }) ==
                  kLabels.end(),
              "a label is listed twice");

// The longest label is "cseucpkdfmtjapanese" (19 bytes); anything longer names nothing.
constexpr std::size_t kMaxLabel = 24;

bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

const char16_t* single_byte_table(Encoding e) {
  switch (e) {
    case E::Ibm866: return kIbm866;
    case E::Ibm437: return kIbm437;
    case E::Iso8859_2: return kIso88592;
    case E::Iso8859_3: return kIso88593;
    case E::Iso8859_4: return kIso88594;
    case E::Iso8859_5: return kIso88595;
    case E::Iso8859_6: return kIso88596;
    case E::Iso8859_7: return kIso88597;
    case E::Iso8859_8:
    case E::Iso8859_8I: return kIso88598;
    case E::Iso8859_10: return kIso885910;
    case E::Iso8859_13: return kIso885913;
    case E::Iso8859_14: return kIso885914;
    case E::Iso8859_15: return kIso885915;
    case E::Iso8859_16: return kIso885916;
    case E::Koi8R: return kKoi8R;
    case E::Koi8U: return kKoi8U;
    case E::Macintosh: return kMacintosh;
    case E::Windows874: return kWindows874;
    case E::Windows1250: return kWindows1250;
    case E::Windows1251: return kWindows1251;
    case E::Windows1252: return kWindows1252;
    case E::Windows1253: return kWindows1253;
    case E::Windows1254: return kWindows1254;
    case E::Windows1255: return kWindows1255;
    case E::Windows1256: return kWindows1256;
    case E::Windows1257: return kWindows1257;
    case E::Windows1258: return kWindows1258;
    case E::XMacCyrillic: return kXMacCyrillic;
    default: return nullptr;
  }
}

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Room for the largest UTF-8 text `n` input bytes can give: every byte yields at
// most three output bytes (a replacement character or a BMP character).
std::size_t worst_case_output(std::size_t n) {
  if (n > (std::numeric_limits<std::size_t>::max() - 4) / 3) return n;
  return n * 3 + 4;
}


DecodeResult decode_utf8(std::string_view in) {
  if (in.size() >= 3 && in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  DecodeResult r;
  r.text.reserve(in.size());
  while (!in.empty()) {
    const std::size_t ok = utf8::valid_up_to(in);
    r.text.append(in.substr(0, ok));
    if (ok == in.size()) break;
    std::size_t i = ok;
    utf8::next(in, i);  // skips the maximal subpart of the malformed sequence
    r.text.append(kFffd);
    ++r.replaced;
    in.remove_prefix(i);
  }
  return r;
}

DecodeResult decode_utf16(std::string_view in, bool big_endian, bool keep_bom = false, bool drop_odd_byte = false) {
  const std::string_view bom = big_endian ? std::string_view("\xFE\xFF", 2) : std::string_view("\xFF\xFE", 2);
  if (!keep_bom && in.size() >= 2 && in.substr(0, 2) == bom) in.remove_prefix(2);
  DecodeResult r;
  r.text.reserve(in.size() / 2 * 3 + 3);
  char16_t lead = 0;  // a pending lead surrogate, or 0
  const std::size_t pairs = in.size() / 2;
  for (std::size_t k = 0; k < pairs; ++k) {
    const auto b0 = static_cast<unsigned char>(in[2 * k]);
    const auto b1 = static_cast<unsigned char>(in[2 * k + 1]);
    const char16_t unit = big_endian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
    if (lead != 0) {
      const char16_t l = lead;
      lead = 0;
      if (U16_IS_TRAIL(unit)) {
        utf8::append(r.text, U16_GET_SUPPLEMENTARY(l, unit));
        continue;
      }
      // The lead stands alone; the unit after it is read afresh.
      r.text.append(kFffd);
      ++r.replaced;
    }
    if (U16_IS_LEAD(unit)) {
      lead = unit;
    } else if (U16_IS_TRAIL(unit)) {
      r.text.append(kFffd);
      ++r.replaced;
    } else {
      utf8::append(r.text, unit);
    }
  }
  // An odd byte, a lead surrogate, or both at the end are one malformed sequence.
  if (lead != 0 || (in.size() % 2 != 0 && !drop_odd_byte)) {
    r.text.append(kFffd);
    ++r.replaced;
  }
  return r;
}

DecodeResult decode_single_byte(std::string_view in, const char16_t* table) {
  DecodeResult r;
  r.text.reserve(worst_case_output(in.size()));
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t j = i;
    while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
    r.text.append(in.substr(i, j - i));
    if (j == in.size()) break;
    const char16_t c = table[static_cast<unsigned char>(in[j]) - 0x80];
    if (c == 0) {
      r.text.append(kFffd);
      ++r.replaced;
    } else {
      utf8::append(r.text, c);
    }
    i = j + 1;
  }
  return r;
}

DecodeResult decode_x_user_defined(std::string_view in) {
  DecodeResult r;
  r.text.reserve(worst_case_output(in.size()));
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) r.text.push_back(ch);
    else utf8::append(r.text, static_cast<char32_t>(0xF780 + b - 0x80));
  }
  return r;
}

struct ErrorCounter {
  std::uint64_t count = 0;
  // What a lone byte 0x80 in lead position stands for where the standard
  // gives it a meaning ICU does not (U+20AC in gb18030, U+0080 in Shift_JIS);
  // 0 where it is an error.
  UChar lone_80 = 0;
};

// Writes U+FFFD for each malformed or unmapped sequence and counts it, in place
// of ICU's own substitution (which gives U+001A for some converters).
void count_and_replace(const void* context, UConverterToUnicodeArgs* args, const char* code_units,
                       int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  auto* counter = static_cast<ErrorCounter*>(const_cast<void*>(context));
  *err = U_ZERO_ERROR;
  if (counter->lone_80 != 0 && length == 1 && static_cast<unsigned char>(code_units[0]) == 0x80) {
    ucnv_cbToUWriteUChars(args, &counter->lone_80, 1, 0, err);
    return;
  }
  ++counter->count;
  static const UChar kReplacementUnit = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacementUnit, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Four Big5 codes that the standard decodes to a letter and a combining mark,
// and ICU's HKSCS converter to private-use characters.
bool append_big5_pair(std::string& out, UChar u) {
  switch (u) {
    case 0xF325: out.append("\xC3\x8A\xCC\x84"); return true;  // 0x8862: U+00CA U+0304
    case 0xF327: out.append("\xC3\x8A\xCC\x8C"); return true;  // 0x8864: U+00CA U+030C
    case 0xF344: out.append("\xC3\xAA\xCC\x84"); return true;  // 0x88A3: U+00EA U+0304
    case 0xF346: out.append("\xC3\xAA\xCC\x8C"); return true;  // 0x88A5: U+00EA U+030C
    default: return false;
  }
}

// Appends UTF-16 units as UTF-8; a lead surrogate cut off at the end of a
// buffer waits in `pending` for its trail.
void append_units(std::string& out, const UChar* units, std::size_t n, UChar& pending, bool big5) {
  for (std::size_t k = 0; k < n; ++k) {
    const UChar u = units[k];
    if (pending != 0) {
      const UChar l = pending;
      pending = 0;
      if (U16_IS_TRAIL(u)) {
        utf8::append(out, U16_GET_SUPPLEMENTARY(l, u));
        continue;
      }
      out.append(kFffd);
    }
    if (U16_IS_LEAD(u)) pending = u;
    else if (U16_IS_TRAIL(u)) out.append(kFffd);
    else if (!(big5 && append_big5_pair(out, u))) utf8::append(out, u);
  }
}

const char* icu_converter(Encoding e) {
  switch (e) {
    // The standard decodes GBK with its gb18030 decoder.
    case E::Gbk:
    case E::Gb18030: return "gb18030";
    case E::Big5: return "ibm-1375_P100-2008";  // Big5 with the HKSCS extension
    case E::EucJp: return "ibm-33722_P12A_P12A-2009_U2";
    case E::Iso2022Jp: return "ISO_2022,locale=ja,version=3";  // ASCII, Roman, JIS X 0208, katakana
    case E::ShiftJis: return "ibm-943_P15A-2003";  // windows-31j
    case E::EucKr: return "windows-949-2000";
    default: return nullptr;
  }
}

DecodeResult decode_icu(std::string_view in, Encoding e) {
  const char* converter_name = icu_converter(e);
  DecodeResult r;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converter_name, &status));
  if (U_FAILURE(status) || !conv) {
    // The converter data is part of the ICU build; without it every byte is unreadable.
    if (!in.empty()) {
      r.text.append(kFffd);
      r.replaced = 1;
    }
    return r;
  }
  ErrorCounter counter;
  if (e == E::Gbk || e == E::Gb18030) counter.lone_80 = 0x20AC;
  if (e == E::ShiftJis) counter.lone_80 = 0x0080;
  const bool big5 = e == E::Big5;
  ucnv_setToUCallBack(conv.get(), count_and_replace, &counter, nullptr, nullptr, &status);
  r.text.reserve(worst_case_output(in.size()));
  std::array<UChar, 4096> buffer;
  const char* src = in.data();
  const char* const src_end = in.data() + in.size();
  UChar pending = 0;
  for (;;) {
    UChar* target = buffer.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(conv.get(), &target, buffer.data() + buffer.size(), &src, src_end, nullptr, true, &status);
    append_units(r.text, buffer.data(), static_cast<std::size_t>(target - buffer.data()), pending, big5);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status) && src < src_end) {
      // A failure the callback did not absorb: the rest is unreadable.
      r.text.append(kFffd);
      ++counter.count;
    }
    break;
  }
  if (pending != 0) r.text.append(kFffd);
  r.replaced = counter.count;
  return r;
}

}  // namespace

std::string_view name(Encoding e) {
  switch (e) {
    case E::Utf8: return "UTF-8";
    case E::Ibm866: return "IBM866";
    case E::Ibm437: return "IBM437";
    case E::Iso8859_2: return "ISO-8859-2";
    case E::Iso8859_3: return "ISO-8859-3";
    case E::Iso8859_4: return "ISO-8859-4";
    case E::Iso8859_5: return "ISO-8859-5";
    case E::Iso8859_6: return "ISO-8859-6";
    case E::Iso8859_7: return "ISO-8859-7";
    case E::Iso8859_8: return "ISO-8859-8";
    case E::Iso8859_8I: return "ISO-8859-8-I";
    case E::Iso8859_10: return "ISO-8859-10";
    case E::Iso8859_13: return "ISO-8859-13";
    case E::Iso8859_14: return "ISO-8859-14";
    case E::Iso8859_15: return "ISO-8859-15";
    case E::Iso8859_16: return "ISO-8859-16";
    case E::Koi8R: return "KOI8-R";
    case E::Koi8U: return "KOI8-U";
    case E::Macintosh: return "macintosh";
    case E::Windows874: return "windows-874";
    case E::Windows1250: return "windows-1250";
    case E::Windows1251: return "windows-1251";
    case E::Windows1252: return "windows-1252";
    case E::Windows1253: return "windows-1253";
    case E::Windows1254: return "windows-1254";
    case E::Windows1255: return "windows-1255";
    case E::Windows1256: return "windows-1256";
    case E::Windows1257: return "windows-1257";
    case E::Windows1258: return "windows-1258";
    case E::XMacCyrillic: return "x-mac-cyrillic";
    case E::Gbk: return "GBK";
    case E::Gb18030: return "gb18030";
    case E::Big5: return "Big5";
    case E::EucJp: return "EUC-JP";
    case E::Iso2022Jp: return "ISO-2022-JP";
    case E::ShiftJis: return "Shift_JIS";
    case E::EucKr: return "EUC-KR";
    case E::Replacement: return "replacement";
    case E::Utf16Be: return "UTF-16BE";
    case E::Utf16Le: return "UTF-16LE";
    case E::XUserDefined: return "x-user-defined";
  }
  return "UTF-8";
}

std::optional<Encoding> for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  if (label.empty() || label.size() > kMaxLabel) return std::nullopt;
  char buf[kMaxLabel];
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(buf, label.size());
  const auto it = std::lower_bound(kLabels.begin(), kLabels.end(), key,
                                   [](const Label& l, std::string_view k) { return l.label < k; });
  if (it == kLabels.end() || it->label != key) return std::nullopt;
  return it->encoding;
}

DecodeResult decode(Encoding e, std::string_view bytes) {
  switch (e) {
    case E::Utf8: return decode_utf8(bytes);
    case E::Utf16Be: return decode_utf16(bytes, true);
    case E::Utf16Le: return decode_utf16(bytes, false);
    case E::XUserDefined: return decode_x_user_defined(bytes);
    case E::Replacement: {
      // The whole input is one error, and an empty input none.
      DecodeResult r;
      if (!bytes.empty()) {
        r.text = kFffd;
        r.replaced = 1;
      }
      return r;
    }
    default: break;
  }
  if (const char16_t* table = single_byte_table(e)) return decode_single_byte(bytes, table);
  return decode_icu(bytes, e);
}

DecodeResult decode_utf16_raw(std::string_view bytes, bool big_endian, bool keep_bom, bool drop_odd_byte) {
  return decode_utf16(bytes, big_endian, keep_bom, drop_odd_byte);
}

}  // namespace vesko::encoding
