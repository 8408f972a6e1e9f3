/*
 * Finds the running program through its symbolic link in /proc and reads a steady clock in
 * milliseconds, the 32-bit count being the low half of the 64-bit one.
 */
#include "platform/service/process.h"

#include <chrono>

namespace kalvora::service {

std::filesystem::path ProgramFile() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::filesystem::path ProgramFolder() { return ProgramFile().parent_path(); }

std::uint64_t TickCount64() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::uint32_t TickCount() { return static_cast<std::uint32_t>(TickCount64()); }

}  // namespace kalvora::service
