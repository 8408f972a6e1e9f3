// Test helpers: save a workbook to a temporary file and read it back with an
// independent reader (xlrd under Debian's /usr/bin/python3).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/xls/workbook.h"
#include "tests/support/readback.h"
#include "tests/support/tempfolder.h"

namespace kalvora::xls::readback {

// Runs a shell command and returns its standard output; fails the test when
// the command exits with a non-zero status.
inline std::string RunOrFail(const std::string& command) {
  int status = -1;
  std::string output = testsupport::RunCommand(command, &status);
  EXPECT_EQ(status, 0) << "command failed: " << command;
  return output;
}

// The facts that read_xls.py prints about a file, by key.
class TReadBack {
 public:
  explicit TReadBack(const std::string& output) {
    std::size_t start = 0;
    while (start < output.size()) {
      std::size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) FFacts[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
  }

  bool Has(const std::string& key) const { return FFacts.count(key) != 0; }

  std::string operator[](const std::string& key) const {
    const auto found = FFacts.find(key);
    if (found == FFacts.end()) {
      ADD_FAILURE() << "the reader reported nothing for " << key;
      return {};
    }
    return found->second;
  }

  int Integer(const std::string& key) const {
    const std::string value = (*this)[key];
    return value.empty() ? -1 : std::stoi(value);
  }

  double Number(const std::string& key) const {
    const std::string value = (*this)[key];
    return value.empty() ? -1e308 : std::stod(value);
  }

  // The text of a cell, decoded from its JSON form (the reader leaves
  // non-ASCII characters as UTF-8 and escapes only quotes, backslashes and
  // control characters).
  std::string Text(const std::string& key) const {
    const std::string value = (*this)[key];
    if (value.size() < 2 || value.front() != '"') {
      ADD_FAILURE() << key << " is not a text: " << value;
      return {};
    }
    std::string result;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] != '\\') {
        result += value[i];
        continue;
      }
      const char escaped = value[++i];
      switch (escaped) {
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'r': result += '\r'; break;
        case 'u': {
          const unsigned code = std::stoul(value.substr(i + 1, 4), nullptr, 16);
          i += 4;
          if (code < 0x80) {
            result += static_cast<char>(code);
          } else {
            ADD_FAILURE() << "unexpected escape in " << key;
          }
          break;
        }
        default: result += escaped; break;
      }
    }
    return result;
  }

 private:
  std::map<std::string, std::string> FFacts;
};

inline TReadBack ReadBack(const TWorkbook& book, std::filesystem::path* savedAs = nullptr) {
  static testsupport::TTempFolder dir("kalvora-xls");
  static int counter = 0;
  const auto file = dir.Path() / ("book" + std::to_string(++counter) + ".xls");
  book.SaveToFile(file);
  if (savedAs) *savedAs = file;
  const std::string script = std::string(KALVORA_SOURCE_DIR) + "/tests/platform/xls/read_xls.py";
  return TReadBack(RunOrFail("/usr/bin/python3 '" + script + "' '" + file.string() + "'"));
}

// Cell key prefix: sheet, row, column.
inline std::string CellKey(int sheet, int row, int column, std::string_view fact) {
  return "s" + std::to_string(sheet) + ".r" + std::to_string(row) + ".c" + std::to_string(column) + "." +
         std::string(fact);
}

}  // namespace kalvora::xls::readback
