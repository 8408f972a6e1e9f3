/*
 * Pins the text that display masks give for floats and integers, and which texts the number
 * parsers accept or refuse. Most tests walk a table and put the failing entry in the message.
 * Where separators matter, a TSeparators object at the top of the test or loop sets the decimal
 * and thousand separators first, and the expected strings depend on that choice.
 */
#include "platform/dataset/displaymask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/dataset/errors.h"
#include "tests/support/separators.h"

namespace kalvora::dataset {
namespace {

using Separators = testsupport::TSeparators;

// The sections are for positive, negative and zero values. The empty negative section falls back
// on the first one with a "-" in front, and the lone "#" writes nothing for zero. The blanks are
// literals of the mask, not the thousand separator.
constexpr const char* kAmount = "### ### ### ### ###.00;;#";

struct FloatCase {
  const char* mask;
  double value;
  const char* expected;
};

// Digits fill the places from the right, and a literal between places is dropped when no digit
// stands to its left. So 415 under "####-##-##" gives "4-15", while "0" places force their digits
// and keep both dashes.
TEST(DisplayMask, FloatGoldenCasesWithCommaAndBlank) {
  Separators sep(',', ' ');
  // The section is chosen after rounding: -0.001 at two decimals is zero, so "0.00;(0.00);-"
  // writes "-" and not "(0,00)". Rounding works on 15 significant digits, which is why 2.675 gives
  // "2,68" although the nearest double lies just below it, and why 1234567890123456789 ends in
  // 460000.
  const FloatCase cases[] = {
      // The report amount mask: blanks group the digits, zero shows nothing.
      {kAmount, 1234.5, "1 234,50"},
      {kAmount, 0, ""},
      {kAmount, -1234.5, "-1 234,50"},
      {kAmount, 12, "12,00"},
      {kAmount, 123456.789, "123 456,79"},
      {kAmount, 0.5, ",50"},
      {kAmount, 0.004, ""},   // rounds to zero: the zero section
      {kAmount, -0.004, ""},  // no "-" on a value that rounds to zero
      {kAmount, 1234567890123.456, "1 234 567 890 123,46"},
      // More digits than places: the extra digits go to the first place.
      {kAmount, 1234567890123456789.0, "1234567 890 123 460 000,00"},
      {"### ###", 1234567, "1234 567"},
      // Whole numbers: the "." writes no separator without decimals.
      {"### ### ### ### ###.;;#", 1234.5, "1 235"},
      {"### ### ### ### ###.;;#", 0.4, ""},
      {"### ### ### ### ###.;;#", -2.5, "-3"},
      {"### ### ### ### ##0.00;;0.00", 0, "0,00"},
      {"### ### ### ### ##0.00;;0.00", 0.005, "0,01"},
      {"### ### ### ### ###.00;;0", 0, "0"},
      // Dates held as eight-digit numbers.
      {"####-##-##", 20090415, "2009-04-15"},
      {"0000-00-00", 20100315, "2010-03-15"},
      {"0000-00-00;;#", 0, ""},
      {"0000-00-00", 0, "0000-00-00"},
      {"##00-00-00", 90415, "09-04-15"},
      {"####-##-##", 415, "4-15"},
      {"00", 5, "05"},
      {"0000000", 1234, "0001234"},
      // Rounding half away from zero on the decimal digits a person sees.
      {"0.00", 2.675, "2,68"},
      {"0.00", 1.005, "1,01"},
      {"0.00", -2.675, "-2,68"},
      {"0", 0.5, "1"},
      {"0", -0.5, "-1"},
      {"0.00", -0.001, "0,00"},
      {"0.00", 0.1 + 0.2, "0,30"},
      {"0.##", 1.5, "1,5"},
      {"0.##", 1.0, "1"},
      {"#.##", 0.0, ""},
      // Sections.
      {"0.00;(0.00)", -5, "(5,00)"},
      {"0.00;(0.00)", -0.001, "0,00"},
      {"0.00;(0.00);-", -0.001, "-"},
      {"0.00;(0.00);\"noll\"", 0, "noll"},
      {"0.00;;", 0, "0,00"},
      {"0.00;", -5, "-5,00"},
      // Quoted and plain literals, thousands grouping with ",".
      {"\"kr \"#,##0.00", 1234.5, "kr 1 234,50"},
      {"'SEK' 0", 7, "SEK 7"},
      {"##0 %", 95, "95 %"},
      {"#,##0", 1234567, "1 234 567"},
      {"#,##0", -999, "-999"},
      {".00", 12.5, "12,50"},
      // Large values.
      {"0", 1e20, "100000000000000000000"},
      {"#,##0", 1e15, "1 000 000 000 000 000"},
      // An empty mask writes the general format.
      {"", 1234.5, "1234,5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.mask, c.value), c.expected) << "mask \"" << c.mask << "\" value " << c.value;
  }
}

TEST(DisplayMask, GroupsWithTheProcessThousandSeparator) {
  Separators sep(',', '.');
  // The "," of the first section writes the process separator, here ".", while the blanks of the
  // second are copied as they stand.
  const char* mask = "###,###,##0.00;### ### ##0.00;0";
  EXPECT_EQ(FormatFloat(mask, 1234567.891), "1.234.567,89");
  // The negative section has no sign of its own.
  EXPECT_EQ(FormatFloat(mask, -1234.5), "1 234,50");
  EXPECT_EQ(FormatFloat(mask, 0), "0");
  EXPECT_EQ(FormatFloat(kAmount, 1234.5), "1 234,50");
}

TEST(DisplayMask, PointAsDecimalSeparator) {
  // In a mask "." and "," only mark where the separators go; the characters written come from the
  // process settings.
  Separators sep('.', ',');
  EXPECT_EQ(FormatFloat(kAmount, 1234.5), "1 234.50");
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1,234.50");
  EXPECT_EQ(FloatToStr(0.25), "0.25");
}

TEST(DisplayMask, IntegersAreFormattedExactly) {
  Separators sep(',', ' ');
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The magnitude of the smallest value does not fit in an int64, so simply negating it would
  // overflow.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // There are 19 digits for 15 places, so the four extra ones join the first group and make it
  // "9223372".
  EXPECT_EQ(FormatInteger("### ### ### ### ###", kMax), "9223372 036 854 775 807");
  EXPECT_EQ(FormatInteger("### ### ### ### ###", kMin), "-9223372 036 854 775 808");
  // This is 2^53 + 1, which a double cannot hold, so the digits must not pass through floating
  // point.
  EXPECT_EQ(FormatInteger("#,##0", 9007199254740993), "9 007 199 254 740 993");
  EXPECT_EQ(FormatInteger("####-##-##", 20090415), "2009-04-15");
  EXPECT_EQ(FormatInteger(kAmount, 0), "");
  EXPECT_EQ(FormatInteger(kAmount, -7), "-7,00");
  EXPECT_EQ(FormatInteger("", -7), "-7");
}

// NaN and the infinities bypass the mask. Negative zero counts as zero and shows no sign.
TEST(DisplayMask, SpecialFloatValues) {
  EXPECT_EQ(FormatFloat(kAmount, std::nan("")), "NAN");
  EXPECT_EQ(FormatFloat(kAmount, std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FormatFloat(kAmount, -std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FormatFloat(kAmount, -0.0), "");
}

TEST(DisplayMask, UnterminatedQuoteAndStraySemicolonsAreSafe) {
  Separators sep(',', ' ');
  // An open quote runs to the end of the mask.
  EXPECT_EQ(FormatFloat("0 \"kr", 5), "5 kr");
  // A semicolon inside quotes does not end the section, so the negative section here is "a;b"0.
  EXPECT_EQ(FormatFloat("0;\"a;b\"0", -5), "a;b5");
  // With nothing in the first section the value is written in the general format.
  EXPECT_EQ(FormatFloat(";;;;", 5), "5");
  // A mask without digit places writes its literals and leaves the number out.
  EXPECT_EQ(FormatFloat("abc", 5), "abc");
}

// The general format keeps 15 significant digits, so 0.1 + 0.2 gives "0,3". It turns to exponent
// form at 1e15, the first 16-digit number, and for the small 0.00001, while 0.0001 is still
// written out.
TEST(FloatToStr, GeneralFormat) {
  Separators sep(',', ' ');
  const std::pair<double, const char*> cases[] = {
      {1234.5, "1234,5"}, {0.1, "0,1"},       {-2.5, "-2,5"},
      {0, "0"},           {1e20, "1E20"},     {1.5e20, "1,5E20"},
      {0.00001, "1E-5"},  {0.0001, "0,0001"}, {123456789012345, "123456789012345"},
      {1e15, "1E15"},     {0.1 + 0.2, "0,3"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(FloatToStr(value), expected) << value;
}

TEST(StrToFloat, AcceptsOnlyWholeNumbersWithTheProcessSeparator) {
  Separators sep(',', ' ');
  EXPECT_DOUBLE_EQ(StrToFloat("1234,5"), 1234.5);
  EXPECT_DOUBLE_EQ(StrToFloat(" -0,25 "), -0.25);
  EXPECT_DOUBLE_EQ(StrToFloat("+3"), 3);
  EXPECT_DOUBLE_EQ(StrToFloat("1,5E3"), 1500);
  // Not even the thousand separator in force is accepted on input, as "1 234" shows, and "1e"
  // fails for want of exponent digits.
  for (const char* bad : {"", " ", "1.5", "1,5,5", "12abc", "--1", ",", "1e", "1 234", "+-1"}) {
    EXPECT_FALSE(TryStrToFloat(bad).has_value()) << bad;
  }
  EXPECT_THROW(StrToFloat("x"), EConvertError);
}

// Driver texts read the same whichever separators are in force.
TEST(TryDriverStrToFloat, ReadsTheDriversFormUnderEitherSeparator) {
  // "nan" and "inf" are in the list because the standard C and C++ parsers take them as numbers.
  const struct {
    const char* text;
    std::optional<double> number;
  } cases[] = {{"212.30158", 212.30158},
               {"-1.5e3", -1500},
               {"0", 0},
               {" 7.25 ", 7.25},
               {"1E-2", 0.01},
               {"", std::nullopt},
               {"12,5", std::nullopt},
               {"1 234.5", std::nullopt},
               {"nan", std::nullopt},
               {"inf", std::nullopt}};
  for (const char separator : {',', '.'}) {
    testsupport::TSeparators separators(separator);
    for (const auto& c : cases) EXPECT_EQ(TryDriverStrToFloat(c.text), c.number) << separator << " " << c.text;
  }
}

TEST(StrToInt64, AcceptsOnlyWholeIntegers) {
  EXPECT_EQ(StrToInt64(" 42 "), 42);
  // The lowest value has no positive counterpart in 64 bits, so reading the digits first and
  // negating afterwards would refuse it.
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"", "4 2", "1.0", "9223372036854775808", "++1", "+-1", "0x10"}) {
    EXPECT_FALSE(TryStrToInt64(bad).has_value()) << bad;
  }
  EXPECT_THROW(StrToInt64("abc"), EConvertError);
}

TEST(StrToInt, ANumberOutsideThe32BitRangeIsNoValidInteger) {
  EXPECT_EQ(StrToInt(" 001 "), 1);
  EXPECT_EQ(StrToInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(StrToInt("2147483647"), std::numeric_limits<std::int32_t>::max());
  // 99999999999 fits in 64 bits, so a parser that only narrowed a 64-bit result would return a
  // wrong number instead of raising.
  for (const char* bad : {"2147483648", "-2147483649", "99999999999", "abc", ""}) {
    // Caught by hand because the message is compared too: a number out of range reads the same as
    // one made of letters.
    try {
      StrToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& error) {
      EXPECT_EQ(std::string(error.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace kalvora::dataset
