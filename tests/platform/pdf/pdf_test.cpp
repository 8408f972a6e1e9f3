// The PDF writer checked with independent readers: pdfinfo, pdftotext, pdfimages and
// pdftoppm from poppler, and a look at the written objects themselves.
#include "platform/pdf/pdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <thread>

#include "pdf_reader.h"

namespace kalvora::pdf {
namespace {

using testing::DecodeHexTextString;
using testing::ExtractText;
using testing::ListImages;
using testing::ObjectsWith;
using testing::Picture;
using testing::RenderPage;
using testing::Run;
using testing::TempFile;

const char* const kConfidential = "Denna faktura är sekretessmarkerad och kan ej visas.";

std::string PdfInfo(const std::string& pdf) {
  TempFile file(pdf, ".pdf");
  return Run("pdfinfo " + testing::Quote(file.Path())).output;
}

int PageCount(const std::string& pdf) {
  std::smatch match;
  const std::string info = PdfInfo(pdf);
  if (!std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))"))) return -1;
  return std::stoi(match[1].str());
}

// The document's text without white space: pdftotext breaks rotated text into
// pieces on lines of their own.
std::string TextWithoutSpaces(const std::string& pdf) {
  std::string text = ExtractText(pdf);
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\f'; });
  return text;
}

void WriteText(TPDFDocument& doc, double x, double y, double angle, std::string_view text) {
  doc.BeginText();
  doc.SetActiveFont("Courier New", TFontStyle::Bold, 18);
  doc.TextOut(x, y, angle, text);
  doc.EndText();
}

// A 100 x 100 scan whose top-left quarter is black, the rest white, laid out as
// the given row order, polarity and row length say. Unused bits and padding bytes
// are set, so that a writer reading them would show stray pixels.
std::vector<std::uint8_t> ScanWithBlackTopLeft(TRowOrder order, std::uint8_t blackValue, std::size_t rowBytes) {
  std::vector<std::uint8_t> pixels(rowBytes * 100, 0xA5);
  for (int row = 0; row < 100; ++row) {
    const int fromTop = order == TRowOrder::TopDown ? row : 99 - row;
    for (int x = 0; x < 100; ++x) {
      const bool black = x < 50 && fromTop < 50;
      const bool bit = black ? blackValue == 1 : blackValue == 0;
      std::uint8_t& byte = pixels[row * rowBytes + x / 8];
      const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
      byte = bit ? (byte | mask) : (byte & ~mask);
    }
  }
  return pixels;
}

// A 100 x 100 colour image, white with a red bottom-right quarter.
std::vector<std::uint8_t> ColourWithRedBottomRight(TRowOrder order, TChannelOrder channels, std::size_t rowBytes) {
  std::vector<std::uint8_t> pixels(rowBytes * 100, 0x00);
  for (int row = 0; row < 100; ++row) {
    const int fromTop = order == TRowOrder::TopDown ? row : 99 - row;
    for (int x = 0; x < 100; ++x) {
      const bool red = x >= 50 && fromTop >= 50;
      std::uint8_t rgb[3] = {255, static_cast<std::uint8_t>(red ? 0 : 255), static_cast<std::uint8_t>(red ? 0 : 255)};
      std::uint8_t* p = &pixels[row * rowBytes + x * 3];
      if (channels == TChannelOrder::RGB) {
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
      } else {
        p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
      }
    }
  }
  return pixels;
}

bool IsBlack(Picture::Pixel p) { return p.red < 60 && p.green < 60 && p.blue < 60; }
bool IsWhite(Picture::Pixel p) { return p.red > 200 && p.green > 200 && p.blue > 200; }
bool IsRed(Picture::Pixel p) { return p.red > 200 && p.green < 60 && p.blue < 60; }

TEST(PdfDocument, ConfidentialNoticeIsOneA4PageWithItsTextAndViewerPreferences) {
  TPDFDocument doc;
  doc.BeginDoc();
  doc.SetViewerPreferences({.fitWindow = true, .centerWindow = true});
  EXPECT_EQ(doc.PageWidth(), 595);
  EXPECT_EQ(doc.PageHeight(), 842);
  WriteText(doc, 30, 30, 0, kConfidential);
  const std::string pdf = doc.EndDoc();
  EXPECT_FALSE(doc.Printing());

  const std::string info = PdfInfo(pdf);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+595 x 842 pts)"))) << info;
  EXPECT_NE(ExtractText(pdf).find(kConfidential), std::string::npos) << ExtractText(pdf);

  const auto catalog = ObjectsWith(pdf, "/Type /Catalog");
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_NE(catalog[0].find("/FitWindow true"), std::string::npos) << catalog[0];
  EXPECT_NE(catalog[0].find("/CenterWindow true"), std::string::npos) << catalog[0];
}

TEST(PdfDocument, TextIsPlacedFromTheTopLeftCorner) {
  TPDFDocument doc;
  doc.BeginDoc();
  WriteText(doc, 30, 30, 0, "Det finns ingen scannad faktura");
  WriteText(doc, 30, 60, 0, "lagrad för verifikat nr 12");
  const std::string pdf = doc.EndDoc();

  const std::string text = ExtractText(pdf);
  const auto first = text.find("Det finns ingen scannad faktura");
  const auto second = text.find("lagrad för verifikat nr 12");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);

  // At 72 dpi one pixel is one point: the first line's glyphs lie between 30 and
  // 30 + 18 points from the top, starting at x = 30; nothing is above it.
  const Picture page = RenderPage(pdf, 1, 72);
  auto darkInRows = [&](int top, int bottom) {
    int dark = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < page.width; ++x) dark += IsWhite(page.At(x, y)) ? 0 : 1;
    return dark;
  };
  EXPECT_EQ(darkInRows(0, 29), 0);
  EXPECT_GT(darkInRows(30, 48), 100);
  EXPECT_GT(darkInRows(60, 78), 100);
  int leftmost = page.width;
  for (int y = 30; y < 48; ++y)
    for (int x = 0; x < page.width; ++x)
      if (!IsWhite(page.At(x, y))) leftmost = std::min(leftmost, x);
  EXPECT_GE(leftmost, 30);
  EXPECT_LE(leftmost, 34);
}

TEST(PdfDocument, TextOutsideWindows1252IsWrittenAsQuestionMark) {
  TPDFDocument doc;
  doc.BeginDoc();
  WriteText(doc, 30, 30, 0, "Åke € Ωmega");
  const std::string text = ExtractText(doc.EndDoc());
  EXPECT_NE(text.find("Åke € ?mega"), std::string::npos) << text;
}

struct ImageLayout {
  const char* name;
  TRowOrder scanRows;
  std::uint8_t blackValue;
  std::size_t scanRowBytes;
  TRowOrder colourRows;
  TChannelOrder channels;
  std::size_t colourRowBytes;
};

void PrintTo(const ImageLayout& layout, std::ostream* os) { *os << layout.name; }

class PdfImageLayout : public ::testing::TestWithParam<ImageLayout> {};

// The scan fills the top half of the page and the colour image the bottom half;
// sampling the rendered page shows inverted polarity, flipped rows and swapped
// colour channels.
TEST_P(PdfImageLayout, ImagesAreRenderedTheRightWayRound) {
  const ImageLayout& layout = GetParam();
  const auto scan = ScanWithBlackTopLeft(layout.scanRows, layout.blackValue, layout.scanRowBytes);
  const auto colour = ColourWithRedBottomRight(layout.colourRows, layout.channels, layout.colourRowBytes);

  TPDFDocument doc;
  doc.BeginDoc();
  const std::size_t s = doc.AddImageCCITT4({.pixels = scan,
                                            .width = 100,
                                            .height = 100,
                                            .rowBytes = layout.scanRowBytes,
                                            .rowOrder = layout.scanRows,
                                            .blackValue = layout.blackValue});
  const std::size_t c = doc.AddImageFlate({.pixels = colour,
                                           .width = 100,
                                           .height = 100,
                                           .rowBytes = layout.colourRowBytes,
                                           .rowOrder = layout.colourRows,
                                           .channelOrder = layout.channels});
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(c, 1u);
  doc.ShowImage(s, 0, 0, 595, 421);
  doc.ShowImage(c, 0, 421, 595, 421);
  const Picture page = RenderPage(doc.EndDoc(), 1, 36);

  ASSERT_EQ(page.width, 298);
  ASSERT_EQ(page.height, 421);
  // Points to pixels: half at 36 dpi. Quarter centres of each half.
  EXPECT_TRUE(IsBlack(page.At(74, 52)));    // scan, top left
  EXPECT_TRUE(IsWhite(page.At(223, 52)));   // scan, top right
  EXPECT_TRUE(IsWhite(page.At(74, 157)));   // scan, bottom left
  EXPECT_TRUE(IsWhite(page.At(223, 157)));  // scan, bottom right
  EXPECT_TRUE(IsRed(page.At(223, 368)));    // colour, bottom right
  EXPECT_TRUE(IsWhite(page.At(223, 263)));  // colour, top right
  EXPECT_TRUE(IsWhite(page.At(74, 368)));   // colour, bottom left
  EXPECT_TRUE(IsWhite(page.At(74, 263)));   // colour, top left
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PdfImageLayout,
    ::testing::Values(
        ImageLayout{"TopDownBlackIs1", TRowOrder::TopDown, 1, 13, TRowOrder::TopDown, TChannelOrder::RGB, 300},
        ImageLayout{"BitmapRows", TRowOrder::BottomUp, 0, 16, TRowOrder::BottomUp, TChannelOrder::BGR, 300},
        ImageLayout{"BottomUpBlackIs1", TRowOrder::BottomUp, 1, 16, TRowOrder::TopDown, TChannelOrder::BGR, 304},
        ImageLayout{"TopDownBlackIs0", TRowOrder::TopDown, 0, 14, TRowOrder::BottomUp, TChannelOrder::RGB, 301}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PdfDocument, ScansAreCcittCodedAndColourImagesFlateCoded) {
  const auto scan = ScanWithBlackTopLeft(TRowOrder::TopDown, 1, 13);
  const auto colour = ColourWithRedBottomRight(TRowOrder::TopDown, TChannelOrder::RGB, 300);
  TPDFDocument doc;
  doc.BeginDoc();
  doc.ShowImage(doc.AddImageCCITT4({.pixels = scan, .width = 100, .height = 100}), 0, 0, 595, 842);
  doc.NewPage();
  doc.ShowImage(doc.AddImageFlate({.pixels = colour, .width = 100, .height = 100}), 0, 0, 595, 842);
  const auto images = ListImages(doc.EndDoc());
  ASSERT_EQ(images.size(), 2u);
  // page num type width height color comp bpc enc ...
  const std::regex scanLine(R"(^\s*1\s+0\s+image\s+100\s+100\s+gray\s+1\s+1\s+ccitt\s)");
  const std::regex colourLine(R"(^\s*2\s+1\s+image\s+100\s+100\s+rgb\s+3\s+8\s+image\s)");
  EXPECT_TRUE(std::regex_search(images[0], scanLine)) << images[0];
  EXPECT_TRUE(std::regex_search(images[1], colourLine)) << images[1];
}

// A scan coded once and added to later documents as it stands gives the very file that
// coding its pixels gives, for either polarity and row order.
TEST(PdfDocument, ACodedScanAddedAgainWritesTheSameFile) {
  for (const auto& [order, blackValue, rowBytes] :
       {std::tuple{TRowOrder::TopDown, std::uint8_t{1}, std::size_t{13}},
        std::tuple{TRowOrder::BottomUp, std::uint8_t{0}, std::size_t{16}}}) {
    SCOPED_TRACE(int{blackValue});
    const auto scan = ScanWithBlackTopLeft(order, blackValue, rowBytes);
    // Both documents: the scan on two pages, the second with its thumbnail.
    const auto write = [](TPDFDocument& doc, const std::function<std::size_t()>& add) {
      std::size_t image = add();
      doc.ShowImage(image, 0, 0, 595, 842);
      doc.NewPage();
      image = add();
      doc.ShowImage(image, 0, 0, 595, 842);
      doc.SetThumbnail(image);
    };
    TPDFDocument coding;
    coding.BeginDoc();
    TCcittG4Image coded;
    write(coding, [&] {
      const std::size_t image = coding.AddImageCCITT4({.pixels = scan,
                                                       .width = 100,
                                                       .height = 100,
                                                       .rowBytes = rowBytes,
                                                       .rowOrder = order,
                                                       .blackValue = blackValue});
      coded = coding.CodedImage(image);
      return image;
    });
    const std::string fromPixels = coding.EndDoc();
    EXPECT_EQ(coded.width, 100u);
    EXPECT_EQ(coded.height, 100u);
    EXPECT_LT(coded.data.size(), scan.size());

    TPDFDocument reusing;
    reusing.BeginDoc();
    write(reusing, [&] { return reusing.AddCodedImage(coded); });
    const std::string fromCoded = reusing.EndDoc();
    EXPECT_EQ(fromCoded, fromPixels);
    EXPECT_EQ(ListImages(fromCoded), ListImages(fromPixels));
    const Picture page = RenderPage(fromCoded, 2, 18);
    EXPECT_TRUE(IsBlack(page.At(page.width / 4, page.height / 4)));
    EXPECT_TRUE(IsWhite(page.At(page.width * 3 / 4, page.height / 4)));
  }
}

TEST(PdfDocument, PagesCarryThumbnailsAndTheRotatedStamp) {
  const auto scan = ScanWithBlackTopLeft(TRowOrder::TopDown, 1, 13);
  TPDFDocument doc;
  doc.BeginDoc();
  for (int pageNumber = 1; pageNumber <= 3; ++pageNumber) {
    if (pageNumber > 1) doc.NewPage();
    const std::size_t image = doc.AddImageCCITT4({.pixels = scan, .width = 100, .height = 100});
    doc.ShowImage(image, 0, 0, doc.PageWidth(), doc.PageHeight() / 2);
    if (pageNumber > 1) doc.SetThumbnail(image);
    if (pageNumber == 3) WriteText(doc, 525, 5, 315, "Bilaga");
  }
  EXPECT_EQ(doc.PageCount(), 3u);
  EXPECT_EQ(doc.CurrentPageIndex(), 2u);
  const std::string pdf = doc.EndDoc();

  EXPECT_EQ(PageCount(pdf), 3);
  auto pages = ObjectsWith(pdf, "/Type /Page\r");
  for (const auto& more : ObjectsWith(pdf, "/Type /Page\n")) pages.push_back(more);
  if (pages.size() != 3) {  // libharu writes "/Type /Page" then a line break
    pages.clear();
    for (auto& object : ObjectsWith(pdf, "/Type /Page"))
      if (object.find("/Type /Pages") == std::string::npos) pages.push_back(object);
  }
  ASSERT_EQ(pages.size(), 3u);
  // The thumbnail is a reference to an image XObject of the file.
  const std::regex thumb(R"(/Thumb (\d+) 0 R)");
  std::smatch match;
  EXPECT_FALSE(std::regex_search(pages[0], match, thumb)) << pages[0];
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(std::regex_search(pages[i], match, thumb)) << pages[i];
    const std::string header = "\n" + match[1].str() + " 0 obj";
    const auto at = pdf.find(header);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(pdf.substr(at, 300).find("/Subtype /Image"), std::string::npos);
  }

  EXPECT_NE(TextWithoutSpaces(pdf).find("Bilaga"), std::string::npos);
  // The stamp runs down to the right from (525, 5): its ink lies on the diagonal
  // below the start point, not on the horizontal line to its right.
  const Picture page = RenderPage(pdf, 3, 72);
  auto darkIn = [&](int x0, int y0, int x1, int y1) {
    int dark = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) dark += IsWhite(page.At(x, y)) ? 0 : 1;
    return dark;
  };
  EXPECT_GT(darkIn(545, 30, 585, 60), 40);  // along the diagonal
  EXPECT_EQ(darkIn(560, 0, 595, 12), 0);    // where level text would run
}

TEST(PdfDocument, TextAnnotationHasBoxTitleContentColourAndOpenState) {
  TPDFDocument doc;
  doc.BeginDoc();
  const std::string notes = "Attesterad av Åsa\r\nBetalas i € senast fredag";
  doc.AddTextAnnotation({.left = 40,
                         .top = 40,
                         .right = 350,
                         .bottom = 400,
                         .title = "Anteckningar",
                         .content = notes,
                         .colour = kYellow,
                         .open = true});
  const std::string pdf = doc.EndDoc();

  const auto annotations = ObjectsWith(pdf, "/Subtype /Text");
  ASSERT_EQ(annotations.size(), 1u);
  const std::string& a = annotations[0];
  EXPECT_NE(a.find("/Open true"), std::string::npos) << a;
  EXPECT_TRUE(std::regex_search(a, std::regex(R"(/C \[ ?1 1 0 ?\])"))) << a;
  EXPECT_TRUE(std::regex_search(a, std::regex(R"(/Rect \[ ?40 442 350 802 ?\])"))) << a;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(a, match, std::regex(R"(/Contents <([0-9A-Fa-f]+)>)"))) << a;
  EXPECT_EQ(DecodeHexTextString(match[1].str()), notes);
  ASSERT_TRUE(std::regex_search(a, match, std::regex(R"(/T <([0-9A-Fa-f]+)>)"))) << a;
  EXPECT_EQ(DecodeHexTextString(match[1].str()), "Anteckningar");
  // The page lists it among its annotations.
  const auto pages = ObjectsWith(pdf, "/Annots");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("/Type /Page"), std::string::npos);
}

TEST(PdfDocument, EmptyImageShowsNothingButThePageStillCarriesItsStamp) {
  TPDFDocument doc;
  doc.BeginDoc();
  const std::size_t none = doc.AddImageCCITT4({});
  const std::size_t noneEither = doc.AddImageFlate({.pixels = {}, .width = 10, .height = 0});
  EXPECT_EQ(doc.ImageCount(), 2u);
  doc.ShowImage(none, 0, 0, doc.PageWidth(), doc.PageHeight());
  doc.ShowImage(noneEither, 0, 0, doc.PageWidth(), doc.PageHeight());
  doc.SetThumbnail(none);
  WriteText(doc, 525, 5, 315, "Bilaga");
  const std::string pdf = doc.EndDoc();
  EXPECT_TRUE(ListImages(pdf).empty());
  EXPECT_EQ(pdf.find("/Thumb"), std::string::npos);
  EXPECT_NE(TextWithoutSpaces(pdf).find("Bilaga"), std::string::npos);
}

TEST(PdfDocument, MisuseAndBadImagesGiveClearErrors) {
  const std::vector<std::uint8_t> pixels(1300, 0);
  struct Case {
    const char* name;
    std::function<void(TPDFDocument&)> act;
  };
  const Case cases[] = {
      {"text outside a text object", [](TPDFDocument& d) { d.TextOut(1, 1, 0, "x"); }},
      {"text without a font",
       [](TPDFDocument& d) {
         d.BeginText();
         d.TextOut(1, 1, 0, "x");
       }},
      {"text at a coordinate that is not a number",
       [](TPDFDocument& d) {
         d.BeginText();
         d.SetActiveFont("Courier New", TFontStyle::Bold, 18);
         d.TextOut(std::nan(""), 1, 0, "x");
       }},
      {"font size zero", [](TPDFDocument& d) { d.SetActiveFont("Arial", TFontStyle::Regular, 0); }},
      {"end text without begin", [](TPDFDocument& d) { d.EndText(); }},
      {"begin text twice",
       [](TPDFDocument& d) {
         d.BeginText();
         d.BeginText();
       }},
      {"image inside a text object",
       [&](TPDFDocument& d) {
         const std::size_t i = d.AddImageCCITT4({.pixels = pixels, .width = 100, .height = 100});
         d.BeginText();
         d.ShowImage(i, 0, 0, 10, 10);
       }},
      {"unknown image index", [](TPDFDocument& d) { d.ShowImage(0, 0, 0, 10, 10); }},
      {"unknown thumbnail index", [](TPDFDocument& d) { d.SetThumbnail(7); }},
      {"scan buffer too small",
       [&](TPDFDocument& d) { d.AddImageCCITT4({.pixels = pixels, .width = 100, .height = 101}); }},
      {"scan row length too short",
       [&](TPDFDocument& d) { d.AddImageCCITT4({.pixels = pixels, .width = 100, .height = 10, .rowBytes = 12}); }},
      {"scan black value 2",
       [&](TPDFDocument& d) { d.AddImageCCITT4({.pixels = pixels, .width = 8, .height = 8, .blackValue = 2}); }},
      {"colour buffer too small",
       [&](TPDFDocument& d) { d.AddImageFlate({.pixels = pixels, .width = 100, .height = 5}); }},
      {"huge side", [&](TPDFDocument& d) { d.AddImageFlate({.pixels = pixels, .width = 70000, .height = 1}); }},
      {"product beyond the byte limit",
       [&](TPDFDocument& d) { d.AddImageFlate({.pixels = pixels, .width = 60000, .height = 60000}); }},
      {"coded form of a colour image",
       [&](TPDFDocument& d) { d.CodedImage(d.AddImageFlate({.pixels = pixels, .width = 10, .height = 10})); }},
      {"coded form of an empty image",
       [&](TPDFDocument& d) { d.CodedImage(d.AddImageCCITT4({.pixels = {}, .width = 8, .height = 8})); }},
      {"coded image beyond the size limit",
       [&](TPDFDocument& d) {
         d.AddCodedImage(TCcittG4Image{.data = "x", .width = 70000, .height = 1, .blackIs1 = false});
       }},
      {"row length that would overflow",
       [&](TPDFDocument& d) {
         d.AddImageFlate({.pixels = pixels, .width = 1, .height = 3, .rowBytes = SIZE_MAX / 2});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPDFDocument doc;
    doc.BeginDoc();
    EXPECT_THROW(c.act(doc), EPDFError);
  }

  TPDFDocument notBegun;
  EXPECT_THROW(notBegun.NewPage(), EPDFError);
  EXPECT_THROW(notBegun.EndDoc(), EPDFError);
  try {
    notBegun.PageCount();
    FAIL() << "no error";
  } catch (const EPDFError& e) {
    EXPECT_STREQ(e.what(), "PDF document is not begun");
  }
}

TEST(PdfDocument, ADocumentCanBeBegunAgainAfterItEnded) {
  TPDFDocument doc;
  doc.BeginDoc();
  doc.NewPage();
  const std::string first = doc.EndDoc();
  doc.BeginDoc();
  WriteText(doc, 30, 30, 0, "Andra");
  const std::string second = doc.EndDoc();
  EXPECT_EQ(PageCount(first), 2);
  EXPECT_EQ(PageCount(second), 1);
  EXPECT_NE(ExtractText(second).find("Andra"), std::string::npos);
}

// Several requests write their documents at the same time.
TEST(PdfDocumentConcurrency, DocumentsOnSeveralThreadsAreIndependent) {
  const auto scan = ScanWithBlackTopLeft(TRowOrder::BottomUp, 0, 16);
  constexpr int kThreads = 6;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        TPDFDocument doc;
        doc.BeginDoc();
        doc.SetViewerPreferences({.fitWindow = true, .centerWindow = true});
        for (int p = 0; p <= t % 3; ++p) {
          if (p > 0) doc.NewPage();
          const std::size_t i = doc.AddImageCCITT4({.pixels = scan,
                                                    .width = 100,
                                                    .height = 100,
                                                    .rowBytes = 16,
                                                    .rowOrder = TRowOrder::BottomUp,
                                                    .blackValue = 0});
          doc.ShowImage(i, 0, 0, doc.PageWidth(), doc.PageHeight());
          doc.SetThumbnail(i);
          doc.AddTextAnnotation({.left = 40,
                                 .top = 40,
                                 .right = 350,
                                 .bottom = 400,
                                 .title = "Anteckningar",
                                 .content = "tråd " + std::to_string(t)});
          WriteText(doc, 30, 30, 0, "lagrad för verifikat nr " + std::to_string(t));
        }
        results[t] = doc.EndDoc();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(PageCount(results[t]), t % 3 + 1);
    EXPECT_NE(ExtractText(results[t]).find("lagrad för verifikat nr " + std::to_string(t)), std::string::npos);
  }
}

}  // namespace
}  // namespace kalvora::pdf
