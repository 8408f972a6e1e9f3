// The data of one brimvall session: every query its forms show, the statements the forms
// ask for, the calculated fields of their rows, and the export of a dataset as a workbook.
// All statements read the host database "QS36F"; every value that comes from the start
// address, a clicked row or a typed entry is a bound parameter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dataaccess/csQuery.h"
#include "platform/webforms/session.h"

namespace kalvora::supplierweb {

// A statement with its bound values, as the account statement form builds it: Params
// names each parameter of SQL (":p1", ...) with its value (an integer or a text).
struct TStatement {
  std::string SQL;
  std::vector<std::pair<std::string, dataset::TValue>> Params;
  // Adds a parameter and answers its place in the statement (":pN").
  std::string Bind(dataset::TValue value);
};

class TIWUserSession : public webforms::TSessionData {
 public:
  static constexpr const char* AmountFormat = "### ### ### ### ###.00;;0";

  TIWUserSession();  // IWUserSessionBaseCreate
  ~TIWUserSession() override;
  // The memory of the rows its queries cache now.
  std::size_t CachedBytes() const override;
  // Closes the queries that cache rows, remembering the record each stood on; their
  // statements and values stay.
  void ReleaseCache() override;
  // Opens the queries ReleaseCache closed again (the same statements with the same values),
  // with their fields' formats and labels, on the records they stood on (or their last,
  // when the result has fewer rows now).
  void RestoreCache() override;

  void SetCompany(std::string company) { FCompany = std::move(company); }
  const std::string& Company() const { return FCompany; }
  const std::string& FAmountFormat() const { return FAmountFormatText; }
  std::vector<std::string>& FAccountPartNames() { return FPartNames; }
  // The part index (0 for A ... 9 for J) of each name of FAccountPartNames, in the same
  // order: a chart of accounts may leave a part unnamed before a named one.
  std::vector<int>& FAccountPartIndexes() { return FPartIndexes; }

  void OpenSupplierList();
  void FindSuppliersByLetter(std::string_view letter, bool activeOnly);
  void FindSuppliersByName(std::string_view text, bool activeOnly);
  void OpenInvoices(std::string_view levNr, std::string_view usatt);
  void OpenVerification(std::string_view verNr, std::string_view year);
  void OpenAccountStatement(const TStatement& balances, const TStatement& transactions);
  void OpenAttestInbox(std::string_view signature);
  void OpenApprovalLevels();
  void FillAccountList(int partIndex, std::string_view prefix, std::string_view date, std::vector<std::string>& list);
  std::string LookupUserName(std::string_view userId);
  // A workbook of the dataset's visible, labelled fields (see DatasetToExcel in the
  // implementation); the bytes of the .xls file.
  std::string DatasetToExcel(dataset::TDataSet& data);
  static std::string StripNumber(std::string_view text);
  // A display format up to its first ";" (the number format of exported amounts).
  static std::string FirstSectionOf(std::string_view format);

  // Queries (the data sources of the grids are the queries themselves).
  dataaccess::TcsQuery SuppNames, Invoices, KontoVer, KontoSearch, AttestExterna, REDPARattest, LEVMOU, KontoTab,
      KontoSaldon;

  // Calculated fields.
  static void SuppNamesCalcFields(dataset::TDataSet& data);
  static void InvoicesCalcFields(dataset::TDataSet& data);
  static void KontoSearchCalcFields(dataset::TDataSet& data);
  static void AttestExternaCalcFields(dataset::TDataSet& data);
  // The status text of an inbox row: its own status, else "Förfallen" when due before
  // today (both yymmdd), else "Ej attesterad" when accounted, else "Ej konterad".
  static std::string AttestStatus(std::string_view ownStatus, std::int64_t due, std::int64_t today,
                                  std::int64_t accounted);

 private:
  void OpenSuppliers(std::string_view conditions, const std::string& pattern);
  void DefineFields();
  void DefineStatementFields();
  void LabelPartFields(dataaccess::TcsQuery& query, int first);
  // What a query's fields show besides the result: formats and labels set after opening
  // (the fields of a query without declared fields are made anew by each opening).
  void DressFields(dataaccess::TcsQuery& query);
  // Every query of the session.
  std::vector<dataaccess::TcsQuery*> Queries();

  std::string FCompany;
  std::string FAmountFormatText = AmountFormat;
  std::vector<std::string> FPartNames;
  std::vector<int> FPartIndexes;
  // The queries ReleaseCache closed and the record each stood on.
  struct TReleased {
    dataaccess::TcsQuery* Query;
    int RecNo;
  };
  std::vector<TReleased> FReleased;
};

}  // namespace kalvora::supplierweb
