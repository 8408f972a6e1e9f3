// The demo host's supplier invoices, read the way the programs read them:
// the ledger rows in QS36F and the stored pages and notes in FAKTDB, through
// unixODBC and the SQLite ODBC driver. The page blobs are compared with what
// kalvora_invoice_images writes for the generator's page list, decoded with
// the documents library, and the e-invoice is transformed with the demo's
// style sheet.

#include <gtest/gtest.h>

#include "demo_odbc.h"
#include "documents/bitmap.h"
#include "documents/stream.h"
#include "platform/xml/xml.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace demotest;
using kalvora::TMemoryStream;
using kalvora::documents::TcsBitmap;

namespace {

const fs::path kHost = KALVORA_DEMO_HOST;
const fs::path kSource = KALVORA_SOURCE_DIR;
const std::string kTool = KALVORA_INVOICE_IMAGES;

// The demo invoices (company 001) and the case each shows.
constexpr int kLzrw = 900001, kZlibFast = 900002, kZlibMax = 900003, kMix = 900004, kColour = 900005,
              kAttachment = 900006, kTenPages = 900007, kConfidential = 900008, kXml = 900009, kNothing = 900010,
              kDamaged = 900011, kOnePage = 900012;

struct Page {
  int vernr = 0;
  int pagenr = 0;
  int type = 0;
  std::string picture;
};

class DemoInvoices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    strings_ = new HostStrings(hostStrings(kHost));
    pages_ = new std::vector<Page>;
    Connection con(strings_->faktdb);
    Statement st(con);
    st.execute(
        "select ACCOUNT, PAGENR, TYPE, PICTURE from LEVFBILD where COMPANY = ? "
        "order by ACCOUNT, PAGENR",
        {SQLINTEGER{1}});
    while (st.fetch())
      pages_->push_back({std::stoi(st.text(1).value()), std::stoi(st.text(2).value()), std::stoi(st.text(3).value()),
                         st.bytes(4).value_or("")});
  }
  static void TearDownTestSuite() {
    delete strings_;
    delete pages_;
    strings_ = nullptr;
    pages_ = nullptr;
  }
  static const HostStrings& host() { return *strings_; }
  static const std::vector<Page>& pages() { return *pages_; }
  static std::vector<const Page*> pagesOf(int vernr) {
    std::vector<const Page*> found;
    for (const auto& p : pages())
      if (p.vernr == vernr) found.push_back(&p);
    return found;
  }
  static const Page& page(int vernr, int pagenr) {
    for (const auto& p : pages())
      if (p.vernr == vernr && p.pagenr == pagenr) return p;
    throw std::runtime_error("no page " + std::to_string(pagenr) + " of " + std::to_string(vernr));
  }

 private:
  static HostStrings* strings_;
  static std::vector<Page>* pages_;
};
HostStrings* DemoInvoices::strings_ = nullptr;
std::vector<Page>* DemoInvoices::pages_ = nullptr;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TcsBitmap load(const std::string& blob) {
  TMemoryStream stream(std::vector<std::uint8_t>(blob.begin(), blob.end()));
  TcsBitmap bitmap;
  bitmap.LoadFromStream(stream);
  return bitmap;
}

// Signature of an "SP" blob's compression header, or the blob type "BM".
std::string method(const std::string& blob) {
  if (blob.compare(0, 2, "BM") == 0) return "BM";
  return blob.size() >= 22 ? blob.substr(18, 4) : "?";
}

// Pixel (x, y), y from the top: 0 black, 1 white of a 1-bit page.
bool monoBlack(const kalvora::documents::TMonoRaster& r, int x, int y) {
  const bool set = (r.Rows[static_cast<std::size_t>(y) * r.LineBytes + x / 8] >> (7 - x % 8)) & 1;
  return set == r.BlackIsOne;
}

std::array<int, 3> rgb(const kalvora::documents::TRgbRaster& r, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * r.Width + x) * 3;
  return {r.Rows[at], r.Rows[at + 1], r.Rows[at + 2]};
}

// ---- the stored pages ------------------------------------------------------------

TEST_F(DemoInvoices, BlobsReadBackAreTheBytesTheToolWrites) {
  // The tool draws the generator's page list once more, into files.
  const TTempFolder folder("kalvora-demo-invoice-pages");
  const fs::path out = folder / "out";  // made by the tool
  ASSERT_EQ(runCommand("/usr/bin/python3 '" + (kSource / "demo" / "generate").string() + "' --page-jobs | '" + kTool +
                       "' --out '" + out.string() + "' 2>&1; echo rc=$?"),
            "rc=0\n");
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto dash = name.find('-');
    const int vernr = std::stoi(name.substr(0, dash));
    const int pagenr = std::stoi(name.substr(dash + 1));
    const std::string written = readFile(entry.path());
    const std::string& stored = page(vernr, pagenr).picture;
    EXPECT_EQ(stored.size(), written.size());
    EXPECT_TRUE(stored == written);
    ++compared;
  }
  // Every image row came from the tool.
  EXPECT_EQ(static_cast<std::ptrdiff_t>(compared),
            std::count_if(pages().begin(), pages().end(), [](const Page& p) { return p.type == 0; }));
  EXPECT_GT(compared, 20u);
}

TEST_F(DemoInvoices, ScansDecodeToTheDrawnPageWithEachMethod) {
  struct Case {
    int vernr;
    std::string signature;
  };
  const Case cases[] = {{kLzrw, "CMPF"}, {kZlibFast, "CMPH"}, {kZlibMax, "CMMH"},
                        {kMix, "CXIM"},  {kTenPages, "CMPF"}, {kOnePage, "CMMH"}};
  for (const auto& c : cases) {
    for (const Page* p : pagesOf(c.vernr)) {
      SCOPED_TRACE(std::to_string(c.vernr) + " page " + std::to_string(p->pagenr));
      EXPECT_EQ(p->picture.compare(0, 2, "SP"), 0);
      EXPECT_EQ(method(p->picture), c.signature);
      const TcsBitmap bitmap = load(p->picture);
      ASSERT_FALSE(bitmap.GetEmpty()) << bitmap.LoadError();
      EXPECT_TRUE(bitmap.IsMonochrome());
      EXPECT_EQ(bitmap.GetWidth(), 1654);
      EXPECT_EQ(bitmap.GetHeight(), 2339);
      EXPECT_EQ(std::string(bitmap.StreamHeader.Signature.data(), 4), c.signature);
      // Black and white only: no colour in the table.
      for (const auto& entry : bitmap.GetColorTable())
        EXPECT_TRUE(entry.rgbRed == entry.rgbGreen && entry.rgbGreen == entry.rgbBlue);
      const auto raster = bitmap.ToMonochrome();
      // The black square top left (from 1/40 to 1/40 + 1/16 of the width).
      EXPECT_TRUE(monoBlack(raster, 93, 93));
      EXPECT_TRUE(monoBlack(raster, 45, 140));
      EXPECT_FALSE(monoBlack(raster, 10, 10));
      EXPECT_FALSE(monoBlack(raster, 150, 93));
      // Nothing in the bottom-right corner, where colour pages have their square.
      EXPECT_FALSE(monoBlack(raster, 1654 - 93, 2339 - 93));
    }
  }
  EXPECT_EQ(pagesOf(kTenPages).size(), 10u);
  EXPECT_EQ(pagesOf(kOnePage).size(), 1u);
}

TEST_F(DemoInvoices, ColourPagesAreStoredCompactAndPlain) {
  const auto colour = pagesOf(kColour);
  ASSERT_EQ(colour.size(), 2u);
  EXPECT_EQ(method(colour[0]->picture), "CMMH");
  EXPECT_EQ(method(colour[1]->picture), "BM");
  for (const Page* p : colour) {
    SCOPED_TRACE(p->pagenr);
    const TcsBitmap bitmap = load(p->picture);
    ASSERT_FALSE(bitmap.GetEmpty()) << bitmap.LoadError();
    EXPECT_EQ(bitmap.InfoHeader().biBitCount, 24);
    EXPECT_EQ(bitmap.GetWidth(), 827);
    EXPECT_EQ(bitmap.GetHeight(), 1170);
    const auto raster = bitmap.ToRGB24();
    // Red square bottom right, black square top left, white between.
    const auto red = rgb(raster, 827 - 47, 1170 - 47);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 30);
    EXPECT_LT(red[2], 30);
    EXPECT_EQ(rgb(raster, 46, 46), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(raster, 5, 5), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(raster, 827 - 5, 1170 - 5), (std::array<int, 3>{255, 255, 255}));
  }
  // The plain page is a BMP file image as any reader knows it.
  const std::string& bm = colour[1]->picture;
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bm[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bm[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bm[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bm[at + 3])) << 24;
  };
  EXPECT_EQ(u32(2), bm.size());
  EXPECT_EQ(u32(10), 54u);
}

TEST_F(DemoInvoices, AttachmentPageFollowsInPageOrder) {
  std::vector<int> order;
  for (const Page* p : pagesOf(kAttachment)) order.push_back(p->pagenr);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 257}));
  const TcsBitmap attachment = load(page(kAttachment, 257).picture);
  EXPECT_FALSE(attachment.GetEmpty()) << attachment.LoadError();
}

TEST_F(DemoInvoices, DamagedPageLoadsEmptyBetweenGoodPages) {
  const auto damaged = pagesOf(kDamaged);
  ASSERT_EQ(damaged.size(), 3u);
  // Cut off inside its compressed blocks: the header is whole, the pixels are not.
  EXPECT_EQ(damaged[1]->picture.size(), 3000u);
  EXPECT_EQ(method(damaged[1]->picture), "CXIM");
  const TcsBitmap broken = load(damaged[1]->picture);
  EXPECT_TRUE(broken.GetEmpty());
  EXPECT_FALSE(broken.LoadError().empty());
  EXPECT_FALSE(load(damaged[0]->picture).GetEmpty());
  EXPECT_FALSE(load(damaged[2]->picture).GetEmpty());
}

// ---- what the invoice page and the web application read ---------------------------

TEST_F(DemoInvoices, EachCaseHasTheLedgerRowPagesAndNotesItShows) {
  struct Case {
    int vernr;
    const char* what;
    bool secret;
    bool message;  // RAMED not empty
    bool note;     // a LEVFANT row
    int pages;     // LEVFBILD rows
    int firstType;
  };
  const Case cases[] = {
      {kLzrw, "scan with note and message", false, true, true, 2, 0},
      {kZlibFast, "scan with message", false, true, false, 2, 0},
      {kZlibMax, "scan with note", false, false, true, 2, 0},
      {kMix, "scan without notes", false, false, false, 2, 0},
      {kColour, "colour", false, true, false, 2, 0},
      {kAttachment, "attachment", false, false, false, 3, 0},
      {kTenPages, "ten pages", false, false, false, 10, 0},
      {kConfidential, "confidential", true, true, false, 1, 0},
      {kXml, "e-invoice", false, false, false, 1, 1},
      {kNothing, "nothing stored", false, false, false, 0, 0},
      {kDamaged, "damaged page", false, false, true, 3, 0},
      {kOnePage, "one page", false, true, false, 1, 0},
  };
  Connection qs36f(host().reportQs36f);
  Connection faktdb(host().faktdb);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The invoice page's statements, with the company and voucher bound as integers.
    Statement levsku(qs36f);
    levsku.execute(R"(select RIFO, RAMED from "R.LEVSKU" where RFTG = ? and RVERNR = ?)",
                   {SQLINTEGER{1}, SQLINTEGER{c.vernr}});
    ASSERT_TRUE(levsku.fetch());
    const std::string rifo = levsku.text(1).value_or("");
    EXPECT_EQ(rifo > " ", c.secret) << '"' << rifo << '"';
    EXPECT_EQ(!levsku.text(2).value_or("").empty(), c.message);
    EXPECT_FALSE(levsku.fetch());

    Statement notes(faktdb);
    notes.execute("select COMMENT from LEVFANT where COMPANY = ? and ACCOUNT = ?",
                  {SQLINTEGER{1}, SQLINTEGER{c.vernr}});
    EXPECT_EQ(notes.fetch(), c.note);

    const auto stored = pagesOf(c.vernr);
    EXPECT_EQ(static_cast<int>(stored.size()), c.pages);
    if (!stored.empty()) {
      EXPECT_EQ(stored.front()->type, c.firstType);
    }
  }
}

TEST_F(DemoInvoices, LedgerRowsMatchTheirVouchers) {
  Connection con(host().reportQs36f);
  // Every ledger row has a supplier-invoice voucher whose supplier debt is the
  // invoice amount (the fixture's 3000 transactions hold the demo invoices).
  EXPECT_EQ(scalar(con, R"(select count(*) from "R.LEVSKU" where not exists )"
                        R"((select 1 from "R.TRANS" where TFTG = RFTG and TVER = RVERNR )"
                        R"(and TTYP = 816 and TKTOA = '2440' and abs(TBEL + RBEL) < 0.005))"),
            "0");
  EXPECT_GT(std::stoi(scalar(con, R"(select count(*) from "R.LEVSKU")")), 100);
  EXPECT_EQ(scalar(con, R"(select count(*) from "R.TRANS" where TFTG = 1 and TVER >= 900001)"), "36");
}

TEST_F(DemoInvoices, LedgerDatesFollowEachOther) {
  Connection con(host().reportQs36f);
  // Issued, arrived, due in that order; accounted, approved and paid only after arrival;
  // the inbox's cases included (their due dates are set apart from the drawn invoice).
  EXPECT_EQ(scalar(con, R"(select count(*) from "R.LEVSKU" where RFADAT > RANKDA or RANKDA > RFFDAG )"
                        R"(or (RKDAT > 0 and RKDAT < RANKDA) or (RFDAT > 0 and RFDAT < RANKDA) )"
                        R"(or (RSDAT > 0 and RSDAT < RANKDA))"),
            "0");
  EXPECT_EQ(scalar(con, R"(select RANKDA from "R.LEVSKU" where RFTG = 1 and RSTAT = 'Väntar på svar')"), "20241221");
}

TEST_F(DemoInvoices, WebApplicationStatementsRun) {
  Connection con(host().webQs36f);
  std::vector<std::pair<std::string, std::string>> suppliers;  // (LNAMN, LLEVNR)
  {
    Statement st(con);
    st.execute(R"(select LNAMN, LLEVNR, "LUSÄTT" from "R.LEVREG", "R.LEVSKU" )"
               R"(where RFTG = LFTG and RLEVNR = LLEVNR and "RUSÄTT" = "LUSÄTT" and LFTG = ? )"
               R"(and LNAMN > 'A' and LSDAT = 0 and LDIV = ' ' )"
               R"(group by LNAMN, LLEVNR, "LUSÄTT" order by LNAMN)",
               {SQLINTEGER{1}});
    while (st.fetch()) suppliers.emplace_back(st.text(1).value(), st.text(2).value());
  }
  ASSERT_GE(suppliers.size(), 5u);
  for (const auto& [name, number] : suppliers) {
    EXPECT_NE(name.rfind("Café Ängsblomman", 0), 0u);     // closed
    EXPECT_NE(name.rfind("Nordisk Resebyrå AB", 0), 0u);  // diverse
  }
  // The invoice list of a supplier, with the payment date from "R.LEVTRA";
  // the confidential invoice is left out.
  Statement st(con);
  st.execute(R"(select RFFDAG, RBEL, RVERNR, RFAKNR, ROCR, RSDAT, RHIST, )"
             R"((select max(BJFFD) from "R.LEVTRA" where BFTG = RFTG and BVERNR = RVERNR )"
             R"(and BBS <> 'MA') "BETDAT" from "R.LEVSKU" where RFTG = ? and RIFO = ' ' )"
             R"(and RLEVNR = ? and "RUSÄTT" = ? order by RFFDAG desc)",
             {SQLINTEGER{1}, std::string("1002"), std::string("01")});
  std::set<int> vouchers;
  int paid = 0;
  while (st.fetch()) {
    // Each column can be read once per row.
    vouchers.insert(std::stoi(st.text(3).value()));
    const std::string settled = st.text(6).value();
    const std::string betdat = st.text(8).value_or("");
    if (std::stoi(settled) > 0) {
      ++paid;
      EXPECT_EQ(betdat, settled);
    }
  }
  EXPECT_TRUE(vouchers.count(kLzrw));
  EXPECT_TRUE(vouchers.count(kDamaged));
  EXPECT_GT(paid, 0);
  // The approval inbox of a recipient.
  Statement inbox(con);
  inbox.execute(R"(select RFFDAG - 20000000 "RFFDAG", RVERNR, LNAMN, RBEL, RSTAT, RANKDA - 20000000 "RANKDA", )"
                R"(REJATT, RKDAT, RFDAT, "RUSÄTT", RLEVNR, RSORG, RATT1A, RATT2A, RATT3A, RATT4A, RATT5A, )"
                R"(RATT6A, RAMED1, RAVSA, RAMED2, RAMED3 from "R.LEVSKU", "R.LEVREG" )"
                R"(where LFTG = RFTG and RLEVNR = LLEVNR and RUSÄTT = LUSÄTT and RFDAT = 0 and )"
                R"(RSDAT = 0 and RFTG = ? and RSIGNA = ? order by RFFDAG)",
                {SQLINTEGER{1}, std::string("ANNA")});
  EXPECT_TRUE(inbox.fetch());
}

// ---- the e-invoice ----------------------------------------------------------------

TEST_F(DemoInvoices, EInvoiceRendersWithTheStyleSheet) {
  const std::string& xml = page(kXml, 1).picture;
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_NE(xml.find("€"), std::string::npos);

  // The style sheet as the demo folder holds it beside the programs.
  ASSERT_TRUE(readFile(kHost / "svefakt.xsl") == readFile(kSource / "demo" / "svefakt.xsl"));
  using namespace kalvora::xml;
  const TXSLStyleSheet sheet = TXSLStyleSheet::LoadFromFile(kHost / "svefakt.xsl");
  TXMLDocument document = TXMLDocument::FromText(xml);
  EXPECT_EQ(document.RootName(), "Invoice");
  const std::string html = sheet.Transform(document, {.htmlCharset = "windows-1252"});
  for (const char* expected :
       {"<html lang=\"sv\">", "charset=windows-1252", "<title>Faktura 24009</title>", "Fakturanummer", "Förfallodatum",
        "2025-07-17", "Leverantör", "Björkö IT-konsult", "Köpare", "Kalvora Förvaltning AB", "Åsa Öberg",
        "Licens ärendesystem, juni", "450,00 €", "Att betala", "15\u00a0975,00", "3\u00a0195,00", "Bankgiro"}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
  // Self-contained: nothing loaded from elsewhere.
  for (const char* outside : {"http:", "https:", "<link", "<script", "src="})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;

  // Another document gives a notice, not an empty page.
  TXMLDocument other = TXMLDocument::FromText("<Order/>");
  EXPECT_NE(sheet.Transform(other).find("ingen faktura"), std::string::npos);
}

// ---- the drawing tool ----------------------------------------------------------------

TEST(InvoiceImagesTool, RefusesBadInput) {
  const TTempFolder folder("kalvora-demo-invoice-tool");
  const fs::path& out = folder.Path();
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"a.blob\tmono\t100\t100\tSP\tlzrw1kh", "at least 7"},
      {"a.blob\tgrey\t100\t100\tSP\tlzrw1kh\t0", "kind"},
      {"a.blob\tmono\t10\t100\tSP\tlzrw1kh\t0", "width"},
      {"a.blob\tmono\t100\t1x\tSP\tlzrw1kh\t0", "height"},
      {"a.blob\tmono\t100\t100\tGIF\tnone\t0", "form"},
      {"a.blob\tmono\t100\t100\tSP\tbzip\t0", "unknown method"},
      {"a.blob\tmono\t100\t100\tBM\tzlibmax\t0", "BM goes with"},
      {"a.blob\tmono\t100\t100\tSP\tnone\t0", "BM goes with"},
      {"../a.blob\tmono\t100\t100\tSP\tmix\t0", "not allowed"},
      {"a.blob\tmono\t100\t100\tSP\tmix\t0\tsupplier", "KEY=VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string result = runCommand("printf '%s\\n' '" + std::string(c.line) + "' | '" + kTool + "' --out '" +
                                          out.string() + "' 2>&1; echo rc=$?");
    EXPECT_NE(result.find(c.message), std::string::npos) << result;
    EXPECT_NE(result.find("rc=2"), std::string::npos) << result;
  }
  EXPECT_FALSE(fs::exists(out / "a.blob"));
  EXPECT_NE(runCommand("'" + kTool + "' 2>&1; echo rc=$?").find("rc=2"), std::string::npos);
}

TEST(InvoiceImagesTool, KeepCutsTheBlob) {
  const TTempFolder folder("kalvora-demo-invoice-keep");
  const fs::path out = folder / "out";  // made by the tool
  ASSERT_EQ(runCommand("printf 'whole.blob\\tcolour\\t200\\t300\\tBM\\tnone\\t0\\n"
                       "cut.blob\\tcolour\\t200\\t300\\tBM\\tnone\\t100\\n' | '" +
                       kTool + "' --out '" + out.string() + "' 2>&1; echo rc=$?"),
            "rc=0\n");
  const std::string whole = readFile(out / "whole.blob");
  const std::string cut = readFile(out / "cut.blob");
  EXPECT_EQ(whole.size(), 54u + 600u * 300u);  // 200 pixels of 3 bytes: rows of 600
  EXPECT_EQ(cut, whole.substr(0, 100));
}

}  // namespace
