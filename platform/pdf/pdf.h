// PDF documents written with libharu.
//
// TPDFDocument writes one PDF document into a byte buffer: pages of A4 portrait
// (595 x 842 points), text in the standard fonts, images (1-bit scans compressed
// with CCITT Group 4, colour images with Flate), page thumbnails and text
// annotations. Positions are given in points from the TOP-LEFT corner of the page,
// y growing downwards, and converted to PDF's bottom-left system here. Texts are
// UTF-8; page text goes out through WinAnsiEncoding (windows-1252), annotation
// texts as Unicode.
//
// Images are plain pixel buffers (TMonochromePixels, TRgbPixels); the caller keeps
// ownership, the pixels are encoded while the image is added. A 1-bit image once
// coded can be taken out (CodedImage) and added to later documents as it stands
// (AddCodedImage), which skips the coder: the image object is the same.
//
//   using namespace kalvora::pdf;
//   TPDFDocument pdf;
//   pdf.BeginDoc();                                   // first page is current
//   pdf.SetViewerPreferences({.fitWindow = true, .centerWindow = true});
//   std::size_t scan = pdf.AddImageCCITT4({.pixels = bits, .width = w, .height = h,
//                                          .rowBytes = stride,
//                                          .rowOrder = TRowOrder::BottomUp,
//                                          .blackValue = 0});
//   pdf.ShowImage(scan, 0, 0, pdf.PageWidth(), pdf.PageHeight());
//   pdf.AddTextAnnotation({.left = 40, .top = 40, .right = 350, .bottom = 400,
//                          .title = "Anteckningar", .content = notes,
//                          .colour = kYellow, .open = true});
//   pdf.BeginText();
//   pdf.SetActiveFont("Courier New", TFontStyle::Bold, 18);
//   pdf.TextOut(525, 5, 315, "Bilaga");
//   pdf.EndText();
//   std::string bytes = pdf.EndDoc();                 // the whole PDF file
//
// Every failure (misuse, a bad image, an error reported by libharu) throws
// EPDFError; after an error inside libharu the document refuses further work.
// A document is used by one thread at a time; separate documents are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/exception.h"

namespace kalvora::pdf {

// A failure while writing a PDF document. For errors that libharu reports,
// ErrorCode() and DetailCode() hold its codes (0 otherwise).
class EPDFError : public Exception {
 public:
  explicit EPDFError(const std::string& message, unsigned long errorCode = 0, unsigned long detailCode = 0);
  unsigned long ErrorCode() const noexcept { return errorCode_; }
  unsigned long DetailCode() const noexcept { return detailCode_; }

 private:
  unsigned long errorCode_;
  unsigned long detailCode_;
};

// Order of the pixel rows in a buffer: the top row first, or the bottom row first
// (as device-independent bitmaps with a positive height keep them).
enum class TRowOrder { TopDown, BottomUp };

// Order of the three bytes of a 24-bit pixel.
enum class TChannelOrder { RGB, BGR };

// Largest width or height accepted for an image, and largest pixel buffer (bytes of
// the rows as they are encoded). Larger images are refused with EPDFError.
inline constexpr std::uint32_t kMaxImageSide = 65535;
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{512} << 20;

// A 1-bit image: each row holds `width` bits, the leftmost pixel in the most
// significant bit of the first byte. Bits after `width` in a row are ignored.
struct TMonochromePixels {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowBytes = 0;  // distance between rows; 0: (width + 7) / 8
  TRowOrder rowOrder = TRowOrder::TopDown;
  std::uint8_t blackValue = 1;  // the bit value (0 or 1) that is black
};

// A 24-bit colour image: three bytes per pixel.
struct TRgbPixels {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowBytes = 0;  // distance between rows; 0: width * 3
  TRowOrder rowOrder = TRowOrder::TopDown;
  TChannelOrder channelOrder = TChannelOrder::RGB;
};

// A 1-bit image already compressed with CCITT Group 4 (K -1), as it is written into the
// file: the encoded bytes, the size in pixels and whether a set bit is black
// (/BlackIs1). The bytes are not checked here; they come from CodedImage.
struct TCcittG4Image {
  std::string data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool blackIs1 = false;
};

enum class TFontStyle { Regular, Bold, Italic, BoldItalic };

struct TViewerPreferences {
  bool fitWindow = false;     // resize the viewer window to the first page
  bool centerWindow = false;  // centre the viewer window on the screen
};

struct TColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
inline constexpr TColour kYellow{255, 255, 0};

// A text annotation (a note) on the current page. The box is given from the
// top-left corner of the page like every other position.
struct TTextAnnotation {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  std::string title;    // UTF-8
  std::string content;  // UTF-8; line breaks as they stand
  TColour colour = kYellow;
  bool open = false;  // shown opened when the page is displayed
};

class TPDFDocument {
 public:
  // Page size of every page: A4 portrait in points.
  static constexpr double kPageWidth = 595;
  static constexpr double kPageHeight = 842;

  TPDFDocument();
  ~TPDFDocument();
  TPDFDocument(TPDFDocument&&) noexcept;
  TPDFDocument& operator=(TPDFDocument&&) noexcept;
  TPDFDocument(const TPDFDocument&) = delete;
  TPDFDocument& operator=(const TPDFDocument&) = delete;

  // Starts a new document with one empty page, which becomes the current page.
  // A document begun earlier and not ended is discarded.
  void BeginDoc();
  // Finishes the document and returns the bytes of the PDF file. Ends an open text
  // object first. The document must be begun again before further use.
  std::string EndDoc();
  bool Printing() const noexcept;  // between BeginDoc and EndDoc

  void SetViewerPreferences(const TViewerPreferences& preferences);

  // Adds a page after the last one and makes it the current page. Ends an open
  // text object on the previous page first.
  void NewPage();
  std::size_t PageCount() const;
  std::size_t CurrentPageIndex() const;  // 0-based
  double PageWidth() const;
  double PageHeight() const;

  // A text object on the current page; TextOut is allowed only inside one, and
  // images are shown only outside one.
  void BeginText();
  void EndText();
  // Chooses the font of the following TextOut calls (kept across pages). The
  // standard fonts are used: "Courier New"/"Courier" -> Courier, "Times New Roman"/
  // "Times" -> Times, "Arial"/"Helvetica" and any other name -> Helvetica.
  void SetActiveFont(std::string_view name, TFontStyle style, double size);
  // Writes text whose cell starts at (x, y): (x, y) is the top-left corner of the
  // text cell before rotation, and the text runs at `angleDegrees` counter-clockwise
  // from the horizontal (315 runs down to the right). Characters outside
  // windows-1252 are written as "?".
  void TextOut(double x, double y, double angleDegrees, std::string_view utf8);

  // Adds an image and returns its index for ShowImage and SetThumbnail. A 1-bit
  // image is compressed with CCITT Group 4 (K -1), a colour image with Flate.
  // An empty image (no width, no height or no pixels) gets an index too; showing it
  // draws nothing and it makes no thumbnail. A buffer too small for the given size
  // is refused.
  std::size_t AddImageCCITT4(const TMonochromePixels& image);
  std::size_t AddImageFlate(const TRgbPixels& image);
  // Adds a 1-bit image that is already coded; the bytes are copied into the document.
  // An image without data, width or height is an empty image. Sizes beyond
  // kMaxImageSide or data beyond kMaxImageBytes are refused.
  std::size_t AddCodedImage(const TCcittG4Image& coded);
  // The coded form of a 1-bit image of this document (added with AddImageCCITT4 or
  // AddCodedImage); EPDFError for an empty or colour image.
  TCcittG4Image CodedImage(std::size_t index) const;
  std::size_t ImageCount() const;
  // Draws the image stretched into the box whose top-left corner is (x, y).
  void ShowImage(std::size_t index, double x, double y, double width, double height);
  // Makes the image the current page's thumbnail (the page's /Thumb entry).
  void SetThumbnail(std::size_t index);

  void AddTextAnnotation(const TTextAnnotation& annotation);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Impl& Open() const;  // the begun document, or EPDFError
};

}  // namespace kalvora::pdf
