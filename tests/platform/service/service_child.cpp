// A service process for the signal tests: reports each handler on standard output, and
// "destroyed" when its objects are destroyed at the end. Its event-log entries go to the
// file that SERVICE_CHILD_EVENTLOG names. A word on the command line picks a stop:
//   fail-start   the start fails;
//   hang-stop    the stop handler never returns (a stop limit of 300 ms is set);
//   leave-work   the stop handler reports a request it left running.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/service/service.h"

namespace {
void Say(const char* line) {
  const std::string text = std::string(line) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Says "destroyed" when it goes: a process that ends without destroying it says nothing.
struct TWorld {
  ~TWorld() { Say("destroyed"); }
};
}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  return kalvora::service::RunServiceProgram(
      {.Ident = "Tessaro", .EventLogFileVariable = "SERVICE_CHILD_EVENTLOG"}, [&] {
        const TWorld world;
        kalvora::service::TServiceApplication app(
            {"tessaro", "Tessaro"}, {.Start =
                                         [&] {
                                           Say("start");
                                           return mode != "fail-start";
                                         },
                                     .Stop =
                                         [&] {
                                           Say("stop");
                                           if (mode == "leave-work")
                                             kalvora::service::ReportStopCuts(true, std::chrono::milliseconds(25000),
                                                                              1);
                                           while (mode == "hang-stop")
                                             std::this_thread::sleep_for(std::chrono::seconds(1));
                                         },
                                     .Continue = [] { Say("continue"); },
                                     .StopLimit = std::chrono::milliseconds(mode == "hang-stop" ? 300 : 0)});
        const char* const noArguments[] = {argv[0]};
        return app.Run(1, noArguments);
      });
}
