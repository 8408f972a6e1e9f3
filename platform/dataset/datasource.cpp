/*
 * Keeps the pointers between data sets, sources and links consistent and passes a data set's
 * events on to the links. Each relation is stored at both ends, so the setters leave the old
 * partner's list before joining the new one's, and the destructors detach through them.
 */
#include "platform/dataset/datasource.h"

#include <algorithm>

#include "platform/dataset/dataset.h"

namespace kalvora::dataset {

TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Links may outlive the source, so their back pointers are cleared here.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) link->FDataSource = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) std::erase(FDataSet->FDataSources, this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->FDataSources.push_back(this);
  ActiveChanged();
}

// A handler may attach or detach links: iterate over a copy, skipping links gone meanwhile.
template <class F>
static void ForEachLink(const std::vector<TDataLink*>& links, F f) {
  // A link destroyed by an earlier handler is only compared by address, not called; one attached
  // during the walk misses this event.
  const std::vector<TDataLink*> copy(links);
  for (TDataLink* link : copy)
    if (std::find(links.begin(), links.end(), link) != links.end()) f(link);
}

void TDataSource::ActiveChanged() {
  ForEachLink(FLinks, [](TDataLink* link) { link->ActiveChanged(); });
}

void TDataSource::RecordChanged(TField* field) {
  ForEachLink(FLinks, [field](TDataLink* link) { link->RecordChanged(field); });
}

void TDataSource::CheckBrowseMode() {
  ForEachLink(FLinks, [](TDataLink* link) { link->CheckBrowseMode(); });
}

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) std::erase(FDataSource->FLinks, this);
  FDataSource = source;
  if (FDataSource) FDataSource->FLinks.push_back(this);
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

}  // namespace kalvora::dataset
