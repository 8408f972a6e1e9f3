// Small host files for the invoice tests: SQLite files written directly, read back by the
// code under test through unixODBC and the SQLite ODBC driver under the driver names that
// the demo host's odbcinst.ini registers.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "dataaccess/csODBC.h"
#include "documents/bitmap.h"
#include "tests/support/tempfolder.h"

namespace kalvora::documents::test {

// A folder in the temporary directory, removed with the object.
using TTempFolder = ::kalvora::testsupport::TTempFolder;

using TCell = std::variant<std::monostate, std::int64_t, std::string, std::vector<std::uint8_t>>;

// One SQLite file, written with the SQLite library itself.
class TSqliteFile {
 public:
  explicit TSqliteFile(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
  }
  ~TSqliteFile() { sqlite3_close(FDb); }
  TSqliteFile(const TSqliteFile&) = delete;
  TSqliteFile& operator=(const TSqliteFile&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + ": " + sql);
    }
  }

  void Insert(const std::string& sql, const std::vector<TCell>& cells) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(FDb)) + ": " + sql);
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
      const TCell& cell = cells[i];
      if (const auto* n = std::get_if<std::int64_t>(&cell)) {
        sqlite3_bind_int64(statement, i + 1, *n);
      } else if (const auto* s = std::get_if<std::string>(&cell)) {
        sqlite3_bind_text(statement, i + 1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&cell)) {
        sqlite3_bind_blob(statement, i + 1, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(statement, i + 1);
      }
    }
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(FDb)) + ": " + sql);
  }

 private:
  sqlite3* FDb = nullptr;
};

// The two databases of the invoice page, by their names, on the given files.
struct TInvoiceDatabases {
  TInvoiceDatabases(const std::filesystem::path& host, const std::filesystem::path& images,
                    const std::string& extraKeywords = {})
      : QS36F("QS36F"), FAKTDB("FAKTDB") {
    QS36F.SetLoginPrompt(false);
    QS36F.SetODBCDriverName("Client Access ODBC Driver (32-bit)");
    QS36F.SetParams({"Database=" + host.string() + extraKeywords});
    FAKTDB.SetLoginPrompt(false);
    FAKTDB.SetODBCDriverName("SQL Server");
    FAKTDB.SetParams({"Database=" + images.string() + extraKeywords});
  }
  dataaccess::TcsODBCDatabase QS36F;
  dataaccess::TcsODBCDatabase FAKTDB;
};

// A folder holding what the invoice page reads: the host's "R.LEVSKU", the image database's
// LEVFBILD and LEVFANT (all empty) and a small e-invoice style sheet "svefakt.xsl" that
// shows the invoice's name; the two databases opened on them.
inline std::unique_ptr<TInvoiceDatabases> MakeInvoiceFolder(const std::filesystem::path& folder) {
  TSqliteFile host(folder / "QS36F.sqlite");
  host.Exec("CREATE TABLE \"R.LEVSKU\" (RFTG INTEGER, RVERNR INTEGER, RIFO CHAR(1), RAMED VARCHAR(60))");
  TSqliteFile images(folder / "FAKTDB.sqlite");
  images.Exec(
      "CREATE TABLE LEVFBILD (COMPANY INTEGER, ACCOUNT INTEGER, PAGENR INTEGER, TYPE INTEGER, "
      "PICTURE LONGVARBINARY)");
  images.Exec("CREATE TABLE LEVFANT (COMPANY INTEGER, ACCOUNT INTEGER, COMMENT VARCHAR(2000))");
  std::ofstream(folder / "svefakt.xsl") << R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-16"/>
  <xsl:template match="/">
    <html><head><meta http-equiv="Content-Type" content="text/html; charset=UTF-16"/><title>Faktura</title></head>
    <body><p class="name"><xsl:value-of select="//name"/></p></body></html>
  </xsl:template>
</xsl:stylesheet>
)";
  return std::make_unique<TInvoiceDatabases>(folder / "QS36F.sqlite", folder / "FAKTDB.sqlite");
}

// The blob of an image as the scanning station stores it.
inline std::vector<std::uint8_t> Blob(TcsBitmap& image, TCompressionLevel compression) {
  image.Compression = compression;
  TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.TakeBytes();
}

// Pixel (x, y), y counted from the top, of a bitmap made by CreateNew (bottom-up rows).
inline std::uint8_t* PixelRow(TcsBitmap& image, std::int32_t yFromTop) {
  return image.ScanLine(image.GetHeight() - 1 - yFromTop);
}

// A white page with a black square in the top-left corner (a quarter of the width) and,
// in colour, a red square in the bottom-right corner. invertedPalette: colour 0 is white
// and 1 black in a 1-bit image (the other common convention of scanners).
inline TcsBitmap MarkedPage(TPixelFormat format, bool invertedPalette = false, std::int32_t width = 240,
                            std::int32_t height = 340) {
  std::vector<TRGBQuad> palette;
  if (format == TPixelFormat::pf1bit) {
    palette = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    if (invertedPalette) std::swap(palette[0], palette[1]);
  } else if (format == TPixelFormat::pf8bit) {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      palette.push_back(TRGBQuad{v, v, v, 0});
    }
    palette[1] = TRGBQuad{0, 0, 255, 0};  // red
  }
  TcsBitmap image = TcsBitmap::CreateNew(height, width, format, palette);
  const std::int32_t side = width / 4;
  auto paint = [&](std::int32_t x0, std::int32_t y0, bool black) {
    for (std::int32_t y = y0; y < y0 + side; ++y) {
      std::uint8_t* row = PixelRow(image, y);
      for (std::int32_t x = x0; x < x0 + side; ++x) {
        switch (format) {
          case TPixelFormat::pf1bit: {
            const bool bitOne = invertedPalette;  // the bit value that means black
            const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
            if (bitOne) {
              row[x / 8] |= mask;
            } else {
              row[x / 8] &= static_cast<std::uint8_t>(~mask);
            }
            break;
          }
          case TPixelFormat::pf8bit: row[x] = black ? 0 : 1; break;
          default:  // 24 bit, blue green red
            row[3 * x] = 0;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = black ? 0 : 255;
        }
      }
    }
  };
  if (format == TPixelFormat::pf1bit && invertedPalette) {
    // Every pixel starts as bit 1, which is black here: clear to white first.
    for (std::int32_t y = 0; y < height; ++y) std::fill_n(image.ScanLine(y), image.LineBytes(), 0x00);
  }
  paint(0, 0, true);
  if (format != TPixelFormat::pf1bit) paint(width - side, height - side, false);
  return image;
}

}  // namespace kalvora::documents::test
