// The ordered list of name=value pairs that carries request parameters (query string
// and form fields merged), cookies and similar lists through the programs.
//
// Pairs keep the order in which they arrived. Names are looked up without regard to case
// (Latin-1 aware) and the first pair of a name wins, as browsers and the pages expect.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvora::text {

class TNameValueList {
 public:
  using Pair = std::pair<std::string, std::string>;

  void Add(std::string name, std::string value) { FPairs.emplace_back(std::move(name), std::move(value)); }
  void Clear() { FPairs.clear(); }

  // The value of the first pair with this name, or "" when there is none.
  std::string Value(std::string_view name) const;
  // The value of the first pair with this name, or nothing when there is none.
  std::optional<std::string> Find(std::string_view name) const;
  bool Has(std::string_view name) const { return IndexOfName(name) >= 0; }
  // Position of the first pair with this name, or -1.
  int IndexOfName(std::string_view name) const;
  // Replaces the value of the first pair of the name, or appends a pair.
  void SetValue(std::string_view name, std::string value);

  int Count() const { return static_cast<int>(FPairs.size()); }
  bool Empty() const { return FPairs.empty(); }
  const std::string& Name(int index) const { return FPairs.at(static_cast<std::size_t>(index)).first; }
  const std::string& ValueFromIndex(int index) const { return FPairs.at(static_cast<std::size_t>(index)).second; }

  auto begin() const { return FPairs.begin(); }
  auto end() const { return FPairs.end(); }

  bool operator==(const TNameValueList&) const = default;

 private:
  std::vector<Pair> FPairs;
};

// Parses "a=1&b=x%E5" (application/x-www-form-urlencoded, windows-1252) and appends the
// pairs to list, decoded to UTF-8. A part without "=" is a name with an empty value;
// empty parts are skipped.
void ParseUrlEncoded(std::string_view data, TNameValueList& list);

// The number of pairs ParseUrlEncoded would append for data, counted without decoding.
std::size_t CountUrlEncoded(std::string_view data);

}  // namespace kalvora::text
