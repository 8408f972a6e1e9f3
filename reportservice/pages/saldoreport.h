// The balance report ("saldo.dll/show", also "rapqry.dll/show"): a table of account balances
// of one company and one report specification, with up to four amount columns, a drill-down
// through up to four levels of account parts, formula columns, target lights, links to the
// transaction, personnel, asset and customer-invoice pages, a workbook and charts.
//
// The whole report is built in the constructor from the specification record (saldospec.h)
// and the host's computed rows in "R.RAPREG"; TReportPage then writes the answer. The field
// handlers change the page's parameters (K<level>, x<level>) while the rows are written, so
// each row's links carry the account of that row. What their texts hold alike on every row
// (settings, the links' fixed parts, the images) is worked out once per page, and the
// parameters k1 to k4 and x1 to x4 are read from a copy kept beside the parameter list.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/reportpage.h"
#include "reportservice/pages/saldospec.h"

namespace kalvora::core {
class TGlobal;
class TSettings;
class TPASettings;
class TAnlSettings;
class TKundSettings;
}  // namespace kalvora::core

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
  // The period of the base column: its end, and its first and last period codes resolved.
  struct TBasePeriod {
    std::string End, From, To;
  };
  void BuildReport();
  std::array<std::string, 3> ReadRequest();
  saldo::TReportSpec ReadSpecRecord();
  void SetLevels();
  std::array<std::string, 4> ColumnHeadings() const;
  void TakeSpecFields();
  TBasePeriod BasePeriod() const;
  void AddChosenAccounts(const std::array<std::string, 3>& chosen);
  std::string ScaleAndTarget();
  void AddTopLinks();
  char Column3Code() const;  // BER's first letter, a blank when empty
  void OpenReport(const std::array<std::string, 3>& chosen, const std::string& heading3);
  void SumAmounts();
  void ShowColumns(const std::array<std::string, 4>& headings, const std::string& accountHeading);
  std::string TextBelow() const;
  void ReportAfterOpen();
  void CalcSums(TSums& sums);

  void AccountGetText(dataset::TField& sender, std::string& text);
  void Column3GetText(dataset::TField& sender, std::string& text);
  void Column4GetText(dataset::TField& sender, std::string& text);
  void Indicator3GetText(dataset::TField& sender, std::string& text);
  void Indicator4GetText(dataset::TField& sender, std::string& text);
  void TransGetText(dataset::TField& sender, std::string& text);
  void AddFilterParams(std::string& link);
  void ApplyDuplicateLetterRule();

  // The row's operand of "3" in a column-4 formula: the host's column 3, or column 3 as the
  // row shows it when a formula computes it.
  double RowColumn3() const;
  // Text from the host or the request for the HTML answer; as it stands in a workbook or
  // chart, which are no markup.
  std::string EscapeIfHtml(std::string_view text) const;
  const std::string& KParam(int level);
  void SetParam(const std::string& name, std::string value);
  void RemoveParam(const std::string& name);

  // A range of text bounds from the settings: a value is in it when, cut to each bound's
  // length in characters, it lies between them (a shorter value is compared as it is).
  struct TTextRange {
    TTextRange() = default;
    TTextRange(std::string_view from, std::string_view to);
    bool Holds(std::string_view value) const;
    std::string_view From, To;  // into the page's settings
    std::size_t FromChars = 0, ToChars = 0;
  };

  // What the row handlers write alike on every row of the page, worked out when the first
  // row asks for it (the parameters the handlers change are not part of it).
  struct TRowConstants {
    std::shared_ptr<const core::TSettings> Settings;  // one tree for the whole page
    bool DrillDown = false;                           // the account links to the next level
    std::string LevelK, LevelX;                       // "K" and "x" followed by the level
    std::string DrillDownHref;                        // the drill-down link up to its k and x parameters
    std::array<std::string, 4> EncodedLetters;        // the levels' letters as they go into links
    std::array<std::string, 4> XNames;                // "x1" to "x4"
    std::string FilterTail;                           // the filter parameters after the levels' ones
    const core::TPASettings* Personnel = nullptr;     // set when the personnel link may show
    std::size_t PersonnelCut = 0;
    TTextRange PayTypes;
    struct TLetterParts {
      char Letter = ' ';
      bool Responsibility = false;  // the letter names the responsibility part
      bool PayType = false;         // the letter names the pay-type part
    };
    std::array<TLetterParts, 4> PersonnelLetters;  // the levels' letters as the page began
    bool KoSynResponsibility = false, KoSynPayType = false;
    const core::TAnlSettings* Assets = nullptr;  // set when the asset link may show
    std::size_t AssetCut = 0;
    TTextRange Depreciation, CapitalCost;
    const core::TKundSettings* Invoices = nullptr;  // set when the invoice link may show
    std::size_t InvoiceCut = 0;
    TTextRange Sales;
    bool TransactionLink = false;
    std::string PersonHead, AssetHead, InvoiceHead, TransactionHead;      // up to the filter parameters
    std::string PersonImage, AssetImage, InvoiceImage, TransactionImage;  // closing the links
  };
  // One of the parameters k1 to k4 and x1 to x4 as the parameter list holds it.
  struct TLevelParam {
    bool Present = false;
    std::string Value;    // the first pair's value; "" when absent
    std::string Encoded;  // Value URL-encoded
  };
  const TRowConstants& RowConstants();
  TRowConstants MakeRowConstants() const;
  TLevelParam* LevelParam(std::string_view name);  // null for other names
  bool PersonnelLinkApplies(const TRowConstants& page);
  bool AssetLinkApplies(const TRowConstants& page);
  bool InvoiceLinkApplies(const TRowConstants& page);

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
  std::optional<TRowConstants> FRowConstants;
  std::array<TLevelParam, 8> FLevelParams;  // k1 to k4, then x1 to x4, once FRowConstants is set
};

}  // namespace kalvora::pages
