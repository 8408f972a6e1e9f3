// Image containers: components that own one TcsBitmap and tie it to its surroundings.
//
//   TcsAbstractImageContainer  owns the image and relays its changes (OnChange)
//   TcsImageContainer          adds access to the image's compression
//   TcsImageDbContainer        binds the image to a blob field of a dataset through a
//                              data source, loads the current record's image and writes
//                              it back when the record is posted
//
// TDataSource is the link between a dataset and the containers that show its current
// record: it tells them when the dataset opens, scrolls or cancels, and before it posts.
//
//   TDataSource source(&query);
//   TcsImageDbContainer pages;
//   pages.SetDataSource(&source);
//   pages.SetDataField("PICTURE");
//   for (query.First(); !query.Eof(); query.Next()) {
//     pages.LoadPicture();            // or Options {dbcAutoLoad}: loads on every scroll
//     use(pages.Bitmap());
//   }
//
// A container, its data source and its dataset are used by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "documents/bitmap.h"
#include "platform/dataset/dataset.h"

namespace kalvora::documents {

class TFieldDataLink;

class TDataSource {
 public:
  explicit TDataSource(dataset::TDataSet* dataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  dataset::TDataSet* DataSet() const { return FDataSet; }
  // Attaches to a dataset (or none). The dataset's AfterOpen, AfterScroll, AfterCancel and
  // BeforePost handlers are wrapped so that they still run, and are put back when the data
  // source lets the dataset go. The dataset must outlive the data source or be let go
  // first (SetDataSet(nullptr)).
  void SetDataSet(dataset::TDataSet* dataSet);

 private:
  friend class TFieldDataLink;
  void Hook();
  void Unhook();
  void DataChanged();
  void UpdateData();

  dataset::TDataSet* FDataSet = nullptr;
  std::vector<TFieldDataLink*> FLinks;
  dataset::TDataSet::TDataSetNotifyEvent FAfterOpen, FAfterScroll, FAfterCancel, FBeforePost;
};

// The link between a data source and one field of its dataset.
class TFieldDataLink {
 public:
  TFieldDataLink() = default;
  ~TFieldDataLink();
  TFieldDataLink(const TFieldDataLink&) = delete;
  TFieldDataLink& operator=(const TFieldDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* dataSource);
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(std::string name);
  bool ReadOnly = false;

  // The field of that name in the data source's dataset, or nullptr (no data source, no
  // dataset, the dataset closed or without such a field).
  dataset::TField* Field() const;
  // Marks the field modified: the next post of the dataset calls OnUpdateData.
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }

  std::function<void()> OnDataChange;
  std::function<void()> OnUpdateData;
  // Called when the data source is destroyed while the link still uses it.
  std::function<void()> OnDataSourceRemoved;

 private:
  friend class TDataSource;
  TDataSource* FDataSource = nullptr;
  std::string FFieldName;
  bool FModified = false;
};

class TcsAbstractImageContainer {
 public:
  TcsAbstractImageContainer();
  virtual ~TcsAbstractImageContainer() = default;
  TcsAbstractImageContainer(const TcsAbstractImageContainer&) = delete;
  TcsAbstractImageContainer& operator=(const TcsAbstractImageContainer&) = delete;

  TcsBitmap& Bitmap() { return FBitmap; }
  const TcsBitmap& Bitmap() const { return FBitmap; }

  // When false, changes of the image are not relayed.
  bool Enabled = true;
  std::function<void(TcsAbstractImageContainer& sender)> OnChange;

 protected:
  // Raises OnChange; derived containers add their own reaction.
  virtual void Change();

 private:
  void BitmapChanged();
  TcsBitmap FBitmap;
};

class TcsImageContainer : public TcsAbstractImageContainer {
 public:
  TCompressionLevel Compression() const { return Bitmap().Compression; }
  void SetCompression(TCompressionLevel level) { Bitmap().Compression = level; }
};

// The options of a TcsImageDbContainer (a set with one member).
struct TDbcOptionsSet {
  bool dbcAutoLoad = false;  // load the image whenever the dataset's current record changes
};

class TcsImageDbContainer : public TcsImageContainer {
 public:
  TcsImageDbContainer();
  ~TcsImageDbContainer() override = default;

  TDataSource* DataSource() const { return FLink.DataSource(); }
  void SetDataSource(TDataSource* dataSource) { FLink.SetDataSource(dataSource); }
  const std::string& DataField() const { return FLink.FieldName(); }
  void SetDataField(std::string name) { FLink.SetFieldName(std::move(name)); }
  bool ReadOnly() const { return FLink.ReadOnly; }
  void SetReadOnly(bool readOnly) { FLink.ReadOnly = readOnly; }
  TDbcOptionsSet Options() const { return FOptions; }
  // Stores the options, then reacts as to a data change (loads with dbcAutoLoad).
  void SetOptions(TDbcOptionsSet options);

  // Loads the current record's image: a missing or non-blob field and a NULL value clear
  // the image; otherwise the field's blob stream is read. Failures of the image's header
  // (TcsBitmap::LoadFromStream) reach the caller; damaged pixels leave an empty image.
  void LoadPicture();

  // Whether the link was told that the field changed (an imported or cleared image).
  bool FieldModified() const { return FLink.IsModified(); }

 protected:
  void Change() override;

 private:
  void DataChanged();
  void UpdateData();

  TDbcOptionsSet FOptions;
  TFieldDataLink FLink;  // declared last: released first
};

}  // namespace kalvora::documents
