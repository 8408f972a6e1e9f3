// The running program: its file and folder, and the millisecond tick counter.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kalvora::service {

// The running program's file (from /proc/self/exe) and its folder. The settings file
// ("Tessaro.ini") lives in that folder.
std::filesystem::path ProgramFile();
std::filesystem::path ProgramFolder();

// Milliseconds of a monotonic clock, unaffected by changes of the wall clock. The 32-bit
// form wraps after 49.7 days; the elapsed time between two readings is their difference
// in unsigned 32-bit arithmetic, which stays right across one wrap.
std::uint64_t TickCount64();
std::uint32_t TickCount();
inline std::uint32_t TicksElapsed(std::uint32_t start, std::uint32_t now) { return now - start; }

}  // namespace kalvora::service
