#include "dataaccess/csClasses.h"

#include <cstring>
#include <stdexcept>

#include "dataaccess/csErrors.h"
#include "platform/text/encoding.h"

namespace kalvora::dataaccess {

void MoveBytes(const void* source, void* destination, std::size_t count) noexcept {
    if (count > 0) std::memmove(destination, source, count);
}

std::string FlattenSQL(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += sql[i];
        }
    }
    return out;
}

// --- TcsBuffers ---

void TcsBuffers::SetRecordSize(int32_t size) {
    if (size < 0) throw std::invalid_argument("negative record size");
    if (size != FRecordSize && !FRows.empty())
        throw std::logic_error("record size changed while rows are cached");
    FRecordSize = size;
}

std::unique_ptr<std::byte[]> TcsBuffers::AllocCopy(const std::byte* record) const {
    auto copy = std::make_unique<std::byte[]>(static_cast<std::size_t>(FRecordSize));
    MoveBytes(record, copy.get(), static_cast<std::size_t>(FRecordSize));
    return copy;
}

void TcsBuffers::CheckPosition(int position) const {
    if (position < 1 || position > Count())
        throw std::out_of_range("row position " + std::to_string(position) + " outside 1.." +
                                std::to_string(Count()));
}

int TcsBuffers::Add(const std::byte* record) {
    if (FSingleBufferMode && !FRows.empty()) {
        PutBuffer(record, 1);
        return 1;
    }
    FRows.push_back(AllocCopy(record));
    return Count();
}

void TcsBuffers::Insert(int position, const std::byte* record) {
    if (position < 1 || position > Count() + 1)
        throw std::out_of_range("insert position " + std::to_string(position) + " outside 1.." +
                                std::to_string(Count() + 1));
    FRows.insert(FRows.begin() + (position - 1), AllocCopy(record));
}

bool TcsBuffers::Delete(int position) {
    if (position < 1 || position > Count()) return false;
    FRows.erase(FRows.begin() + (position - 1));
    return true;
}

void TcsBuffers::PutBuffer(const std::byte* record, int position) {
    CheckPosition(position);
    MoveBytes(record, FRows[position - 1].get(), static_cast<std::size_t>(FRecordSize));
}

void TcsBuffers::GetBuffer(std::byte* destination, int position) const {
    if (position < 1 || position > Count())
        std::memset(destination, 0, static_cast<std::size_t>(FRecordSize));
    else
        MoveBytes(FRows[position - 1].get(), destination, static_cast<std::size_t>(FRecordSize));
}

std::byte* TcsBuffers::Row(int position) {
    CheckPosition(position);
    return FRows[position - 1].get();
}

const std::byte* TcsBuffers::Row(int position) const {
    CheckPosition(position);
    return FRows[position - 1].get();
}

void TcsBuffers::Exchange(int position1, int position2) {
    CheckPosition(position1);
    CheckPosition(position2);
    std::swap(FRows[position1 - 1], FRows[position2 - 1]);
}

void TcsBuffers::FreeAll() noexcept {
    while (!FRows.empty()) FRows.pop_back();
}

// --- TcsBlobList ---

int32_t TcsBlobList::Add(const void* bytes, std::size_t count) {
    auto item = std::make_unique<TcsBlobItem>();
    if (count > 0) item->Data.assign(static_cast<const char*>(bytes), count);
    FItems.push_back(std::move(item));
    return static_cast<int32_t>(FItems.size());
}

bool TcsBlobList::IsStored(int32_t id) const noexcept {
    return id >= 1 && id <= Count() && FItems[static_cast<std::size_t>(id - 1)] != nullptr;
}

TcsBlobItem& TcsBlobList::Item(int32_t id) const {
    if (id < 1 || id > Count())
        throw EDatabaseError("Invalid blob id " + std::to_string(id));
    TcsBlobItem* item = FItems[static_cast<std::size_t>(id - 1)].get();
    if (!item) throw EDatabaseError("Blob id " + std::to_string(id) + " has been freed");
    return *item;
}

std::string TcsBlobList::GetBlob(int32_t id) const { return Item(id).Data; }

void TcsBlobList::ReplaceBlob(int32_t id, const void* bytes, std::size_t newSize) {
    TcsBlobItem& item = Item(id);
    if (newSize == 0)
        item.Data.clear();
    else
        item.Data.assign(static_cast<const char*>(bytes), newSize);
}

void TcsBlobList::FreeBlob(int32_t id) {
    if (id < 1 || id > Count()) throw EDatabaseError("Invalid blob id " + std::to_string(id));
    FItems[static_cast<std::size_t>(id - 1)].reset();
}

bool SameText(std::string_view a, std::string_view b) { return text::SameText(a, b); }

}  // namespace kalvora::dataaccess
