/*
 * Holds constant name tables, one per language, and resolves a locale text to one of them. A
 * locale is trimmed and cut to its language part, its ASCII capitals are lowered, and the code is
 * looked up in the language list, whose position picks the table from a parallel array. The two
 * arrays are tied by position alone, so a new language must go at the same place in both. Each
 * name entry packs its spellings into one text that is split on demand, so the tables stay
 * compile-time constants and lookups hand out pointers and views into them.
 */
#include "value/calendar_names.hpp"

#include <algorithm>

#include "value/temporal.hpp"

namespace vesko::timex {

// Counts the bars and adds one, so "Sep|Sep|Sept" has three spellings, the repeated one included.
// An empty entry still counts as one.
std::size_t NameEntry::count() const {
  return static_cast<std::size_t>(std::count(joined.begin(), joined.end(), '|')) + 1;
}

// Drops one spelling and its bar for each step of i. For "Sep|Sep|Sept" and i = 2 it removes
// "Sep|" twice and leaves "Sept"; i = 3 finds no further bar and gives an empty view.
std::string_view NameEntry::spelling(std::size_t i) const {
  std::string_view rest = joined;
  for (; i > 0; --i) {
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return {};
    rest.remove_prefix(bar + 1);
  }
  // The last spelling has no bar after it; find then gives npos and substr runs to the end.
  return rest.substr(0, rest.find('|'));
}

namespace {

// Spellings of one entry are joined by "|", in the order the language lists them.
constexpr CalendarNames kEnglish = {
    {{"January"}, {"February"}, {"March"}, {"April"}, {"May"}, {"June"}, {"July"}, {"August"}, {"September"},
     {"October"}, {"November"}, {"December"}},
    {{"Jan"}, {"Feb"}, {"Mar"}, {"Apr"}, {"May"}, {"Jun"}, {"Jul"}, {"Aug"}, {"Sep|Sep|Sept"}, {"Oct"}, {"Nov"},
     {"Dec"}},
    {{"Monday"}, {"Tuesday"}, {"Wednesday"}, {"Thursday"}, {"Friday"}, {"Saturday"}, {"Sunday"}},
    {{"Mon"}, {"Tue"}, {"Wed"}, {"Thu"}, {"Fri"}, {"Sat"}, {"Sun"}},
};

// The repeated first spelling keeps the standalone month in characters too. Written as "一月|1月",
// the digit form would become spelling 1 and be used for a month standing alone, instead of being
// accepted in reading alone.
constexpr CalendarNames kChinese = {
    {{"一月|一月|1月"}, {"二月|二月|2月"}, {"三月|三月|3月"}, {"四月|四月|4月"}, {"五月|五月|5月"},
     {"六月|六月|6月"}, {"七月|七月|7月"}, {"八月|八月|8月"}, {"九月|九月|9月"}, {"十月|十月|10月"},
     {"十一月|十一月|11月"}, {"十二月|十二月|12月"}},
    {{"1月"}, {"2月"}, {"3月"}, {"4月"}, {"5月"}, {"6月"}, {"7月"}, {"8月"}, {"9月"}, {"10月"}, {"11月"},
     {"12月"}},
    {{"星期一"}, {"星期二"}, {"星期三"}, {"星期四"}, {"星期五"}, {"星期六"}, {"星期日|星期天"}},
    {{"周一"}, {"周二"}, {"周三"}, {"周四"}, {"周五"}, {"周六"}, {"周日"}},
};

// "mar" is both March and Tuesday here, so a short name is unambiguous just within its own list.
constexpr CalendarNames kSpanish = {
    {{"enero"}, {"febrero"}, {"marzo"}, {"abril"}, {"mayo"}, {"junio"}, {"julio"}, {"agosto"},
     {"septiembre|septiembre|setiembre"}, {"octubre"}, {"noviembre"}, {"diciembre"}},
    {{"ene"}, {"feb"}, {"mar"}, {"abr"}, {"may"}, {"jun"}, {"jul"}, {"ago"}, {"sept|sept|sep"}, {"oct"}, {"nov"},
     {"dic"}},
    {{"lunes"}, {"martes"}, {"miércoles"}, {"jueves"}, {"viernes"}, {"sábado"}, {"domingo"}},
    {{"lun"}, {"mar"}, {"mié"}, {"jue"}, {"vie"}, {"sáb"}, {"dom"}},
};

// The abbreviations repeat the full names. The other regional month names and the spellings
// without hamza sit after the repeated pair, so they are read but not written.
constexpr CalendarNames kArabic = {
    {{"يناير|يناير|كانون الثاني"}, {"فبراير|فبراير|شباط"}, {"مارس|مارس|آذار"}, {"أبريل|أبريل|نيسان|ابريل"},
     {"مايو|مايو|أيار"}, {"يونيو|يونيو|حزيران"}, {"يوليو|يوليو|تموز"}, {"أغسطس|أغسطس|آب|اغسطس"},
     {"سبتمبر|سبتمبر|أيلول"}, {"أكتوبر|أكتوبر|تشرين الأول|اكتوبر"}, {"نوفمبر|نوفمبر|تشرين الثاني"},
     {"ديسمبر|ديسمبر|كانون الأول"}},
    {{"يناير"}, {"فبراير"}, {"مارس"}, {"أبريل"}, {"مايو"}, {"يونيو"}, {"يوليو"}, {"أغسطس"}, {"سبتمبر"},
     {"أكتوبر"}, {"نوفمبر"}, {"ديسمبر"}},
    {{"الاثنين"}, {"الثلاثاء"}, {"الأربعاء"}, {"الخميس"}, {"الجمعة"}, {"السبت"}, {"الأحد"}},
    {{"الاثنين"}, {"الثلاثاء"}, {"الأربعاء"}, {"الخميس"}, {"الجمعة"}, {"السبت"}, {"الأحد"}},
};

// The dotless forms come third for months, because a dotless second spelling would be taken as the
// standalone form.
constexpr CalendarNames kPortuguese = {
    {{"janeiro"}, {"fevereiro"}, {"março"}, {"abril"}, {"maio"}, {"junho"}, {"julho"}, {"agosto"}, {"setembro"},
     {"outubro"}, {"novembro"}, {"dezembro"}},
    {{"jan.|jan.|jan"}, {"fev.|fev.|fev"}, {"mar.|mar.|mar"}, {"abr.|abr.|abr"}, {"mai.|mai.|mai"},
     {"jun.|jun.|jun"}, {"jul.|jul.|jul"}, {"ago.|ago.|ago"}, {"set.|set.|set"}, {"out.|out.|out"},
     {"nov.|nov.|nov"}, {"dez.|dez.|dez"}},
    {{"segunda-feira"}, {"terça-feira"}, {"quarta-feira"}, {"quinta-feira"}, {"sexta-feira"}, {"sábado"},
     {"domingo"}},
    {{"seg.|seg.|seg"}, {"ter.|ter.|ter"}, {"qua.|qua.|qua"}, {"qui.|qui.|qui"}, {"sex.|sex.|sex"},
     {"sáb.|sáb.|sáb"}, {"dom.|dom.|dom"}},
};

// Months differ by use: the genitive goes next to a day number, the nominative stands alone, as in
// "января" and "январь". Some abbreviations follow suit, so March is "мар." beside a day and
// "март" alone.
constexpr CalendarNames kRussian = {
    {{"января|январь"}, {"февраля|февраль"}, {"марта|март"}, {"апреля|апрель"}, {"мая|май"}, {"июня|июнь"},
     {"июля|июль"}, {"августа|август"}, {"сентября|сентябрь"}, {"октября|октябрь"}, {"ноября|ноябрь"},
     {"декабря|декабрь"}},
    {{"янв.|янв.|янв"}, {"февр.|февр.|февр|фев"}, {"мар.|март|мар"}, {"апр.|апр.|апр"}, {"мая|май"},
     {"июн.|июнь|июн"}, {"июл.|июль|июл"}, {"авг.|авг.|авг"}, {"сент.|сент.|сент|сен"}, {"окт.|окт.|окт"},
     {"нояб.|нояб.|нояб|ноя"}, {"дек.|дек.|дек"}},
    {{"понедельник"}, {"вторник"}, {"среда"}, {"четверг"}, {"пятница"}, {"суббота"}, {"воскресенье"}},
    {{"пн"}, {"вт"}, {"ср"}, {"чт"}, {"пт"}, {"сб"}, {"вс"}},
};

// Full and short month lists are the same. The short Monday "月" is also the character that ends
// each month name.
constexpr CalendarNames kJapanese = {
    {{"1月"}, {"2月"}, {"3月"}, {"4月"}, {"5月"}, {"6月"}, {"7月"}, {"8月"}, {"9月"}, {"10月"}, {"11月"},
     {"12月"}},
    {{"1月"}, {"2月"}, {"3月"}, {"4月"}, {"5月"}, {"6月"}, {"7月"}, {"8月"}, {"9月"}, {"10月"}, {"11月"},
     {"12月"}},
    {{"月曜日"}, {"火曜日"}, {"水曜日"}, {"木曜日"}, {"金曜日"}, {"土曜日"}, {"日曜日"}},
    {{"月"}, {"火"}, {"水"}, {"木"}, {"金"}, {"土"}, {"日"}},
};

// Weekdays have one written form, so two spellings are enough there: "Mo." is written and "Mo" is
// read as well.
constexpr CalendarNames kGerman = {
    {{"Januar"}, {"Februar"}, {"März"}, {"April"}, {"Mai"}, {"Juni"}, {"Juli"}, {"August"}, {"September"},
     {"Oktober"}, {"November"}, {"Dezember"}},
    {{"Jan.|Jan.|Jan"}, {"Feb.|Feb.|Feb"}, {"März|März|Mär."}, {"Apr.|Apr.|Apr"}, {"Mai"}, {"Juni|Juni|Jun."},
     {"Juli|Juli|Jul."}, {"Aug.|Aug.|Aug"}, {"Sept.|Sept.|Sep."}, {"Okt.|Okt.|Okt"}, {"Nov.|Nov.|Nov"},
     {"Dez.|Dez.|Dez"}},
    {{"Montag"}, {"Dienstag"}, {"Mittwoch"}, {"Donnerstag"}, {"Freitag"}, {"Samstag|Sonnabend"}, {"Sonntag"}},
    {{"Mo.|Mo"}, {"Di.|Di"}, {"Mi.|Mi"}, {"Do.|Do"}, {"Fr.|Fr"}, {"Sa.|Sa"}, {"So.|So"}},
};

constexpr CalendarNames kFrench = {
    {{"janvier"}, {"février"}, {"mars"}, {"avril"}, {"mai"}, {"juin"}, {"juillet"}, {"août"}, {"septembre"},
     {"octobre"}, {"novembre"}, {"décembre"}},
    {{"janv.|janv.|janv"}, {"févr.|févr.|févr"}, {"mars"}, {"avr.|avr.|avr"}, {"mai"}, {"juin"},
     {"juil.|juil.|juil"}, {"août"}, {"sept.|sept.|sept"}, {"oct.|oct.|oct"}, {"nov.|nov.|nov"},
     {"déc.|déc.|déc"}},
    {{"lundi"}, {"mardi"}, {"mercredi"}, {"jeudi"}, {"vendredi"}, {"samedi"}, {"dimanche"}},
    {{"lun.|lun"}, {"mar.|mar"}, {"mer.|mer"}, {"jeu.|jeu"}, {"ven.|ven"}, {"sam.|sam"}, {"dim.|dim"}},
};

// "cuma" (Friday) is a prefix of "cumartesi" (Saturday) and comes before it, so matching must
// prefer the longest name rather than the first that fits.
constexpr CalendarNames kTurkish = {
    {{"ocak"}, {"şubat"}, {"mart"}, {"nisan"}, {"mayıs"}, {"haziran"}, {"temmuz"}, {"ağustos"}, {"eylül"},
     {"ekim"}, {"kasım"}, {"aralık"}},
    {{"Oca"}, {"Şub"}, {"Mar"}, {"Nis"}, {"May"}, {"Haz"}, {"Tem"}, {"Ağu"}, {"Eyl"}, {"Eki"}, {"Kas"},
     {"Ara"}},
    {{"pazartesi"}, {"salı"}, {"çarşamba"}, {"perşembe"}, {"cuma"}, {"cumartesi"}, {"pazar"}},
    {{"Pzt"}, {"Sal"}, {"Çar"}, {"Per"}, {"Cum"}, {"Cmt"}, {"Paz"}},
};

constexpr CalendarNames kItalian = {
    {{"gennaio"}, {"febbraio"}, {"marzo"}, {"aprile"}, {"maggio"}, {"giugno"}, {"luglio"}, {"agosto"},
     {"settembre"}, {"ottobre"}, {"novembre"}, {"dicembre"}},
    {{"gen"}, {"feb"}, {"mar"}, {"apr"}, {"mag"}, {"giu"}, {"lug"}, {"ago"}, {"set"}, {"ott"}, {"nov"}, {"dic"}},
    {{"lunedì"}, {"martedì"}, {"mercoledì"}, {"giovedì"}, {"venerdì"}, {"sabato"}, {"domenica"}},
    {{"lun"}, {"mar"}, {"mer"}, {"gio"}, {"ven"}, {"sab"}, {"dom"}},
};

// In the order of kCalendarLanguages.
constexpr const CalendarNames* kByLanguage[] = {&kEnglish, &kChinese, &kSpanish, &kArabic,  &kPortuguese, &kRussian,
                                                &kJapanese, &kGerman, &kFrench,  &kTurkish, &kItalian};
// Compares lengths alone. Two swapped tables would still compile and give one language the names
// of another.
static_assert(std::size(kByLanguage) == std::size(kCalendarLanguages));

// The locale's language part: trimmed, cut before the first separator.
std::string_view language_part(std::string_view locale) {
  // Trimming comes before the cut, so " de_AT.UTF-8" becomes "de". Without a separator the whole
  // trimmed text is kept, and "-x" gives an empty part.
  std::string_view s = trim_white(locale);
  return s.substr(0, s.find_first_of("-_.@"));
}

// Works on ASCII alone and ignores the C locale; bytes of multi-byte characters pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Does not check that the code is known or two letters long: "ENG-us" gives "eng". The result is a
// copy, so it may outlive the locale text.
std::string language_code(std::string_view locale) {
  std::string out(language_part(locale));
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Compares exactly, so "DE" and the empty text give null; calendar_names does the lowering and the
// English default before it calls this.
const CalendarNames* calendar_names_of_code(std::string_view code) {
  for (std::size_t i = 0; i < std::size(kCalendarLanguages); ++i) {
    if (kCalendarLanguages[i] == code) return kByLanguage[i];
  }
  return nullptr;
}

const CalendarNames* calendar_names(std::string_view locale) {
  const std::string_view part = language_part(locale);
  // Empty means English, while an unknown language gives null, so callers can tell a missing
  // locale from an unsupported one.
  if (part.empty()) return &kEnglish;
  // Must precede the reads of part[0] and part[1]. Longer codes such as "eng" are refused rather
  // than cut to "en".
  if (part.size() != 2) return nullptr;
  const char code[2] = {ascii_lower(part[0]), ascii_lower(part[1])};
  // The buffer has no terminating zero, so its length is passed explicitly. It may live on the
  // stack because the lookup returns a pointer to a constant table, not to the code.
  return calendar_names_of_code(std::string_view(code, 2));
}

}  // namespace vesko::timex
