/*
 * Scans the program's resource table from the front, so the first of duplicate entries wins; the
 * pointer returned leads into the table itself.
 */
#include "resources/resources.h"

#include "platform/text/encoding.h"

namespace kalvora::resources {

extern const TResource kResources[];
extern const std::size_t kResourceCount;

const TResource* FindResource(std::string_view name, std::string_view type) {
  for (std::size_t i = 0; i < kResourceCount; ++i) {
    const TResource& r = kResources[i];
    if (text::SameText(r.Name, name) && text::SameText(r.Type, type)) return &r;
  }
  return nullptr;
}

}  // namespace kalvora::resources
