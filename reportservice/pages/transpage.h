// The transactions page ("trans.dll"): the bookkeeping transactions of one company for a
// range of periods, restricted by account parts, as a report table; with "excel=yes" the
// workbook "transaktioner.xls". The balance report links each of its rows here with the
// row's account parts, its periods and the report's exclusions.
//
// Every row links its voucher number to the voucher page ("ver.dll"); supplier-invoice rows
// (types 816 and 922) open the stored invoice when an invoice server is configured, and
// depreciation rows (type 850) link the fixed asset named in characters 11-20 of the text
// when the asset module is configured.
//
// Request: ftg, periodfr, periodto (YYYYMM, month 01-13; from 01 to 13 means whole years),
// maxdat (optional, YYYYMMDD), the account-part selection of accountfilter.h, excel. Numbers
// and letters are checked before any statement runs; a bad one gives the error page.
#pragma once

#include <string>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::pages {

class TTransPage : public TReportPage {
 public:
  TTransPage(std::string command, text::TNameValueList params, std::string scriptPath);

  dataset::TDataSet* GetDataset() override { return &FQuery; }
  const std::string& Statement() const { return FStatement; }

 private:
  void OpenTransactions();
  void TypeGetText(dataset::TField& sender, std::string& text);
  void VoucherGetText(dataset::TField& sender, std::string& text);

  core::TGlobal& FGlobal;
  dataaccess::TcsQuery FQuery;
  std::string FStatement;
  bool FPlain = false;         // "excel" has a value: cells without links
  bool FInvoiceLinks = false;  // an invoice server is configured
  bool FAssetLinks = false;    // the asset module is configured
  std::string FCompanyParam;   // "ftg=" + the request's company, encoded
  dataset::TField* FVoucher = nullptr;
  dataset::TField* FDate = nullptr;
  dataset::TField* FType = nullptr;
  dataset::TField* FText = nullptr;
};

}  // namespace kalvora::pages
