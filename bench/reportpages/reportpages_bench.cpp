// Report page benchmark.
//
//   reportpages_bench [rows] [repetitions]      (defaults 100000 and 5)
//
// Builds an SQLite file with a 10-column table of `rows` rows, registers the SQLite ODBC
// driver in a private odbcinst.ini (ODBCSYSINI) and then measures, side by side and best of
// `repetitions` runs:
//   fetch     open the query and read every field of every row (the baseline)
//   html      open the query and build the report page's HTML (TReportPage::GetContent)
//   workbook  open the query and build the workbook (TReportPage::GetExcelStream)
//   sqlite3   the same statement in the sqlite3 shell, output to /dev/null (when installed)
//   format    the display masks alone: every numeric cell of the report formatted with its
//             mask (dataset::FormatFloat), without fetching
// and prints rows/s, MB/s of the answer and the page overhead (html - fetch) / fetch, also
// net of the number formatting that the masks cost.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "reportservice/pages/reportpage.h"

namespace fs = std::filesystem;
using namespace kalvora;

namespace {

// Shared by the fetch loop, the page and the sqlite3 shell, so that they run the same statement.
// It is put between double quotes in a shell command below, so it must not contain a double quote,
// a dollar sign or a backtick.
constexpr const char* kSelect =
    "select KONTO, NAMN, IB, DEBET, KREDIT, UB, BUDGET, AVVIK, ANTAL, PROC from RAPPORT order by KONTO";

// A report page over kSelect. The constructor opens the query, so building a page inside a timed
// lambda counts the opening too, as the fetch loop does. The labels and formats are set after
// Open, when the result's fields can be looked up by name. GetDataset hands out a pointer to the
// member, valid as long as the page.
class TBenchReport : public pages::TReportPage {
 public:
  TBenchReport() : TReportPage("show", Params(), "/saldo.dll") {
    FQuery.SetDataBaseName("BENCH");
    FQuery.SetSQL(kSelect);
    FQuery.Open();
    SetReportName("Saldolista");
    Criteria().Add("Period", "202401 - 202412");
    TopLinks().Add("Excel", "/saldo.dll/show?excel=yes" + ParamSuffix());
    FQuery.FieldByName("NAMN").SetDisplayLabel("Benämning");
    FQuery.FieldByName("UB").SetDisplayLabel("Utgående<br>balans");
    FQuery.FieldByName("PROC").SetDisplayFormat("#0 %");
    // These seven and PROC are the numeric columns; the format measurement in main covers the same
    // eight.
    for (const char* name : {"IB", "DEBET", "KREDIT", "UB", "BUDGET", "AVVIK", "ANTAL"}) SumFields().Add(name);
    BarChartFields().Add("UB");
    PieChartFields().Add("BUDGET");
  }
  dataset::TDataSet* GetDataset() override { return &FQuery; }

 private:
  // Static because it runs for the base class's constructor argument, before the base and FQuery
  // exist.
  static text::TNameValueList Params() {
    text::TNameValueList params;
    params.Add("ftg", "001");
    params.Add("id", "12");
    return params;
  }
  dataaccess::TcsQuery FQuery;
};

// Runs a statement that returns no rows. The BENCH database object must exist by then, as the
// query finds it by name.
void Execute(const std::string& sql) {
  dataaccess::TcsQuery query;
  query.SetDataBaseName("BENCH");
  query.SetSQL(sql);
  query.Execute();
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (rows < 1) {
    std::cerr << "usage: reportpages_bench [rows] [repetitions]\n";
    return 2;
  }

  // A writable array, because mkdtemp replaces the XXXXXX in place.
  char pattern[] = "/tmp/kalvora-reportbench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  // The section name must equal the name given to SetODBCDriverName below. Each temporary stream
  // closes at the end of its statement, so the files are complete before the driver manager reads
  // them.
  std::ofstream(folder / "odbcinst.ini") << "[SQL Server]\nDriver = " KALVORA_SQLITE_ODBC_DRIVER "\nThreading = 0\n";
  std::ofstream(folder / "odbc.ini") << "";
  // Must be set before the first connection, which looks the driver up through it; the 1 replaces
  // a value already in the environment.
  setenv("ODBCSYSINI", folder.c_str(), 1);
  const fs::path file = folder / "bench.sqlite";

  int status = 0;
  try {
    dataaccess::TcsODBCDatabase database("BENCH");
    database.SetODBCDriverName("SQL Server");
    database.SetLoginPrompt(false);
    database.SetConnectionPoolSize(2);
    database.SetParamValue("Database", file.string());

    Execute(
        "create table RAPPORT (KONTO varchar(10), NAMN varchar(40), IB double, DEBET double, KREDIT double, "
        "UB double, BUDGET double, AVVIK double, ANTAL integer, PROC double)");
    // n counts from 1 to rows. Row 1 becomes '000001', IB 1.25, DEBET 3.5, KREDIT -2.75, UB 2.0
    // (the sum of those three), BUDGET 2.0, AVVIK -1.25, ANTAL 1 and PROC 0.1. Six digits keep the
    // text order of KONTO equal to the number order up to 999,999 rows.
    Execute("insert into RAPPORT with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
            std::to_string(rows) +
            ") select printf('%06d', i), 'Konto nummer ' || i, i * 1.25, i * 3.5, i * -2.75, i * 1.25 + i * 0.75, "
            "i * 2.0, i * 0.75 - i * 2.0, i % 97, (i % 1000) / 10.0 from n");

    dataset::SetDecimalSeparator(',');
    // 1e9 lets the first run win std::min; -1 marks the shell as not measured, and its line is
    // then left out.
    double fetch = 1e9, html = 1e9, workbook = 1e9, format = 1e9, shell = -1;
    std::size_t htmlBytes = 0, workbookBytes = 0;
    for (int r = 0; r < repetitions; ++r) {
      fetch = std::min(fetch, Seconds([&] {
                         dataaccess::TcsQuery query;
                         query.SetDataBaseName("BENCH");
                         query.SetSQL(kSelect);
                         query.Open();
                         // Counting the values that are not null gives the loop a result that is
                         // used, so the reads cannot be dropped as dead code.
                         std::size_t touched = 0;
                         for (; !query.Eof(); query.Next())
                           for (int i = 0; i < query.FieldCount(); ++i)
                             touched += query.Fields()[i].Value().IsNull() ? 0 : 1;
                         if (touched == 0) std::cerr << "no rows\n";
                       }));
      html = std::min(html, Seconds([&] {
                        // A new page for each run, since its constructor opens the query and
                        // GetContent then reads from it.
                        TBenchReport page;
                        htmlBytes = page.GetContent().size();
                      }));
      format =
          std::min(format, Seconds([&] {
                     std::size_t length = 0;
                     for (int i = 1; i <= rows; ++i) {
                       // The insert's formulas in column order, IB to ANTAL, with UB reduced to i
                       // * 2.0 and AVVIK to i * -1.25. A change to the insert has to be repeated
                       // here, or the net overhead no longer matches the page.
                       for (double value : {i * 1.25, i * 3.5, i * -2.75, i * 2.0, i * 2.0, i * -1.25, double(i % 97)})
                         length += dataset::FormatFloat(pages::kDefaultNumberFormat, value).size();
                       length += dataset::FormatFloat("#0 %", (i % 1000) / 10.0).size();
                     }
                     if (length == 0) std::cerr << "nothing formatted\n";
                   }));
      workbook = std::min(workbook, Seconds([&] {
                            TBenchReport page;
                            workbookBytes = page.GetExcelStream()->size();
                          }));
    }
    if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
      const std::string command = "sqlite3 '" + file.string() + "' \"" + kSelect + "\" > /dev/null";
      // The time includes starting a shell and the sqlite3 process, which weighs more when there
      // are few rows.
      for (int r = 0; r < repetitions; ++r)
        shell = std::min(shell < 0 ? 1e9 : shell, Seconds([&] {
                           if (std::system(command.c_str()) != 0) std::cerr << "sqlite3 failed\n";
                         }));
    }

    // A size of 0 leaves out the MB/s part, for the measurements that produce no answer.
    const auto line = [&](const char* name, double seconds, std::size_t bytes) {
      std::printf("%-9s %8.3f s  %10.0f rows/s", name, seconds, rows / seconds);
      if (bytes > 0) std::printf("  %7.1f MB/s  (%.1f MB)", bytes / seconds / 1e6, bytes / 1e6);
      std::printf("\n");
    };
    std::printf("report of %d rows x 10 columns, best of %d runs\n", rows, repetitions);
    if (shell >= 0) line("sqlite3", shell, 0);
    line("fetch", fetch, 0);
    line("format", format, 0);
    line("html", html, htmlBytes);
    line("workbook", workbook, workbookBytes);
    std::printf("html / fetch      %6.2f\n", html / fetch);
    // With fetch 0.25 s and html 0.30 s the overhead is 0.05 / 0.25 = 0.20; if format takes 0.04
    // s, the net figure is 0.01 / 0.25 = 0.04.
    std::printf("page overhead     %6.2f of the fetch time (aim: 0.20 or less)\n", (html - fetch) / fetch);
    std::printf("  net of formatting %6.2f of the fetch time ((html - fetch - format) / fetch)\n",
                (html - fetch - format) / fetch);
    std::printf("workbook / fetch  %6.2f\n", workbook / fetch);
    if (shell > 0) std::printf("fetch / sqlite3   %6.2f\n", fetch / shell);
  } catch (const std::exception& error) {
    std::cerr << "reportpages_bench: " << error.what() << "\n";
    status = 1;
  }
  // Reached after success and after a caught exception alike. The database object went out of
  // scope with the try block, before its file is removed, and a failed removal does not change the
  // exit status.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
