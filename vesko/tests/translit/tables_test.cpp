#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <span>
#include <string>
#include <string_view>

#include "translit/bodies.hpp"
#include "translit/tables.hpp"
#include "translit/translit.hpp"
#include "encoding/utf8.hpp"

// Every row of every mapping table, as printed, through the public entry; and
// the dense lookups checked against a pass over the rows for whole blocks.

namespace vesko::translit {
namespace {

struct RowCase {
  char32_t key;
  std::u32string_view latin;
};

const RowCase kPrintedIso9Rows[] = {
    {0x0430, U"a"},
    {0x0431, U"b"},
    {0x0432, U"v"},
    {0x0433, U"g"},
    {0x0434, U"d"},
    {0x0435, U"e"},
    {0x0451, U"\u00EB"},
    {0x0436, U"\u017E"},
    {0x0437, U"z"},
    {0x0438, U"i"},
    {0x0439, U"j"},
    {0x043A, U"k"},
    {0x043B, U"l"},
    {0x043C, U"m"},
    {0x043D, U"n"},
    {0x043E, U"o"},
    {0x043F, U"p"},
    {0x0440, U"r"},
    {0x0441, U"s"},
    {0x0442, U"t"},
    {0x0443, U"u"},
    {0x0444, U"f"},
    {0x0445, U"h"},
    {0x0446, U"c"},
    {0x0447, U"\u010D"},
    {0x0448, U"\u0161"},
    {0x0449, U"\u015D"},
    {0x044A, U"\u02BA"},
    {0x044B, U"y"},
    {0x044C, U"\u02B9"},
    {0x044D, U"\u00E8"},
    {0x044E, U"\u00FB"},
    {0x044F, U"\u00E2"},
    {0x0491, U"g\u0300"},
    {0x0454, U"\u00EA"},
    {0x0456, U"\u00EC"},
    {0x0457, U"\u00EF"},
    {0x045E, U"\u016D"},
    {0x0452, U"\u0111"},
    {0x0458, U"\u01F0"},
    {0x0459, U"l\u0302"},
    {0x045A, U"n\u0302"},
    {0x045B, U"\u0107"},
    {0x045F, U"d\u0302"},
    {0x0453, U"\u01F5"},
    {0x045C, U"\u1E31"},
    {0x0455, U"\u1E91"},
    {0x046B, U"\u01CE"},
    {0x0463, U"\u011B"},
    {0x0473, U"f\u0300"},
    {0x0475, U"y\u0300"},
    {0x04D9, U"a\u030B"},
    {0x0493, U"\u0121"},
    {0x049B, U"\u0137"},
    {0x04A3, U"\u0146"},
    {0x04E9, U"\u00F4"},
    {0x04B1, U"u\u0307"},
    {0x04AF, U"\u00F9"},
    {0x04BB, U"\u1E25"},
    {0x04E3, U"\u012B"},
    {0x04EF, U"\u016B"},
    {0x04B3, U"\u1E29"},
    {0x04B7, U"\u00E7"},
    {0x049D, U"k\u0337"},
    {0x04D1, U"\u0103"},
    {0x04D3, U"\u00E4"},
    {0x04D7, U"\u0115"},
    {0x04E7, U"\u00F6"},
    {0x04F1, U"\u00FC"},
    {0x0495, U"\u011F"},
    {0x0499, U"\u1E91"},
    {0x04AB, U"\u015F"},
    {0x04B9, U"\u00E7\u0306"},
    {0x04AD, U"\u0163"},
    {0x04CF, U"\u2021"},
    {0x0450, U"\u00E8"},
    {0x045D, U"\u00EC"},
    {0x04C2, U"z\u0306"},
    {0x04CC, U"c\u0326"},
    {0x0481, U"c\u0326"},
};

const RowCase kPrintedGostRows[] = {
    {0x0430, U"a"},
    {0x0431, U"b"},
    {0x0432, U"v"},
    {0x0433, U"g"},
    {0x0434, U"d"},
    {0x0435, U"e"},
    {0x0451, U"yo"},
    {0x0436, U"zh"},
    {0x0437, U"z"},
    {0x0438, U"i"},
    {0x0439, U"j"},
    {0x043A, U"k"},
    {0x043B, U"l"},
    {0x043C, U"m"},
    {0x043D, U"n"},
    {0x043E, U"o"},
    {0x043F, U"p"},
    {0x0440, U"r"},
    {0x0441, U"s"},
    {0x0442, U"t"},
    {0x0443, U"u"},
    {0x0444, U"f"},
    {0x0445, U"x"},
    {0x0446, U"cz"},
    {0x0447, U"ch"},
    {0x0448, U"sh"},
    {0x0449, U"shh"},
    {0x044A, U"``"},
    {0x044B, U"y`"},
    {0x044C, U"`"},
    {0x044D, U"e`"},
    {0x044E, U"yu"},
    {0x044F, U"ya"},
    {0x0463, U"ye"},
    {0x0473, U"fh"},
    {0x0475, U"yh"},
    {0x046B, U"o`"},
    {0x0491, U"g`"},
    {0x0454, U"ye"},
    {0x0456, U"i"},
    {0x0457, U"yi"},
    {0x045E, U"u`"},
};

const RowCase kPrintedPassportRows[] = {
    {0x0430, U"a"},
    {0x0431, U"b"},
    {0x0432, U"v"},
    {0x0433, U"g"},
    {0x0434, U"d"},
    {0x0435, U"e"},
    {0x0451, U"e"},
    {0x0436, U"zh"},
    {0x0437, U"z"},
    {0x0438, U"i"},
    {0x0439, U"i"},
    {0x043A, U"k"},
    {0x043B, U"l"},
    {0x043C, U"m"},
    {0x043D, U"n"},
    {0x043E, U"o"},
    {0x043F, U"p"},
    {0x0440, U"r"},
    {0x0441, U"s"},
    {0x0442, U"t"},
    {0x0443, U"u"},
    {0x0444, U"f"},
    {0x0445, U"kh"},
    {0x0446, U"ts"},
    {0x0447, U"ch"},
    {0x0448, U"sh"},
    {0x0449, U"shch"},
    {0x044A, U"ie"},
    {0x044B, U"y"},
    {0x044C, U""},
    {0x044D, U"e"},
    {0x044E, U"iu"},
    {0x044F, U"ia"},
};

const RowCase kPrintedScientificRows[] = {
    {0x0430, U"a"},
    {0x0431, U"b"},
    {0x0432, U"v"},
    {0x0433, U"g"},
    {0x0434, U"d"},
    {0x0435, U"e"},
    {0x0451, U"\u00EB"},
    {0x0436, U"\u017E"},
    {0x0437, U"z"},
    {0x0438, U"i"},
    {0x0439, U"j"},
    {0x043A, U"k"},
    {0x043B, U"l"},
    {0x043C, U"m"},
    {0x043D, U"n"},
    {0x043E, U"o"},
    {0x043F, U"p"},
    {0x0440, U"r"},
    {0x0441, U"s"},
    {0x0442, U"t"},
    {0x0443, U"u"},
    {0x0444, U"f"},
    {0x0445, U"x"},
    {0x0446, U"c"},
    {0x0447, U"\u010D"},
    {0x0448, U"\u0161"},
    {0x0449, U"\u0161\u010D"},
    {0x044A, U"\u02BA"},
    {0x044B, U"y"},
    {0x044C, U"\u02B9"},
    {0x044D, U"\u00E8"},
    {0x044E, U"ju"},
    {0x044F, U"ja"},
    {0x0463, U"\u011B"},
    {0x0473, U"f"},
    {0x0475, U"i"},
    {0x0456, U"i"},
    {0x0454, U"je"},
    {0x0457, U"ji"},
    {0x0491, U"g"},
    {0x045E, U"\u016D"},
};

const RowCase kPrintedBgnRows[] = {
    {0x0430, U"a"},
    {0x0431, U"b"},
    {0x0432, U"v"},
    {0x0433, U"g"},
    {0x0434, U"d"},
    {0x0435, U"e"},
    {0x0451, U"\u00EB"},
    {0x0436, U"zh"},
    {0x0437, U"z"},
    {0x0438, U"i"},
    {0x0439, U"y"},
    {0x043A, U"k"},
    {0x043B, U"l"},
    {0x043C, U"m"},
    {0x043D, U"n"},
    {0x043E, U"o"},
    {0x043F, U"p"},
    {0x0440, U"r"},
    {0x0441, U"s"},
    {0x0442, U"t"},
    {0x0443, U"u"},
    {0x0444, U"f"},
    {0x0445, U"kh"},
    {0x0446, U"ts"},
    {0x0447, U"ch"},
    {0x0448, U"sh"},
    {0x0449, U"shch"},
    {0x044A, U"\u02BA"},
    {0x044B, U"y"},
    {0x044C, U"\u02B9"},
    {0x044D, U"e"},
    {0x044E, U"yu"},
    {0x044F, U"ya"},
    {0x0463, U"ye"},
    {0x0473, U"f"},
    {0x0475, U"i"},
    {0x0456, U"i"},
};

const RowCase kPrintedGreekRows[] = {
    {0x03B1, U"a"},
    {0x03B2, U"v"},
    {0x03B3, U"g"},
    {0x03B4, U"d"},
    {0x03B5, U"e"},
    {0x03B6, U"z"},
    {0x03B7, U"\u012B"},
    {0x03B8, U"th"},
    {0x03B9, U"i"},
    {0x03BA, U"k"},
    {0x03BB, U"l"},
    {0x03BC, U"m"},
    {0x03BD, U"n"},
    {0x03BE, U"x"},
    {0x03BF, U"o"},
    {0x03C0, U"p"},
    {0x03C1, U"r"},
    {0x03C3, U"s"},
    {0x03C2, U"s"},
    {0x03C4, U"t"},
    {0x03C5, U"y"},
    {0x03C6, U"f"},
    {0x03C7, U"ch"},
    {0x03C8, U"ps"},
    {0x03C9, U"\u014D"},
    {0x03DD, U"w"},
    {0x03DB, U"st"},
    {0x03DF, U"q"},
    {0x03E1, U"ss"},
};

const RowCase kPrintedArmenianRows[] = {
    {0x0561, U"a"},
    {0x0562, U"b"},
    {0x0563, U"g"},
    {0x0564, U"d"},
    {0x0565, U"e"},
    {0x0566, U"z"},
    {0x0567, U"\u0113"},
    {0x0568, U"\u00EB"},
    {0x0569, U"t\u2019"},
    {0x056A, U"\u017E"},
    {0x056B, U"i"},
    {0x056C, U"l"},
    {0x056D, U"x"},
    {0x056E, U"\u00E7"},
    {0x056F, U"k"},
    {0x0570, U"h"},
    {0x0571, U"j"},
    {0x0572, U"\u0121"},
    {0x0573, U"\u010D\u0323"},
    {0x0574, U"m"},
    {0x0575, U"y"},
    {0x0576, U"n"},
    {0x0577, U"\u0161"},
    {0x0578, U"o"},
    {0x0579, U"\u010D"},
    {0x057A, U"p"},
    {0x057B, U"\u01F0"},
    {0x057C, U"\u1E59"},
    {0x057D, U"s"},
    {0x057E, U"v"},
    {0x057F, U"t"},
    {0x0580, U"r"},
    {0x0581, U"c\u2019"},
    {0x0582, U"w"},
    {0x0583, U"p\u2019"},
    {0x0584, U"k\u2019"},
    {0x0585, U"\u00F2"},
    {0x0586, U"f"},
    {0x0587, U"ew"},
};

const RowCase kPrintedGeorgianRows[] = {
    {0x10D0, U"a"},
    {0x10D1, U"b"},
    {0x10D2, U"g"},
    {0x10D3, U"d"},
    {0x10D4, U"e"},
    {0x10D5, U"v"},
    {0x10D6, U"z"},
    {0x10D7, U"t\u2019"},
    {0x10D8, U"i"},
    {0x10D9, U"k"},
    {0x10DA, U"l"},
    {0x10DB, U"m"},
    {0x10DC, U"n"},
    {0x10DD, U"o"},
    {0x10DE, U"p"},
    {0x10DF, U"\u017E"},
    {0x10E0, U"r"},
    {0x10E1, U"s"},
    {0x10E2, U"t"},
    {0x10E3, U"u"},
    {0x10E4, U"p\u2019"},
    {0x10E5, U"k\u2019"},
    {0x10E6, U"\u1E21"},
    {0x10E7, U"q"},
    {0x10E8, U"\u0161"},
    {0x10E9, U"\u010D\u2019"},
    {0x10EA, U"c\u2019"},
    {0x10EB, U"j"},
    {0x10EC, U"c"},
    {0x10ED, U"\u010D"},
    {0x10EE, U"x"},
    {0x10EF, U"\u01F0"},
    {0x10F0, U"h"},
    {0x10F1, U"\u0113"},
    {0x10F2, U"y"},
    {0x10F3, U"w"},
    {0x10F4, U"\u1E96"},
    {0x10F5, U"\u014D"},
    {0x10F6, U"f"},
};

const RowCase kPrintedThaiRows[] = {
    {0x0E01, U"k"},
    {0x0E02, U"k\u0304h"},
    {0x0E03, U"\u1E33\u0304h"},
    {0x0E04, U"kh"},
    {0x0E05, U"k\u031Bh"},
    {0x0E06, U"\u1E33h"},
    {0x0E07, U"ng"},
    {0x0E08, U"c"},
    {0x0E09, U"c\u0304h"},
    {0x0E0A, U"ch"},
    {0x0E0B, U"s"},
    {0x0E0C, U"c\u0323h"},
    {0x0E0D, U"\u1EF5"},
    {0x0E0E, U"\u1E0D"},
    {0x0E0F, U"\u1E6D"},
    {0x0E10, U"\u1E6D\u0304h"},
    {0x0E11, U"\u1E6Fh"},
    {0x0E12, U"t\u031Bh"},
    {0x0E13, U"\u1E47"},
    {0x0E14, U"d"},
    {0x0E15, U"t"},
    {0x0E16, U"t\u0304h"},
    {0x0E17, U"th"},
    {0x0E18, U"\u1E6Dh"},
    {0x0E19, U"n"},
    {0x0E1A, U"b"},
    {0x0E1B, U"p"},
    {0x0E1C, U"p\u0304h"},
    {0x0E1D, U"f\u0304"},
    {0x0E1E, U"ph"},
    {0x0E1F, U"f"},
    {0x0E20, U"p\u0323h"},
    {0x0E21, U"m"},
    {0x0E22, U"y"},
    {0x0E23, U"r"},
    {0x0E24, U"v"},
    {0x0E25, U"l"},
    {0x0E26, U"\u0142"},
    {0x0E27, U"w"},
    {0x0E28, U"\u1E63\u0304"},
    {0x0E29, U"s\u031B\u0304"},
    {0x0E2A, U"s\u0304"},
    {0x0E2B, U"h\u0304"},
    {0x0E2C, U"\u1E37"},
    {0x0E2D, U"x"},
    {0x0E2E, U"\u1E25"},
    {0x0E30, U"a"},
    {0x0E31, U"\u1EA1"},
    {0x0E32, U"\u0101"},
    {0x0E33, U"\u00E5"},
    {0x0E34, U"i"},
    {0x0E35, U"\u012B"},
    {0x0E36, U"\u1EE5"},
    {0x0E37, U"\u1EE5\u0304"},
    {0x0E38, U"u"},
    {0x0E39, U"\u016B"},
    {0x0E40, U"e"},
    {0x0E41, U"\u00E6"},
    {0x0E42, U"o"},
    {0x0E43, U"\u0131"},
    {0x0E44, U"\u1ECB"},
    {0x0E45, U"\u01C2"},
    {0x0E47, U"\u0306"},
    {0x0E46, U"\u01C2"},
    {0x0E3A, U"\u0323"},
    {0x0E48, U"\u0300"},
    {0x0E49, U"\u0302"},
    {0x0E4A, U"\u0301"},
    {0x0E4B, U"\u030C"},
    {0x0E4C, U"\u0312"},
    {0x0E4D, U"\u030A"},
    {0x0E4E, U"\u030D"},
    {0x0E50, U"0"},
    {0x0E51, U"1"},
    {0x0E52, U"2"},
    {0x0E53, U"3"},
    {0x0E54, U"4"},
    {0x0E55, U"5"},
    {0x0E56, U"6"},
    {0x0E57, U"7"},
    {0x0E58, U"8"},
    {0x0E59, U"9"},
    {0x0E3F, U"\u0E3F"},
};

const RowCase kPrintedHebrewRows[] = {
    {0x05D0, U"\u02BE"},
    {0x05D1, U"b"},
    {0x05D2, U"g"},
    {0x05D3, U"d"},
    {0x05D4, U"h"},
    {0x05D5, U"w"},
    {0x05D6, U"z"},
    {0x05D7, U"\u1E25"},
    {0x05D8, U"\u1E6D"},
    {0x05D9, U"y"},
    {0x05DB, U"k"},
    {0x05DA, U"k"},
    {0x05DC, U"l"},
    {0x05DE, U"m"},
    {0x05DD, U"m"},
    {0x05E0, U"n"},
    {0x05DF, U"n"},
    {0x05E1, U"s"},
    {0x05E2, U"\u02BF"},
    {0x05E4, U"p"},
    {0x05E3, U"p"},
    {0x05E6, U"\u1E63"},
    {0x05E5, U"\u1E63"},
    {0x05E7, U"q"},
    {0x05E8, U"r"},
    {0x05E9, U"\u0161"},
    {0x05EA, U"t"},
    {0x05B8, U"\u0101"},
    {0x05B7, U"a"},
    {0x05B5, U"\u0113"},
    {0x05B6, U"e"},
    {0x05B4, U"i"},
    {0x05B9, U"\u014D"},
    {0x05BA, U"\u014D"},
    {0x05BB, U"u"},
    {0x05B0, U"\u0259"},
    {0x05B1, U"\u0115"},
    {0x05B2, U"\u0103"},
    {0x05B3, U"\u014F"},
    {0x05BC, U""},
    {0x05BE, U"-"},
    {0x05C3, U":"},
    {0x05F3, U"'"},
    {0x05F4, U"\u0022"},
};

const RowCase kPrintedArabicRows[] = {
    {0x0621, U"\u02BE"},
    {0x0622, U"\u02BE\u0101"},
    {0x0623, U"\u02BE"},
    {0x0624, U"\u02BE"},
    {0x0625, U"\u02BE"},
    {0x0626, U"\u02BE"},
    {0x0627, U"\u0101"},
    {0x0628, U"b"},
    {0x0629, U"\u1E97"},
    {0x062A, U"t"},
    {0x062B, U"\u1E6F"},
    {0x062C, U"\u01E7"},
    {0x062D, U"\u1E25"},
    {0x062E, U"\u1E96"},
    {0x062F, U"d"},
    {0x0630, U"\u1E0F"},
    {0x0631, U"r"},
    {0x0632, U"z"},
    {0x0633, U"s"},
    {0x0634, U"\u0161"},
    {0x0635, U"\u1E63"},
    {0x0636, U"\u1E0D"},
    {0x0637, U"\u1E6D"},
    {0x0638, U"\u1E93"},
    {0x0639, U"\u02BF"},
    {0x063A, U"\u0121"},
    {0x0641, U"f"},
    {0x0642, U"q"},
    {0x0643, U"k"},
    {0x0644, U"l"},
    {0x0645, U"m"},
    {0x0646, U"n"},
    {0x0647, U"h"},
    {0x0648, U"w"},
    {0x0649, U"\u1EF3"},
    {0x064A, U"y"},
    {0x067E, U"p"},
    {0x0686, U"\u010D"},
    {0x0698, U"\u017E"},
    {0x06AF, U"g"},
    {0x06A9, U"k"},
    {0x06CC, U"y"},
    {0x06A4, U"v"},
    {0x064E, U"a"},
    {0x0650, U"i"},
    {0x064F, U"u"},
    {0x0652, U""},
    {0x064B, U"an"},
    {0x064D, U"in"},
    {0x064C, U"un"},
    {0x0670, U"\u0101"},
    {0x060C, U","},
    {0x061B, U";"},
    {0x061F, U"?"},
    {0x0660, U"0"},
    {0x0661, U"1"},
    {0x0662, U"2"},
    {0x0663, U"3"},
    {0x0664, U"4"},
    {0x0665, U"5"},
    {0x0666, U"6"},
    {0x0667, U"7"},
    {0x0668, U"8"},
    {0x0669, U"9"},
};

const RowCase kPrintedDevanagariConsonantRows[] = {
    {0x0915, U"k"},
    {0x0916, U"kh"},
    {0x0917, U"g"},
    {0x0918, U"gh"},
    {0x0919, U"\u1E45"},
    {0x091A, U"c"},
    {0x091B, U"ch"},
    {0x091C, U"j"},
    {0x091D, U"jh"},
    {0x091E, U"\u00F1"},
    {0x091F, U"\u1E6D"},
    {0x0920, U"\u1E6Dh"},
    {0x0921, U"\u1E0D"},
    {0x0922, U"\u1E0Dh"},
    {0x0923, U"\u1E47"},
    {0x0924, U"t"},
    {0x0925, U"th"},
    {0x0926, U"d"},
    {0x0927, U"dh"},
    {0x0928, U"n"},
    {0x092A, U"p"},
    {0x092B, U"ph"},
    {0x092C, U"b"},
    {0x092D, U"bh"},
    {0x092E, U"m"},
    {0x092F, U"y"},
    {0x0930, U"r"},
    {0x0932, U"l"},
    {0x0933, U"\u1E37"},
    {0x0935, U"v"},
    {0x0936, U"\u015B"},
    {0x0937, U"\u1E63"},
    {0x0938, U"s"},
    {0x0939, U"h"},
};

const RowCase kPrintedDevanagariNuktaRows[] = {
    {0x0915, U"q"},
    {0x0916, U"k\u035Fh"},
    {0x0917, U"\u0121"},
    {0x091C, U"z"},
    {0x0921, U"\u1E5B"},
    {0x0922, U"\u1E5Bh"},
    {0x092B, U"f"},
    {0x092F, U"\u1E8F"},
};

const RowCase kPrintedDevanagariVowelRows[] = {
    {0x0905, U"a"},
    {0x0906, U"\u0101"},
    {0x0907, U"i"},
    {0x0908, U"\u012B"},
    {0x0909, U"u"},
    {0x090A, U"\u016B"},
    {0x090B, U"r\u0325"},
    {0x0960, U"r\u0325\u0304"},
    {0x090C, U"l\u0325"},
    {0x0961, U"l\u0325\u0304"},
    {0x090D, U"\u00EA"},
    {0x090F, U"e"},
    {0x0910, U"ai"},
    {0x0911, U"\u00F4"},
    {0x0913, U"o"},
    {0x0914, U"au"},
};

const RowCase kPrintedDevanagariSignRows[] = {
    {0x093E, U"\u0101"},
    {0x093F, U"i"},
    {0x0940, U"\u012B"},
    {0x0941, U"u"},
    {0x0942, U"\u016B"},
    {0x0943, U"r\u0325"},
    {0x0944, U"r\u0325\u0304"},
    {0x0962, U"l\u0325"},
    {0x0963, U"l\u0325\u0304"},
    {0x0945, U"\u00EA"},
    {0x0947, U"e"},
    {0x0948, U"ai"},
    {0x0949, U"\u00F4"},
    {0x094B, U"o"},
    {0x094C, U"au"},
};

const RowCase kPrintedDevanagariOtherRows[] = {
    {0x0902, U"\u1E41"},
    {0x0901, U"m\u0310"},
    {0x0903, U"\u1E25"},
    {0x093D, U"\u2019"},
    {0x0964, U"."},
    {0x0965, U".."},
    {0x0950, U"o\u1E41"},
    {0x0966, U"0"},
    {0x0967, U"1"},
    {0x0968, U"2"},
    {0x0969, U"3"},
    {0x096A, U"4"},
    {0x096B, U"5"},
    {0x096C, U"6"},
    {0x096D, U"7"},
    {0x096E, U"8"},
    {0x096F, U"9"},
};

const RowCase kPrintedKanaRows[] = {
    {0x3042, U"a"},
    {0x3044, U"i"},
    {0x3046, U"u"},
    {0x3048, U"e"},
    {0x304A, U"o"},
    {0x304B, U"ka"},
    {0x304D, U"ki"},
    {0x304F, U"ku"},
    {0x3051, U"ke"},
    {0x3053, U"ko"},
    {0x3055, U"sa"},
    {0x3057, U"si"},
    {0x3059, U"su"},
    {0x305B, U"se"},
    {0x305D, U"so"},
    {0x305F, U"ta"},
    {0x3061, U"ti"},
    {0x3064, U"tu"},
    {0x3066, U"te"},
    {0x3068, U"to"},
    {0x306A, U"na"},
    {0x306B, U"ni"},
    {0x306C, U"nu"},
    {0x306D, U"ne"},
    {0x306E, U"no"},
    {0x306F, U"ha"},
    {0x3072, U"hi"},
    {0x3075, U"hu"},
    {0x3078, U"he"},
    {0x307B, U"ho"},
    {0x307E, U"ma"},
    {0x307F, U"mi"},
    {0x3080, U"mu"},
    {0x3081, U"me"},
    {0x3082, U"mo"},
    {0x3084, U"ya"},
    {0x3086, U"yu"},
    {0x3088, U"yo"},
    {0x3089, U"ra"},
    {0x308A, U"ri"},
    {0x308B, U"ru"},
    {0x308C, U"re"},
    {0x308D, U"ro"},
    {0x308F, U"wa"},
    {0x3090, U"wi"},
    {0x3091, U"we"},
    {0x3092, U"o"},
    {0x3093, U"n"},
    {0x304C, U"ga"},
    {0x304E, U"gi"},
    {0x3050, U"gu"},
    {0x3052, U"ge"},
    {0x3054, U"go"},
    {0x3056, U"za"},
    {0x3058, U"zi"},
    {0x305A, U"zu"},
    {0x305C, U"ze"},
    {0x305E, U"zo"},
    {0x3060, U"da"},
    {0x3062, U"zi"},
    {0x3065, U"zu"},
    {0x3067, U"de"},
    {0x3069, U"do"},
    {0x3070, U"ba"},
    {0x3073, U"bi"},
    {0x3076, U"bu"},
    {0x3079, U"be"},
    {0x307C, U"bo"},
    {0x3071, U"pa"},
    {0x3074, U"pi"},
    {0x3077, U"pu"},
    {0x307A, U"pe"},
    {0x307D, U"po"},
    {0x3041, U"a"},
    {0x3043, U"i"},
    {0x3045, U"u"},
    {0x3047, U"e"},
    {0x3049, U"o"},
    {0x3094, U"vu"},
};


struct ThaiEntry {
  int order;
  char32_t key;
  std::u32string latin;
};

// The Thai conversion table in its own order.
const ThaiEntry kThaiByOrder[] = {
    {1, 0x0E01, {0x006B}},
    {2, 0x0E02, {0x006B, 0x0304, 0x0068}},
    {3, 0x0E03, {0x1E33, 0x0304, 0x0068}},
    {4, 0x0E04, {0x006B, 0x0068}},
    {5, 0x0E05, {0x006B, 0x031B, 0x0068}},
    {6, 0x0E06, {0x1E33, 0x0068}},
    {7, 0x0E07, {0x006E, 0x0067}},
    {8, 0x0E08, {0x0063}},
    {9, 0x0E09, {0x0063, 0x0304, 0x0068}},
    {10, 0x0E0A, {0x0063, 0x0068}},
    {11, 0x0E0B, {0x0073}},
    {12, 0x0E0C, {0x0063, 0x0323, 0x0068}},
    {13, 0x0E0D, {0x1EF5}},
    {14, 0x0E0E, {0x1E0D}},
    {15, 0x0E0F, {0x1E6D}},
    {16, 0x0E10, {0x1E6D, 0x0304, 0x0068}},
    {17, 0x0E11, {0x1E6F, 0x0068}},
    {18, 0x0E12, {0x0074, 0x031B, 0x0068}},
    {19, 0x0E13, {0x1E47}},
    {20, 0x0E14, {0x0064}},
    {21, 0x0E15, {0x0074}},
    {22, 0x0E16, {0x0074, 0x0304, 0x0068}},
    {23, 0x0E17, {0x0074, 0x0068}},
    {24, 0x0E18, {0x1E6D, 0x0068}},
    {25, 0x0E19, {0x006E}},
    {26, 0x0E1A, {0x0062}},
    {27, 0x0E1B, {0x0070}},
    {28, 0x0E1C, {0x0070, 0x0304, 0x0068}},
    {29, 0x0E1D, {0x0066, 0x0304}},
    {30, 0x0E1E, {0x0070, 0x0068}},
    {31, 0x0E1F, {0x0066}},
    {32, 0x0E20, {0x0070, 0x0323, 0x0068}},
    {33, 0x0E21, {0x006D}},
    {34, 0x0E22, {0x0079}},
    {35, 0x0E23, {0x0072}},
    {36, 0x0E24, {0x0076}},
    {37, 0x0E25, {0x006C}},
    {38, 0x0E26, {0x0142}},
    {39, 0x0E27, {0x0077}},
    {40, 0x0E28, {0x1E63, 0x0304}},
    {41, 0x0E29, {0x0073, 0x031B, 0x0304}},
    {42, 0x0E2A, {0x0073, 0x0304}},
    {43, 0x0E2B, {0x0068, 0x0304}},
    {44, 0x0E2C, {0x1E37}},
    {45, 0x0E2D, {0x0078}},
    {46, 0x0E2E, {0x1E25}},
    {47, 0x0E30, {0x0061}},
    {48, 0x0E31, {0x1EA1}},
    {49, 0x0E32, {0x0101}},
    {50, 0x0E33, {0x00E5}},
    {51, 0x0E34, {0x0069}},
    {52, 0x0E35, {0x012B}},
    {53, 0x0E36, {0x1EE5}},
    {54, 0x0E37, {0x1EE5, 0x0304}},
    {55, 0x0E38, {0x0075}},
    {56, 0x0E39, {0x016B}},
    {57, 0x0E40, {0x0065}},
    {58, 0x0E41, {0x00E6}},
    {59, 0x0E42, {0x006F}},
    {60, 0x0E43, {0x0131}},
    {61, 0x0E44, {0x1ECB}},
    {62, 0x0E45, {0x01C2}},
    {63, 0x0E47, {0x0306}},
    {64, 0x0E46, {0x01C2}},
    {65, 0x0E3A, {0x0323}},
    {66, 0x0E48, {0x0300}},
    {67, 0x0E49, {0x0302}},
    {68, 0x0E4A, {0x0301}},
    {69, 0x0E4B, {0x030C}},
    {70, 0x0E4C, {0x0312}},
    {71, 0x0E4D, {0x030A}},
    {72, 0x0E4E, {0x030D}},
    {73, 0x0E50, {0x0030}},
    {74, 0x0E51, {0x0031}},
    {75, 0x0E52, {0x0032}},
    {76, 0x0E53, {0x0033}},
    {77, 0x0E54, {0x0034}},
    {78, 0x0E55, {0x0035}},
    {79, 0x0E56, {0x0036}},
    {80, 0x0E57, {0x0037}},
    {81, 0x0E58, {0x0038}},
    {82, 0x0E59, {0x0039}},
    {83, 0x0E3F, {0x0E3F}}
};

std::string u8(std::u32string_view s) { return utf8::encode(s); }
std::string u8(char32_t c) { return utf8::encode(c); }

std::string run(std::string_view text, std::string_view scheme) {
  auto result = transliterate(text, scheme);
  return result ? *result : "error: " + result.error();
}

struct PrintedTable {
  const char* name;
  std::span<const RowCase> rows;
  std::size_t printed_count;
  const char* scheme;
  const char* prefix;      // written before the key
  const char* prefix_out;  // what the prefix gives
  const char* key_suffix;  // written after the key
  const char* suffix_out;  // added after the row's text
  bool by_script;          // also checked through "iso"
};

const PrintedTable kPrinted[] = {
    {"iso9", kPrintedIso9Rows, 80, "iso9", "", "", "", "", true},
    {"gost", kPrintedGostRows, 42, "gost", "", "", "", "", false},
    {"passport", kPrintedPassportRows, 33, "passport", "", "", "", "", false},
    {"scientific", kPrintedScientificRows, 41, "scientific", "", "", "", "", false},
    // After a consonant, so "е" and "ё" are neither word-initial nor after a vowel.
    {"bgn", kPrintedBgnRows, 37, "bgn", "\u0431", "b", "", "", false},
    {"greek", kPrintedGreekRows, 29, "iso843", "", "", "", "", true},
    {"armenian", kPrintedArmenianRows, 39, "iso9985", "", "", "", "", true},
    {"georgian", kPrintedGeorgianRows, 39, "iso9984", "", "", "", "", true},
    {"thai", kPrintedThaiRows, 83, "iso11940", "", "", "", "", true},
    {"hebrew", kPrintedHebrewRows, 44, "iso259", "", "", "", "", true},
    {"arabic", kPrintedArabicRows, 64, "iso233", "", "", "", "", true},
    // A lone consonant takes the inherent vowel.
    {"consonants", kPrintedDevanagariConsonantRows, 34, "iso15919", "", "", "", "a", true},
    {"nukta", kPrintedDevanagariNuktaRows, 8, "iso15919", "", "", "\u093C", "a", true},
    {"vowels", kPrintedDevanagariVowelRows, 16, "iso15919", "", "", "", "", true},
    {"vowel signs", kPrintedDevanagariSignRows, 15, "iso15919", "", "", "", "", true},
    {"other signs", kPrintedDevanagariOtherRows, 17, "iso15919", "", "", "", "", true},
    {"kana", kPrintedKanaRows, 79, "iso3602", "", "", "", "", true},
};

TEST(TranslitTables, EveryRowMapsAsPrinted) {
  for (const PrintedTable& t : kPrinted) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.rows.size(), t.printed_count);
    for (const RowCase& row : t.rows) {
      const std::string text = t.prefix + u8(row.key) + t.key_suffix;
      const std::string expected = t.prefix_out + u8(row.latin) + t.suffix_out;
      EXPECT_EQ(run(text, t.scheme), expected) << std::hex << static_cast<unsigned>(row.key);
      if (t.by_script) {
        EXPECT_EQ(run(text, "iso"), expected) << std::hex << static_cast<unsigned>(row.key);
      }
    }
  }
}

TEST(TranslitTables, ThaiTableInItsOwnOrder) {
  std::string keys;
  std::string latin;
  int order = 0;
  for (const ThaiEntry& e : kThaiByOrder) {
    EXPECT_EQ(e.order, ++order);
    EXPECT_EQ(thai(u8(e.key)), u8(e.latin)) << e.order;
    keys += u8(e.key);
    latin += u8(e.latin);
  }
  EXPECT_EQ(order, 83);
  EXPECT_EQ(thai(keys), latin);
  // The two printings of the table agree row for row.
  ASSERT_EQ(std::size(kPrintedThaiRows), std::size(kThaiByOrder));
  for (std::size_t k = 0; k < std::size(kThaiByOrder); ++k) {
    EXPECT_EQ(kPrintedThaiRows[k].key, kThaiByOrder[k].key);
    EXPECT_EQ(kPrintedThaiRows[k].latin, kThaiByOrder[k].latin);
  }
}

// What a pass over the rows gives for one character: the first row's text,
// or the character itself.
std::string first_match(std::span<const Row> rows, char32_t key, char32_t c) {
  for (const Row& row : rows)
    if (row.key == key) return std::string(row.text);
  return u8(c);
}

// Every code point from just below the table's first key to just above its
// last, one at a time, through a body that has no context for it.
template <class Body>
void check_block(std::span<const Row> rows, Body body, bool cased, std::u32string_view skip = {}) {
  char32_t lo = rows.front().key, hi = lo;
  for (const Row& r : rows) {
    lo = std::min(lo, r.key);
    hi = std::max(hi, r.key);
  }
  for (char32_t c = lo - 16; c <= hi + 16; ++c) {
    if (skip.find(c) != std::u32string_view::npos) continue;
    if (cased && u_isUUppercase(static_cast<UChar32>(c))) continue;
    // Precomposed letters are mapped through their parts, not looked up whole.
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE) == U_DT_CANONICAL) continue;
    const char32_t key = cased ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))) : c;
    EXPECT_EQ(body(u8(c)), first_match(rows, key, c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TranslitTables, DenseLookupsAgreeWithAPassOverTheRows) {
  using C = CyrillicScheme;
  check_block(kIso9Rows, [](const std::string& s) { return cyrillic(s, C::Iso9); }, true);
  check_block(kGostRows, [](const std::string& s) { return cyrillic(s, C::Gost); }, true);
  check_block(kPassportRows, [](const std::string& s) { return cyrillic(s, C::Passport); }, true);
  check_block(kScientificRows, [](const std::string& s) { return cyrillic(s, C::Scientific); }, true);
  check_block(kBgnRows, [](const std::string& s) { return cyrillic(s, C::Bgn); }, true, U"\u0435\u0451");
  check_block(kGreekRows, [](const std::string& s) { return greek(s); }, true);
  check_block(kArmenianRows, [](const std::string& s) { return armenian(s); }, true);
  check_block(kGeorgianRows, [](const std::string& s) { return georgian(s); }, false);
  check_block(kThaiRows, [](const std::string& s) { return thai(s); }, false);
  check_block(kArabicRows, [](const std::string& s) { return arabic(s); }, false, U"\u0651");
  check_block(kHebrewRows, [](const std::string& s) { return hebrew(s); }, false, U"\u05D5\u05E9");
  check_block(kKanaRows, [](const std::string& s) { return kana(s); }, false, U"\u3063\u3083\u3085\u3087\u30A1\u30A2\u30A3\u30A4");
  check_block(kDevanagariOtherRows, [](const std::string& s) { return devanagari(s); }, false,
              U"\u0915\u0916\u0917\u0918\u0919\u091A\u091B\u091C\u091D\u091E\u091F\u0920\u0921\u0922\u0923"
              U"\u0924\u0925\u0926\u0927\u0928\u092A\u092B\u092C\u092D\u092E\u092F\u0930\u0932\u0933\u0935"
              U"\u0936\u0937\u0938\u0939\u093C\u094D\u0905\u0906\u0907\u0908\u0909\u090A\u090B\u0960\u090C"
              U"\u0961\u090D\u090F\u0910\u0911\u0913\u0914\u093E\u093F\u0940\u0941\u0942\u0943\u0944\u0962"
              U"\u0963\u0945\u0947\u0948\u0949\u094B\u094C");
}

// The shortcut that skips ICU for plain Latin and Cyrillic text holds only if
// every character it lets through is left alone by Form C.
TEST(TranslitNormalization, CharactersTakenAsStableAreStable) {
  int stable = 0;
  for (char32_t c = 0; c < 0x800; ++c) {
    if (!detail::nfc_stable(c)) continue;
    ++stable;
    EXPECT_EQ(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK), UNORM_YES) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(u_getCombiningClass(static_cast<UChar32>(c)), 0) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_GT(stable, 0x300 + 0x100);
  // The byte test agrees with the character test over all of U+0000..U+07FF.
  for (char32_t c = 0; c < 0x800; ++c) {
    EXPECT_EQ(detail::plainly_nfc(u8(c)), detail::nfc_stable(c)) << std::hex << static_cast<unsigned>(c);
  }
  const std::pair<std::string, bool> cases[] = {
      {"", true},           {"Hello", true},         {"Щука ёж ӏ ԯ", true},   {"\u0435\u0308", false},
      {"\u0483", false},    {"\u03AC", false},       {"\u0561", false},          {"\u3042", false},
      {"ab\xFF", false},    {"\xD0", false},         {"\xC0\x80", false},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(detail::plainly_nfc(text), plain) << text;
}

TEST(TranslitTables, SpellingTablesAsPrinted) {
  const std::pair<const char*, const char*> ru[] = {
      {"\u0463", "\u0435"}, {"\u0462", "\u0415"}, {"\u0456", "\u0438"}, {"\u0406", "\u0418"},
      {"\u0473", "\u0444"}, {"\u0472", "\u0424"}, {"\u0475", "\u0438"}, {"\u0474", "\u0418"},
  };
  for (const auto& [old_letter, new_letter] : ru) EXPECT_EQ(modernize(old_letter, "ru-1918"), new_letter);
  const std::pair<const char*, const char*> long_s[] = {
      {"\u017F", "s"},    {"\uFB00", "ff"},  {"\uFB01", "fi"}, {"\uFB02", "fl"},
      {"\uFB03", "ffi"},  {"\uFB04", "ffl"}, {"\uFB05", "st"}, {"\uFB06", "st"},
  };
  for (const auto& [old_letter, new_text] : long_s) EXPECT_EQ(modernize(old_letter, "long-s"), new_text);
}

}  // namespace
}  // namespace vesko::translit
