// The balance report ("saldo.dll/show", also "rapqry.dll/show"): a table of account balances
// of one company and one report specification, with up to four amount columns, a drill-down
// through up to four levels of account parts, formula columns, target lights, links to the
// transaction, personnel, asset and customer-invoice pages, a workbook and charts.
//
// The whole report is built in the constructor from the specification record (saldospec.h)
// and the host's computed rows in "R.RAPREG"; TReportPage then writes the answer. The field
// handlers change the page's parameters (K<level>, x<level>) while the rows are written, so
// each row's links carry the account of that row.
#pragma once

#include <array>
#include <string>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/reportpage.h"
#include "reportservice/pages/saldospec.h"

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::pages {

class TSaldoReport : public TReportPage {
 public:
  TSaldoReport(std::string command, text::TNameValueList params, std::string scriptPath);
  ~TSaldoReport() override;

  dataset::TDataSet* GetDataset() override;

  // What the constructor worked out (for the tests and the charts' captions).
  const std::string& PeriodEnd() const { return FPeriodEnd; }
  const std::string& PeriodFrom() const { return FPeriodFrom; }
  const std::string& PeriodTo() const { return FPeriodTo; }
  float Target() const { return FTarget; }
  int Level() const { return FLevel; }
  const std::string& Statement() const { return FStatement; }

  // The target of a template in "R.MALL": the first months monthly values summed and
  // divided by 1000000; 0 without a row.
  static float GetTarget(int company, int templateNumber, int months);

 private:
  void BuildReport();
  void ReportAfterOpen();
  void CalcSums(TSums& sums);

  void AccountGetText(dataset::TField& sender, std::string& text);
  void Column3GetText(dataset::TField& sender, std::string& text);
  void Column4GetText(dataset::TField& sender, std::string& text);
  void Indicator3GetText(dataset::TField& sender, std::string& text);
  void Indicator4GetText(dataset::TField& sender, std::string& text);
  void TransGetText(dataset::TField& sender, std::string& text);
  std::string AddFilterParams();
  void ApplyDuplicateLetterRule();

  // The row's operand of "3" in a column-4 formula: the host's column 3, or column 3 as the
  // row shows it when a formula computes it.
  double RowColumn3() const;
  // Text from the host or the request for the HTML answer; as it stands in a workbook or
  // chart, which are no markup.
  std::string Markup(std::string_view text) const;
  std::string KParam(int level) const;
  void SetParam(const std::string& name, std::string value);
  void RemoveParam(const std::string& name);

  core::TGlobal& FGlobal;
  dataaccess::TcsQuery FSpecQuery;
  dataaccess::TcsQuery FQuery;
  dataset::TField* FRbel1 = nullptr;  // the amount fields of the open statement
  dataset::TField* FRbel2 = nullptr;
  dataset::TField* FRbel3 = nullptr;
  saldo::TReportSpec FSpec;
  std::string FStatement;
  bool FHtml = true;  // the answer is the HTML page (not a workbook or chart)

  std::string FCompany;  // the request's ftg as sent
  int FCompanyNumber = 0;
  std::string FReportId;
  int FLevel = 1;

  std::string FColumn3Formula;
  std::string FColumn4Formula;
  std::string FLevelLetters;
  std::string FLevelLetter;
  std::string FUpdateDate;
  int FLevelCount = 0;
  std::array<int, 4> FLevelWidths{};
  std::string FDivisor;
  std::string FUpdateTime;
  std::string FTransFrom, FTransTo;
  std::string FPeriodFrom, FPeriodTo;
  std::string FEjDel1, FEjFr1, FEjTo1, FEjDel2, FEjFr2, FEjTo2, FKoSyn, FKoFr, FKoTo;
  std::string FPeriodEnd;
  float FTarget = 0;
  int FTargetTemplate = 0;
  bool FSignReversed = false;
  double FMaxAmount1 = 0;
  // Totals of the amount columns over every row, hidden columns included: the operands of
  // the formulas in the Summa row.
  double FTotal1 = 0, FTotal2 = 0, FTotal3 = 0;
};

}  // namespace kalvora::pages
