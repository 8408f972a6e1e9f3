// Exceptions of the data-set layer.
//
// EDatabaseError is the error for misuse of a data set, a field or a parameter (a field
// that does not exist, writing outside edit mode, a read-only field...). Its texts are fixed
// English texts, as callers and log entries print them. EConvertError reports a value that
// cannot be converted to the type asked for (a text that is no number, a day that is no
// calendar date).
#pragma once

#include <stdexcept>
#include <string>

namespace kalvora::dataset {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kalvora::dataset
