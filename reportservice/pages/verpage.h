// The voucher page ("ver.dll"): every transaction line of one voucher as a report table,
// with "Visa faktura" for a supplier-invoice voucher (type 816) when an invoice server is
// configured; with "excel=yes" the workbook "transaktioner.xls". The transactions page links
// each voucher number here.
//
// Request: ftg, vernr, bokdat (YYYYMMDD; its first four characters, the year, choose the
// bookkeeping year; the rest is only shown), ttyp.
#pragma once

#include <string>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::pages {

class TVerPage : public TReportPage {
 public:
  TVerPage(std::string command, text::TNameValueList params, std::string scriptPath);

  dataset::TDataSet* GetDataset() override { return &FQuery; }

 private:
  void OpenVoucher(int company, int voucher, int year);

  core::TGlobal& FGlobal;
  dataaccess::TcsQuery FQuery;
};

}  // namespace kalvora::pages
