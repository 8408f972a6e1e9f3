// Data sources and data links: how one data set follows another.
//
// A TDataSource points at a data set; TDataLink objects attached to the source are told
// when that data set opens or closes (ActiveChanged), when its current record changes as a
// whole (RecordChanged(nullptr): it moved, was refreshed, posted or cancelled) or one field
// of it changed (RecordChanged(field)), and before it moves (CheckBrowseMode). Sources,
// links and data sets may be destroyed in any order: each side forgets the other.
#pragma once

#include <vector>

namespace kalvora::dataset {

class TDataSet;
class TDataLink;
class TField;

class TDataSource {
 public:
  explicit TDataSource(TDataSet* dataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);

 private:
  friend class TDataSet;
  friend class TDataLink;
  void ActiveChanged();
  void RecordChanged(TField* field);
  void CheckBrowseMode();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FLinks;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  // The data set of the source, or nullptr.
  TDataSet* DataSet() const;

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void CheckBrowseMode() {}

 private:
  TDataSource* FDataSource = nullptr;
};

}  // namespace kalvora::dataset
