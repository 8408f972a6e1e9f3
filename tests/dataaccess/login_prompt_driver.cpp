// Runs the terminal login dialog for a database with the Params given as arguments and
// prints the answer and the Params afterwards, one per line; driven by login_prompt_test.py
// through a pseudo-terminal.
#include <cstdio>

#include "dataaccess/csLogin.h"
#include "dataaccess/csODBC.h"

using namespace kalvora::dataaccess;

int main(int argc, char** argv) {
  TcsODBCDatabase db("LOGINTEST");
  std::vector<std::string> params(argv + 1, argv + argc);
  db.SetParams(params);
  const bool ok = ShowLoginDialog(db);
  std::printf("RESULT %s\n", ok ? "OK" : "CANCEL");
  for (const std::string& line : db.Params()) std::printf("PARAM %s\n", line.c_str());
  return 0;
}
