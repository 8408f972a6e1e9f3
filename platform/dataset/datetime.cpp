/*
 * Converts between TDateTime values, calendar parts, the native record forms and text. Calendar
 * arithmetic goes through a day count from 1970-01-01, which constant offsets turn into day
 * numbers or TDateTime days. The decoders and the conversions out of a TDateTime share
 * SplitDateTime, so range checking, rounding and the carry past midnight agree among them. Parsing
 * works left to right with a shared position that moves past what was read, and the caller checks
 * that nothing is left over.
 */
#include "platform/dataset/datetime.h"

#include <cmath>
#include <cstdio>

#include "platform/dataset/errors.h"

namespace kalvora::dataset {

namespace {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table; TryEncodeDate tests it first and relies on
  // short-circuit evaluation.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to land in the 400-year
  // block below.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Counts days since 1 March: April is month 1 and gives (153 + 2) / 5 = 31, the length of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

TDateParts CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. For the last day of a block, 146096 - 100 + 4
  // - 1 = 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of DaysFromCivil: day 306 gives 1532 / 153 = 10, which is January,
  // and the next line makes it the 1st.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Day number of 1970-01-01 (0001-01-01 = 1).
constexpr std::int64_t kUnixDayNumber = 719163;

// Splits a TDateTime into its day number and milliseconds of the day, carrying a time that
// rounds up to midnight into the next day.
void SplitDateTime(TDateTime value, std::int64_t& dayNumber, std::int64_t& msecs) {
  // 0001-01-01 is -693593, 9999-12-31 is 2958465.
  if (!(value.Value > -693594.0 && value.Value < 2958466.0)) throw EConvertError("Invalid date and time value");
  // The check above is a negated range so that NaN fails it too. Truncation goes toward zero and
  // the fraction loses its sign: -1.25 gives day 693593 and 21600000 ms, 06:00.
  const double whole = std::trunc(value.Value);
  dayNumber = static_cast<std::int64_t>(whole) + kDateDelta;
  msecs = std::llround(std::fabs(value.Value - whole) * kMSecsPerDay);
  // 0.9999999999 of a day rounds to 86400000 ms, which becomes 0 ms of the next day.
  if (msecs >= kMSecsPerDay) {
    msecs -= kMSecsPerDay;
    ++dayNumber;
  }
}

std::string Format2(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  return TDateTime{static_cast<double>(DayNumberOfDate(year, month, day) - kDateDelta)};
}

TDateTime EncodeDate(int year, int month, int day) {
  if (auto v = TryEncodeDate(year, month, day)) return *v;
  char buf[80];
  std::snprintf(buf, sizeof buf, "Invalid date: %04d-%02d-%02d", year, month, day);
  throw EConvertError(buf);
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return std::nullopt;
  return TDateTime{(((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay};
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (auto v = TryEncodeTime(hour, minute, second, msec)) return *v;
  char buf[80];
  std::snprintf(buf, sizeof buf, "Invalid time: %02d:%02d:%02d.%03d", hour, minute, second, msec);
  throw EConvertError(buf);
}

TDateParts DecodeDate(TDateTime value) {
  std::int64_t day = 0, ms = 0;
  SplitDateTime(value, day, ms);
  return CivilFromDays(day - kUnixDayNumber);
}

TTimeParts DecodeTime(TDateTime value) {
  std::int64_t day = 0, ms = 0;
  SplitDateTime(value, day, ms);
  TTimeParts t;
  t.MSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  t.Second = static_cast<int>(ms % 60);
  ms /= 60;
  t.Minute = static_cast<int>(ms % 60);
  t.Hour = static_cast<int>(ms / 60);
  return t;
}

// Does not validate its arguments; TryEncodeDate checks them before calling.
std::int32_t DayNumberOfDate(int year, int month, int day) {
  return static_cast<std::int32_t>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                                   kUnixDayNumber);
}

TDateParts DateOfDayNumber(std::int32_t dayNumber) { return CivilFromDays(dayNumber - kUnixDayNumber); }

std::int32_t DateTimeToDayNumber(TDateTime value) {
  std::int64_t day = 0, ms = 0;
  SplitDateTime(value, day, ms);
  return static_cast<std::int32_t>(day);
}

TDateTime DayNumberToDateTime(std::int32_t dayNumber) { return TDateTime{static_cast<double>(dayNumber) - kDateDelta}; }

std::int32_t DateTimeToMSecOfDay(TDateTime value) {
  std::int64_t day = 0, ms = 0;
  SplitDateTime(value, day, ms);
  return static_cast<std::int32_t>(ms);
}

TDateTime MSecOfDayToDateTime(std::int32_t msecs) { return TDateTime{static_cast<double>(msecs) / kMSecsPerDay}; }

double DateTimeToMSecs(TDateTime value) {
  std::int64_t day = 0, ms = 0;
  SplitDateTime(value, day, ms);
  // Counts forward on both sides of 1899-12-30, unlike a TDateTime: 0.5 becomes 693594 * 86400000
  // + 43200000.
  return static_cast<double>(day) * kMSecsPerDay + static_cast<double>(ms);
}

TDateTime MSecsToDateTime(double msecs) {
  const double days = std::trunc(msecs / kMSecsPerDay);
  const double time = msecs - days * kMSecsPerDay;
  const double date = days - kDateDelta;
  // On negative days the time is subtracted, the reverse of SplitDateTime: day 693593 with
  // 21600000 ms gives -1 - 0.25 = -1.25.
  return TDateTime{date < 0 ? date - time / kMSecsPerDay : date + time / kMSecsPerDay};
}

std::string DateToStr(TDateTime value) {
  const TDateParts d = DecodeDate(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
  return buf;
}

std::string TimeToStr(TDateTime value) {
  const TTimeParts t = DecodeTime(value);
  return Format2(t.Hour) + ":" + Format2(t.Minute) + ":" + Format2(t.Second);
}

std::string DateTimeToStr(TDateTime value) {
  std::string out = DateToStr(value);
  // Tests the rounded milliseconds, so a time under half a millisecond is left out, while 1 ms is
  // written as 00:00:00.
  if (DateTimeToMSecOfDay(value) != 0) out += " " + TimeToStr(value);
  return out;
}

namespace {

// Reads exactly `count` digits at pos.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // On failure pos stays where it was, but out may already hold part of the number.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Seconds are optional, and milliseconds are read only after seconds and need exactly three
// digits: "13:05:09.5" fails. Text after the time is left for the caller to reject.
bool ReadTime(std::string_view text, std::size_t& pos, double& fraction) {
  int h = 0, n = 0, s = 0, ms = 0;
  if (!ReadDigits(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' || !ReadDigits(text, pos, 2, n))
    return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadDigits(text, pos, 2, s)) return false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      if (!ReadDigits(text, pos, 3, ms)) return false;
    }
  }
  const auto t = TryEncodeTime(h, n, s, ms);
  if (!t) return false;
  fraction = t->Value;
  return true;
}

}  // namespace

std::optional<TDateTime> TryStrToDateTime(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t pos = 0;
  double fraction = 0;
  // A colon in third place marks a time alone, since a date has a digit there. The result then
  // falls on day 0, 1899-12-30.
  if (text.size() >= 3 && text[2] == ':') {
    if (!ReadTime(text, pos, fraction) || pos != text.size()) return std::nullopt;
    return TDateTime{fraction};
  }
  int y = 0, m = 0, d = 0;
  if (!ReadDigits(text, pos, 4, y) || pos >= text.size() || text[pos++] != '-' || !ReadDigits(text, pos, 2, m) ||
      pos >= text.size() || text[pos++] != '-' || !ReadDigits(text, pos, 2, d))
    return std::nullopt;
  const auto date = TryEncodeDate(y, m, d);
  if (!date) return std::nullopt;
  if (pos == text.size()) return date;
  // Exactly one blank may separate date and time; a second one fails in ReadTime as a non-digit.
  if (text[pos++] != ' ' || !ReadTime(text, pos, fraction) || pos != text.size()) return std::nullopt;
  // Before 1899-12-30 the fraction still counts forward from midnight.
  return TDateTime{date->Value < 0 ? date->Value - fraction : date->Value + fraction};
}

TDateTime StrToDateTime(std::string_view text) {
  if (auto v = TryStrToDateTime(text)) return *v;
  throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

}  // namespace kalvora::dataset
