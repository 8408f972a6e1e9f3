// Whole numbers written with zeros in front to a fixed number of digits, as the host keys
// hold them: company numbers of three digits ("001"), invoice numbers of nine.
#pragma once

#include <cstdint>
#include <string>

namespace kalvora::text {

// The number with at least `digits` digits, zeros in front; a longer number stands whole and
// a negative one keeps its sign before the zeros (as printf's "%.*lld": -5 of three digits
// is "-005"). Fewer than one digit counts as one, more than 40 as 40.
std::string ZeroPadded(std::int64_t number, int digits);

// A company number as the host keys hold it: three digits ("001").
inline std::string CompanyKey(std::int64_t number) { return ZeroPadded(number, 3); }

}  // namespace kalvora::text
