/*
 * Carries a dataset's events to images and image changes back to the dataset. A data source wraps
 * four dataset handlers and passes each event to its registered links, whose callbacks make the
 * container load or save its bitmap. In the other direction a bitmap change runs through Change,
 * which may mark the link modified; the next post then writes the image into the field. Sources
 * and links hold plain pointers to each other, so each side's destructor detaches from the other.
 */
#include "documents/imagecontainer.h"

#include <algorithm>

namespace kalvora::documents {

// ---- TDataSource -------------------------------------------------------------------------

TDataSource::TDataSource(dataset::TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
  Unhook();
  // The free notification: every link still using this data source lets it go.
  for (TFieldDataLink* link : std::vector<TFieldDataLink*>(FLinks)) {
    // Reset before the callback, so that neither it nor the link's own destructor reaches back
    // into this source's list.
    link->FDataSource = nullptr;
    if (link->OnDataSourceRemoved) link->OnDataSourceRemoved();
  }
}

// Returning on the same dataset keeps its handlers from being wrapped twice. Detaching with
// nullptr also notifies the links.
void TDataSource::SetDataSet(dataset::TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  Unhook();
  FDataSet = dataSet;
  Hook();
  DataChanged();
}

// Assign the dataset's own handlers before attaching: one set later replaces the wrapper, and
// Unhook overwrites it with the saved one.
void TDataSource::Hook() {
  if (FDataSet == nullptr) return;
  auto wrap = [this](dataset::TDataSet::TDataSetNotifyEvent& slot, dataset::TDataSet::TDataSetNotifyEvent& saved,
                     void (TDataSource::*react)(), bool reactFirst) {
    saved = slot;
    slot = [this, previous = saved, react, reactFirst](dataset::TDataSet& sender) {
      if (reactFirst) (this->*react)();
      if (previous) previous(sender);
      if (!reactFirst) (this->*react)();
    };
  };
  wrap(FDataSet->AfterOpen, FAfterOpen, &TDataSource::DataChanged, false);
  wrap(FDataSet->AfterScroll, FAfterScroll, &TDataSource::DataChanged, false);
  wrap(FDataSet->AfterCancel, FAfterCancel, &TDataSource::DataChanged, false);
  // The image is written before the earlier BeforePost handler runs, so that handler sees the new
  // field value; after the other three events the earlier handler goes first.
  wrap(FDataSet->BeforePost, FBeforePost, &TDataSource::UpdateData, true);
}

void TDataSource::Unhook() {
  if (FDataSet == nullptr) return;
  FDataSet->AfterOpen = std::move(FAfterOpen);
  FDataSet->AfterScroll = std::move(FAfterScroll);
  FDataSet->AfterCancel = std::move(FAfterCancel);
  FDataSet->BeforePost = std::move(FBeforePost);
  // A moved-from std::function has an unspecified value, hence the explicit reset.
  FAfterOpen = FAfterScroll = FAfterCancel = FBeforePost = nullptr;
  FDataSet = nullptr;
}

// Walks a copy, since a callback may attach or detach links. The mark is dropped first, so a
// scroll or cancel forgets an unsaved image, yet a mark set by the callback stays.
void TDataSource::DataChanged() {
  for (TFieldDataLink* link : std::vector<TFieldDataLink*>(FLinks)) {
    link->FModified = false;
    if (link->OnDataChange) link->OnDataChange();
  }
}

void TDataSource::UpdateData() {
  for (TFieldDataLink* link : std::vector<TFieldDataLink*>(FLinks)) {
    if (!link->FModified) continue;
    if (link->OnUpdateData) link->OnUpdateData();
    // Reset only after the callback: if saving raises, the link stays modified for the next post.
    link->FModified = false;
  }
}

// ---- TFieldDataLink ----------------------------------------------------------------------

TFieldDataLink::~TFieldDataLink() { SetDataSource(nullptr); }

// Also runs from the destructor with nullptr, and calls OnDataChange then if a source was
// attached.
void TFieldDataLink::SetDataSource(TDataSource* dataSource) {
  if (dataSource == FDataSource) return;
  if (FDataSource != nullptr) std::erase(FDataSource->FLinks, this);
  FDataSource = dataSource;
  FModified = false;
  if (FDataSource != nullptr) FDataSource->FLinks.push_back(this);
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::SetFieldName(std::string name) {
  if (name == FFieldName) return;
  FFieldName = std::move(name);
  FModified = false;
  if (OnDataChange) OnDataChange();
}

// Looked up at every call, because the dataset can be closed or exchanged in between.
dataset::TField* TFieldDataLink::Field() const {
  if (FDataSource == nullptr || FDataSource->DataSet() == nullptr || FFieldName.empty()) return nullptr;
  dataset::TDataSet& dataSet = *FDataSource->DataSet();
  if (!dataSet.Active()) return nullptr;
  return dataSet.FindField(FFieldName);
}

// ---- containers --------------------------------------------------------------------------

TcsAbstractImageContainer::TcsAbstractImageContainer() {
  FBitmap.OnChange = [this](TcsBitmap&) { BitmapChanged(); };
}

void TcsAbstractImageContainer::BitmapChanged() {
  // Disabling also skips the derived Change, so an image imported meanwhile is not marked for
  // saving.
  if (Enabled) Change();
}

void TcsAbstractImageContainer::Change() {
  if (OnChange) OnChange(*this);
}

TcsImageDbContainer::TcsImageDbContainer() {
  FLink.OnDataChange = [this] { DataChanged(); };
  FLink.OnUpdateData = [this] { UpdateData(); };
}

void TcsImageDbContainer::SetOptions(TDbcOptionsSet options) {
  FOptions = options;
  DataChanged();
}

// Without dbcAutoLoad the previous record's image stays until LoadPicture is called.
void TcsImageDbContainer::DataChanged() {
  if (FOptions.dbcAutoLoad) LoadPicture();
}

void TcsImageDbContainer::LoadPicture() {
  dataset::TField* field = FLink.Field();
  if (field == nullptr || !field->IsBlob() || field->IsNull()) {
    Bitmap().Clear();
    return;
  }
  const std::unique_ptr<TStream> stream = field->DataSet().CreateBlobStream(*field, dataset::bmRead);
  Bitmap().LoadFromStream(*stream);
}

void TcsImageDbContainer::UpdateData() {
  dataset::TField* field = FLink.Field();
  // NULL is no obstacle here, unlike in LoadPicture: an empty field can receive its first image.
  if (field == nullptr || !field->IsBlob()) return;
  // The blob stream stores its bytes in the record when it is released.
  const std::unique_ptr<TStream> stream = field->DataSet().CreateBlobStream(*field, dataset::bmWrite);
  Bitmap().SaveToStream(*stream);
}

void TcsImageDbContainer::Change() {
  // An imported or cleared image is a change of the field; one loaded from the database
  // is not.
  if (Bitmap().Flags & (TcsBitmap::flImported | TcsBitmap::flCleared)) FLink.Modified();
  // Called after marking, so an OnChange handler already finds FieldModified true.
  TcsImageContainer::Change();
}

}  // namespace kalvora::documents
