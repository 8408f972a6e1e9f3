// Statement parameters.
//
// A TParams list holds one TParam per parameter occurrence of a statement, in order of
// appearance (a name used twice gives two parameters of that name). ParseSQL finds the
// colon-prefixed parameters in a statement text and replaces each by "?", the positional
// marker that the driver binds in list order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/field.h"
#include "platform/dataset/value.h"

namespace kalvora::dataset {

enum TParamType : std::uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  TParam() = default;
  TParam(std::string name, TFieldType dataType = ftUnknown, TParamType paramType = ptUnknown)
      : FName(std::move(name)), FDataType(dataType), FParamType(paramType) {}

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType type) { FDataType = type; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType type) { FParamType = type; }

  // NULL until a value is assigned (an unassigned parameter is bound as NULL).
  bool IsNull() const { return FValue.IsNull(); }
  // Whether a value (NULL included, through Clear or SetValue) has been assigned.
  bool Bound() const { return FBound; }
  const TValue& Value() const { return FValue; }

  // Assignment gives the parameter its data type: a text ftString, an integer ftInteger
  // (ftLargeint outside the 32-bit range), a double ftFloat, a Boolean ftBoolean, a date
  // ftDateTime. A NULL value keeps the data type.
  void SetValue(const TValue& value);
  void SetAsString(std::string_view value) { Assign(TValue(value), ftString); }
  void SetAsInteger(std::int32_t value) { Assign(TValue(std::int64_t{value}), ftInteger); }
  void SetAsSmallInt(std::int16_t value) { Assign(TValue(std::int64_t{value}), ftSmallint); }
  void SetAsLargeInt(std::int64_t value) { Assign(TValue(value), ftLargeint); }
  void SetAsFloat(double value) { Assign(TValue(value), ftFloat); }
  void SetAsBoolean(bool value) { Assign(TValue(value), ftBoolean); }
  void SetAsDate(TDateTime value) { Assign(TValue(value), ftDate); }
  void SetAsTime(TDateTime value) { Assign(TValue(value), ftTime); }
  void SetAsDateTime(TDateTime value) { Assign(TValue(value), ftDateTime); }
  void SetAsMemo(std::string_view value) { Assign(TValue(value), ftMemo); }
  void SetAsBlob(std::string_view bytes) { Assign(TValue(bytes), ftBlob); }
  // NULL, keeping the data type.
  void Clear();

  std::string AsString() const { return FValue.AsString(); }
  std::int32_t AsInteger() const { return FValue.AsInteger(); }
  std::int64_t AsLargeInt() const { return FValue.AsLargeInt(); }
  double AsFloat() const { return FValue.AsFloat(); }
  bool AsBoolean() const { return FValue.AsBoolean(); }
  TDateTime AsDateTime() const { return FValue.AsDateTime(); }

  // The field's data type and current value (NULL when the field is NULL).
  void AssignField(const TField& field);
  // The field's data type with the given value.
  void AssignFieldValue(const TField& field, const TValue& value);

 private:
  void Assign(TValue value, TFieldType type);

  std::string FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  TValue FValue;
  bool FBound = false;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  int Count() const { return static_cast<int>(FItems.size()); }
  TParam& operator[](int index) { return *FItems.at(index); }
  const TParam& operator[](int index) const { return *FItems.at(index); }
  // Appends a parameter; references to parameters stay valid while others are added.
  TParam& CreateParam(TFieldType type, std::string name, TParamType paramType = ptInput);
  void Clear() { FItems.clear(); }

  // The first parameter of that name (compared without regard to case, Latin-1 folding).
  TParam* FindParam(std::string_view name) const;
  // As FindParam; raises EDatabaseError "Parameter '<name>' not found" when none.
  TParam& ParamByName(std::string_view name) const;

  // Copies every parameter of other (names, types, values).
  void Assign(const TParams& other);
  // For each name of other: the first parameter of that name here takes the value and type
  // of the first parameter of that name in other.
  void AssignValues(const TParams& other);

  // Finds the parameters of a statement. Outside quoted text (', " and ` quote; a quote
  // ends only at the same character), a colon followed by a name starts a parameter; the
  // name runs up to the next blank, comma, semicolon, right parenthesis, CR or LF (or the
  // end), or, when it begins with a quote, up to the closing quote (the quotes are dropped).
  // "::" stands for one literal colon; a colon followed by nothing of a name stays as it is.
  // Each parameter is replaced by "?" in the answer; with doCreate the list is cleared and
  // takes one new parameter (ptInput, no type) per occurrence in order.
  std::string ParseSQL(std::string_view sql, bool doCreate);

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace kalvora::dataset
