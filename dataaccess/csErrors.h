// Exceptions of the data access library. The class names are part of what pages and
// log entries print, so every class answers its own name from ClassName(). The base classes
// Exception, EDatabaseError and EConvertError are those of the data-set layer, so that one
// handler catches the errors of both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/errors.h"

namespace kalvora::dataaccess {

using dataset::EConvertError;
using dataset::EDatabaseError;
using dataset::Exception;

// The silent abort: a cancelled operation that no error page reports.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  const char* ClassName() const noexcept override { return "EAbort"; }
};

// Set-up failures of the ODBC driver that carry no diagnostics.
class EODBCDriverError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EODBCDriverError"; }
};

// One diagnostic record of a failed SQL call.
struct TcsError {
  int32_t ErrorCode = 0;  // native error code, or the ODBC result without diagnostics
  std::string Message;    // "SQLSTATE:text", or the name of the result code
  int32_t Reserved1 = 0;  // always 0
  int32_t Reserved2 = 0;  // always 0
};

// A failed SQL call with every diagnostic record, in the order the driver delivered them.
// The exception message is the first record's message.
class EcsSQLError : public EDatabaseError {
 public:
  EcsSQLError(int32_t errorCode, const std::string& message, int32_t reserved1 = 0, int32_t reserved2 = 0);
  const char* ClassName() const noexcept override { return "EcsSQLError"; }

  void AddError(int32_t errorCode, const std::string& message, int32_t reserved1 = 0, int32_t reserved2 = 0);
  // Record index (0-based); an index outside the list raises std::out_of_range.
  const TcsError& GetError(std::size_t index) const { return FErrors.at(index); }
  std::size_t ErrorCount() const noexcept { return FErrors.size(); }
  int32_t ErrorCode() const noexcept { return FErrors.front().ErrorCode; }
  const std::vector<TcsError>& Errors() const noexcept { return FErrors; }

 private:
  std::vector<TcsError> FErrors;  // never empty
};

}  // namespace kalvora::dataaccess
