// TFakturaPage: the page of the script word "faktura" ("/faktura.dll?ftg=001&vernr=900001").
//
// The dispatcher asks it for the document (GetDocumentStream) and sends it as
// "application/pdf" with "inline; filename=faktura.pdf" when IsPdf() says so, else as the
// HTML page it is. The document itself is built by TFakturaDocument from the request's
// `ftg` and `vernr` (an absent parameter is an empty text, which is refused as no number)
// and the style sheet "svefakt.xsl" in the program folder.
#pragma once

#include <filesystem>
#include <string>

#include "documents/fakturadocument.h"
#include "reportservice/pages/basepage.h"

namespace kalvora::pages {

class TFakturaPage : public TBaseContentPage, public IDocumentPage {
 public:
  TFakturaPage(std::string command, text::TNameValueList params, std::string scriptPath);

  // Builds the document; sets IsPdf() before it returns. Exceptions pass to the caller.
  std::string GetDocumentStream() override;
  bool IsPdf() const override { return FIsPdf; }
  void SetIsPdf(bool isPdf) { FIsPdf = isPdf; }

  // Where "svefakt.xsl" is looked for; the running program's folder unless set.
  void SetProgramFolder(std::filesystem::path folder) { FProgramFolder = std::move(folder); }
  // Receives the lines about unreadable page images (default: standard error).
  documents::TFakturaDocument::TLogEvent OnLog;

 private:
  bool FIsPdf = false;
  std::filesystem::path FProgramFolder;
};

}  // namespace kalvora::pages
