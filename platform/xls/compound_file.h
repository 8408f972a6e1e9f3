// The OLE2 compound file around a workbook stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvora::xls::detail {

// Size of the compound file header; the stream's first byte follows it.
inline constexpr std::size_t kCompoundHeaderSize = 512;

// `file` holds kCompoundHeaderSize bytes (any content) followed by the stream.
// Fills in the header and appends the stream's padding, the directory, the
// FAT and, when the FAT needs more than 109 sectors, the DIFAT sectors.
void FinishCompoundFile(std::string& file, std::string_view streamName);

}  // namespace kalvora::xls::detail
