// Display masks and the process-wide number separators.
//
// Numbers on pages, in workbooks and in chart marks are written through display masks such
// as "### ### ### ### ###.00;;#" or "####-##-##". A mask has up to three sections separated
// by ";": for positive values, for negative values and for zero.
//
//  - "0" is a required digit place, "#" an optional one. Leading "0" places pad the integer
//    part with zeros; trailing "0" places after the point keep zeros in the decimals.
//  - The first "." marks the place of the decimal separator; the digit places after it give
//    the number of decimals the value is rounded to (half away from zero). The separator is
//    written only when at least one decimal digit follows it ("###." writes whole numbers).
//  - A "," anywhere in a section groups the integer digits by three with the thousand
//    separator; the "," itself is not written.
//  - Any other character is written as it stands, and text in double or single quotes is
//    written without its quotes. A character standing between two integer digit places
//    (the blanks of "### ###", the dashes of "####-##-##") is written only once a digit
//    has been written before it, so 1234.5 with "### ### ### ### ###.00" reads "1 234,50",
//    not "          1 234,50". Text before the first and after the last digit place is always
//    written.
//  - A value with more integer digits than the mask has places writes the extra digits at
//    the first place: 1234567 with "### ###" reads "1234 567".
//  - Negative values use the second section without a sign; when it is missing or empty
//    they use the first section with a leading minus sign. Zero (also a value that rounds
//    to zero in the chosen section) uses the third section when it is present and not
//    empty, otherwise the first section, without a minus sign (never "-0,00"). A zero
//    section "#" therefore writes zero as an empty text.
//  - An empty mask writes the value in the general format (FloatToStr).
//  - "E"/"e" have no special meaning (no scientific notation in masks).
//
// A double is formatted from its 15 significant decimal digits (the precision a double
// carries), so 2.675 with "0.00" reads "2,68" as a person expects, and amounts summed in
// floating point do not show their binary noise. Integers are formatted exactly.
//
// The decimal and thousand separators travel with the work that formats: a page (or an
// export) opens a TFormatScope with its own separators, and every formatting on that thread
// uses them until the scope ends; the thread's previous separators come back then. Another
// request formatting on another thread at the same time keeps its own. Outside any scope
// the process defaults apply (comma and blank), which only the program's start and tests
// set.
//
//   TFormatScope scope({.DecimalSeparator = ',', .ThousandSeparator = '.'});
//   FormatFloat("#,##0.00", 1234.5);   // "1.234,50" on this thread only
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kalvora::dataset {

struct TFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = ' ';
  bool operator==(const TFormatSettings&) const = default;
};

// The separators in force on this thread: the innermost scope's, else the process defaults.
TFormatSettings CurrentFormatSettings();
char DecimalSeparator();
char ThousandSeparator();
// The process defaults (Swedish regional settings: ',' and ' ').
void SetDecimalSeparator(char separator);
void SetThousandSeparator(char separator);

// Puts separators in force on the thread that makes it, until it ends. Scopes nest; each
// gives back what was in force before it. Made and ended on one thread (a page lives on
// the thread of its request).
class TFormatScope {
 public:
  explicit TFormatScope(TFormatSettings settings);
  ~TFormatScope();
  TFormatScope(const TFormatScope&) = delete;
  TFormatScope& operator=(const TFormatScope&) = delete;

  // New separators for the rest of the scope.
  void Set(TFormatSettings settings);
  const TFormatSettings& Settings() const { return FSettings; }

 private:
  TFormatSettings FSettings;
  std::optional<TFormatSettings> FPrevious;
  std::thread::id FThread;
};

// The value formatted with a display mask (see above).
std::string FormatFloat(std::string_view mask, double value);
std::string FormatInteger(std::string_view mask, std::int64_t value);

// General format: up to 15 significant digits, no trailing zeros, the process-wide
// decimal separator; scientific ("1,5E20", "1E-5") for exponents from 15 up and below -4.
// Not-a-number and infinities read "NAN", "INF" and "-INF".
std::string FloatToStr(double value);

// Strict conversion of a whole text to a number: optional blanks around it, an optional
// sign, digits with at most one process-wide decimal separator, an optional exponent.
// Anything else answers nullopt (Try...) or raises EConvertError.
std::optional<double> TryStrToFloat(std::string_view text);
double StrToFloat(std::string_view text);
// A number in the form in which database drivers write numbers as text: the same rules
// with '.' as the decimal point, whatever separators are in force ("212.30158",
// "-1.5e3"). Driver values are read so; the separators in force serve display and typed
// input only.
std::optional<double> TryDriverStrToFloat(std::string_view text);
// Whole-text integer conversion: optional blanks around it, an optional sign, digits.
std::optional<std::int64_t> TryStrToInt64(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
// The same for a 32-bit integer: a number outside its range is no valid integer either.
std::int32_t StrToInt(std::string_view text);

}  // namespace kalvora::dataset
