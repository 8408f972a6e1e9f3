// The customer-invoice pages of the receivables ledger, whose tables the settings' library
// prefix names ("[Kund] Prefix", default "D."): FAKRES (invoice heads), FAKTEX (invoice
// lines) and QRYKON (the account postings of each invoice).
//
//   "reslist.dll"  TReskontraList    the invoices posted on an account selection in a range
//                                    of periods; "fakturor.xls"
//   "resfak.dll"   TKundFakturaPage  one invoice's head, its lines in a frame below
//   "resrad.dll"   TKundFakturaRad   one invoice's lines; "faktura.xls"
//
// The balance report links its rows in the customer-ledger account range to the list. The
// list's selection is that of accountfilter.h with the lists' rules (a k value of "0", blank
// or "*" selects every part; an exclusion keeps only blank parts when neither end was sent),
// and the settings' own exclusion ("[Kund] SlagKontodel", EjFrom, EjTom). A prefix or part
// letter in the settings that is no name refuses the page and writes an event-log entry.
#pragma once

#include <string>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/recordpage.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::pages {

class TReskontraList : public TReportPage {
 public:
  TReskontraList(std::string command, text::TNameValueList params, std::string scriptPath);
  dataset::TDataSet* GetDataset() override { return &FQuery; }
  const std::string& Statement() const { return FStatement; }

 private:
  void OpenInvoiceList();
  void InvoiceNoGetText(dataset::TField& sender, std::string& text);

  core::TGlobal& FGlobal;
  dataaccess::TcsQuery FQuery;
  std::string FStatement;
  bool FPlain = false;
  dataset::TField* FCompany = nullptr;
};

class TKundFakturaPage : public TDatasetRecordPage {
 public:
  TKundFakturaPage(std::string command, text::TNameValueList params, std::string scriptPath);
  dataset::TDataSet* GetDataset() override { return &FQuery; }

 private:
  dataaccess::TcsQuery FQuery;
};

class TKundFakturaRad : public TReportPage {
 public:
  TKundFakturaRad(std::string command, text::TNameValueList params, std::string scriptPath);
  dataset::TDataSet* GetDataset() override { return &FQuery; }

 private:
  dataaccess::TcsQuery FQuery;
};

// The library prefix of the customer ledger from the settings, checked ("D." by default).
std::string CustomerLedgerPrefix();

}  // namespace kalvora::pages
