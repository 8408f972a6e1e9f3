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

constexpr std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

void putDirectoryEntry(std::string& out, std::u16string_view name, std::uint8_t type, std::uint32_t child,
                       std::uint32_t startSector, std::uint32_t size) {
  const std::size_t start = out.size();
  for (const char16_t c : name) putU16(out, c);
  putZeros(out, 64 - 2 * name.size());
  putU16(out, name.empty() ? 0 : static_cast<std::uint16_t>(2 * (name.size() + 1)));
  putU8(out, type);
  putU8(out, 1);  // black
  putU32(out, kNoStream);  // left sibling
  putU32(out, kNoStream);  // right sibling
  putU32(out, child);
  putZeros(out, 16 + 4 + 8 + 8);  // class id, state bits, creation and modification times
  putU32(out, startSector);
  putU32(out, size);
  putU32(out, 0);  // high part of the size: zero in version 3
  if (out.size() - start != kDirectoryEntrySize) throw std::logic_error("xls: directory entry size");
}

// The stream's name as a directory entry holds it; plain ASCII without path characters.
std::u16string directoryName(std::string_view streamName) {
  if (streamName.empty() || streamName.size() > 31) throw std::invalid_argument("xls: stream name must have 1 to 31 characters");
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
struct SectorLayout {
  std::size_t streamSize = 0;
  std::size_t streamSectors = 0;
  std::size_t directorySector = 0;
  std::size_t fatSectors = 0;
  std::size_t difatSectors = 0;
  std::size_t firstFatSector = 0;
  std::size_t firstDifatSector = 0;
  std::size_t totalSectors = 0;
};

// The FAT must map its own sectors and the DIFAT's, so both grow until they cover everything.
SectorLayout planSectors(std::size_t streamSize) {
  SectorLayout layout;
  layout.streamSize = streamSize;
  layout.streamSectors = ceilDiv(streamSize, kSectorSize);
  layout.directorySector = layout.streamSectors;
  for (;;) {
    const std::size_t total = layout.streamSectors + 1 + layout.fatSectors + layout.difatSectors;
    const std::size_t neededFat = ceilDiv(total, kEntriesPerFatSector);
    const std::size_t neededDifat =
        neededFat > kHeaderDifatEntries ? ceilDiv(neededFat - kHeaderDifatEntries, kFatNumbersPerDifatSector) : 0;
    if (neededFat == layout.fatSectors && neededDifat == layout.difatSectors) break;
    layout.fatSectors = neededFat;
    layout.difatSectors = neededDifat;
  }
  layout.firstFatSector = layout.directorySector + 1;
  layout.firstDifatSector = layout.firstFatSector + layout.fatSectors;
  layout.totalSectors = layout.firstDifatSector + layout.difatSectors;
  return layout;
}

std::string compoundHeader(const SectorLayout& layout) {
  std::string header;
  header.reserve(kCompoundHeaderSize);
  header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  putZeros(header, 16);      // class id
  putU16(header, 0x003E);    // minor version
  putU16(header, 0x0003);    // major version 3: 512-byte sectors
  putU16(header, 0xFFFE);    // little-endian byte order
  putU16(header, 9);         // sector shift: 512
  putU16(header, 6);         // mini sector shift: 64
  putZeros(header, 6);
  putU32(header, 0);         // directory sectors: always 0 in version 3
  putU32(header, static_cast<std::uint32_t>(layout.fatSectors));
  putU32(header, static_cast<std::uint32_t>(layout.directorySector));
  putU32(header, 0);         // transaction signature
  putU32(header, kMiniStreamCutoff);
  putU32(header, kEndOfChain);  // no MiniFAT
  putU32(header, 0);
  putU32(header, layout.difatSectors ? static_cast<std::uint32_t>(layout.firstDifatSector) : kEndOfChain);
  putU32(header, static_cast<std::uint32_t>(layout.difatSectors));
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
    putU32(header, i < layout.fatSectors ? static_cast<std::uint32_t>(layout.firstFatSector + i) : kFreeSector);
  return header;
}

// FAT: the stream's chain, then the special sectors.
void putFat(std::string& out, const SectorLayout& layout) {
  for (std::size_t sector = 0; sector < layout.fatSectors * kEntriesPerFatSector; ++sector) {
    std::uint32_t entry = kFreeSector;
    if (sector + 1 < layout.streamSectors) {
      entry = static_cast<std::uint32_t>(sector + 1);
    } else if (sector + 1 == layout.streamSectors || sector == layout.directorySector) {
      entry = kEndOfChain;
    } else if (sector >= layout.firstFatSector && sector < layout.firstDifatSector) {
      entry = kFatSector;
    } else if (sector >= layout.firstDifatSector && sector < layout.totalSectors) {
      entry = kDifatSector;
    }
    putU32(out, entry);
  }
}

// DIFAT sectors: the FAT sector numbers past the header's 109, 127 to a sector, each
// sector ending with the number of the next one.
void putDifat(std::string& out, const SectorLayout& layout) {
  for (std::size_t d = 0; d < layout.difatSectors; ++d) {
    for (std::size_t k = 0; k < kFatNumbersPerDifatSector; ++k) {
      const std::size_t fatIndex = kHeaderDifatEntries + d * kFatNumbersPerDifatSector + k;
      putU32(out, fatIndex < layout.fatSectors ? static_cast<std::uint32_t>(layout.firstFatSector + fatIndex)
                                               : kFreeSector);
    }
    putU32(out, d + 1 < layout.difatSectors ? static_cast<std::uint32_t>(layout.firstDifatSector + d + 1)
                                            : kEndOfChain);
  }
}

}  // namespace

void finishCompoundFile(std::string& file, std::string_view streamName) {
  if (file.size() < kCompoundHeaderSize) throw std::logic_error("xls: compound file without header space");
  const std::u16string name = directoryName(streamName);

  if (file.size() - kCompoundHeaderSize < kMiniStreamCutoff) file.resize(kCompoundHeaderSize + kMiniStreamCutoff, '\0');
  const std::size_t streamSize = file.size() - kCompoundHeaderSize;
  if (streamSize > 0x7FFFFFFF) throw std::length_error("xls: workbook stream exceeds 2 GB");
  file.resize(kCompoundHeaderSize + ceilDiv(streamSize, kSectorSize) * kSectorSize, '\0');

  const SectorLayout layout = planSectors(streamSize);
  file.reserve(kCompoundHeaderSize + layout.totalSectors * kSectorSize);
  file.replace(0, kCompoundHeaderSize, compoundHeader(layout));

  // Directory: root entry, the stream, two unused entries.
  putDirectoryEntry(file, u"Root Entry", 5, 1, kEndOfChain, 0);
  putDirectoryEntry(file, name, 2, kNoStream, 0, static_cast<std::uint32_t>(streamSize));
  putDirectoryEntry(file, u"", 0, kNoStream, 0, 0);
  putDirectoryEntry(file, u"", 0, kNoStream, 0, 0);
  putFat(file, layout);
  putDifat(file, layout);

  if (file.size() != kCompoundHeaderSize + layout.totalSectors * kSectorSize)
    throw std::logic_error("xls: compound file size");
}

}  // namespace kalvora::xls::detail

namespace kalvora::xls {

std::string makeCompoundFile(std::string_view streamName, std::string_view stream) {
  std::string file(detail::kCompoundHeaderSize, '\0');
  file += stream;
  detail::finishCompoundFile(file, streamName);
  return file;
}

}  // namespace kalvora::xls
