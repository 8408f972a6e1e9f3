// The data of one brimvall session: every query its forms show, the statements the forms
// ask for, the calculated fields of their rows, and the export of a dataset as a workbook.
// All statements read the host database "QS36F"; every value that comes from the start
// address, a clicked row or a typed entry is a bound parameter.
#pragma once

#include <cstdint>
#include <optional>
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
  // Closes the queries that cache rows; their statements and values stay. A query whose
  // forms read the record it stands on (KeyOf) keeps that record's key values.
  void ReleaseCache() override;
  // Opens the queries ReleaseCache closed again (the same statements with the same values),
  // with their fields' formats and labels. A query with a key comes back on the record with
  // its key values, wherever rows before it went, arrived or changed places on the sort
  // order; when no row has them, the record is gone (RecordGone).
  void RestoreCache() override;
  // Whether RestoreCache found the record the query stood on gone. The query then stands on
  // its first row, which is not that record: a form that reads the query's current record
  // asks first and reads nothing of it. It holds until the query is opened again or is
  // located on a record (a form that reads the row a user clicked locates it by its key, as
  // the inbox does), which changes the query (ChangeCount).
  bool RecordGone(const dataaccess::TcsQuery& query) const;
  // RecordGone, and when the record is gone, the user is told so by an alert of the running
  // request (RecordGoneText).
  bool TellIfRecordGone(const dataaccess::TcsQuery& query);
  // What tells the user that the record of a query with a key is gone ("Fakturan finns inte
  // längre i listan." for the inbox); empty for the other queries.
  std::string RecordGoneText(const dataaccess::TcsQuery& query) const;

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
  // The fields that identify a record of a query (names separated by ";") and the text that
  // tells that the record is gone; null fields for a query that needs only its statement.
  struct TRecordKey {
    const char* Fields = nullptr;
    const char* GoneText = "";
  };
  TRecordKey KeyOf(const dataaccess::TcsQuery& query) const;
  // The key values of the record a query with a key stands on (still those of a record
  // found gone); none for a query without a key or without rows.
  std::optional<std::vector<dataset::TValue>> CurrentKey(dataaccess::TcsQuery& query) const;
  // Puts a query read again on the record with the key values, or on its first row with the
  // record kept as gone.
  void Relocate(dataaccess::TcsQuery& query, const std::vector<dataset::TValue>& key);

  // The queries ReleaseCache closed and the key values of the record each stood on.
  struct TReleased {
    dataaccess::TcsQuery* Query;
    std::optional<std::vector<dataset::TValue>> Key;
  };
  std::vector<TReleased> FReleased;
  // The queries whose record RestoreCache found gone: its key values, and the query's
  // ChangeCount when it was put on its first row instead (at most one per query).
  struct TGone {
    const dataaccess::TcsQuery* Query;
    std::vector<dataset::TValue> Key;
    std::uint64_t Changes;
  };
  std::vector<TGone> FGone;
};

}  // namespace kalvora::supplierweb
