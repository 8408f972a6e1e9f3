// Field types, field definitions and fields of a data set.
//
// A data set describes its result columns as field definitions (TFieldDef: name, type,
// size, column number) and reads and writes values through field objects (TField). A
// field is either a data field, bound to a field definition and read from the data set's
// record buffer, or a calculated field, whose value the data set's OnCalcFields handler
// computes for each record into the calculated-field area of the record buffer.
//
// The data set owns the record layout: TField asks it for the native bytes of its value
// (TDataSet::GetFieldData/SetFieldData) and converts between those bytes and typed values.
// Native formats (little-endian, DataSize() bytes, after the record's not-null flag):
//   ftString, ftFixedChar, ftWideString  UTF-8 text, zero-terminated, in storage size + 1 bytes
//   ftSmallint / ftWord / ftBoolean      signed / unsigned / 0-or-1 16-bit integer
//   ftInteger, ftAutoInc                 signed 32-bit integer
//   ftLargeint                           signed 64-bit integer
//   ftFloat, ftCurrency                  IEEE double
//   ftDate                               32-bit day number (0001-01-01 = 1), in 8 bytes
//   ftTime                               32-bit milliseconds since midnight, in 8 bytes
//   ftDateTime                           double: day number * 86400000 + milliseconds
//   ftBytes, ftVarBytes                  Size raw bytes
//   ftBCD                                34 bytes, not interpreted (values raise)
//   blob kinds (ftBlob, ftMemo, ...)     4 bytes owned by the data set (a blob id); values
//                                        travel through TDataSet::CreateBlobStream
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/datetime.h"
#include "platform/dataset/value.h"

namespace kalvora::dataset {

class TDataSet;

enum TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  // Object and driver-specific kinds: described by some drivers, never given a field object.
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

// "String", "Integer", ... (used in messages).
const char* FieldTypeName(TFieldType type);
// Bytes of a value of that type and declared size in a record slot (without the flag):
// string kinds Size + 1; ftSmallint, ftWord, ftBoolean 2; ftInteger, ftAutoInc and the blob
// kinds 4; ftFloat, ftCurrency, ftDate, ftTime, ftDateTime, ftLargeint 8; ftBCD 34;
// ftBytes, ftVarBytes Size; anything else 0.
int FieldDataSize(TFieldType type, int size);
bool IsStringType(TFieldType type);  // ftString, ftFixedChar, ftWideString
bool IsBlobType(TFieldType type);    // ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary
bool IsNumericType(
    TFieldType type);                // ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint, ftFloat, ftCurrency, ftBCD
bool IsObjectType(TFieldType type);  // ftADT, ftArray, ftReference, ftDataSet

// One result column as the data set describes it.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;  // characters (bytes of UTF-8) of string kinds, bytes of byte kinds
  bool Required = false;
  int FieldNo = 0;    // 1-based column number
  int Precision = 0;  // decimals of float, currency and BCD columns
  bool ReadOnly = false;
  int DisplayWidth = 0;  // characters of a string kind's column (edit forms); 0: Size
};

class TFieldDefs {
 public:
  // Appends a definition; FieldNo is the new count unless set afterwards. References to
  // definitions stay valid while further ones are added.
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef& operator[](int index) { return FItems.at(index); }
  const TFieldDef& operator[](int index) const { return FItems.at(index); }
  // Index of the definition of that name (compared without regard to case), or -1.
  int IndexOf(std::string_view name) const;
  const TFieldDef* Find(std::string_view name) const;

 private:
  std::deque<TFieldDef> FItems;
};

enum TFieldKind : std::uint8_t { fkData, fkCalculated };

class TField {
 public:
  // Display handler: sets text for the field's current value. displayText is true for the
  // display text (pages, lists) and false for the text (edit forms).
  using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool displayText)>;

  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return *FDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  bool Calculated() const { return FFieldKind == fkCalculated; }
  // Declared size: characters of string kinds, bytes of byte kinds, 0 otherwise.
  int Size() const { return FSize; }
  // Column number of a bound data field; 0 for calculated fields and unbound fields.
  int FieldNo() const { return FFieldNo; }
  // Position in the data set's Fields.
  int Index() const { return FIndex; }
  // Calculated field: offset of its slot (flag byte and value) in the calculated-field area.
  int Offset() const { return FOffset; }
  // Type and size of the native value in the record buffer: those of the field definition
  // a data field is bound to (which may differ from the declared type within a family, such
  // as a declared ftInteger field bound to an ftLargeint column), else the declared ones.
  TFieldType StorageType() const { return FStorageType; }
  int StorageSize() const { return FStorageSize; }
  // Bytes of the native value, FieldDataSize of the storage type and size.
  int DataSize() const { return FieldDataSize(FStorageType, FStorageSize); }
  bool IsBlob() const { return IsBlobType(FDataType); }
  bool IsNumeric() const { return IsNumericType(FDataType); }

  // Presentation.
  // The label, or the field name when no label is set (column headings, form captions).
  const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  void SetDisplayLabel(std::string label) { FDisplayLabel = std::move(label); }
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible) { FVisible = visible; }
  // Width in characters for edit forms: the column's characters (TFieldDef.DisplayWidth)
  // when the definition gives them, else Size for string kinds, else a width by type.
  int DisplayWidth() const;
  // Display mask of numeric fields (see displaymask.h); ignored by other types.
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(std::string mask) { FDisplayFormat = std::move(mask); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  bool Required() const { return FRequired; }
  void SetRequired(bool required) { FRequired = required; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int precision) { FPrecision = precision; }
  // Column name in its base table, as the driver reports it.
  const std::string& Origin() const { return FOrigin; }
  void SetOrigin(std::string origin) { FOrigin = std::move(origin); }
  TFieldGetTextEvent OnGetText;

  // Values of the current record (the record buffer of the data set's state). A field of a
  // closed or empty data set reads as NULL. A data field that holds text holds it as the
  // database driver delivered it: read as a number (AsInteger, AsLargeInt, AsFloat) it is
  // read in the driver's form ('.' as the decimal point, see TryDriverStrToFloat), never
  // with the separators in force for display; a blank text reads as 0, like NULL.
  bool IsNull() const;
  TValue Value() const;
  std::string AsString() const;
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // The value before the pending edit: read in the dsOldValue state, whose buffer the data
  // set supplies (GetActiveRecBuf); NULL when it supplies none.
  TValue OldValue() const;
  // Text for edit forms: the handler's text, or the value as plain text.
  std::string Text() const;
  // Text for display: the handler's text, or the value formatted (numbers through the
  // display mask; NULL as ""; binary blobs as "(BLOB)").
  std::string DisplayText() const;
  // The same for a value already read through Value(), so that a caller that needs both
  // the value and its text reads the record once. A display handler is called as above.
  std::string DisplayText(const TValue& value) const;

  // Writing needs the edit or insert state (calculated fields: the calculating state).
  // Values are converted to the field's type; a text is cut to the field's Size characters
  // and to its storage bytes (never inside a character); integers outside the range of the
  // field's type raise EDatabaseError.
  void SetValue(const TValue& value);
  void SetAsString(std::string_view value) { SetValue(TValue(value)); }
  void SetAsInteger(std::int32_t value) { SetValue(TValue(std::int64_t{value})); }
  void SetAsLargeInt(std::int64_t value) { SetValue(TValue(value)); }
  void SetAsFloat(double value) { SetValue(TValue(value)); }
  void SetAsBoolean(bool value) { SetValue(TValue(value)); }
  void SetAsDateTime(TDateTime value) { SetValue(TValue(value)); }
  void Clear() { SetValue(TValue()); }
  // Set when a blob field is written (through SetValue or a blob stream); cleared by the
  // data set when it posts or cancels.
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

  // Native access for data-set code: the data set's GetFieldData (answers whether the value
  // is present and copies DataSize() bytes when buffer is given) and SetFieldData after the
  // state and read-only checks (nullptr writes NULL; for blob kinds buffer points to a
  // std::string holding the whole value).
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);

 private:
  friend class TDataSet;
  TField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int size, TFieldKind kind);

  TValue ReadStored() const;
  bool HoldsDriverText() const;
  std::optional<double> DriverNumber() const;
  std::string FormatText(const TValue& value, bool display) const;
  // OnGetText's text when it is set, else the formatted value.
  std::string GetText(bool display) const;

  TDataSet* FDataSet;
  std::string FFieldName;
  TFieldType FDataType;
  TFieldKind FFieldKind;
  int FSize;
  TFieldType FStorageType;
  int FStorageSize;
  int FFieldNo = 0;
  int FIndex = 0;
  int FOffset = 0;
  std::string FDisplayLabel;
  bool FVisible = true;
  int FDisplayWidth = -1;
  std::string FDisplayFormat;
  bool FReadOnly = false;
  bool FRequired = false;
  int FPrecision = 0;
  std::string FOrigin;
  bool FModified = false;
};

// The fields of a data set, in field order.
class TFields {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TField& operator[](int index) const { return *FItems.at(index); }
  // The first field of that name, compared without regard to case; nullptr when none.
  TField* FindField(std::string_view name) const;
  // As FindField; raises EDatabaseError "Field '<name>' not found" when none.
  TField& FieldByName(std::string_view name) const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  friend class TDataSet;
  std::vector<std::unique_ptr<TField>> FItems;
};

}  // namespace kalvora::dataset
