// A small database for the report page tests: an SQLite file of our own, read through the
// real unixODBC driver manager and the SQLite ODBC driver that the demo host registers
// (ODBCSYSINI points at the demo host's folder), under the name REPTEST.
//
// Table RAD: the fixture rows of a report, with a text column, amounts (one negative), an
// integer column, a column that is NULL throughout, a date and texts with å and €.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"
#include "platform/dataset/dataset.h"
#include "reportservice/pages/recordpage.h"
#include "reportservice/pages/reportchart.h"
#include "reportservice/pages/reportpage.h"
#include "tests/support/tempfolder.h"

namespace kalvora::pages::testing {

class TReportTestDatabase {
 public:
  TReportTestDatabase() : FDatabase("REPTEST") {
    FDatabase.SetODBCDriverName("SQL Server");
    FDatabase.SetLoginPrompt(false);
    FDatabase.SetConnectionPoolSize(2);
    FDatabase.SetParamValue("Database", (FFolder / "rapport.sqlite").string());
    Run("create table RAD (KONTO varchar(10), NAMN varchar(40), BELOPP double, PROC double, "
        "ANTAL integer, TOM double, DATUM date)");
    Run("insert into RAD values ('1910', 'Kassa', 1234.5, 95, 3, NULL, '2024-01-31')");
    Run("insert into RAD values ('1930', 'Bank & <Co>', -250.25, 12.5, NULL, NULL, '2024-02-29')");
    Run("insert into RAD values ('2440', 'Skatt å€', 0, NULL, 7, NULL, NULL)");
    Run("create table TOMRAD (KONTO varchar(10), NAMN varchar(40), BELOPP double, PROC double, "
        "ANTAL integer, TOM double, DATUM date)");
  }
  ~TReportTestDatabase() { FDatabase.Close(); }

  void Run(const std::string& sql) {
    dataaccess::TcsQuery query;
    query.SetDataBaseName("REPTEST");
    query.SetSQL(sql);
    query.Execute();
  }

 private:
  testsupport::TTempFolder FFolder{"kalvora-reportpages"};
  dataaccess::TcsODBCDatabase FDatabase;
};

// A report page over one statement, with the fields set as the report pages set them.
// A page of the given kind over a query of REPTEST, opened on the statement; the page's
// own arguments follow the statement.
template <class TPage>
class TTestQueryPage : public TPage {
 public:
  template <class... TPageArgs>
  explicit TTestQueryPage(const std::string& sql, TPageArgs&&... pageArgs)
      : TPage(std::forward<TPageArgs>(pageArgs)...) {
    FQuery.SetDataBaseName("REPTEST");
    FQuery.SetSQL(sql);
    FQuery.Open();
  }
  dataset::TDataSet* GetDataset() override { return &FQuery; }
  dataset::TField& Field(const char* name) { return FQuery.FieldByName(name); }

 private:
  dataaccess::TcsQuery FQuery;
};

class TTestReport : public TTestQueryPage<TReportPage> {
 public:
  TTestReport(text::TNameValueList params, const std::string& sql)
      : TTestQueryPage(sql, "show", std::move(params), "/saldo.dll") {}
};

class TTestRecordPage : public TTestQueryPage<TDatasetRecordPage> {
 public:
  TTestRecordPage(const std::string& sql) : TTestQueryPage(sql, "", text::TNameValueList{}, "/resfak.dll") {}
};

inline text::TNameValueList Params(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  text::TNameValueList list;
  for (const auto& [name, value] : pairs) list.Add(name, value);
  return list;
}

}  // namespace kalvora::pages::testing
