/*
 * Reads one stored value as the type the caller asks for, switching on its kind and converting at
 * each call without changing what is stored. NULL gives an empty text, zero, false or a default
 * date instead of raising, so a caller that must tell NULL from zero has to test for it
 * separately. Conversions refused here raise EConvertError. AsInteger builds on AsLargeInt and so
 * shares its rounding and parsing.
 */
#include "platform/dataset/value.h"

#include <cmath>
#include <limits>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/errors.h"
#include "platform/text/encoding.h"

namespace kalvora::dataset {

std::string TValue::AsString() const {
  switch (GetKind()) {
    case Kind::Null: return {};
    case Kind::Boolean: return std::get<bool>(FData) ? "True" : "False";
    case Kind::Integer: return std::to_string(std::get<std::int64_t>(FData));
    case Kind::Float: return FloatToStr(std::get<double>(FData));
    case Kind::String: return std::get<std::string>(FData);
    case Kind::DateTime: return DateTimeToStr(std::get<TDateTime>(FData));
  }
  return {};
}

std::int64_t TValue::AsLargeInt() const {
  switch (GetKind()) {
    case Kind::Null: return 0;
    case Kind::Boolean: return std::get<bool>(FData) ? 1 : 0;
    case Kind::Integer: return std::get<std::int64_t>(FData);
    case Kind::Float: {
      const double v = std::get<double>(FData);
      // The bound lies just under 2^63 (about 9.22e18), so the rounded result fits 64 bits. The
      // negated test also refuses NaN, for which every such comparison is false. Halves round away
      // from zero: 2.5 gives 3 and -2.5 gives -3.
      if (!(std::fabs(v) < 9.2e18)) throw EConvertError("Floating point value out of integer range");
      return std::llround(v);
    }
    case Kind::String: return StrToInt64(std::get<std::string>(FData));
    // A date drops its fraction where a float rounds: 2.75 gives 2 here but 3 as a Float.
    case Kind::DateTime: return static_cast<std::int64_t>(std::trunc(std::get<TDateTime>(FData).Value));
  }
  return 0;
}

std::int32_t TValue::AsInteger() const {
  const std::int64_t v = AsLargeInt();
  // The range is tested after rounding, so a Float of 2147483647.6 arrives as 2147483648 and
  // raises.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw EConvertError(std::to_string(v) + " is not a valid 32-bit integer value");
  return static_cast<std::int32_t>(v);
}

double TValue::AsFloat() const {
  switch (GetKind()) {
    case Kind::Null: return 0;
    case Kind::Boolean: return std::get<bool>(FData) ? 1 : 0;
    // Beyond 2^53 a double cannot hold every integer: 9007199254740993 reads as 9007199254740992.
    case Kind::Integer: return static_cast<double>(std::get<std::int64_t>(FData));
    case Kind::Float: return std::get<double>(FData);
    case Kind::String: return StrToFloat(std::get<std::string>(FData));
    case Kind::DateTime: return std::get<TDateTime>(FData).Value;
  }
  return 0;
}

bool TValue::AsBoolean() const {
  switch (GetKind()) {
    case Kind::Null: return false;
    case Kind::Boolean: return std::get<bool>(FData);
    case Kind::Integer: return std::get<std::int64_t>(FData) != 0;
    case Kind::Float: return std::get<double>(FData) != 0;
    case Kind::String: {
      const std::string& s = std::get<std::string>(FData);
      if (text::SameText(s, "True") || s == "1") return true;
      if (text::SameText(s, "False") || s == "0") return false;
      // Text is stricter than numbers: the Integer 2 reads as true, while the text "2" or an empty
      // text raises.
      throw EConvertError("'" + s + "' is not a valid boolean value");
    }
    case Kind::DateTime: return std::get<TDateTime>(FData).Value != 0;
  }
  return false;
}

TDateTime TValue::AsDateTime() const {
  switch (GetKind()) {
    case Kind::Null: return {};
    case Kind::Boolean: throw EConvertError("Boolean value cannot be read as a date");
    case Kind::Integer: return TDateTime{static_cast<double>(std::get<std::int64_t>(FData))};
    // The number becomes the date's raw Value, so AsFloat on the resulting date gives the same
    // number back.
    case Kind::Float: return TDateTime{std::get<double>(FData)};
    case Kind::String: return StrToDateTime(std::get<std::string>(FData));
    case Kind::DateTime: return std::get<TDateTime>(FData);
  }
  return {};
}

}  // namespace kalvora::dataset
