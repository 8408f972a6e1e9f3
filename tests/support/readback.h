// Reading back what a test made: how often a piece stands in a text (overlapping finds
// count), and the output of a command or a python3 script that reads the written files
// with an independent tool.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kalvora::testsupport {

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Runs a command line through the shell (the caller quotes its arguments): its standard
// output, and the exit status (-1 when it did not exit) in *exitStatus when asked.
inline std::string RunCommand(const std::string& command, int* exitStatus = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (exitStatus != nullptr) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// Writes the script to folder/check.py and runs it with /usr/bin/python3; its standard
// output and error.
inline std::string RunPython(const std::string& script, const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "check.py";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << script;
  return RunCommand("/usr/bin/python3 '" + file.string() + "' 2>&1");
}

}  // namespace kalvora::testsupport
