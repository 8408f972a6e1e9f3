// Reading back what a test made: how often a piece stands in a text (overlapping finds
// count), and the output of a python3 script that reads the written files with an
// independent library.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kalvora::testsupport {

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Writes the script to folder/check.py and runs it with /usr/bin/python3; its standard
// output and error.
inline std::string RunPython(const std::string& script, const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "check.py";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << script;
  const std::string command = "/usr/bin/python3 '" + file.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace kalvora::testsupport
