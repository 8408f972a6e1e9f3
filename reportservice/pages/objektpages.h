// The fixed-asset pages:
//
//   "objlist.dll"  TObjektList      capital-cost specification: the asset transactions of a
//                                   period and account selection, one row per transaction
//                                   with its asset; "objekt.xls"
//   "objekt.dll"   TObjektPage      one asset's master data, its yearly figures in a frame
//   "objhist.dll"  TObjektHistorik  the yearly figures of one asset; "historik.xls"
//
// The balance report links its rows in the asset account ranges to the list. The list reads
// the transaction file of the last account-part parameter ka .. kj of the request ("R.TRANSK"
// for part A ... "R.TRANST" for J; "R.TRANSK" without one), so no other request value can
// name a file. Its selection is that of accountfilter.h with the lists' rules.
#pragma once

#include <string>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/recordpage.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::pages {

class TObjektList : public TReportPage {
 public:
  TObjektList(std::string command, text::TNameValueList params, std::string scriptPath);
  dataset::TDataSet* GetDataset() override { return &FQuery; }
  const std::string& Statement() const { return FStatement; }

 private:
  void OpenObjectList();
  void ObjectNoGetText(dataset::TField& sender, std::string& text);

  core::TGlobal& FGlobal;
  dataaccess::TcsQuery FQuery;
  std::string FStatement;
  bool FPlain = false;
};

class TObjektPage : public TDatasetRecordPage {
 public:
  TObjektPage(std::string command, text::TNameValueList params, std::string scriptPath);
  dataset::TDataSet* GetDataset() override { return &FQuery; }

 private:
  dataaccess::TcsQuery FQuery;
};

class TObjektHistorik : public TReportPage {
 public:
  TObjektHistorik(std::string command, text::TNameValueList params, std::string scriptPath);
  dataset::TDataSet* GetDataset() override { return &FQuery; }

 private:
  dataaccess::TcsQuery FQuery;
};

// The transaction file of an asset list request: "R.TRANS" followed by the letter ten
// places after the part letter of the last parameter ka .. kj (names without regard to case),
// or after A when there is none.
std::string AssetTransactionFile(const text::TNameValueList& params);

}  // namespace kalvora::pages
