// A request value that a page cannot use: a number that does not read, or an index outside
// its list ("graph=9" on a report of five columns, "del=9"). It is checked before use, and
// the dispatcher answers it with its "FEL:" page naming the value, never as an internal
// error. It is a conversion error, so that callers that catch those see it as before.
#pragma once

#include "platform/dataset/errors.h"

namespace kalvora::pages {

class EParamError : public dataset::EConvertError {
 public:
  using EConvertError::EConvertError;
};

}  // namespace kalvora::pages
