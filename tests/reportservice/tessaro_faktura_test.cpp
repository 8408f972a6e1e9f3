// The invoice page through the real program on the demo host: the stored page images of a
// verification as one PDF, the notices, the XML e-invoice as HTML, and the error page.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "tests/reportservice/support.h"
#include "tests/support/readback.h"

namespace kalvora::reportservice::test {
namespace {

// Output of a shell command (poppler's tools read what the service wrote).
std::string Shell(const std::string& command) { return testsupport::RunCommand(command); }

// The page count that pdfinfo reports, or -1.
int PageCount(const std::string& pdf) {
  std::smatch match;
  const std::string info = Shell("pdfinfo " + pdf + " 2>&1");
  if (std::regex_search(info, match, std::regex("Pages: +([0-9]+)"))) return std::stoi(match[1]);
  return -1;
}

class Faktura : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = new TTempFolder();
    const fs::path host = KALVORA_DEMO_HOST;
    // The demo settings with a port of the test's own; the style sheet lies beside the program.
    const std::string ini = ReadFile(host / "Tessaro.ini");
    fs::copy_file(host / "svefakt.xsl", Folder->Path() / "svefakt.xsl");
    std::string why;
    Server = StartOnFreePort(
                 TESSARO_BINARY, Folder->Path(),
                 [&](int port) {
                   WriteFile(Folder->Path() / "Tessaro.ini",
                             std::regex_replace(ini, std::regex("Port=[0-9]+"), "Port=" + std::to_string(port)));
                 },
                 Port, {}, &why)
                 .release();
    ASSERT_NE(Server, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Folder;
  }

  // Writes the answer's body to a file and returns its path, for the poppler tools.
  static std::string SaveBody(const TRawResponse& answer, const std::string& name) {
    const fs::path file = Folder->Path() / name;
    WriteFile(file, answer.Body);
    return file.string();
  }

  static inline TTempFolder* Folder = nullptr;
  static inline TTessaroProcess* Server = nullptr;
  static inline int Port = 0;
};

TEST_F(Faktura, ScannedInvoiceIsOnePdfWithItsPagesAndNotes) {
  const TRawResponse answer = Get(Port, "/faktura.dll?ftg=001&vernr=900001");
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.Header("Content-Type"), "application/pdf");
  EXPECT_EQ(answer.Header("Content-Disposition"), "inline; filename=faktura.pdf");
  const std::string pdf = SaveBody(answer, "900001.pdf");
  const std::string info = Shell("pdfinfo " + pdf + " 2>&1");
  EXPECT_EQ(PageCount(pdf), 2) << info;
  EXPECT_NE(info.find("595 x 842 pts"), std::string::npos) << info;
  const std::string images = Shell("pdfimages -list " + pdf);
  EXPECT_NE(images.find("ccitt"), std::string::npos) << images;
  EXPECT_NE(answer.Body.find("/Annots"), std::string::npos);
}

TEST_F(Faktura, AttachmentPagesCarryTheirStamp) {
  const std::string pdf = SaveBody(Get(Port, "/faktura.dll?ftg=001&vernr=900006"), "900006.pdf");
  EXPECT_EQ(PageCount(pdf), 3);
  // The stamp runs diagonally, so pdftotext gives it a letter a line.
  auto letters = [&](int page) {
    std::string text =
        Shell("pdftotext -raw -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + pdf + " -");
    std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    return text;
  };
  EXPECT_NE(letters(3).find("Bilaga"), std::string::npos);
  EXPECT_EQ(letters(1).find("Bilaga"), std::string::npos);
}

TEST_F(Faktura, ConfidentialAndMissingInvoicesGiveTheirNotices) {
  const std::string secret = SaveBody(Get(Port, "/faktura.dll?ftg=001&vernr=900008"), "900008.pdf");
  EXPECT_NE(Shell("pdftotext " + secret + " -").find("Denna faktura är sekretessmarkerad och kan ej visas."),
            std::string::npos);
  EXPECT_EQ(Shell("pdfimages -list " + secret).find("ccitt"), std::string::npos);

  const std::string none = SaveBody(Get(Port, "/faktura.dll?ftg=001&vernr=900010"), "900010.pdf");
  const std::string text = Shell("pdftotext " + none + " -");
  EXPECT_NE(text.find("Det finns ingen scannad faktura"), std::string::npos) << text;
  EXPECT_NE(text.find("lagrad för verifikat nr 900010"), std::string::npos) << text;
}

TEST_F(Faktura, DamagedPageLeavesTheOtherPages) {
  const TRawResponse answer = Get(Port, "/faktura.dll?ftg=001&vernr=900011");
  EXPECT_EQ(answer.Header("Content-Type"), "application/pdf");
  EXPECT_EQ(PageCount(SaveBody(answer, "900011.pdf")), 3);
}

TEST_F(Faktura, XmlInvoiceIsAnHtmlPageInWindows1252) {
  const TRawResponse answer = Get(Port, "/faktura.dll?ftg=001&vernr=900009");
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=windows-1252");
  EXPECT_FALSE(answer.Header("Content-Disposition").has_value());
  EXPECT_NE(answer.Body.find("windows-1252"), std::string::npos);
  EXPECT_EQ(answer.Body.find("UTF-16"), std::string::npos);
  // Swedish letters leave as single windows-1252 bytes.
  EXPECT_NE(answer.Body.find('\xe4'), std::string::npos);
  EXPECT_EQ(answer.Body.find("\xc3\xa4"), std::string::npos);
}

TEST_F(Faktura, BadNumbersGiveTheErrorPage) {
  for (const char* target :
       {"/faktura.dll?ftg=001&vernr=abc", "/faktura.dll?ftg=x1&vernr=900001", "/faktura.dll?vernr=900001"}) {
    const TRawResponse answer = Get(Port, target);
    EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK") << target;
    EXPECT_NE(answer.Body.find("Internt programfel"), std::string::npos) << target;
  }
}

}  // namespace
}  // namespace kalvora::reportservice::test
