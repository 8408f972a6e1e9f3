// A service process for the signal tests: reports each handler on standard output.
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/service/service.h"

namespace {
void Say(const char* line) {
  const std::string text = std::string(line) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}
}  // namespace

int main(int argc, char** argv) {
  kalvora::service::BlockControlSignals();
  const bool failStart = argc > 1 && std::strcmp(argv[1], "fail-start") == 0;
  kalvora::service::TServiceApplication app({"tessaro", "Tessaro"}, {.Start =
                                                                         [&] {
                                                                           Say("start");
                                                                           return !failStart;
                                                                         },
                                                                     .Stop = [] { Say("stop"); },
                                                                     .Continue = [] { Say("continue"); }});
  const char* const noArguments[] = {argv[0]};
  return app.Run(1, noArguments);
}
