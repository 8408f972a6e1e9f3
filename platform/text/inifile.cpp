/*
 * Turns the bytes of a profile into sections of trimmed, unquoted UTF-8 entries once, and answers
 * reads from them by linear search. The file constructor and FromBytes both feed Parse, which
 * keeps sections and entries in file order, duplicates included. FindSection and Find stop at the
 * first match, which is what makes the first one count; the typed reads go through Find and
 * convert the text on each call. The functions after the class need no profile.
 */
#include "platform/text/inifile.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/text/encoding.h"

namespace kalvora::text {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One pair of single or double quotes that encloses the whole value is dropped.
std::string_view Unquote(std::string_view s) {
  // A lone quote character would match itself at both ends, so it is kept as the value. Blanks
  // inside the quotes survive, since Parse trims before it unquotes.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

// The first max characters (code points) of UTF-8 text.
std::string_view CutCharacters(std::string_view utf8, std::size_t max) {
  std::size_t pos = 0;
  // NextCodePoint moves pos past a whole character, so the cut does not fall inside a multi-byte
  // sequence.
  for (std::size_t n = 0; n < max && pos < utf8.size(); ++n) NextCodePoint(utf8, pos);
  return utf8.substr(0, pos);
}

std::optional<std::uint32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
    // Checked after each digit, so value cannot overflow its 64 bits however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// FFileName is set before the read, so FileName() gives the path even when the profile stays
// empty.
TIniFile::TIniFile(const std::filesystem::path& fileName) : FFileName(fileName) {
  std::string bytes;
  try {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return;
  } catch (const std::ios_base::failure&) {
    return;  // unreadable (a folder, an I/O error): no settings, as for a missing file
  }
  Parse(bytes);
}

TIniFile TIniFile::FromBytes(std::string_view bytes) {
  TIniFile ini;
  ini.Parse(bytes);
  return ini;
}

void TIniFile::Parse(std::string_view bytes) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (bytes.substr(0, bom.size()) == bom) bytes.remove_prefix(bom.size());
  // The views below point into text, which dies with this call; sections and entries therefore
  // store copies.
  const std::string text = DecodeUtf8OrCp1252(bytes);

  Section* current = nullptr;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    // Trimming drops the CR of a CR LF and lets the tests below recognise an indented ";" or "[".
    std::string_view line = Trim(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // The name starts at 1, so it has close - 1 characters: "[Main] x" has close 5 and gives
      // "Main". Without "]" the rest of the line is the name.
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      FSections.push_back(Section{std::string(name), {}});
      // push_back may move the sections in memory, so the pointer is taken anew after each one.
      current = &FSections.back();
      continue;
    }
    // The first "=" splits: "a=b=c" is the key "a" with the value "b=c".
    const std::size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    // Unquoted before the cut, so the quotes do not count towards the limit and an overlong value
    // still loses its pair.
    const std::string_view value = CutCharacters(Unquote(Trim(line.substr(eq + 1))), MaxValueLength);
    current->Entries.emplace_back(std::string(key), std::string(value));
  }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view section) const {
  for (const Section& s : FSections) {
    if (SameText(s.Name, section)) return &s;
  }
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

// A key that stands only in a later section of the same name is not found.
std::optional<std::string> TIniFile::Find(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  for (const auto& [name, value] : s->Entries) {
    if (SameText(name, key)) return value;
  }
  return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  if (auto value = Find(section, key)) return std::move(*value);
  return std::string(def);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const auto value = Find(section, key);
  if (!value) return def;
  return ParseProfileInteger(*value).value_or(def);
}

// "-1" and "$1" give true, "0" gives false.
bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::ReadNameList(std::string_view section, std::string_view key,
                                                std::string_view defCommaText) const {
  const auto value = Find(section, key);
  return SplitCommaText(value ? std::string_view(*value) : defCommaText);
}

std::optional<int> ParseProfileInteger(std::string_view text) {
  std::optional<std::uint32_t> hex;
  // A bare "0x" is too short for this branch and fails below at the "x".
  if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = ParseHex(text.substr(2));
    if (!hex) return std::nullopt;
  } else if (!text.empty() && text[0] == '$') {
    hex = ParseHex(text.substr(1));
    if (!hex) return std::nullopt;
  }
  // "$7FFFFFFF" gives 2147483647, "$FFFFFFFF" gives -1.
  if (hex) return static_cast<int>(static_cast<std::int32_t>(*hex));

  std::size_t pos = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  // Empty text or a sign alone.
  if (pos == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One more than the largest int is let through until the sign is applied: "-2147483648"
    // parses, "2147483648" fails at the last test.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int>(value);
}

std::vector<std::string> SplitCommaText(std::string_view text) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
  // split names.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };

  std::vector<std::string> names;
  std::size_t p = 0;
  const std::size_t n = text.size();
  while (p < n && isBlank(text[p])) ++p;
  // Each round takes one name, the blanks after it and at most one comma: "a b,,c" gives "a", "b",
  // "" and "c".
  while (p < n) {
    std::string name;
    if (text[p] == '"') {
      ++p;
      // A quote that is never closed runs to the end of the text.
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            name.push_back('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        name.push_back(text[p++]);
      }
    } else {
      const std::size_t start = p;
      while (p<n&& static_cast<unsigned char>(text[p])> ' ' && text[p] != ',') ++p;
      name.assign(text.substr(start, p - start));
    }
    names.push_back(std::move(name));
    while (p < n && isBlank(text[p])) ++p;
    if (p < n && text[p] == ',') {
      // The loop ends once p reaches n, so the empty name after a final comma is added here: "a,"
      // gives "a" and "".
      if (p + 1 == n) names.emplace_back();
      do {
        ++p;
      } while (p < n && isBlank(text[p]));
    }
  }
  return names;
}

std::string JoinCommaText(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& name = names[i];
    // An empty name left bare would vanish: a list of one empty name would join to "", which
    // splits into no names.
    bool quote = name.empty();
    for (const char c : name) {
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') quote = true;
    }
    if (!quote) {
      out += name;
      continue;
    }
    out.push_back('"');
    for (const char c : name) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

std::filesystem::path FindFileIgnoringCase(const std::filesystem::path& folder, std::string_view name) {
  std::error_code ec;
  const std::filesystem::path exact = folder / std::string(name);
  if (std::filesystem::exists(exact, ec)) return exact;
  std::filesystem::path found = exact;
  std::string foundName;
  // A folder that cannot be listed sets ec and ends the loop without an exception, leaving the
  // best match so far or the exact path.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (SameText(entry, name) && (foundName.empty() || entry < foundName)) {
      found = it->path();
      foundName = std::move(entry);
    }
  }
  return found;
}

}  // namespace kalvora::text
