// Date and time values.
//
// A TDateTime is a number of days since 1899-12-30 whose fraction is the time of day
// (0.5 is noon). Before 1899-12-30 the number is negative and its fraction still counts
// forward from midnight: -1.25 is 1899-12-29 06:00.
//
// Record buffers hold dates in three native forms:
//  - date: a 32-bit day number, the days since 0001-01-01 plus one (0001-01-01 is day 1,
//    1899-12-30 is day 693594);
//  - time: a 32-bit count of milliseconds since midnight;
//  - date and time: a double, day number * 86400000 + milliseconds since midnight.
// The conversions below go between those forms, calendar parts and text. The calendar is
// the proleptic Gregorian one, years 1 to 9999.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::dataset {

struct TDateTime {
  double Value = 0;  // days since 1899-12-30, fraction = time of day

  friend bool operator==(TDateTime, TDateTime) = default;
  friend auto operator<=>(TDateTime, TDateTime) = default;
};

inline constexpr std::int32_t kDateDelta = 693594;  // day number of 1899-12-30
inline constexpr std::int32_t kMSecsPerDay = 86400000;

// Calendar date to a TDateTime at midnight. EncodeDate raises EConvertError for a date
// that is not a calendar date of the years 1 to 9999.
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
TDateTime EncodeDate(int year, int month, int day);
// Time of day (hours 0-23, minutes and seconds 0-59, milliseconds 0-999) as a fraction.
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeTime(int hour, int minute, int second, int msec);

struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
};
struct TTimeParts {
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};
TDateParts DecodeDate(TDateTime value);
TTimeParts DecodeTime(TDateTime value);

// Day number (0001-01-01 = 1) of a calendar date, and back.
std::int32_t DayNumberOfDate(int year, int month, int day);
TDateParts DateOfDayNumber(std::int32_t dayNumber);

// The native forms of the record buffer (see above). Milliseconds are rounded to the
// nearest; a time that rounds up to midnight moves to the next day. A TDateTime outside
// the years 1 to 9999 (or not a number) raises EConvertError here and in the decoders and
// text forms below.
std::int32_t DateTimeToDayNumber(TDateTime value);
TDateTime DayNumberToDateTime(std::int32_t dayNumber);
std::int32_t DateTimeToMSecOfDay(TDateTime value);
TDateTime MSecOfDayToDateTime(std::int32_t msecs);
double DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(double msecs);

// Text forms: "2009-04-15", "13:05:09", and "2009-04-15 13:05:09" (the time is left out
// when the value has no time of day).
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" or "hh:nn[:ss[.zzz]]" (blanks around
// the text allowed). StrToDateTime raises EConvertError for anything else.
std::optional<TDateTime> TryStrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);

}  // namespace kalvora::dataset
