// Guards for process-wide state that a test changes: each sets the state for its scope and
// puts back what was there before when it goes, also when the scope is left by a failed
// assertion or an exception, so that a test leaves the process as it found it. (The number
// separators have theirs in tests/support/separators.h.)
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kalvora::testsupport {

// Makes a folder the working folder.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::filesystem::path& folder) : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~TWorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(FPrevious, ignored);
  }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

 private:
  std::filesystem::path FPrevious;
};

// Raises the soft limit of a resource (RLIMIT_NOFILE: open descriptors) to its hard limit.
class TRaisedLimit {
 public:
  explicit TRaisedLimit(int resource) : FResource(resource) {
    ::getrlimit(FResource, &FPrevious);
    rlimit raised = FPrevious;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(FResource, &raised);
  }
  ~TRaisedLimit() { ::setrlimit(FResource, &FPrevious); }
  TRaisedLimit(const TRaisedLimit&) = delete;
  TRaisedLimit& operator=(const TRaisedLimit&) = delete;

 private:
  int FResource;
  rlimit FPrevious{};
};

// Makes standard input a pipe that stays open and empty: whatever reads it waits (as a
// program started from a terminal waits for its user), so a test shows that nothing does.
class TWaitingStdin {
 public:
  TWaitingStdin() : FPrevious(::fcntl(0, F_DUPFD_CLOEXEC, 3)) {
    if (::pipe2(FPipe, O_CLOEXEC) == 0) ::dup2(FPipe[0], 0);
  }
  ~TWaitingStdin() {
    if (FPrevious >= 0) ::dup2(FPrevious, 0);
    else ::close(0);
    for (const int fd : {FPrevious, FPipe[0], FPipe[1]})
      if (fd >= 0) ::close(fd);
  }
  TWaitingStdin(const TWaitingStdin&) = delete;
  TWaitingStdin& operator=(const TWaitingStdin&) = delete;

 private:
  int FPrevious;
  int FPipe[2] = {-1, -1};
};

}  // namespace kalvora::testsupport
