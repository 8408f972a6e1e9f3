/*
 * Formats through a fixed stack buffer after limiting the digit count.
 */
#include "platform/text/zeropad.h"

#include <cstdio>

namespace kalvora::text {

std::string ZeroPadded(std::int64_t number, int digits) {
  char buffer[48];
  // Forty digits, a sign and the terminator need 42 bytes.
  const int precision = digits < 1 ? 1 : (digits > 40 ? 40 : digits);
  std::snprintf(buffer, sizeof buffer, "%.*lld", precision, static_cast<long long>(number));
  return buffer;
}

}  // namespace kalvora::text
