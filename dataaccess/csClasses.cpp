#include "dataaccess/csClasses.h"

#include <cstring>
#include <stdexcept>

#include "dataaccess/csErrors.h"

namespace kalvora::dataaccess {

bool IsBlobFieldType(TFieldType type) noexcept {
    switch (type) {
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
        case ftDBaseOle: case ftTypedBinary:
            return true;
        default:
            return false;
    }
}

int FieldDataSize(TFieldType fieldType, int size) noexcept {
    switch (fieldType) {
        case ftString: case ftFixedChar: case ftWideString:
            return size + 1;
        case ftSmallint: case ftWord: case ftBoolean:
            return 2;
        case ftInteger: case ftAutoInc:
            return 4;
        case ftFloat: case ftCurrency: case ftDate: case ftTime: case ftDateTime: case ftLargeint:
            return 8;
        case ftBCD:
            return 34;
        case ftBytes: case ftVarBytes:
            return size;
        default:
            return IsBlobFieldType(fieldType) ? 4 : 0;
    }
}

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

}  // namespace kalvora::dataaccess

namespace kalvora::dataaccess {

namespace {

// Next code point of s at i (advancing i); an invalid byte is answered as 0x110000 + byte.
char32_t NextFolded(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
    } else if ((b0 & 0xE0) == 0xC0 && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 && b0 >= 0xC2) {
        cp = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        i += 2;
    } else {
        // Multi-byte sequences beyond two bytes contain no letters that fold here; compare
        // their bytes one by one.
        cp = 0x110000 + b0;
        ++i;
    }
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) cp += 0x20;
    return cp;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (NextFolded(a, i) != NextFolded(b, j)) return false;
    }
    return i == a.size() && j == b.size();
}

}  // namespace kalvora::dataaccess
