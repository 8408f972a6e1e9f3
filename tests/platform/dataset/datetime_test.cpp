/*
 * Checks the conversions between TDateTime, calendar parts, whole day numbers, milliseconds and
 * text. The first test takes its expected values from a Python run, while the rest pin constants,
 * round trips and refusals. A date's TDateTime value is its day number less kDateDelta, and
 * several tests lean on that link. The tests share no state, so they can run in any order.
 */
#include "platform/dataset/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "platform/dataset/errors.h"
#include "tests/support/readback.h"

namespace kalvora::dataset {
namespace {

// Python's date.toordinal() counts 0001-01-01 as day 1, as the record buffer's day numbers
// do: an independent list to check the calendar against.
std::string PythonOrdinals() {
  // The script stands between single quotes on the shell command line, so it must not contain one
  // itself. The 997-day step gives 3664 dates, and the eight extra ones include both ends of the
  // calendar, 1 and 3652059.
  const char* script =
      "import datetime\n"
      "days = list(range(1, 3652060, 997)) + [1, 577736, 693594, 693653, 693654, 730179, 733512, 3652059]\n"
      "for n in days:\n"
      "    d = datetime.date.fromordinal(n)\n"
      "    print(n, d.year, d.month, d.day)\n";
  return kalvora::testsupport::RunCommand("/usr/bin/python3 -c '" + std::string(script) + "'");
}

TEST(DateTime, DayNumbersAgreeWithPython) {
  const std::string list = PythonOrdinals();
  ASSERT_FALSE(list.empty()) << "/usr/bin/python3 gave no list";
  std::istringstream in(list);
  int n = 0, y = 0, m = 0, d = 0, count = 0;
  // Extraction stops at the first text that is not a number, so a broken list would end the loop
  // quietly. The count check after the loop catches that; a full list has 3672 lines.
  while (in >> n >> y >> m >> d) {
    ++count;
    EXPECT_EQ(DayNumberOfDate(y, m, d), n) << y << "-" << m << "-" << d;
    const TDateParts parts = DateOfDayNumber(n);
    EXPECT_EQ(parts.Year, y);
    EXPECT_EQ(parts.Month, m);
    EXPECT_EQ(parts.Day, d);
    const TDateTime value = EncodeDate(y, m, d);
    EXPECT_EQ(value.Value, n - kDateDelta);
    EXPECT_EQ(DateTimeToDayNumber(value), n);
    EXPECT_EQ(DayNumberToDateTime(n), value);
  }
  EXPECT_GT(count, 3000);
}

TEST(DateTime, FixedPoints) {
  EXPECT_EQ(EncodeDate(1899, 12, 30).Value, 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1).Value, 2);
  EXPECT_EQ(EncodeDate(2009, 4, 15).Value, 39918);
  EXPECT_EQ(DayNumberOfDate(1, 1, 1), 1);
  EXPECT_EQ(DateToStr(TDateTime{39918.75}), "2009-04-15");
  EXPECT_EQ(TimeToStr(TDateTime{39918.75}), "18:00:00");
  EXPECT_EQ(DateTimeToStr(TDateTime{39918.75}), "2009-04-15 18:00:00");
  // A value without a fraction is written without a time.
  EXPECT_EQ(DateTimeToStr(TDateTime{39918}), "2009-04-15");
}

// The whole part, cut toward zero, names the day, and the size of the fraction is the time. Taking
// the floor instead would turn -1.25 into 1899-12-28 18:00.
TEST(DateTime, NegativeValuesCountTheTimeForwardFromMidnight) {
  // -1.25 is 1899-12-29 06:00.
  const TDateTime value{-1.25};
  EXPECT_EQ(DateToStr(value), "1899-12-29");
  EXPECT_EQ(TimeToStr(value), "06:00:00");
  EXPECT_EQ(DateTimeToMSecOfDay(value), 6 * 3600 * 1000);
  EXPECT_EQ(StrToDateTime("1899-12-29 06:00"), value);
  EXPECT_EQ(MSecsToDateTime(DateTimeToMSecs(value)), value);
}

TEST(DateTime, NativeFormsRoundTrip) {
  const TDateTime moment = StrToDateTime("2010-03-15 13:05:09.250");
  EXPECT_EQ(DateTimeToDayNumber(moment), DayNumberOfDate(2010, 3, 15));
  // The sum is 47109250, the same time of day that the next check adds to the day's milliseconds.
  EXPECT_EQ(DateTimeToMSecOfDay(moment), ((13 * 60 + 5) * 60 + 9) * 1000 + 250);
  EXPECT_EQ(DateTimeToMSecs(moment), DayNumberOfDate(2010, 3, 15) * 86400000.0 + 47109250);
  const TDateTime back = MSecsToDateTime(DateTimeToMSecs(moment));
  // Compared in milliseconds, so a difference in the last bits of the double does not matter.
  EXPECT_EQ(DateTimeToMSecs(back), DateTimeToMSecs(moment));
  const TTimeParts t = DecodeTime(moment);
  EXPECT_EQ(t.Hour, 13);
  EXPECT_EQ(t.Minute, 5);
  EXPECT_EQ(t.Second, 9);
  EXPECT_EQ(t.MSec, 250);
  EXPECT_EQ(MSecOfDayToDateTime(43200000).Value, 0.5);
}

TEST(DateTime, TimeRoundingUpToMidnightMovesToTheNextDay) {
  // 0.2 ms before midnight rounds to 86400000, one past the last millisecond of a day, so the day
  // must take the carry.
  const TDateTime almost{39918 + (86400000 - 0.2) / 86400000.0};
  EXPECT_EQ(DateTimeToDayNumber(almost), DayNumberOfDate(2009, 4, 16));
  EXPECT_EQ(DateTimeToMSecOfDay(almost), 0);
  EXPECT_EQ(DateToStr(almost), "2009-04-16");
}

TEST(DateTime, InvalidInputIsRefused) {
  EXPECT_THROW(EncodeDate(2009, 2, 29), EConvertError);
  EXPECT_NO_THROW(EncodeDate(2008, 2, 29));
  // 1900 divides by 100 but not by 400, so it is no leap year.
  EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(10000, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  for (const char* bad : {"", "2009-4-15", "2009-04-31", "2009-04-15x", "2009-04-15 25:00", "12:60", "15/04/2009"}) {
    EXPECT_FALSE(TryStrToDateTime(bad).has_value()) << bad;
  }
  // A time alone falls on day 0, and outer blanks are ignored.
  EXPECT_EQ(StrToDateTime(" 12:30 ").Value, 0.5 + 1800000.0 / 86400000);
}

}  // namespace
}  // namespace kalvora::dataset

namespace kalvora::dataset {
namespace {

TEST(DateTime, ValuesOutsideTheCalendarRaiseInsteadOfOverflowing) {
  // 2958466 is the day after 9999-12-31, and -693594 would be day number 0. Converting 1e300 or
  // NaN to an integer is undefined in C++, so the range has to be tested on the double.
  for (double bad : {1e300, -1e300, std::nan(""), 2958466.0, -693594.0}) {
    EXPECT_THROW(DateTimeToDayNumber(TDateTime{bad}), EConvertError) << bad;
    EXPECT_THROW(DateToStr(TDateTime{bad}), EConvertError) << bad;
  }
  EXPECT_EQ(DateToStr(TDateTime{2958465.5}), "9999-12-31");
  EXPECT_EQ(DateToStr(TDateTime{-693593}), "0001-01-01");
}

}  // namespace
}  // namespace kalvora::dataset
