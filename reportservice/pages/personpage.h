// The personnel pages ("/person.dll"): payroll costs of "PADB" by pay type, by person, one
// person's transactions, and both month by month (typ 1-4, 6, 7: TPersonPage), and one
// person's monthly record (typ 5: TPersonRecordPage).
//
// The personnel login and the responsibility check run in the dispatcher before a page is
// made. The pages select only within the request's account selection (accountfilter.h), and
// show an employee's caption (typ 4) or record (typ 5) only when that employee has
// transactions within that selection, or when the selection leaves the responsibility part
// open (which the check lets pass only for a user whose values cover every unit: such a
// user sees every employee); otherwise they answer the refusal page.
//
// Request values reach the statements as bound parameters; typ, years and months are
// converted strictly (the error page otherwise). Each employee's caption is looked up once
// per page, whatever number of cells shows it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/accountfilter.h"
#include "reportservice/pages/recordpage.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::pages {

// The display mask of the month reports' amounts.
inline constexpr const char* kPersonMonthMask = "### ### ### ### ###.;;#";
// The caption of an employee without a record in the year of periodto.
inline constexpr const char* kNoPersonCaption = "*FEL*";

class TPersonPage : public TReportPage {
 public:
  TPersonPage(std::string command, text::TNameValueList params, std::string scriptPath);
  ~TPersonPage() override;

  dataset::TDataSet* GetDataset() override { return &FQuery; }
  std::string GetContent() override;
  TPageStream GetExcelStream() override;
  TPageStream GetChartStream() override;

  // The most periods a month report can show: its fields are the periods, the key columns
  // and "Totalt", within the kMaxReportFields places of the sums (98 for typ 6, 97 for typ 7).
  static int MaxPeriods(int typ) { return kMaxReportFields - (typ == 6 ? 2 : 3); }

  // The periods from the first to the last as texts YYYYMM, months 01 to 13 (after 13 comes
  // 01 of the next year); at least the first. Stops after limit + 1 periods, so that a caller
  // can refuse a range longer than limit without listing it whole.
  static std::vector<std::string> ListPayTypePeriods(int fromYear, int fromMonth, int toYear, int toMonth, int limit);
  // "YY-MM" becomes "20YYMM"; any other text stays as it is.
  static std::string NormalizePeriod(std::string_view text);
  // An employee number of ten digits (or more, all zeros after the tenth) as YYMMDD-NNNN
  // followed by a blank and the name; any other number as it stands, a blank and the name.
  static std::string FormatPersonNumber(std::string_view number, std::string_view name);

  void AddCriteria();
  // The caption of an employee: "YYMMDD-NNNN NAME" from PApers in the month of periodto,
  // else the latest month of that year; kNoPersonCaption without either.
  std::string GetPersonCaption(const std::string& number);

 private:
  void OpenByPayType();
  void OpenPersonsForPayType();
  void OpenByPerson();
  void OpenPersonTransactions();
  void OpenByPayTypeMonths();
  void OpenByPersonMonths();
  void OpenMonths(int typ);
  void SelectEmployeesOfPeriods(const std::vector<std::string>& periods, const TStatementPart& filter);
  void SetPersonFields();
  void AddTopLinks(std::initializer_list<std::pair<const char*, std::string>> links);

  void PayTypeGetText(dataset::TField& sender, std::string& text);
  void MonthGetText(dataset::TField& sender, std::string& text);
  void PersonGetText(dataset::TField& sender, std::string& text);
  void PersonMonthGetText(dataset::TField& sender, std::string& text);

  // "&name=value" for each entry of the parameter copy except "typ", values percent-encoded;
  // with period, the entries periodfr and periodto carry that period instead.
  std::string Entries(const std::string* period = nullptr) const;
  std::string Link(const std::string& address, const std::string& text) const;
  // Text for the answer: escaped in the HTML page, as it stands in a workbook or chart.
  std::string EscapeIfHtml(std::string_view text) const;
  bool PlainCells() const { return !FParams.Value("excel").empty() || !FHtml; }
  std::string PeriodCondition();
  TStatementPart AccountFilter() const;
  void LoadCaptions();
  std::string CaptionOf(dataaccess::TcsQuery& query) const;

  core::TGlobal& FGlobal;
  dataaccess::TcsQuery FQuery;
  dataaccess::TcsQuery FCaptionQuery;
  std::map<std::string, std::string> FCaptions;  // employee number (trimmed) -> caption
  // The employees of a list page (typ 2, 3, 7) as a statement on PAtrans with its values:
  // their captions are read with one statement at the first person cell.
  std::string FEmployees;
  TStatementPart FEmployeeValues;
  bool FCaptionsLoaded = false;
  TStatementPart FStatementValues;
  int FTyp = 0;
  bool FHtml = true;
  bool FRefused = false;
};

// typ 5: the record of one employee for the month of periodto, or the latest month of that
// year when that month has none.
class TPersonRecordPage : public TDatasetRecordPage {
 public:
  TPersonRecordPage(std::string command, text::TNameValueList params, std::string scriptPath);
  ~TPersonRecordPage() override;

  dataset::TDataSet* GetDataset() override { return &FQuery; }
  std::string GetContent() override;

  // The select list of the record: 33 columns under their labels.
  static std::string SelectList();

 private:
  dataaccess::TcsQuery FQuery;
  bool FRefused = false;
};

// Whether the page may show an employee: the selection leaves the responsibility part open,
// or the employee has transactions in PAtrans within it.
bool PersonInSelection(const TDatasetPage& page, const std::string& number);

}  // namespace kalvora::pages
