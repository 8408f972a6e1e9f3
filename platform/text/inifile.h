// Reader of profile files ("Tessaro.ini" and the like): sections of key=value lines.
//
// The rules, which settings files written for the programs rely on:
//  - a section starts with a line "[name]"; an entry is a line "key=value";
//  - section and key names are compared without regard to case (Latin-1 aware);
//  - blanks around names and values are dropped, and so is one pair of single or double
//    quotes that encloses the whole value; a value is cut to 2047 characters;
//  - the first section of a name, and in it the first entry of a key, counts;
//  - lines before the first section, lines without "=" and lines starting with ";" are
//    ignored;
//  - lines end in CR LF or LF.
// The file may be windows-1252 or UTF-8: a file that
// is valid UTF-8 is read as UTF-8 (a UTF-8 byte order mark is skipped), anything else as
// windows-1252. The reader only reads; profile files are never written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvora::text {

class TIniFile {
 public:
  // Longest value that a read returns, in characters.
  static constexpr std::size_t MaxValueLength = 2047;

  // An empty profile: every read gives its default.
  TIniFile() = default;
  // Reads the file. A missing or unreadable file gives an empty profile, no error.
  explicit TIniFile(const std::filesystem::path& fileName);
  // A profile from the bytes of a file.
  static TIniFile FromBytes(std::string_view bytes);

  const std::filesystem::path& FileName() const { return FFileName; }

  bool SectionExists(std::string_view section) const;

  // The value of an entry (trimmed, unquoted, UTF-8), or nothing when the section or the
  // key is missing. A key present with an empty value gives "".
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  // Text; the default only when the entry is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Integer (see ParseProfileInteger); the default when the entry is missing or does not parse.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // Read as an integer with the default 0 or 1; any non-zero integer is true. Text such as
  // "true" does not parse and gives the default.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // A list of names written as comma text (see SplitCommaText); defCommaText is split the
  // same way when the entry is missing. A present, empty entry gives an empty list.
  std::vector<std::string> ReadNameList(std::string_view section, std::string_view key,
                                        std::string_view defCommaText) const;

 private:
  struct Section {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Entries;
  };
  const Section* FindSection(std::string_view section) const;
  void Parse(std::string_view bytes);

  std::filesystem::path FFileName;
  std::vector<Section> FSections;
};

// An integer as the profile functions read it: a decimal integer with optional sign
// (within the 32-bit range); a text of at least three characters that begins "0x" or "0X"
// is hexadecimal from its third character, and a text that begins "$" hexadecimal from its
// second (up to FFFFFFFF, which wraps to a negative value as a 32-bit integer does).
// Nothing when the whole text is not such a number.
std::optional<int> ParseProfileInteger(std::string_view text);

// Splits comma text into names: leading blanks are skipped; a name ends at a comma or at
// any blank or control character; a name that begins with a double quote runs to the
// matching quote, a doubled quote inside standing for one; two commas in a row give an
// empty name, and so does a comma at the very end. "" gives no names.
std::vector<std::string> SplitCommaText(std::string_view text);
// The inverse: names joined by commas, quoted when they are empty or contain a blank, a
// control character, a comma or a double quote. SplitCommaText(JoinCommaText(x)) == x.
std::string JoinCommaText(const std::vector<std::string>& names);

// The file of that name in the folder, found without regard to case (Latin-1 aware:
// "tessaro.ini" finds "Tessaro.ini", "överför.txt" finds "Överför.TXT"). The exact name wins;
// of several other spellings the one first in byte order, so the choice never depends on the
// order the folder lists its entries. When none exists, folder / name.
std::filesystem::path FindFileIgnoringCase(const std::filesystem::path& folder, std::string_view name);

}  // namespace kalvora::text
