// Shared helpers of the data access tests: temporary folders and ODBC databases on the
// SQLite driver registered under the programs' driver names.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dataaccess/csODBC.h"

namespace kalvora::dataaccess::test {

// A temporary folder removed with the object.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvora-da-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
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
