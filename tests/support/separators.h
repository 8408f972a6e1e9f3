// Sets the process-wide decimal and thousand separators for the life of the object and
// restores the ones before when it goes, so that a test leaves the process as it found it.
#pragma once

#include "platform/dataset/displaymask.h"

namespace kalvora::testsupport {

class TSeparators {
 public:
  // Sets the decimal separator; the thousand separator stays as it is.
  explicit TSeparators(char decimal) : TSeparators(decimal, dataset::ThousandSeparator()) {}
  TSeparators(char decimal, char thousand)
      : FDecimal(dataset::DecimalSeparator()), FThousand(dataset::ThousandSeparator()) {
    dataset::SetDecimalSeparator(decimal);
    dataset::SetThousandSeparator(thousand);
  }
  ~TSeparators() {
    dataset::SetDecimalSeparator(FDecimal);
    dataset::SetThousandSeparator(FThousand);
  }
  TSeparators(const TSeparators&) = delete;
  TSeparators& operator=(const TSeparators&) = delete;

 private:
  char FDecimal;
  char FThousand;
};

}  // namespace kalvora::testsupport
