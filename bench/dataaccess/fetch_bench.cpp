// Reads every row of a statement through TcsQuery, the way a report page reads, and prints
// the rows, a checksum and the seconds taken.
//
//   dataaccess_fetch_bench SQLITE_FILE EXTENSION SQL [cached|forward]
//
// The file is opened as the report service opens QS36F (driver name "Client Access ODBC
// Driver (32-bit)", the file and extension as further keywords of the library setting), so
// ODBCSYSINI must name a folder whose odbcinst.ini registers that name.
#include <chrono>
#include <cstdio>
#include <string>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"

using namespace kalvora::dataaccess;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SQLITE_FILE EXTENSION SQL [cached|forward]\n", argv[0]);
    return 2;
  }
  const std::string mode = argc > 4 ? argv[4] : "cached";
  try {
    TcsODBCDatabase db("QS36F");
    db.SetLoginPrompt(false);
    db.SetODBCDriverName("Client Access ODBC Driver (32-bit)");
    db.SetParams({std::string("DBQ=QS36F;Database=") + argv[1] + ";LoadExt=" + argv[2], "UID=DEMO", "System=DEMO"});
    db.Open();  // connecting is not part of the measurement

    const auto start = std::chrono::steady_clock::now();
    TcsQuery q;
    q.SetDataBaseName("QS36F");
    q.SetSQL(argv[3]);
    if (mode == "forward") q.SetExecuteOptions({eoUniDirectional});
    q.Open();
    long rows = 0;
    double checksum = 0;
    const int fields = q.FieldCount();
    while (!q.Eof()) {
      // Every value as a page takes it: numbers as numbers, text as text.
      for (int i = 0; i < fields; ++i) {
        const TField& f = q.Fields()[i];
        if (f.IsNumeric()) checksum += f.AsFloat();
        else checksum += static_cast<double>(f.AsString().size());
      }
      ++rows;
      q.Next();
    }
    q.Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld rows, checksum %.2f, %.3f s\n", rows, checksum, seconds);
  } catch (const kalvora::dataset::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
