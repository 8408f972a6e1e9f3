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
// The decimal and thousand separators are process-wide settings that pages and exports set
// (comma and point, or comma and blank). They are read and written atomically, so a thread
// that formats while another sets them sees either the old or the new value of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::dataset {

// Process-wide separators. Defaults: ',' and ' ' (Swedish regional settings).
char DecimalSeparator();
char ThousandSeparator();
void SetDecimalSeparator(char separator);
void SetThousandSeparator(char separator);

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
// Whole-text integer conversion: optional blanks around it, an optional sign, digits.
std::optional<std::int64_t> TryStrToInt64(std::string_view text);
std::int64_t StrToInt64(std::string_view text);

}  // namespace kalvora::dataset
