// The invoice document behind one bookkeeping voucher (script word "faktura").
//
// Depending on what is stored for the company (ftg) and voucher (vernr) it builds
//   - a one-page PDF notice when the supplier invoice is marked confidential on the host
//     ("R.LEVSKU".RIFO not blank);
//   - the HTML rendering of an electronic invoice (LEVFBILD.TYPE 1 on the first row)
//     through the style sheet "svefakt.xsl" in the program folder, as windows-1252 bytes;
//   - a PDF with one page per stored page image in PAGENR order (1-bit scans CCITT G4,
//     others Flate), the notes as an open annotation on the first page and the rotated
//     stamp "Bilaga" on attachment pages (PAGENR above 256);
//   - a one-page PDF notice when nothing is stored.
//
//   TFakturaDocument invoice(params.Find("ftg").value_or(""), params.Find("vernr").value_or(""),
//                            service::ProgramFolder());
//   TFakturaAnswer answer = invoice.Build();   // answer.IsPdf: "application/pdf", else HTML
//
// The host is read through the databases named "QS36F" and "FAKTDB"; company and voucher
// reach the statements only as bound integer parameters, and a text that is not a whole
// integer raises EConvertError before any statement runs.
//
// A page image that cannot be read (its blob damaged in the header or in the pixels, or
// holding something else than an image) becomes an empty page of its own and is reported
// through OnLog; the other pages are shown. 1-bit pages are coded once and kept coded in
// the process's TPageImageCache (pageimagecache.h) for the views after the first. Database failures, a missing style
// sheet and an XML invoice that does not parse or transform raise their exceptions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kalvora::dataaccess {
class TcsQuery;
}
namespace kalvora::pdf {
class TPDFDocument;
}

namespace kalvora::documents {

class TcsImageDbContainer;

struct TFakturaAnswer {
  std::string Bytes;  // a PDF file, or an HTML page in windows-1252
  bool IsPdf = false;
};

class TFakturaDocument {
 public:
  static constexpr std::string_view HostDatabase = "QS36F";
  static constexpr std::string_view ImageDatabase = "FAKTDB";
  static constexpr std::string_view StyleSheetName = "svefakt.xsl";

  // One line for the service's log; the default writes it to standard error.
  using TLogEvent = std::function<void(const std::string& line)>;

  TFakturaDocument(std::string ftg, std::string vernr, std::filesystem::path programFolder);

  TFakturaAnswer Build();

  TLogEvent OnLog;

  // The XML invoice through the style sheet file: parsed without network access, DTDs or
  // external entities, its own encoding declaration honoured; the HTML is returned in
  // windows-1252 (characters outside it as numeric character references) and its meta tag
  // names windows-1252.
  static std::string TransformXmlInvoice(std::string_view xml, const std::filesystem::path& styleSheet);

 private:
  std::string ConfidentialNotice() const;
  std::string ScannedInvoice(dataaccess::TcsQuery& pictures, const std::string& message) const;
  std::size_t AddStoredPage(pdf::TPDFDocument& document, dataaccess::TcsQuery& pictures, TcsImageDbContainer& container,
                            std::int32_t pageNumber) const;
  void Log(const std::string& line) const;

  std::string FFtgText;
  std::string FVernrText;
  std::int32_t FFtg = 0;
  std::int32_t FVernr = 0;
  std::filesystem::path FProgramFolder;
};

}  // namespace kalvora::documents
