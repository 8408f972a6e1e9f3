// Shared helpers of the data access tests: temporary folders and ODBC databases on the
// SQLite driver registered under the programs' driver names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dataaccess/csODBC.h"
#include "tests/support/tempfolder.h"

namespace kalvora::dataaccess::test {

// A temporary folder removed with the object.
class TTempDir : public testsupport::TTempFolder {
 public:
  TTempDir() : TTempFolder("kalvora-da") {}
};

// An ODBC database on a SQLite file through a registered driver name. The file reaches
// the SQLite driver as a plain "Database=" line of Params, as SQL Server's database does.
inline std::unique_ptr<TcsODBCDatabase> SQLiteDatabase(const std::string& name, const std::filesystem::path& file,
                                                       const std::string& driver = "SQL Server") {
  auto db = std::make_unique<TcsODBCDatabase>(name);
  db->SetLoginPrompt(false);
  db->SetODBCDriverName(driver);
  db->SetParams({"Database=" + file.string()});
  return db;
}

template <class E, class F>
std::string ErrorText(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace kalvora::dataaccess::test
