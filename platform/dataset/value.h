// TValue: a field, parameter or key value of any type, or NULL.
//
// Holds one of: nothing (NULL), a Boolean, a 64-bit integer, a double, a text (UTF-8; also
// the bytes of blobs and byte fields) or a TDateTime. The As... accessors convert:
//  - NULL reads as "", 0, 0.0, false and TDateTime 0;
//  - Booleans read as "True"/"False" and 1/0;
//  - doubles read as text in the general format (FloatToStr, with the process-wide decimal
//    separator) and as integers rounded half away from zero;
//  - texts read as numbers only when the whole text is one (StrToInt64/StrToFloat), as
//    Booleans when they are "True"/"False" (any case), "1" or "0", and as dates when they
//    read as dates (StrToDateTime); anything else raises EConvertError;
//  - TDateTimes read as their day count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/dataset/datetime.h"

namespace kalvora::dataset {

class TValue {
 public:
  enum class Kind { Null, Boolean, Integer, Float, String, DateTime };

  TValue() = default;
  TValue(std::nullptr_t) {}
  TValue(bool v) : FData(v) {}
  TValue(int v) : FData(std::int64_t{v}) {}
  TValue(std::int64_t v) : FData(v) {}
  TValue(double v) : FData(v) {}
  TValue(std::string v) : FData(std::move(v)) {}
  TValue(std::string_view v) : FData(std::string(v)) {}
  TValue(const char* v) : FData(std::string(v)) {}
  TValue(TDateTime v) : FData(v) {}

  Kind GetKind() const { return static_cast<Kind>(FData.index()); }
  bool IsNull() const { return GetKind() == Kind::Null; }

  std::string AsString() const;
  std::int64_t AsLargeInt() const;
  // AsLargeInt checked against the 32-bit range (EConvertError outside it).
  std::int32_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Same kind and same value (NULL equals NULL).
  friend bool operator==(const TValue&, const TValue&) = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, TDateTime> FData;
};

}  // namespace kalvora::dataset
