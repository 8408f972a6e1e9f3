// The data of one brimvall session: every query its forms show, the statements the forms
// ask for, the calculated fields of their rows, and the export of a dataset as a workbook.
// All statements read the host database "QS36F"; every value that comes from the start
// address, a clicked row or a typed entry is a bound parameter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/csQuery.h"
#include "platform/webforms/session.h"

namespace kalvora::supplierweb {

class TIWUserSession : public webforms::TSessionData {
 public:
  static constexpr const char* AmountFormat = "### ### ### ### ###.00;;0";

  TIWUserSession();  // IWUserSessionBaseCreate
  ~TIWUserSession() override;

  void SetCompany(std::string company) { FCompany = std::move(company); }
  const std::string& Company() const { return FCompany; }
  const std::string& FAmountFormat() const { return FAmountFormatText; }
  std::vector<std::string>& FAccountPartNames() { return FPartNames; }

  void OpenSupplierList();
  void FindSuppliersByLetter(std::string_view letter, bool activeOnly);
  void FindSuppliersByName(std::string_view text, bool activeOnly);
  void OpenInvoices(std::string_view levNr, std::string_view usatt);
  // (OpenVerification, OpenAccountStatement and OpenAttestInbox come with the account
  // statement and approval forms.)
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

 private:
  void OpenSuppliers(std::string_view conditions, const std::string& pattern);
  void DefineFields();

  std::string FCompany;
  std::string FAmountFormatText = AmountFormat;
  std::vector<std::string> FPartNames;
};

}  // namespace kalvora::supplierweb
