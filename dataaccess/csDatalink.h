// The master/detail link of a TcsDataset: the detail follows the data set of a data source
// (its master). Whenever the detail's statement runs, its parameters take the values of the
// master's fields of the same names ("OLD_" names the old values); while the detail is
// open it runs its statement again when the master opens or closes, or moves to another
// row, is refreshed, posts or cancels, before the master's AfterScroll handler runs. A
// change of a single master field does nothing. Before the master moves, posts, cancels or
// is refreshed, the detail posts its own pending edit (cancels it when unmodified).
#pragma once

#include "platform/dataset/datasource.h"

namespace kalvora::dataaccess {

class TcsDataset;

class TcsDatalink : public dataset::TDataLink {
 public:
  explicit TcsDatalink(TcsDataset& detail) : FDetail(detail) {}
  TcsDataset& GetDetailDataSet() const noexcept { return FDetail; }

 protected:
  void ActiveChanged() override;
  void RecordChanged(dataset::TField* field) override;
  // Posts or cancels a pending edit of the detail before the master moves.
  void CheckBrowseMode() override;

 private:
  TcsDataset& FDetail;
};

}  // namespace kalvora::dataaccess
