/*
 * Finds and replaces pairs by linear search, and splits form-encoded text into pairs. The lookups
 * and SetValue rest on IndexOfName, so they agree on which pair a name means. ParseUrlEncoded and
 * CountUrlEncoded must skip the same empty parts, or the count no longer matches the list.
 */
#include "platform/text/namevalue.h"

#include "platform/text/encoding.h"
#include "platform/text/escape.h"

namespace kalvora::text {

int TNameValueList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < FPairs.size(); ++i)
    if (SameText(FPairs[i].first, name)) return static_cast<int>(i);
  return -1;
}

std::optional<std::string> TNameValueList::Find(std::string_view name) const {
  const int i = IndexOfName(name);
  if (i < 0) return std::nullopt;
  return FPairs[static_cast<std::size_t>(i)].second;
}

std::string TNameValueList::Value(std::string_view name) const { return Find(name).value_or(std::string()); }

// Later pairs of the same name keep their values.
void TNameValueList::SetValue(std::string_view name, std::string value) {
  const int i = IndexOfName(name);
  if (i < 0) Add(std::string(name), std::move(value));
  else FPairs[static_cast<std::size_t>(i)].second = std::move(value);
}

void ParseUrlEncoded(std::string_view data, TNameValueList& list) {
  std::size_t start = 0;
  while (start <= data.size()) {
    std::size_t end = data.find('&', start);
    if (end == std::string_view::npos) end = data.size();
    const std::string_view part = data.substr(start, end - start);
    if (!part.empty()) {
      // Split before decoding, so an encoded separator stays text: "a%3Db=c" gives the name "a=b".
      const std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) list.Add(UrlDecode(part), std::string());
      else list.Add(UrlDecode(part.substr(0, eq)), UrlDecode(part.substr(eq + 1)));
    }
    // After the last part start is size + 1, which ends the loop.
    start = end + 1;
  }
}

std::size_t CountUrlEncoded(std::string_view data) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= data.size()) {
    std::size_t end = data.find('&', start);
    if (end == std::string_view::npos) end = data.size();
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace kalvora::text
