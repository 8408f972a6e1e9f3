// A small dataset for the tests: implements the driver's view of a dataset with the
// record layout the real dataset uses (a flag byte and the value per slot, blob ids).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "dataaccess/csDB.h"

namespace kalvora::dataaccess::test {

// Runs a statement through a database's driver and keeps the result as one packed row buffer that
// tests read by field name. Open executes and has the driver describe the columns, which fills
// Defs through AddFieldDef and so fixes the row layout. Next then hands the buffer to the driver,
// whose values arrive through StoreFieldData, StoreNull and StoreBlob. Only the latest row is
// kept, so a test reads its values before calling Next again.
class TTestDataset : public TcsDriverDataset {
 public:
  struct FieldDef {
    std::string Name;
    TFieldType Type;
    int Size;
    bool Required;
    int FieldNo;
    bool ReadOnly;
    int Precision;
    // Position of the slot's flag byte in the row; the value starts one byte later.
    int Offset;
    std::string Origin;
  };

  explicit TTestDataset(TcsCustomDatabase& database) : FDatabase(&database) { database.FreeNotification(this); }
  ~TTestDataset() override {
    // Needs FDatabase, so it comes before the notification is removed; both steps are skipped once
    // DatabaseRemoved has run.
    if (FConnection) ReleaseConnection(false);
    if (FDatabase) FDatabase->RemoveFreeNotification(this);
  }

  // Runs sql on the dataset's connection and describes the result.
  void Open(const std::string& sql, TcsParams* params = nullptr) {
    // AddFieldDef appends to Defs and advances FDataSize, so without this reset a second Open
    // would keep the earlier columns and offsets.
    Defs.clear();
    FDataSize = 0;
    FDatabase->Execute(sql, params, this);
    if (FDatabase->Driver()->DescribeFields(*this)) FDatabase->Driver()->SetFieldOrigins(*this);
    // Sized only now, because FDataSize is final once the columns are described.
    FRow.assign(static_cast<std::size_t>(FDataSize), std::byte{0});
  }
  // Fetches the next row into Row(); false at the end.
  bool Next() {
    // Clears every flag, so a field the driver stores nothing for reads as null instead of showing
    // the previous row's value.
    std::fill(FRow.begin(), FRow.end(), std::byte{0});
    return FDatabase->Driver()->FetchRecord(*this, FRow.data());
  }
  int FetchAll() {
    int n = 0;
    while (Next()) ++n;
    return n;
  }
  // Closes the cursor and hands the connection back when the database pools.
  void Close() {
    FDatabase->Driver()->CloseCursor(FConnection.get());
    if (FConnection && FDatabase->ConnectionPoolSize() > 0) ReleaseConnection(false);
  }

  int Index(const std::string& name) const {
    for (std::size_t i = 0; i < Defs.size(); ++i)
      if (SameText(Defs[i].Name, name)) return static_cast<int>(i);
    throw std::out_of_range("no field " + name);
  }
  const std::byte* Slot(const std::string& name) const { return &FRow[Defs[Index(name)].Offset]; }
  bool IsNull(const std::string& name) const { return Slot(name)[0] == std::byte{0}; }
  // Reads up to the first zero byte, so it suits text slots only and cuts a value at an embedded
  // zero.
  std::string AsString(const std::string& name) const { return reinterpret_cast<const char*>(Slot(name) + 1); }
  template <class T>
  T As(const std::string& name) const {
    T v;
    // Copied rather than cast, because a value placed after its flag byte may be unaligned for T.
    std::memcpy(&v, Slot(name) + 1, sizeof v);
    return v;
  }
  std::string Blob(const std::string& name) const {
    const auto id = As<int32_t>(name);
    // A null field and an empty blob can both give an empty string here; IsNull tells them apart.
    return id == 0 ? std::string() : Blobs.GetBlob(id);
  }
  TcsConnectionPtr& Connection() { return FConnection; }

  // --- TcsDriverDataset ---
  TcsConnection* GetConnection() const override { return FConnection.get(); }
  void AcquireConnection() override {
    FConnection = FDatabase->AcquireConnection();
    if (!FConnection) throw EDatabaseError("Unable to acquire connection from driver");
    FDatabase->AddDataset(this);
  }
  void ReleaseConnection(bool force) override {
    if (!FDatabase) return;
    FDatabase->ReleaseConnection(FConnection, force);
    // The dataset stays registered with the database for as long as it still holds a connection.
    if (!FConnection) FDatabase->RemoveDataset(this);
  }
  bool Prepared() const override { return false; }
  void AddFieldDef(const std::string& name, TFieldType type, int size, bool required, int fieldNo, bool readOnly,
                   int precision, int /*displayWidth*/) override {
    // The new slot starts at the current row size: after a first field with 4 value bytes, the
    // second gets offset 5.
    Defs.push_back({name, type, size, required, fieldNo, readOnly, precision, FDataSize, {}});
    FDataSize += 1 + FieldDataSize(type, size);
  }
  int FieldCount() const override { return static_cast<int>(Defs.size()); }
  TcsFieldDesc FieldDesc(int index) const override {
    const FieldDef& d = Defs.at(static_cast<std::size_t>(index));
    return {d.FieldNo, d.Type, d.Size, true};
  }
  bool FindDataField(int fieldNo, TcsFieldDesc& field) const override {
    for (const FieldDef& d : Defs)
      if (d.FieldNo == fieldNo && d.Type != ftUnknown) {
        field = {d.FieldNo, d.Type, d.Size, true};
        return true;
      }
    return false;
  }
  void SetFieldOrigin(int index, const std::string& origin) override {
    Defs.at(static_cast<std::size_t>(index)).Origin = origin;
  }
  void StoreFieldData(int fieldNo, const void* data, std::size_t length, std::byte* buffer) override {
    const FieldDef* d = Def(fieldNo);
    if (!d) return;
    // Checked before copying, since a longer value would overwrite the flag and value of the next
    // slot.
    if (length > static_cast<std::size_t>(FieldDataSize(d->Type, d->Size)))
      throw std::logic_error("driver wrote beyond the slot of " + d->Name);
    buffer[d->Offset] = std::byte{1};
    std::memcpy(buffer + d->Offset + 1, data, length);
  }
  void StoreNull(int fieldNo, std::byte* buffer) override {
    if (const FieldDef* d = Def(fieldNo)) buffer[d->Offset] = std::byte{0};
  }
  void StoreBlob(int fieldNo, std::string_view value, std::byte* buffer) override {
    const FieldDef* d = Def(fieldNo);
    if (!d) return;
    // The row holds just the 4-byte id; the bytes stay in Blobs, where Blob looks them up.
    const int32_t id = Blobs.Add(value);
    buffer[d->Offset] = std::byte{1};
    std::memcpy(buffer + d->Offset + 1, &id, 4);
  }
  void DatabaseRemoved(TcsCustomDatabase&) override {
    FConnection.reset();
    // Makes the destructor and ReleaseConnection leave the departed database alone.
    FDatabase = nullptr;
  }

  std::vector<FieldDef> Defs;
  TcsBlobList Blobs;

 private:
  const FieldDef* Def(int fieldNo) const {
    for (const FieldDef& d : Defs)
      if (d.FieldNo == fieldNo) return &d;
    return nullptr;
  }

  TcsCustomDatabase* FDatabase;
  TcsConnectionPtr FConnection;
  int FDataSize = 0;
  std::vector<std::byte> FRow;
};

}  // namespace kalvora::dataaccess::test
