/*
 * Hands the request's company and voucher number to the document builder and returns the bytes it
 * answers with, keeping beside them whether they are a PDF.
 */
#include "reportservice/pages/fakturapage.h"

#include "platform/service/process.h"

namespace kalvora::pages {

TFakturaPage::TFakturaPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TBaseContentPage(std::move(command), std::move(params), std::move(scriptPath)) {}

std::string TFakturaPage::GetDocumentStream() {
  if (FProgramFolder.empty()) FProgramFolder = service::ProgramFolder();
  documents::TFakturaDocument document(Params().Find("ftg").value_or(""), Params().Find("vernr").value_or(""),
                                       FProgramFolder);
  document.OnLog = OnLog;
  documents::TFakturaAnswer answer = document.Build();
  // Stored before returning, because the caller chooses the content type from IsPdf() afterwards.
  SetIsPdf(answer.IsPdf);
  return std::move(answer.Bytes);
}

}  // namespace kalvora::pages
