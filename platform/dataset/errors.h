// Exceptions of the data-set layer and of the data access library built on it.
//
// EDatabaseError is the error for misuse of a data set, a field or a parameter (a field
// that does not exist, writing outside edit mode, a read-only field...). Its texts are fixed
// English texts, as callers and log entries print them. EConvertError reports a value that
// cannot be converted to the type asked for (a text that is no number, a day that is no
// calendar date). Both derive from the project's Exception, whose ClassName() error pages
// and log entries print ("EDatabaseError: Field 'X' not found").
#pragma once

#include "platform/text/exception.h"

namespace kalvora::dataset {

using kalvora::Exception;

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace kalvora::dataset
