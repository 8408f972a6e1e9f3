// Pictures built into the programs (icons of the report pages, the background picture),
// served by the report service under "/saldo.dll/image?src=NAME&type=TYPE".
#pragma once

#include <cstddef>
#include <string_view>

namespace kalvora::resources {

struct TResource {
  const char* Name;  // upper case, e.g. "BACK"
  const char* Type;  // upper case, e.g. "GIF"
  const unsigned char* Data;
  std::size_t Size;

  std::string_view Bytes() const { return {reinterpret_cast<const char*>(Data), Size}; }
};

// The resource of that name and type, compared without regard to case; nullptr when the
// program carries none.
const TResource* FindResource(std::string_view name, std::string_view type);

}  // namespace kalvora::resources
