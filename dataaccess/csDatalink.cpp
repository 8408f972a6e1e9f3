/*
 * Passes the master's notifications on to the detail dataset and drops them while the detail is
 * closed, so the link never opens it.
 */
#include "dataaccess/csDatalink.h"

#include "dataaccess/csDataset.h"

namespace kalvora::dataaccess {

void TcsDatalink::ActiveChanged() {
  if (FDetail.Active()) FDetail.RefreshFromMaster();
}

void TcsDatalink::RecordChanged(dataset::TField* field) {
  if (!field && FDetail.Active()) FDetail.RefreshFromMaster();
}

void TcsDatalink::CheckBrowseMode() {
  if (FDetail.Active()) FDetail.CheckBrowseMode();
}

}  // namespace kalvora::dataaccess
