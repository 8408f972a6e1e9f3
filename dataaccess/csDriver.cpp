/*
 * Converts statement parameter values between their stored kind and the integer, float, Boolean or
 * text a caller asks for, and holds the driver behaviour that does not depend on a client
 * interface. Conversions look at the kind of value held; only the text form of a double also
 * depends on DataType. Driver errors are gathered in two steps: AddError collects diagnostic
 * records under the calling thread's id, then RaisePendingError throws them as one exception or
 * DiscardPendingError drops them. All three must run on the same thread to meet the same entry,
 * and one mutex guards the shared map.
 */
#include "dataaccess/csDriver.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "dataaccess/csDB.h"

namespace kalvora::dataaccess {

// --- TcsParam ---

int64_t TcsParam::AsLargeInt() const {
  if (auto* i = std::get_if<int64_t>(&FValue)) return *i;
  if (auto* d = std::get_if<double>(&FValue)) return static_cast<int64_t>(*d);
  if (auto* b = std::get_if<bool>(&FValue)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&FValue)) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    // The whole text must be consumed, so "12x", " 12" and an empty string raise an error instead
    // of giving a partial number.
    if (ec != std::errc() || p != s->data() + s->size())
      throw EConvertError("'" + *s + "' is not a valid integer value");
    return v;
  }
  // Only null gets here, and it reads as 0.
  return 0;
}

double TcsParam::AsFloat() const {
  if (auto* d = std::get_if<double>(&FValue)) return *d;
  if (auto* s = std::get_if<std::string>(&FValue)) {
    double v = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc() || p != s->data() + s->size())
      throw EConvertError("'" + *s + "' is not a valid floating point value");
    return v;
  }
  // Integers, Booleans and null take the integer path; text and doubles were handled above.
  return static_cast<double>(AsLargeInt());
}

bool TcsParam::AsBoolean() const {
  // Text is compared exactly and never parsed, so other text gives false instead of a conversion
  // error.
  if (auto* s = std::get_if<std::string>(&FValue)) return *s == "1" || *s == "True";
  return AsLargeInt() != 0;
}

namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  // Moves the origin to 0000-03-01, so that a leap day falls at the end of a counted year. For day
  // 0, z becomes 719468, era 4, doe 135080, yoe 369 and doy 306; mp 10 then gives January 1, and
  // the year goes from 1969 to 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

std::string FormatDateTime(double value, bool date, bool time) {
  // 25569 days lie between 1899-12-30 and 1970-01-01.
  const double ms = std::round(value * 86400000.0);
  // The value was rounded to whole milliseconds first, so 0.999999999 carries into the next day as
  // 00:00:00. Floor keeps msOfDay from 0 to 86399999 for negative values too.
  int64_t days = static_cast<int64_t>(std::floor(ms / 86400000.0));
  int64_t msOfDay = static_cast<int64_t>(ms) - days * 86400000;
  int y;
  unsigned mo, d;
  CivilFromDays(days - 25569, y, mo, d);
  const int64_t secs = msOfDay / 1000;
  char out[40];
  if (date && time)
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", y, mo, d, int(secs / 3600), int(secs / 60 % 60),
                  int(secs % 60));
  else if (date) std::snprintf(out, sizeof out, "%04d-%02u-%02u", y, mo, d);
  else std::snprintf(out, sizeof out, "%02d:%02d:%02d", int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
  return out;
}

}  // namespace

std::string TcsParam::AsString() const {
  if (auto* s = std::get_if<std::string>(&FValue)) return *s;
  // Null must leave here, because the std::get at the end would throw on it.
  if (IsNull()) return {};
  if (auto* b = std::get_if<bool>(&FValue)) return *b ? "True" : "False";
  if (auto* d = std::get_if<double>(&FValue)) {
    switch (DataType) {
      case ftDate: return FormatDateTime(*d, true, false);
      case ftTime: return FormatDateTime(*d, false, true);
      case ftDateTime: return FormatDateTime(*d, true, true);
      default: break;
    }
    char out[32];
    auto [p, ec] = std::to_chars(out, out + sizeof out, *d);
    // to_chars writes no terminator, so the end pointer sets the length.
    return std::string(out, p);
  }
  return std::to_string(std::get<int64_t>(FValue));
}

// --- TcsCustomSQLDriver ---

void TcsCustomSQLDriver::SetDatabase(TcsCustomDatabase* database) {
  // The former database is closed while FDatabase still points to it; passing null closes it as
  // well.
  if (FDatabase && FDatabase != database && FDatabase->Connected()) FDatabase->Close();
  FDatabase = database;
}

void TcsCustomSQLDriver::SetFieldOrigins(TcsDriverDataset&) {}
void TcsCustomSQLDriver::SetPoolSize(int size) { FPoolSize = size; }
void TcsCustomSQLDriver::GetKeyFieldNames(const std::string&, std::vector<std::string>&) {}
void TcsCustomSQLDriver::GetDataSourceNames(std::vector<std::string>&) {}
bool TcsCustomSQLDriver::DescribeFields(TcsDriverDataset&) { return false; }
void TcsCustomSQLDriver::CloseCursor(TcsConnection*) {}
void TcsCustomSQLDriver::Prepare(const std::string&, TcsDriverDataset&) {}
void TcsCustomSQLDriver::UnPrepare(TcsDriverDataset&) {}

void TcsCustomSQLDriver::ExecStoredProc() { throw Exception("ExecStoredProc is not implemented in this class"); }

void TcsCustomSQLDriver::AddError(int32_t errorCode, const std::string& message, int32_t reserved1, int32_t reserved2) {
  std::lock_guard lock(FPendingLock);
  auto& pending = FPending[std::this_thread::get_id()];
  // The first record creates the error and later ones are appended to it.
  if (!pending) pending = std::make_unique<EcsSQLError>(errorCode, message, reserved1, reserved2);
  else pending->AddError(errorCode, message, reserved1, reserved2);
}

void TcsCustomSQLDriver::RaisePendingError() {
  std::unique_ptr<EcsSQLError> error;
  {
    std::lock_guard lock(FPendingLock);
    auto it = FPending.find(std::this_thread::get_id());
    if (it == FPending.end()) return;
    // The error leaves the map before it is thrown, so it is raised once and the lock is already
    // released during the throw.
    error = std::move(it->second);
    FPending.erase(it);
  }
  if (error) throw EcsSQLError(std::move(*error));
}

void TcsCustomSQLDriver::DiscardPendingError() {
  std::lock_guard lock(FPendingLock);
  // Without this, the dropped records would surface with the thread's next raised error.
  FPending.erase(std::this_thread::get_id());
}

}  // namespace kalvora::dataaccess
