// Compound file layout written here (version 3, 512-byte sectors):
//
//   header | stream sectors | directory sector | FAT sectors | DIFAT sectors
//
// The stream is at least 4096 bytes (the mini stream cut-off), so no mini
// stream or MiniFAT is needed. The directory holds the root entry and the one
// stream, which is the root's only child.
#include "compound_file.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "byte_writer.h"
#include "platform/xls/workbook.h"

namespace kalvora::xls::detail {

namespace {

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kMiniStreamCutoff = 4096;
constexpr std::size_t kEntriesPerFatSector = kSectorSize / 4;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kFatNumbersPerDifatSector = kEntriesPerFatSector - 1;
constexpr std::size_t kDirectoryEntrySize = 128;

constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

constexpr std::size_t CeilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

void PutDirectoryEntry(std::string& out, std::u16string_view name, std::uint8_t type, std::uint32_t child,
                       std::uint32_t startSector, std::uint32_t size) {
  const std::size_t start = out.size();
  for (const char16_t c : name) PutU16(out, c);
  PutZeros(out, 64 - 2 * name.size());
  PutU16(out, name.empty() ? 0 : static_cast<std::uint16_t>(2 * (name.size() + 1)));
  PutU8(out, type);
  PutU8(out, 1);           // black
  PutU32(out, kNoStream);  // left sibling
  PutU32(out, kNoStream);  // right sibling
  PutU32(out, child);
  PutZeros(out, 16 + 4 + 8 + 8);  // class id, state bits, creation and modification times
  PutU32(out, startSector);
  PutU32(out, size);
  PutU32(out, 0);  // high part of the size: zero in version 3
  if (out.size() - start != kDirectoryEntrySize) throw std::logic_error("xls: directory entry size");
}

// The stream's name as a directory entry holds it; plain ASCII without path characters.
std::u16string DirectoryName(std::string_view streamName) {
  if (streamName.empty() || streamName.size() > 31)
    throw std::invalid_argument("xls: stream name must have 1 to 31 characters");
  std::u16string name;
  for (const char c : streamName) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80 || c == '/' || c == '\\' ||
        c == ':' || c == '!')
      throw std::invalid_argument("xls: stream name must be plain ASCII");
    name.push_back(static_cast<char16_t>(c));
  }
  return name;
}

// Where each part of the file lies, in sectors after the header.
struct TSectorLayout {
  std::size_t StreamSize = 0;
  std::size_t StreamSectors = 0;
  std::size_t DirectorySector = 0;
  std::size_t FatSectors = 0;
  std::size_t DifatSectors = 0;
  std::size_t FirstFatSector = 0;
  std::size_t FirstDifatSector = 0;
  std::size_t TotalSectors = 0;
};

// The FAT must map its own sectors and the DIFAT's, so both grow until they cover everything.
TSectorLayout PlanSectors(std::size_t streamSize) {
  TSectorLayout layout;
  layout.StreamSize = streamSize;
  layout.StreamSectors = CeilDiv(streamSize, kSectorSize);
  layout.DirectorySector = layout.StreamSectors;
  for (;;) {
    const std::size_t total = layout.StreamSectors + 1 + layout.FatSectors + layout.DifatSectors;
    const std::size_t neededFat = CeilDiv(total, kEntriesPerFatSector);
    const std::size_t neededDifat =
        neededFat > kHeaderDifatEntries ? CeilDiv(neededFat - kHeaderDifatEntries, kFatNumbersPerDifatSector) : 0;
    if (neededFat == layout.FatSectors && neededDifat == layout.DifatSectors) break;
    layout.FatSectors = neededFat;
    layout.DifatSectors = neededDifat;
  }
  layout.FirstFatSector = layout.DirectorySector + 1;
  layout.FirstDifatSector = layout.FirstFatSector + layout.FatSectors;
  layout.TotalSectors = layout.FirstDifatSector + layout.DifatSectors;
  return layout;
}

std::string CompoundHeader(const TSectorLayout& layout) {
  std::string header;
  header.reserve(kCompoundHeaderSize);
  header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  PutZeros(header, 16);    // class id
  PutU16(header, 0x003E);  // minor version
  PutU16(header, 0x0003);  // major version 3: 512-byte sectors
  PutU16(header, 0xFFFE);  // little-endian byte order
  PutU16(header, 9);       // sector shift: 512
  PutU16(header, 6);       // mini sector shift: 64
  PutZeros(header, 6);
  PutU32(header, 0);  // directory sectors: always 0 in version 3
  PutU32(header, static_cast<std::uint32_t>(layout.FatSectors));
  PutU32(header, static_cast<std::uint32_t>(layout.DirectorySector));
  PutU32(header, 0);  // transaction signature
  PutU32(header, kMiniStreamCutoff);
  PutU32(header, kEndOfChain);  // no MiniFAT
  PutU32(header, 0);
  PutU32(header, layout.DifatSectors ? static_cast<std::uint32_t>(layout.FirstDifatSector) : kEndOfChain);
  PutU32(header, static_cast<std::uint32_t>(layout.DifatSectors));
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
    PutU32(header, i < layout.FatSectors ? static_cast<std::uint32_t>(layout.FirstFatSector + i) : kFreeSector);
  return header;
}

// FAT: the stream's chain, then the special sectors.
void PutFat(std::string& out, const TSectorLayout& layout) {
  for (std::size_t sector = 0; sector < layout.FatSectors * kEntriesPerFatSector; ++sector) {
    std::uint32_t entry = kFreeSector;
    if (sector + 1 < layout.StreamSectors) {
      entry = static_cast<std::uint32_t>(sector + 1);
    } else if (sector + 1 == layout.StreamSectors || sector == layout.DirectorySector) {
      entry = kEndOfChain;
    } else if (sector >= layout.FirstFatSector && sector < layout.FirstDifatSector) {
      entry = kFatSector;
    } else if (sector >= layout.FirstDifatSector && sector < layout.TotalSectors) {
      entry = kDifatSector;
    }
    PutU32(out, entry);
  }
}

// DIFAT sectors: the FAT sector numbers past the header's 109, 127 to a sector, each
// sector ending with the number of the next one.
void PutDifat(std::string& out, const TSectorLayout& layout) {
  for (std::size_t d = 0; d < layout.DifatSectors; ++d) {
    for (std::size_t k = 0; k < kFatNumbersPerDifatSector; ++k) {
      const std::size_t fatIndex = kHeaderDifatEntries + d * kFatNumbersPerDifatSector + k;
      PutU32(out,
             fatIndex < layout.FatSectors ? static_cast<std::uint32_t>(layout.FirstFatSector + fatIndex) : kFreeSector);
    }
    PutU32(out,
           d + 1 < layout.DifatSectors ? static_cast<std::uint32_t>(layout.FirstDifatSector + d + 1) : kEndOfChain);
  }
}

}  // namespace

void FinishCompoundFile(std::string& file, std::string_view streamName) {
  if (file.size() < kCompoundHeaderSize) throw std::logic_error("xls: compound file without header space");
  const std::u16string name = DirectoryName(streamName);

  if (file.size() - kCompoundHeaderSize < kMiniStreamCutoff) file.resize(kCompoundHeaderSize + kMiniStreamCutoff, '\0');
  const std::size_t streamSize = file.size() - kCompoundHeaderSize;
  if (streamSize > 0x7FFFFFFF) throw std::length_error("xls: workbook stream exceeds 2 GB");
  file.resize(kCompoundHeaderSize + CeilDiv(streamSize, kSectorSize) * kSectorSize, '\0');

  const TSectorLayout layout = PlanSectors(streamSize);
  file.reserve(kCompoundHeaderSize + layout.TotalSectors * kSectorSize);
  file.replace(0, kCompoundHeaderSize, CompoundHeader(layout));

  // Directory: root entry, the stream, two unused entries.
  PutDirectoryEntry(file, u"Root Entry", 5, 1, kEndOfChain, 0);
  PutDirectoryEntry(file, name, 2, kNoStream, 0, static_cast<std::uint32_t>(streamSize));
  PutDirectoryEntry(file, u"", 0, kNoStream, 0, 0);
  PutDirectoryEntry(file, u"", 0, kNoStream, 0, 0);
  PutFat(file, layout);
  PutDifat(file, layout);

  if (file.size() != kCompoundHeaderSize + layout.TotalSectors * kSectorSize)
    throw std::logic_error("xls: compound file size");
}

}  // namespace kalvora::xls::detail

namespace kalvora::xls {

std::string MakeCompoundFile(std::string_view streamName, std::string_view stream) {
  std::string file(detail::kCompoundHeaderSize, '\0');
  file += stream;
  detail::FinishCompoundFile(file, streamName);
  return file;
}

}  // namespace kalvora::xls
