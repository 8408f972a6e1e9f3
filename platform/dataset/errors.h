// Exceptions of the data-set layer and of the data access library built on it.
//
// EDatabaseError is the error for misuse of a data set, a field or a parameter (a field
// that does not exist, writing outside edit mode, a read-only field...). Its texts are fixed
// English texts, as callers and log entries print them. EConvertError reports a value that
// cannot be converted to the type asked for (a text that is no number, a day that is no
// calendar date). Every class answers its own name from ClassName(), because error pages
// and log entries print it ("EDatabaseError: Field 'X' not found").
#pragma once

#include <stdexcept>
#include <string>

namespace kalvora::dataset {

// Base of the exceptions of the data-set layer and the data access library; the message is
// the text of what().
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

}  // namespace kalvora::dataset
