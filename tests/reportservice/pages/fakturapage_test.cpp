// The page of the script word "faktura": it answers with the invoice document of its
// request's parameters and says whether that is a PDF, on small host files of its own.
#include "reportservice/pages/fakturapage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/dataset/errors.h"
#include "tests/documents/invoice_fixture.h"

namespace kalvora::pages {
namespace {

using documents::test::MakeInvoiceFolder;
using documents::test::TInvoiceDatabases;
using documents::test::TSqliteFile;
using documents::test::TTempFolder;

class FakturaPageTest : public ::testing::Test {
 protected:
  void SetUp() override { Databases = MakeInvoiceFolder(Folder.Path()); }

  TTempFolder Folder;
  std::unique_ptr<TInvoiceDatabases> Databases;
};

TEST_F(FakturaPageTest, ThePageAnswersWithTheDocumentAndSaysWhichKind) {
  // Company 7, voucher 1000: an XML invoice (type 1); voucher 1001 has no stored page.
  TSqliteFile(Folder.Path() / "FAKTDB.sqlite")
      .Insert("INSERT INTO LEVFBILD VALUES (?, ?, ?, ?, ?)",
              {std::int64_t{7}, std::int64_t{1000}, std::int64_t{1}, std::int64_t{1},
               std::string("<invoice><name>x</name></invoice>")});
  for (const auto& [vernr, pdf] : {std::pair{"1000", false}, std::pair{"1001", true}}) {
    text::TNameValueList params;
    params.Add("ftg", "007");
    params.Add("VERNR", vernr);  // names are looked up without regard to case
    TFakturaPage page("", params, "/faktura.dll");
    page.SetProgramFolder(Folder.Path());
    const std::string bytes = page.GetDocumentStream();
    EXPECT_EQ(page.IsPdf(), pdf) << vernr;
    EXPECT_EQ(bytes.starts_with("%PDF-"), pdf) << vernr;
  }
  TFakturaPage missing("", {}, "/faktura.dll");
  EXPECT_THROW(missing.GetDocumentStream(), dataset::EConvertError);
}

}  // namespace
}  // namespace kalvora::pages
