// The invoice document read back with poppler (pdfinfo, pdfimages, pdftotext, pdftoppm),
// first on small host files of its own, then on the demo host's invoices.
#include "documents/fakturadocument.h"
#include "documents/pageimagecache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "invoice_fixture.h"
#include "platform/dataset/errors.h"
#include "platform/xml/xml.h"
#include "tests/platform/pdf/pdf_reader.h"

namespace kalvora::documents {
namespace {

using namespace test;
using namespace pdf::testing;

// The company number in the rows the helpers insert and also Build's default, so that a document
// finds them.
constexpr std::int64_t kFtg = 7;

struct TPage {
  std::int64_t pageNr;
  TCell picture;
  // Picks how the cell is read: the tests store XML invoices with 1 and scans with 0. The content
  // does not decide; XML stored with 0 counts as a damaged picture.
  std::int64_t type = 0;
};

// What poppler says about a PDF.
struct TReadBack {
  // Runs the tools once and keeps their output as text, so checks can look at it repeatedly
  // without starting a process each time.
  explicit TReadBack(const std::string& pdf) : Pdf(pdf) {
    const TempFile file(pdf, ".pdf");
    Info = Run("pdfinfo " + Quote(file.Path())).output;
    Images = ListImages(pdf);
  }
  // Gives -1 when pdfinfo printed no page count, for instance because it could not open the file.
  // That differs from any real count, so the comparison fails instead of throwing.
  int Pages() const {
    std::smatch m;
    return std::regex_search(Info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
  }
  std::string PageText(int page) const {
    const TempFile file(Pdf, ".pdf");
    const std::string p = std::to_string(page);
    // -f and -l with the same number limit the text to that page, counted from 1, and the closing
    // dash sends it to standard output.
    return Run("pdftotext -enc UTF-8 -f " + p + " -l " + p + " " + Quote(file.Path()) + " -").output;
  }
  // "page encoding" of every image that pdfimages lists (page from 1).
  std::vector<std::pair<int, std::string>> ImageEncodings() const {
    std::vector<std::pair<int, std::string>> result;
    for (const std::string& line : Images) {
      std::istringstream fields(line);
      std::string page, num, type, width, height, color, comp, bpc, enc;
      fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
      // Only rows of type image count, which leaves out masks and also a heading line, whose first
      // word stoi could not convert.
      if (type == "image") result.emplace_back(std::stoi(page), enc);
    }
    return result;
  }
  std::string Pdf, Info;
  std::vector<std::string> Images;
};

// pdftotext breaks rotated text (the attachment stamp) into pieces: compare without
// white space.
std::string NoSpace(std::string text) {
  // The parameter is unsigned char because isspace is undefined for negative values, which the
  // UTF-8 bytes of å, ä and ö would be where char is signed.
  std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
  return text;
}

// The limits leave a gap on purpose between the three colours: a grey of 128 is neither dark nor
// white, so a sample on a blurred edge fails instead of passing by chance.
bool Dark(const Picture::Pixel& p) { return p.red < 80 && p.green < 80 && p.blue < 80; }
bool White(const Picture::Pixel& p) { return p.red > 200 && p.green > 200 && p.blue > 200; }
bool Red(const Picture::Pixel& p) { return p.red > 180 && p.green < 80 && p.blue < 80; }

// Gives each test its own folder with fresh host files. A test puts in rows with Ledger, Pages and
// Note, which open the SQLite files by themselves, and then calls Build, which reads them back the
// way the program does.
class FakturaTest : public ::testing::Test {
 protected:
  void SetUp() override { Databases = MakeInvoiceFolder(Folder.Path()); }

  void Ledger(std::int64_t vernr, TCell rifo, TCell ramed) {
    // The table name holds a dot and must be quoted; unquoted, SQL would take R for a schema and
    // LEVSKU for the table.
    TSqliteFile(Folder.Path() / "QS36F.sqlite")
        .Insert("INSERT INTO \"R.LEVSKU\" VALUES (?, ?, ?, ?)", {kFtg, vernr, std::move(rifo), std::move(ramed)});
  }
  void Pages(std::int64_t vernr, const std::vector<TPage>& pages) {
    TSqliteFile file(Folder.Path() / "FAKTDB.sqlite");
    // The columns are company, voucher, page number, type and picture. TPage has the picture
    // before the type, so that a test can leave the type out.
    for (const TPage& page : pages)
      file.Insert("INSERT INTO LEVFBILD VALUES (?, ?, ?, ?, ?)", {kFtg, vernr, page.pageNr, page.type, page.picture});
  }
  void Note(std::int64_t vernr, std::string note) {
    TSqliteFile(Folder.Path() / "FAKTDB.sqlite")
        .Insert("INSERT INTO LEVFANT VALUES (?, ?, ?)", {kFtg, vernr, std::move(note)});
  }

  TFakturaAnswer Build(std::string vernr, std::string ftg = std::to_string(kFtg)) {
    TFakturaDocument document(std::move(ftg), std::move(vernr), Folder.Path());
    // Log grows with each build of a test. A test that counts the lines of one view has to clear
    // it first.
    document.OnLog = [this](const std::string& line) { Log.push_back(line); };
    return document.Build();
  }

  // Members are destroyed in reverse order, so the databases are let go before the folder they lie
  // in.
  TTempFolder Folder;
  std::unique_ptr<TInvoiceDatabases> Databases;
  std::vector<std::string> Log;
};

TEST_F(FakturaTest, AConfidentialMarkHidesThePagesOtherwiseTheyShow) {
  TcsBitmap page = MarkedPage(TPixelFormat::pf1bit);
  const std::vector<std::uint8_t> blob = Blob(page, TCompressionLevel::cmLZRW1KH);
  struct Case {
    std::int64_t vernr;
    std::optional<std::pair<TCell, TCell>> ledger;  // RIFO, RAMED; none: no ledger row
    bool confidential;
  };
  // The first ledger field alone decides: 102 is confidential without any message, while a blank
  // in 103 and a null in 104 are not. 104 and 105 tell a row with null fields from no row at all.
  const Case cases[] = {
      {101, std::pair{TCell{std::string("X")}, TCell{std::string("Sekretess")}}, true},
      {102, std::pair{TCell{std::string("1")}, TCell{}}, true},
      {103, std::pair{TCell{std::string(" ")}, TCell{}}, false},
      {104, std::pair{TCell{}, TCell{}}, false},
      {105, std::nullopt, false},
  };
  for (const Case& c : cases) {
    if (c.ledger) Ledger(c.vernr, c.ledger->first, c.ledger->second);
    Pages(c.vernr, {{1, blob}});
    const TFakturaAnswer answer = Build(std::to_string(c.vernr));
    ASSERT_TRUE(answer.IsPdf);
    const TReadBack pdf(answer.Bytes);
    EXPECT_EQ(pdf.Pages(), 1) << c.vernr;
    const std::string text = pdf.PageText(1);
    EXPECT_EQ(text.find("Denna faktura är sekretessmarkerad och kan ej visas.") != std::string::npos, c.confidential)
        << c.vernr << text;
    // Counting images shows that the scan is absent from the file, not merely covered by the
    // notice or left undrawn.
    EXPECT_EQ(pdf.ImageEncodings().size(), c.confidential ? 0u : 1u) << c.vernr;
  }
}

TEST_F(FakturaTest, NothingStoredGivesTheTwoLineNoticeWithTheVoucherAsPassed) {
  // The leading zeros matter: the voucher is looked up as a number but shown in the notice as it
  // was passed.
  const TFakturaAnswer answer = Build("00042");
  ASSERT_TRUE(answer.IsPdf);
  const TReadBack pdf(answer.Bytes);
  EXPECT_EQ(pdf.Pages(), 1);
  const std::string text = pdf.PageText(1);
  EXPECT_NE(text.find("Det finns ingen scannad faktura"), std::string::npos) << text;
  EXPECT_NE(text.find("lagrad för verifikat nr 00042"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(pdf.Info, std::regex(R"(Page size:\s+595 x 842 pts)"))) << pdf.Info;
  // Every kind of PDF answer asks the viewer to fit its window to the page and centre it.
  Ledger(43, std::string("X"), std::string());
  TcsBitmap scan = MarkedPage(TPixelFormat::pf1bit);
  Pages(44, {{1, Blob(scan, TCompressionLevel::cmNone)}});
  for (const std::string& bytes : {answer.Bytes, Build("43").Bytes, Build("44").Bytes}) {
    const auto catalog = ObjectsWith(bytes, "/Type /Catalog");
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_NE(catalog[0].find("/FitWindow true"), std::string::npos) << catalog[0];
    EXPECT_NE(catalog[0].find("/CenterWindow true"), std::string::npos) << catalog[0];
  }
}

TEST_F(FakturaTest, PagesInPageOrderWithTheirEncodingsThumbnailsAndAttachmentStamp) {
  TcsBitmap mono = MarkedPage(TPixelFormat::pf1bit);
  TcsBitmap colour = MarkedPage(TPixelFormat::pf24bit);
  TcsBitmap grey = MarkedPage(TPixelFormat::pf8bit);
  // Stored out of order: the statement orders by PAGENR.
  Pages(200, {{257, Blob(grey, TCompressionLevel::cmNone)},
              {1, Blob(mono, TCompressionLevel::cmZLIBmax)},
              {2, Blob(colour, TCompressionLevel::cmMix)}});
  const TFakturaAnswer answer = Build("200");
  ASSERT_TRUE(answer.IsPdf);
  const TReadBack pdf(answer.Bytes);
  ASSERT_EQ(pdf.Pages(), 3);
  // Only the 1-bit page leaves as fax-coded ccitt. For the 24-bit and 8-bit pages pdfimages says
  // image, its word for plain pixel data.
  const std::vector<std::pair<int, std::string>> expected{{1, "ccitt"}, {2, "image"}, {3, "image"}};
  EXPECT_EQ(pdf.ImageEncodings(), expected) << pdf.Info;
  EXPECT_TRUE(std::regex_search(pdf.Info, std::regex(R"(Page size:\s+595 x 842 pts)")));
  // Rows come one at a time: the first page has no thumbnail, the others have theirs.
  EXPECT_EQ(ObjectsWith(answer.Bytes, "/Thumb").size(), 2u);
  for (int page : {1, 2}) EXPECT_EQ(NoSpace(pdf.PageText(page)).find("Bilaga"), std::string::npos) << page;
  EXPECT_NE(NoSpace(pdf.PageText(3)).find("Bilaga"), std::string::npos);
  EXPECT_TRUE(Log.empty());
  // No notes and no message: no annotation.
  EXPECT_TRUE(ObjectsWith(answer.Bytes, "/Subtype /Text").empty());
}

TEST_F(FakturaTest, PagesRenderTheRightWayRoundInTheirColours) {
  TcsBitmap normal = MarkedPage(TPixelFormat::pf1bit);
  // The same picture stored with its black and white the other way round. It must render exactly
  // like the first page; ignoring the stored colours would show it as a negative.
  TcsBitmap inverted = MarkedPage(TPixelFormat::pf1bit, true);
  TcsBitmap colour = MarkedPage(TPixelFormat::pf24bit);
  TcsBitmap palette = MarkedPage(TPixelFormat::pf8bit);
  Pages(300, {{1, Blob(normal, TCompressionLevel::cmLZRW1KH)},
              {2, Blob(inverted, TCompressionLevel::cmZLIBfast)},
              {3, Blob(colour, TCompressionLevel::cmZLIBmax)},
              {4, Blob(palette, TCompressionLevel::cmNone)}});
  const std::string pdf = Build("300").Bytes;
  for (int page = 1; page <= 4; ++page) {
    const Picture picture = RenderPage(pdf, page, 20);
    const int w = picture.width, h = picture.height;
    // The squares take a quarter of the width: sample well inside them.
    const auto topLeft = picture.At(w / 8, w / 8);
    const auto bottomRight = picture.At(w - w / 8, h - w / 8);
    const auto middle = picture.At(w / 2, h / 2);
    const auto topRight = picture.At(w - w / 8, w / 8);
    EXPECT_TRUE(Dark(topLeft)) << page;
    EXPECT_TRUE(White(middle)) << page;
    EXPECT_TRUE(White(topRight)) << page;
    // One bit per pixel has no red, so in pages 1 and 2 the lower right corner is expected to be
    // white.
    if (page <= 2) {
      EXPECT_TRUE(White(bottomRight)) << page;
    } else {
      EXPECT_TRUE(Red(bottomRight)) << page << " " << bottomRight.red << "," << bottomRight.green << ","
                                    << bottomRight.blue;
    }
  }
}

TEST_F(FakturaTest, NotesAndMessageMakeOneOpenAnnotationOnTheFirstPage) {
  TcsBitmap page = MarkedPage(TPixelFormat::pf1bit);
  const std::vector<std::uint8_t> blob = Blob(page, TCompressionLevel::cmLZRW1KH);
  struct Case {
    std::int64_t vernr;
    std::string ramed;
    std::optional<std::string> note;
    std::optional<std::string> content;  // none: no annotation
  };
  // The line break belongs to the note, not to the message: 402 has an empty message and still
  // begins with a break, while 403 without a note ends without one. Only when both are missing, as
  // in 404, is there no annotation.
  const Case cases[] = {
      {401, "Kontrollera timmarna", "Attesterad av Åsa.\r\nMomsen är kontrollerad.",
       "Kontrollera timmarna\r\nAttesterad av Åsa.\r\nMomsen är kontrollerad."},
      {402, "", "Bara en anteckning", "\r\nBara en anteckning"},
      {403, "Beställt av receptionen", std::nullopt, "Beställt av receptionen"},
      {404, "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The blank marks the voucher as not confidential; otherwise the pages and their annotation
    // would give way to the notice.
    Ledger(c.vernr, std::string(" "), c.ramed);
    Pages(c.vernr, {{1, blob}, {2, blob}});
    if (c.note) Note(c.vernr, *c.note);
    const std::string pdf = Build(std::to_string(c.vernr)).Bytes;
    const auto annotations = ObjectsWith(pdf, "/Subtype /Text");
    if (!c.content) {
      EXPECT_TRUE(annotations.empty()) << c.vernr;
      continue;
    }
    ASSERT_EQ(annotations.size(), 1u) << c.vernr;
    const std::string& a = annotations[0];
    EXPECT_NE(a.find("/Open true"), std::string::npos) << a;
    // The box is 310 points wide and 360 high, with its left and upper edges 40 points in from the
    // page: 842 - 802 = 40.
    EXPECT_TRUE(std::regex_search(a, std::regex(R"(/Rect \[ ?40 442 350 802 ?\])"))) << a;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(a, match, std::regex(R"(/Contents <([0-9A-Fa-f]+)>)"))) << a;
    // The text stands in the PDF as hex digits and has to be decoded before it can be compared,
    // which also checks å, ä and ö.
    EXPECT_EQ(DecodeHexTextString(match[1].str()), *c.content) << c.vernr;
    ASSERT_TRUE(std::regex_search(a, match, std::regex(R"(/T <([0-9A-Fa-f]+)>)"))) << a;
    EXPECT_EQ(DecodeHexTextString(match[1].str()), "Anteckningar");
    // The first page holds it.
    const auto pages = ObjectsWith(pdf, "/Annots");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].find("/Thumb"), std::string::npos);  // only the first page has no thumbnail
  }
}

TEST_F(FakturaTest, ADamagedPageIsLeftEmptyAndLoggedTheOthersShow) {
  TcsBitmap mono = MarkedPage(TPixelFormat::pf1bit);
  TcsBitmap colour = MarkedPage(TPixelFormat::pf24bit);
  std::vector<std::uint8_t> cutPixels = Blob(colour, TCompressionLevel::cmZLIBmax);
  // A third of the bytes leaves the start of the picture readable while its pixel data breaks off,
  // unlike page 3, which has only 3 bytes.
  cutPixels.resize(cutPixels.size() / 3);
  std::vector<std::uint8_t> badSignature = Blob(mono, TCompressionLevel::cmLZRW1KH);
  // 14 bytes of file header and 4 of header size come before the signature, so byte 18 is its
  // first character.
  badSignature[18] = '?';
  const std::string xmlText = "<?xml version=\"1.0\"?><invoice/>";
  Pages(500, {{1, Blob(mono, TCompressionLevel::cmZLIBmax)},
              {2, cutPixels},
              {3, std::vector<std::uint8_t>{'B', 'M', 1}},
              {4, badSignature},
              {5, std::vector<std::uint8_t>(xmlText.begin(), xmlText.end())},
              {6, Blob(colour, TCompressionLevel::cmLZRW1KH)}});
  const TFakturaAnswer answer = Build("500");
  ASSERT_TRUE(answer.IsPdf);
  const TReadBack pdf(answer.Bytes);
  ASSERT_EQ(pdf.Pages(), 6);
  // The damaged pages keep their places: the good pictures stay on pages 1 and 6 and do not move
  // up.
  const std::vector<std::pair<int, std::string>> expected{{1, "ccitt"}, {6, "image"}};
  EXPECT_EQ(pdf.ImageEncodings(), expected);
  // One line for each of pages 2 to 5, in page order: entry 0 names PAGENR 2 and entry 3 names
  // PAGENR 5.
  ASSERT_EQ(Log.size(), 4u);
  for (std::size_t i = 0; i < Log.size(); ++i)
    EXPECT_NE(Log[i].find("vernr 500 PAGENR " + std::to_string(i + 2)), std::string::npos) << Log[i];
  // The empty pages render white; the good ones keep their squares.
  EXPECT_TRUE(White(RenderPage(answer.Bytes, 2, 10).At(5, 5)));
  EXPECT_TRUE(Dark(RenderPage(answer.Bytes, 6, 10).At(5, 5)));
}

// The same pixels as RGB, page by page, as pdftoppm renders them.
std::vector<std::vector<std::uint8_t>> Rendered(const std::string& pdf, int pages) {
  std::vector<std::vector<std::uint8_t>> result;
  for (int page = 1; page <= pages; ++page) result.push_back(RenderPage(pdf, page, 12).rgb);
  return result;
}

TEST_F(FakturaTest, ARepeatViewTakesTheCodedPagesAndIsTheSameDocument) {
  TPageImageCache& cache = TPageImageCache::Instance();
  // The cache is shared by the whole process, so entries left by other tests would upset the count
  // below.
  cache.Clear();
  TcsBitmap normal = MarkedPage(TPixelFormat::pf1bit);
  TcsBitmap inverted = MarkedPage(TPixelFormat::pf1bit, true);
  TcsBitmap colour = MarkedPage(TPixelFormat::pf24bit);
  const std::vector<std::uint8_t> normalBlob = Blob(normal, TCompressionLevel::cmLZRW1KH);
  Pages(1100, {{1, normalBlob},
               {2, Blob(inverted, TCompressionLevel::cmZLIBmax)},
               {3, Blob(colour, TCompressionLevel::cmNone)}});
  Note(1100, "Anteckning");

  const std::string first = Build("1100").Bytes;
  EXPECT_EQ(cache.Count(), 2u);  // the two 1-bit pages
  const std::string repeat = Build("1100").Bytes;
  // Equal bytes mean that the cached way and the decoding way may differ in nothing, not even in
  // the order of objects.
  EXPECT_EQ(repeat, first);
  const TReadBack before(first), after(repeat);
  EXPECT_EQ(after.Images, before.Images);
  EXPECT_EQ(Rendered(repeat, 3), Rendered(first, 3));
  EXPECT_TRUE(Dark(RenderPage(repeat, 2, 20).At(5, 5)));

  // The repeat view did take the cache: what it holds under the page's key shows.
  const std::string normalText(normalBlob.begin(), normalBlob.end());
  const TPageImageKey key{.company = kFtg, .voucher = 1100, .page = 1, .blobSize = normalBlob.size()};
  // The dereference relies on the first view having stored page 1. The image is copied, so the
  // flip below changes the cached entry only through Store.
  pdf::TCcittG4Image other = *cache.Find(key, TPageImageCache::Fingerprint(normalText));
  other.blackIs1 = !other.blackIs1;  // the same page in negative
  cache.Store(key, TPageImageCache::Fingerprint(normalText), other);
  // A document that decoded the blob again would come out right. Only one that takes the cached
  // image shows a white corner and a dark point at (100, 100), which lies outside both squares.
  // The altered entry stays in the cache, so later tests that depend on its content clear it
  // first.
  const std::string negative = Build("1100").Bytes;
  EXPECT_TRUE(White(RenderPage(negative, 1, 20).At(5, 5)));
  EXPECT_TRUE(Dark(RenderPage(negative, 1, 20).At(100, 100)));
  EXPECT_TRUE(Log.empty());
}

TEST_F(FakturaTest, APageStoredAgainWithTheSameSizeIsCodedAnew) {
  TPageImageCache::Instance().Clear();
  TcsBitmap page = MarkedPage(TPixelFormat::pf1bit);
  Pages(1200, {{1, Blob(page, TCompressionLevel::cmNone)}});
  // The middle of the page's lower half: (150, 230) of 240 x 340 pixels, drawn on the
  // whole page at 20 dpi.
  const auto spot = [](const std::string& pdf) { return RenderPage(pdf, 1, 20).At(103, 158); };
  EXPECT_TRUE(White(spot(Build("1200").Bytes)));
  // A new scan of the page: a second black square, the blob just as long.
  for (std::int32_t y = 180; y < 280; ++y)
    for (std::int32_t x = 100; x < 200; ++x) PixelRow(page, y)[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
  // Uncompressed storage keeps the length the same whatever the pixels are. Company, voucher, page
  // and size then all match the cached entry, and only the fingerprint can tell the scans apart.
  const std::vector<std::uint8_t> rescan = Blob(page, TCompressionLevel::cmNone);
  // The old row has to go first, or the voucher would have two rows for page 1.
  TSqliteFile(Folder.Path() / "FAKTDB.sqlite").Exec("DELETE FROM LEVFBILD");
  Pages(1200, {{1, rescan}});
  EXPECT_TRUE(Dark(spot(Build("1200").Bytes)));
}

TEST_F(FakturaTest, ADamagedPageIsNeverKeptAsCodedAndIsLoggedOnEveryView) {
  TPageImageCache& cache = TPageImageCache::Instance();
  cache.Clear();
  TcsBitmap mono = MarkedPage(TPixelFormat::pf1bit);
  std::vector<std::uint8_t> cutPixels = Blob(mono, TCompressionLevel::cmZLIBmax);
  cutPixels.resize(cutPixels.size() / 2);
  Pages(1300, {{1, Blob(mono, TCompressionLevel::cmLZRW1KH)}, {2, cutPixels}});
  // The second view is the one that matters: had the first kept anything for the damaged page, the
  // log line would be missing or the count would be 2.
  for (int view = 1; view <= 2; ++view) {
    SCOPED_TRACE(view);
    Log.clear();
    const TFakturaAnswer answer = Build("1300");
    const std::vector<std::pair<int, std::string>> expected{{1, "ccitt"}};
    EXPECT_EQ(TReadBack(answer.Bytes).ImageEncodings(), expected);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_NE(Log[0].find("vernr 1300 PAGENR 2"), std::string::npos) << Log[0];
    EXPECT_EQ(cache.Count(), 1u);
  }
}

TEST_F(FakturaTest, CompanyAndVoucherMustBeWholeNumbers) {
  Ledger(600, std::string("X"), std::string());
  // Company first, then voucher. The list has empty values, text, SQL after a number, a leading
  // space, hexadecimal and exponent forms, and 99999999999, which is a whole number but too large
  // for 32 bits. They must be refused as numbers before they can reach a statement.
  for (const auto& [ftg, vernr] : std::vector<std::pair<std::string, std::string>>{{"", "600"},
                                                                                   {"7", ""},
                                                                                   {"abc", "600"},
                                                                                   {"7", "600 OR 1=1"},
                                                                                   {"7", "600;"},
                                                                                   {" 7", "600"},
                                                                                   {"7", "99999999999"},
                                                                                   {"0x7", "600"},
                                                                                   {"7", "6e2"}}) {
    EXPECT_THROW(Build(vernr, ftg), dataset::EConvertError) << ftg << "/" << vernr;
  }
  EXPECT_TRUE(Build("600", "7").IsPdf);   // the host's tables are still there
  EXPECT_TRUE(Build("600", "-7").IsPdf);  // a negative number is a number (nothing stored)
}

TEST_F(FakturaTest, AnXmlInvoiceLeavesAsWindows1252HtmlInItsOwnEncoding) {
  // Declared windows-1252: the bytes C5 and D6 are Å and Ö, 80 the euro sign.
  const std::string declared1252 =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><invoice><name>\xC5sa \xD6"
      "berg \x80</name></invoice>";
  // UTF-8 with a character outside windows-1252 (ł).
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><invoice><name>Łukasz Åberg</name></invoice>";
  TcsBitmap scan = MarkedPage(TPixelFormat::pf1bit);
  // The voucher also has a scan as page 2, yet the XML row decides the answer: it must be HTML and
  // not a PDF. Its XML is stored as a blob, that of 701 as text, so both cell kinds are read.
  Pages(700, {{1, std::vector<std::uint8_t>(declared1252.begin(), declared1252.end()), 1},
              {2, Blob(scan, TCompressionLevel::cmNone)}});
  Pages(701, {{1, utf8, 1}});
  struct Case {
    std::string vernr;
    std::string name;  // as windows-1252 bytes in the page
  };
  // Ł has no place in windows-1252 and leaves as the character reference of its code point, U+0141
  // = 321. Å has one and leaves as the single byte C5.
  for (const Case& c : {Case{"700",
                             "\xC5sa \xD6"
                             "berg \x80"},
                        Case{"701",
                             "&#321;ukasz \xC5"
                             "berg"}}) {
    const TFakturaAnswer answer = Build(c.vernr);
    EXPECT_FALSE(answer.IsPdf);
    EXPECT_NE(answer.Bytes.find("<p class=\"name\">" + c.name + "</p>"), std::string::npos) << answer.Bytes;
    EXPECT_NE(answer.Bytes.find("charset=windows-1252"), std::string::npos) << answer.Bytes;
    // The page may name only the encoding its bytes are really in; a leftover mention of another
    // could make a browser misread them.
    EXPECT_EQ(answer.Bytes.find("UTF-16"), std::string::npos) << answer.Bytes;
    EXPECT_EQ(answer.Bytes.find("UTF-8"), std::string::npos) << answer.Bytes;
  }
}

TEST_F(FakturaTest, AnXmlInvoiceReadsNoExternalEntityAndNoNetwork) {
  std::ofstream(Folder.Path() / "secret.txt") << "TOPSECRET";
  // The entity points at a file that exists and can be read, so the word from it would appear
  // between a and b if the reader followed it.
  const std::string entity = "<?xml version=\"1.0\"?><!DOCTYPE invoice [<!ENTITY x SYSTEM \"file://" +
                             (Folder.Path() / "secret.txt").string() + "\">]><invoice><name>a&x;b</name></invoice>";
  // A DTD on an address that never answers: a reader that fetched it would hang here.
  const std::string network =
      "<?xml version=\"1.0\"?><!DOCTYPE invoice SYSTEM \"http://10.255.255.1/invoice.dtd\">"
      "<invoice><name>nätet</name></invoice>";
  Pages(800, {{1, entity, 1}});
  Pages(801, {{1, network, 1}});
  for (const char* vernr : {"800", "801"}) {
    try {
      const TFakturaAnswer answer = Build(vernr);
      EXPECT_FALSE(answer.IsPdf);
      EXPECT_EQ(answer.Bytes.find("TOPSECRET"), std::string::npos) << answer.Bytes;
    } catch (const xml::EXMLError&) {
      // refusing the document is as good
    }
  }
  // Stands outside the try, so 801 must not be refused: naming a DTD is allowed as long as it is
  // not fetched. E4 is ä in windows-1252.
  EXPECT_NE(Build("801").Bytes.find("n\xE4tet"), std::string::npos);
}

TEST_F(FakturaTest, AMissingStyleSheetOrBrokenXmlIsAnError) {
  Pages(900, {{1, std::string("<invoice><name>open"), 1}});
  EXPECT_THROW(Build("900"), xml::EXMLError);
  Pages(901, {{1, std::string("<invoice/>"), 1}});
  // Removed only after the broken XML of 900 was tried, so that error cannot come from the missing
  // style sheet. The XML of 901 is well formed, which leaves the sheet as its only fault.
  std::filesystem::remove(Folder.Path() / "svefakt.xsl");
  EXPECT_THROW(Build("901"), xml::EXMLError);
}

// ---- the demo host's invoices --------------------------------------------------------------

class DemoInvoiceTest : public ::testing::Test {
 protected:
  static constexpr const char* Data = KALVORA_DEMO_HOST "/data/";
  TInvoiceDatabases Databases{std::string(Data) + "QS36F.sqlite", std::string(Data) + "FAKTDB.sqlite",
                              ";LoadExt=" KALVORA_DEMO_EXTENSION};
  std::vector<std::string> Log;

  TFakturaAnswer Build(const std::string& vernr) {
    TFakturaDocument document("001", vernr, KALVORA_DEMO_HOST);
    document.OnLog = [this](const std::string& line) { Log.push_back(line); };
    return document.Build();
  }
};

TEST_F(DemoInvoiceTest, EachCaseOfTheDemoInvoices) {
  struct Case {
    const char* vernr;
    bool pdf;
    int pages;
    int ccittImages;
    int flateImages;
    const char* text;  // on the last page
    std::size_t logLines;
  };
  // 900011 has a damaged page: 3 pages but 2 images and one log line. For 900008 and 900010, which
  // show a notice, no image may be present.
  const Case cases[] = {
      {"900001", true, 2, 2, 0, nullptr, 0},
      {"900005", true, 2, 0, 2, nullptr, 0},
      {"900006", true, 3, 3, 0, "Bilaga", 0},
      {"900007", true, 10, 10, 0, nullptr, 0},
      {"900008", true, 1, 0, 0, "Denna faktura är sekretessmarkerad och kan ej visas.", 0},
      {"900010", true, 1, 0, 0, "lagrad för verifikat nr 900010", 0},
      {"900011", true, 3, 2, 0, nullptr, 1},
  };
  for (const Case& c : cases) {
    Log.clear();
    const TFakturaAnswer answer = Build(c.vernr);
    ASSERT_TRUE(answer.IsPdf) << c.vernr;
    const TReadBack pdf(answer.Bytes);
    EXPECT_EQ(pdf.Pages(), c.pages) << c.vernr;
    int ccitt = 0, flate = 0;
    // The conditional picks the counter itself, which is then raised. Any encoding other than
    // ccitt counts as flate.
    for (const auto& [page, encoding] : pdf.ImageEncodings()) (encoding == "ccitt" ? ccitt : flate)++;
    EXPECT_EQ(ccitt, c.ccittImages) << c.vernr;
    EXPECT_EQ(flate, c.flateImages) << c.vernr;
    if (c.text) {
      EXPECT_NE(NoSpace(pdf.PageText(c.pages)).find(NoSpace(c.text)), std::string::npos) << c.vernr;
    }
    EXPECT_EQ(Log.size(), c.logLines) << c.vernr;
  }
  // The first invoice's message and note in one annotation.
  const auto annotations = ObjectsWith(Build("900001").Bytes, "/Subtype /Text");
  ASSERT_EQ(annotations.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(annotations[0], match, std::regex(R"(/Contents <([0-9A-Fa-f]+)>)")));
  EXPECT_EQ(
      DecodeHexTextString(match[1].str()),
      "Kontrollera timmarna mot arbetsorder 4711\r\nAttesterad av Anna Berg 2025-03-10.\r\nMomsen är kontrollerad.");
}

// A repeat view of every demo invoice, from the coded pages, is the first view byte for
// byte, damaged page and its log line included.
TEST_F(DemoInvoiceTest, ARepeatViewIsTheFirstView) {
  TPageImageCache::Instance().Clear();
  for (const char* vernr : {"900001", "900005", "900006", "900007", "900011"}) {
    SCOPED_TRACE(vernr);
    Log.clear();
    const std::string first = Build(vernr).Bytes;
    const std::vector<std::string> firstLog = Log;
    Log.clear();
    const std::string repeat = Build(vernr).Bytes;
    EXPECT_EQ(repeat, first);
    EXPECT_EQ(Log, firstLog);
  }
  // 2 + 3 + 10 + 2 = 17 from 900001, 900006, 900007 and 900011. The pages of 900005 are not
  // fax-coded and are not kept.
  EXPECT_EQ(TPageImageCache::Instance().Count(), 17u);  // the 1-bit pages that read well
  // Without emptying the cache, the build called uncached would also take its pages from it and
  // the comparison would prove nothing.
  TPageImageCache::Instance().Clear();
  const std::string uncached = Build("900007").Bytes;
  const std::string cached = Build("900007").Bytes;
  EXPECT_EQ(ListImages(cached), ListImages(uncached));
  for (int page : {1, 10}) EXPECT_EQ(RenderPage(cached, page, 10).rgb, RenderPage(uncached, page, 10).rgb);
}

TEST_F(DemoInvoiceTest, TheElectronicInvoiceThroughTheDemoStyleSheet) {
  const TFakturaAnswer answer = Build("900009");
  EXPECT_FALSE(answer.IsPdf);
  EXPECT_NE(answer.Bytes.find("charset=windows-1252"), std::string::npos);
  EXPECT_EQ(answer.Bytes.find("charset=UTF-16\">"), std::string::npos);
  EXPECT_NE(answer.Bytes.find("\xC5sa \xD6"
                              "berg"),
            std::string::npos);  // "Åsa Öberg" in windows-1252
}

}  // namespace
}  // namespace kalvora::documents
