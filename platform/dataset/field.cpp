/*
 * Turns the raw bytes a data set keeps for a column into typed values and text, and writes values
 * back in the same layout. Reads run from the As... getters through Value() and ReadStored() to
 * GetData(), which asks the data set; writes run from SetValue() to SetData(), which checks the
 * state, stores the bytes and reports the change. A field carries two types: FStorageType rules
 * the byte layout, FDataType the type callers see, and Value() bridges them when they differ.
 * ReadStored() and SetValue() must agree on the layout of each type, so a change to one needs the
 * same change in the other.
 */
#include "platform/dataset/field.h"

#include <cstring>
#include <limits>

#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/dataset/errors.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"

namespace kalvora::dataset {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new type without a name. The return after it covers values outside the enumeration.
const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case ftUnknown: return "Unknown";
    case ftString: return "String";
    case ftSmallint: return "Smallint";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftVarBytes: return "VarBytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftGraphic: return "Graphic";
    case ftFmtMemo: return "FmtMemo";
    case ftParadoxOle: return "ParadoxOle";
    case ftDBaseOle: return "DBaseOle";
    case ftTypedBinary: return "TypedBinary";
    case ftCursor: return "Cursor";
    case ftFixedChar: return "FixedChar";
    case ftWideString: return "WideString";
    case ftLargeint: return "Largeint";
    case ftADT: return "ADT";
    case ftArray: return "Array";
    case ftReference: return "Reference";
    case ftDataSet: return "DataSet";
    case ftOraBlob: return "OraBlob";
    case ftOraClob: return "OraClob";
    case ftVariant: return "Variant";
    case ftInterface: return "Interface";
    case ftIDispatch: return "IDispatch";
    case ftGuid: return "Guid";
    case ftTimeStamp: return "TimeStamp";
    case ftFMTBcd: return "FMTBcd";
  }
  return "Unknown";
}

bool IsStringType(TFieldType type) { return type == ftString || type == ftFixedChar || type == ftWideString; }

// A type counted here leaves the fixed-buffer path: ReadStored() reads it through a blob stream
// and SetValue() hands over a whole string instead of record bytes.
bool IsBlobType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return true;
    default: return false;
  }
}

bool IsNumericType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD: return true;
    default: return false;
  }
}

bool IsObjectType(TFieldType type) {
  return type == ftADT || type == ftArray || type == ftReference || type == ftDataSet;
}

// Bytes a value takes in a buffer. Text gets one more for its terminating zero, so size 20 gives
// 21, and a negative size counts as 0. Types without a layout here answer 0.
int FieldDataSize(TFieldType type, int size) {
  size = size < 0 ? 0 : size;
  if (IsStringType(type)) return size + 1;
  if (IsBlobType(type)) return 4;
  switch (type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc: return 4;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint: return 8;
    case ftBCD: return 34;
    case ftBytes:
    case ftVarBytes: return size;
    default: return 0;
  }
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  TFieldDef& def = FItems.emplace_back();
  def.Name = std::move(name);
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  // Taken after the new entry is in the list, so numbering starts at 1 while IndexOf() counts from
  // 0.
  def.FieldNo = Count();
  return def;
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (text::SameText(FItems[i].Name, name)) return i;
  return -1;
}

// The result points into the list's own entry and is null for an unknown name; with duplicate
// names the first one added is found.
const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : &FItems[i];
}

TField* TFields::FindField(std::string_view name) const {
  for (const auto& field : FItems)
    if (text::SameText(field->FieldName(), name)) return field.get();
  return nullptr;
}

// For callers that need the field to exist: an unknown name raises EDatabaseError, where
// FindField() answers null.
TField& TFields::FieldByName(std::string_view name) const {
  if (TField* field = FindField(name)) return *field;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

namespace {

// Room for a calculated text field: every character may take up to four UTF-8 bytes.
constexpr int kUtf8BytesPerChar = 4;

// The longest prefix of text with at most maxChars characters that fits in maxBytes
// without cutting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t maxChars, std::size_t maxBytes) {
  // Both limits hold at once. "åäö" takes six bytes: with maxChars 2 the result is "åä", and with
  // maxBytes 3 it is "å", as the second letter would end at byte 4.
  std::size_t end = 0, chars = 0;
  while (end < text.size() && chars < maxChars) {
    // Moves next past the continuation bytes (binary 10xxxxxx) to the start of the following
    // character, so end only ever rests on a character boundary.
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (next > maxBytes) break;
    end = next;
    ++chars;
  }
  return text.substr(0, end);
}

// Copying with memcpy keeps the access valid whatever the alignment of p, and avoids reading bytes
// through a pointer of another type.
template <typename T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

[[noreturn]] void Unsupported(const TField& field) {
  throw EDatabaseError("Field '" + field.FieldName() + "' has an unsupported type.");
}

}  // namespace

// Storage starts out with the declared type. A calculated text field of size 20 gets a storage
// size of 80 bytes, while FSize stays at 20 and still limits the characters.
TField::TField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int size, TFieldKind kind)
    : FDataSet(&dataSet), FFieldName(std::move(fieldName)), FDataType(dataType), FFieldKind(kind), FSize(size),
      FStorageType(dataType),
      FStorageSize(kind == fkCalculated && IsStringType(dataType) ? size * kUtf8BytesPerChar : size) {}

int TField::DisplayWidth() const {
  // A negative width means none was set, so an explicit 0 is kept.
  if (FDisplayWidth >= 0) return FDisplayWidth;
  if (IsStringType(FDataType)) return FSize;
  switch (FDataType) {
    case ftSmallint: return 6;
    case ftInteger:
    case ftAutoInc: return 11;
    case ftWord:
    case ftBoolean: return 5;
    case ftLargeint: return 15;
    case ftDate: return 10;
    case ftTime: return 8;
    case ftDateTime: return 19;
    default: return 10;
  }
}

// A null buffer asks only whether there is a value; nothing is copied. False means NULL, and a
// data set that is not active answers the same way.
bool TField::GetData(void* buffer) const {
  if (!FDataSet->Active()) return false;
  return FDataSet->GetFieldData(*this, buffer);
}

// A null buffer writes NULL. While calculated fields are being computed, data fields stay closed
// and only the other kinds can be written; in the filter state even a read-only data field accepts
// a value.
void TField::SetData(const void* buffer) {
  const TDataSetState state = FDataSet->State();
  const bool writable =
      state == dsEdit || state == dsInsert || state == dsCalcFields || state == dsFilter || state == dsNewValue;
  if (!writable || (state == dsCalcFields && FFieldKind == fkData)) throw EDatabaseError("Dataset not in edit mode.");
  if (FFieldKind == fkData && FReadOnly && state != dsFilter)
    throw EDatabaseError("Field '" + DisplayName() + "' is read-only");
  FDataSet->SetFieldData(*this, buffer);
  // Comes after the store, so whoever is told of the change finds the new value, and a store that
  // raises reports no change.
  FDataSet->FieldChanged(*this);
}

TValue TField::ReadStored() const {
  if (IsBlobType(FStorageType)) {
    // NULL is settled before a stream is opened, so an empty blob and a NULL one stay distinct.
    if (!GetData(nullptr)) return {};
    auto stream = FDataSet->CreateBlobStream(const_cast<TField&>(*this), bmRead);
    return TValue(stream->DataString());
  }
  const int size = DataSize();
  if (size <= 0) return {};
  const auto length = static_cast<std::size_t>(size);
  if (FStorageType == ftString || FStorageType == ftFixedChar || FStorageType == ftWideString) {
    // Text is read straight into its string and cut at its terminating zero.
    std::string text(length, '\0');
    if (!GetData(text.data())) return {};
    // The search is bounded by the buffer length, so text that fills it without a terminating zero
    // is still read within bounds.
    text.resize(strnlen(text.data(), length));
    return TValue(std::move(text));
  }
  // Numbers and dates are read into a small buffer on the stack: every cell of a report
  // comes through here, so no heap allocation for them.
  alignas(8) unsigned char fixed[16];
  // Used only for values over 16 bytes, such as a long ftBytes column; otherwise it stays empty
  // and allocates nothing.
  std::vector<unsigned char> large;
  unsigned char* p = fixed;
  if (length > sizeof fixed) {
    large.assign(length, 0);
    p = large.data();
  } else {
    std::memset(fixed, 0, sizeof fixed);
  }
  if (!GetData(p)) return {};
  // Integers of every width are widened to 64 bits, with ftWord read as unsigned so that 65535
  // does not become -1.
  switch (FStorageType) {
    case ftSmallint: return TValue(std::int64_t{Load<std::int16_t>(p)});
    case ftWord: return TValue(std::int64_t{Load<std::uint16_t>(p)});
    case ftBoolean: return TValue(Load<std::int16_t>(p) != 0);
    case ftInteger:
    case ftAutoInc: return TValue(std::int64_t{Load<std::int32_t>(p)});
    case ftLargeint: return TValue(Load<std::int64_t>(p));
    case ftFloat:
    case ftCurrency: return TValue(Load<double>(p));
    // Dates are stored as a 32-bit day number, times as 32-bit milliseconds of the day, and the
    // two combined as milliseconds in a double.
    case ftDate: return TValue(DayNumberToDateTime(Load<std::int32_t>(p)));
    case ftTime: return TValue(MSecOfDayToDateTime(Load<std::int32_t>(p)));
    case ftDateTime: return TValue(MSecsToDateTime(Load<double>(p)));
    case ftBytes:
    // The full length is kept, zero bytes included, unlike text, which ends at its first zero.
    case ftVarBytes: return TValue(std::string(reinterpret_cast<const char*>(p), length));
    default: Unsupported(*this);
  }
}

TValue TField::Value() const {
  // NULL is returned before any conversion, so it stays NULL and does not turn into 0 or an empty
  // text.
  TValue v = ReadStored();
  if (v.IsNull() || FStorageType == FDataType) return v;
  // A field bound to a column of another type of its family reads as its own type.
  if (IsStringType(FDataType) || FDataType == ftMemo || FDataType == ftFmtMemo) return TValue(v.AsString());
  if (FDataType == ftBoolean) return TValue(v.AsBoolean());
  if (FDataType == ftFloat || FDataType == ftCurrency) return TValue(v.AsFloat());
  if (IsNumericType(FDataType)) return TValue(v.AsLargeInt());
  if (FDataType == ftDate || FDataType == ftTime || FDataType == ftDateTime) return TValue(v.AsDateTime());
  return v;
}

TValue TField::OldValue() const { return FDataSet->ReadOldValue(*this); }

bool TField::IsNull() const { return !GetData(nullptr); }
std::string TField::AsString() const { return Value().AsString(); }

// Goes by the storage type, not the declared one. When true, the numeric getters parse the text
// with '.' as decimal point; otherwise, as for calculated text, they leave the conversion to
// TValue.
bool TField::HoldsDriverText() const { return FFieldKind == fkData && IsStringType(FStorageType); }

// The text of a data field as a number in the driver's form; NULL and a blank text read
// as no number.
std::optional<double> TField::DriverNumber() const {
  const std::string stored = Value().AsString();
  if (text::TrimBlanks(stored).empty()) return std::nullopt;
  // Whole numbers are tried first, then the driver's decimal form, so "212.30158" is read
  // correctly even while ',' is the separator in force. Text that fits neither raises
  // EConvertError.
  if (const std::optional<std::int64_t> whole = TryStrToInt64(stored)) return static_cast<double>(*whole);
  if (const std::optional<double> number = TryDriverStrToFloat(stored)) return number;
  throw EConvertError("'" + stored + "' is not a valid floating point value");
}

std::int32_t TField::AsInteger() const {
  if (!HoldsDriverText()) return Value().AsInteger();
  // Goes through AsLargeInt() so the text is parsed by one set of rules; narrowing to 32 bits is
  // left to TValue.
  return TValue(AsLargeInt()).AsInteger();
}

std::int64_t TField::AsLargeInt() const {
  if (!HoldsDriverText()) return Value().AsLargeInt();
  // Whole numbers exactly, beyond the 53 bits a double carries.
  if (const std::optional<std::int64_t> whole = TryStrToInt64(Value().AsString())) return *whole;
  // Reached by text that is no plain integer, such as "12.0", and by NULL or blank text, which
  // answers 0. The exact path above matters for 9007199254740993, which a double would turn into
  // 9007199254740992.
  const std::optional<double> number = DriverNumber();
  return number ? TValue(*number).AsLargeInt() : 0;
}

double TField::AsFloat() const {
  if (!HoldsDriverText()) return Value().AsFloat();
  return DriverNumber().value_or(0.0);
}
bool TField::AsBoolean() const { return Value().AsBoolean(); }
TDateTime TField::AsDateTime() const { return Value().AsDateTime(); }

// The display mask applies to numeric types only, and only when display is true: 2.675 with "0.00"
// then reads "2,68" under the default separators. NULL gives an empty text before the type is
// looked at, so a NULL blob does not read "(BLOB)".
std::string TField::FormatText(const TValue& v, bool display) const {
  if (v.IsNull()) return {};
  switch (FDataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return display && !FDisplayFormat.empty() ? FormatInteger(FDisplayFormat, v.AsLargeInt()) : v.AsString();
    case ftFloat:
    case ftCurrency:
    case ftBCD: return display && !FDisplayFormat.empty() ? FormatFloat(FDisplayFormat, v.AsFloat()) : v.AsString();
    case ftDate: return DateToStr(v.AsDateTime());
    case ftTime: return TimeToStr(v.AsDateTime());
    case ftDateTime: return DateTimeToStr(v.AsDateTime());
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return "(BLOB)";
    default: return v.AsString();
  }
}

std::string TField::Text() const { return GetText(false); }

std::string TField::DisplayText() const { return GetText(true); }

// A handler replaces the formatting entirely: the stored value is not read here, and a handler
// that leaves the text alone yields an empty one.
std::string TField::GetText(bool display) const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, display);
    return text;
  }
  return FormatText(Value(), display);
}

// With a handler set, the passed value is not used, since the handler receives the field itself
// and the answer is the field's own display text.
std::string TField::DisplayText(const TValue& value) const {
  if (OnGetText) return DisplayText();
  return FormatText(value, true);
}

void TField::SetValue(const TValue& value) {
  // A blob's new value is told apart from its old one by the modified mark, as a blob
  // stream that wrote it sets it.
  if (value.IsNull()) {
    // A null pointer is how NULL reaches the data set; the same state and read-only checks apply
    // to it.
    SetData(nullptr);
    if (IsBlobType(FStorageType)) FModified = true;
    return;
  }
  if (IsBlobType(FStorageType)) {
    const std::string bytes = value.AsString();
    // For blobs the buffer is the address of a std::string, not of raw bytes, and it lives only
    // for this call, so SetFieldData() must take the content before returning.
    SetData(&bytes);
    // Set after SetData(), so a refused write leaves the mark as it was.
    FModified = true;
    return;
  }
  const int size = DataSize();
  // Filled with zeros, which supplies the terminating zero after text and the padding after short
  // byte values.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size > 0 ? size : 0), 0);
  unsigned char* p = bytes.data();
  // Checks the range on the 64-bit value before it is narrowed: 40000 is refused for ftSmallint
  // but fits ftWord. Without this the cast would silently store another number.
  auto checkedInt = [&](std::int64_t min, std::int64_t max) {
    const std::int64_t v = value.AsLargeInt();
    if (v < min || v > max)
      throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + DisplayName() +
                           "'. The allowed range is " + std::to_string(min) + " to " + std::to_string(max));
    return v;
  };
  switch (FStorageType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      const std::string text = value.AsString();
      // FSize limits characters and FStorageSize bytes. A data field with both at 3 keeps only "å"
      // of "åäö", while a calculated one has 12 bytes and keeps all three letters.
      const std::string_view cut =
          CutUtf8(text, static_cast<std::size_t>(FSize), static_cast<std::size_t>(FStorageSize));
      std::memcpy(p, cut.data(), cut.size());
      break;
    }
    case ftSmallint: Store(p, static_cast<std::int16_t>(checkedInt(-32768, 32767))); break;
    case ftWord: Store(p, static_cast<std::uint16_t>(checkedInt(0, 65535))); break;
    case ftBoolean: Store(p, static_cast<std::int16_t>(value.AsBoolean() ? 1 : 0)); break;
    case ftInteger:
    case ftAutoInc:
      Store(p, static_cast<std::int32_t>(
                   checkedInt(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
      break;
    case ftLargeint: Store(p, value.AsLargeInt()); break;
    case ftFloat:
    case ftCurrency: Store(p, value.AsFloat()); break;
    // These three are the counterparts of the date and time reads in ReadStored().
    case ftDate: Store(p, DateTimeToDayNumber(value.AsDateTime())); break;
    case ftTime: Store(p, DateTimeToMSecOfDay(value.AsDateTime())); break;
    case ftDateTime: Store(p, DateTimeToMSecs(value.AsDateTime())); break;
    case ftBytes:
    case ftVarBytes: {
      const std::string raw = value.AsString();
      // Longer input is cut to the field and shorter input is padded, so two bytes written to a
      // four-byte field read back as four, the last two zero.
      std::memcpy(p, raw.data(), std::min(raw.size(), bytes.size()));
      break;
    }
    default: Unsupported(*this);
  }
  // The state is checked only here, after conversion, so a value that does not convert or is out
  // of range raises its own error first and the record stays untouched.
  SetData(p);
}

}  // namespace kalvora::dataset
