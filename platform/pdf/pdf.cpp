#include "platform/pdf/pdf.h"

#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/text/encoding.h"

namespace kalvora::pdf {

namespace {

// What libharu reported through its error handler. The handler only records: it
// runs inside libharu's C code, which must not be unwound by an exception.
struct ErrorRecord {
  HPDF_STATUS code = HPDF_OK;
  HPDF_STATUS detail = 0;
};

void HPDF_STDCALL RecordError(HPDF_STATUS code, HPDF_STATUS detail, void* userData) noexcept {
  auto* record = static_cast<ErrorRecord*>(userData);
  if (record->code == HPDF_OK) {  // keep the first error: it names the cause
    record->code = code;
    record->detail = detail;
  }
}

std::string ErrorName(HPDF_STATUS code) {
  switch (code) {
    case HPDF_FAILD_TO_ALLOC_MEM: return "out of memory";
    case HPDF_INVALID_IMAGE: return "invalid image";
    case HPDF_INVALID_PARAMETER: return "invalid parameter";
    case HPDF_PAGE_INVALID_SIZE: return "invalid page size";
    case HPDF_PAGE_FONT_NOT_FOUND: return "no font set";
    case HPDF_PAGE_INVALID_FONT_SIZE: return "invalid font size";
    case HPDF_PAGE_INVALID_GMODE: return "operation not allowed in this graphics mode";
    case HPDF_INVALID_FONT_NAME: return "unknown font";
    case HPDF_STRING_OUT_OF_RANGE: return "string too long";
    case HPDF_BINARY_LENGTH_ERR: return "string too long";
    default: return "error";
  }
}

std::string Hex(unsigned long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%04lX", value);
  return buffer;
}

void RequireFinite(std::initializer_list<double> values, const char* what) {
  for (double v : values)
    if (!std::isfinite(v)) throw EPDFError(std::string(what) + ": coordinate is not a number");
}

// Text of a PDF text string: UTF-16BE with its byte order mark, so that every
// character survives (PDFDocEncoding would lose € and others).
std::vector<HPDF_BYTE> PdfTextString(std::string_view utf8) {
  std::vector<HPDF_BYTE> out{0xFE, 0xFF};
  auto put = [&out](char16_t unit) {
    out.push_back(static_cast<HPDF_BYTE>(unit >> 8));
    out.push_back(static_cast<HPDF_BYTE>(unit & 0xFF));
  };
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = text::NextCodePoint(utf8, pos);
    const std::size_t need = cp > 0xFFFF ? 4 : 2;
    if (out.size() + need > HPDF_LIMIT_MAX_STRING_LEN) break;  // libharu's limit
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Checks a buffer of `height` rows of `rowBytes` bytes (the last row needs only
// `usedBytes`) against the limits and the buffer's size.
std::size_t CheckImageBuffer(std::size_t bufferSize, std::uint32_t width, std::uint32_t height, std::size_t rowBytes,
                             std::size_t usedBytes, const char* what) {
  if (width > kMaxImageSide || height > kMaxImageSide)
    throw EPDFError(std::string(what) + ": image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is too large");
  if (rowBytes == 0) rowBytes = usedBytes;
  if (rowBytes < usedBytes)
    throw EPDFError(std::string(what) + ": row length " + std::to_string(rowBytes) + " is shorter than a row of " +
                    std::to_string(width) + " pixels");
  // Widths and heights are at most 65535, so these products fit in 64 bits; the
  // row length comes from the caller and is checked before it is multiplied.
  if (rowBytes > kMaxImageBytes || std::uint64_t{usedBytes} * height > kMaxImageBytes)
    throw EPDFError(std::string(what) + ": image is too large");
  const std::uint64_t needed = std::uint64_t{rowBytes} * (height - 1) + usedBytes;
  if (needed > bufferSize)
    throw EPDFError(std::string(what) + ": pixel buffer of " + std::to_string(bufferSize) + " bytes is too small for " +
                    std::to_string(width) + " x " + std::to_string(height) + " pixels");
  return rowBytes;
}

// Copies a row of 1-bit pixels, inverting every bit when asked, eight bytes at a time.
void CopyBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes, bool invert) {
  const std::uint64_t mask = invert ? ~std::uint64_t{0} : 0;
  std::size_t i = 0;
  for (; i + sizeof mask <= bytes; i += sizeof mask) {
    std::uint64_t word;
    std::memcpy(&word, src + i, sizeof word);
    word ^= mask;
    std::memcpy(dst + i, &word, sizeof word);
  }
  for (; i < bytes; ++i) dst[i] = static_cast<std::uint8_t>(src[i] ^ static_cast<std::uint8_t>(mask));
}

// The source row that is shown as row `row` counted from the top.
std::size_t SourceRow(TRowOrder order, std::uint32_t height, std::uint32_t row) {
  return order == TRowOrder::TopDown ? row : height - 1 - row;
}

const char* StandardFont(std::string_view name, TFontStyle style) {
  static constexpr const char* kCourier[] = {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"};
  static constexpr const char* kTimes[] = {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"};
  static constexpr const char* kHelvetica[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                               "Helvetica-BoldOblique"};
  const auto index = static_cast<std::size_t>(style);
  if (text::SameText(name, "Courier New") || text::SameText(name, "Courier")) return kCourier[index];
  if (text::SameText(name, "Times New Roman") || text::SameText(name, "Times")) return kTimes[index];
  return kHelvetica[index];
}

}  // namespace

EPDFError::EPDFError(const std::string& message, unsigned long errorCode, unsigned long detailCode)
    : Exception(message), errorCode_(errorCode), detailCode_(detailCode) {}

struct TPDFDocument::Impl {
  ErrorRecord error;  // the handler's user data: its address must not change
  HPDF_Doc doc = nullptr;
  bool failed = false;
  bool inText = false;
  std::vector<HPDF_Page> pages;
  // The images by index; a null handle is an empty image. 1-bit images remember what
  // their decode parameters say.
  struct ImageEntry {
    HPDF_Image handle = nullptr;
    bool ccitt = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool blackIs1 = false;
  };
  std::vector<ImageEntry> images;
  HPDF_Font font = nullptr;
  double fontSize = 0;
  // The rows of an image as libharu takes them. libharu copies or codes them while the
  // image is added, so one buffer serves every image of the document, and pages after
  // the first reuse memory that is already there.
  std::unique_ptr<HPDF_BYTE[]> scratch;
  std::size_t scratchSize = 0;

  ~Impl() { Free(); }

  void Free() noexcept {
    // libharu attaches the decode parameters of a CCITT image to the image only
    // when it writes the file; a document dropped unwritten (after an error) would
    // leave them behind.
    for (const ImageEntry& image : images) {
      if (image.handle && image.handle->filterParams) {
        HPDF_Dict_Free(image.handle->filterParams);
        image.handle->filterParams = nullptr;
      }
    }
    if (doc) HPDF_Free(doc);
    doc = nullptr;
    failed = false;
    inText = false;
    pages.clear();
    images.clear();
    font = nullptr;
    fontSize = 0;
    scratch.reset();
    scratchSize = 0;
    error = {};
  }

  // Throws when libharu reported an error (through the handler or `ok` false).
  // The document is unusable afterwards.
  void Check(const char* what, bool ok = true) {
    if (ok && error.code == HPDF_OK) return;
    HPDF_STATUS code = error.code != HPDF_OK ? error.code : HPDF_GetError(doc);
    HPDF_STATUS detail = error.code != HPDF_OK ? error.detail : HPDF_GetErrorDetail(doc);
    HPDF_ResetError(doc);
    error = {};
    failed = true;
    throw EPDFError(std::string(what) + ": libharu " + ErrorName(code) + " " + Hex(code) + " (detail " +
                        std::to_string(detail) + ")",
                    code, detail);
  }
  void CheckStatus(const char* what, HPDF_STATUS status) { Check(what, status == HPDF_OK); }
  template <class Handle>
  Handle CheckHandle(const char* what, Handle handle) {
    Check(what, handle != nullptr);
    return handle;
  }

  HPDF_Page Page() const { return pages.back(); }

  // The scratch buffer with room for `bytes` (its contents are not kept).
  HPDF_BYTE* Scratch(std::size_t bytes) {
    if (bytes > scratchSize) {
      scratch.reset();
      scratch = std::make_unique_for_overwrite<HPDF_BYTE[]>(bytes);
      scratchSize = bytes;
    }
    return scratch.get();
  }

  void AddPage() {
    HPDF_Page page = CheckHandle("new page", HPDF_AddPage(doc));
    CheckStatus("page width", HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(kPageWidth)));
    CheckStatus("page height", HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(kPageHeight)));
    pages.push_back(page);
  }

  void EndText() {
    if (!inText) return;
    inText = false;
    CheckStatus("end text", HPDF_Page_EndText(Page()));
  }

  std::size_t AddImage(ImageEntry image) {
    images.push_back(image);
    return images.size() - 1;
  }

  const ImageEntry& EntryAt(std::size_t index, const char* what) const {
    if (index >= images.size()) throw EPDFError(std::string(what) + ": no image with index " + std::to_string(index));
    return images[index];
  }
  HPDF_Image ImageAt(std::size_t index, const char* what) const { return EntryAt(index, what).handle; }

  // Marks a 1-bit image as CCITT Group 4 coded with its decode parameters, as libharu
  // does for the images it encodes itself.
  void SetCcittParameters(HPDF_Image image, std::uint32_t width, std::uint32_t height, bool blackIs1) {
    image->filter = HPDF_STREAM_FILTER_CCITT_DECODE;
    HPDF_Dict params = CheckHandle("1-bit image", HPDF_Dict_New(doc->mmgr));
    image->filterParams = params;
    CheckStatus("1-bit image", HPDF_Dict_AddNumber(params, "K", -1));
    CheckStatus("1-bit image", HPDF_Dict_AddNumber(params, "Columns", static_cast<HPDF_INT32>(width)));
    CheckStatus("1-bit image", HPDF_Dict_AddNumber(params, "Rows", static_cast<HPDF_INT32>(height)));
    CheckStatus("1-bit image", HPDF_Dict_AddBoolean(params, "BlackIs1", blackIs1 ? HPDF_TRUE : HPDF_FALSE));
  }
};

TPDFDocument::TPDFDocument() : impl_(std::make_unique<Impl>()) {}
TPDFDocument::~TPDFDocument() = default;
TPDFDocument::TPDFDocument(TPDFDocument&&) noexcept = default;
TPDFDocument& TPDFDocument::operator=(TPDFDocument&&) noexcept = default;

TPDFDocument::Impl& TPDFDocument::Open() const {
  if (!impl_ || !impl_->doc) throw EPDFError("PDF document is not begun");
  if (impl_->failed) throw EPDFError("PDF document is unusable after an earlier error");
  return *impl_;
}

void TPDFDocument::BeginDoc() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  Impl& d = *impl_;
  d.Free();
  d.doc = HPDF_NewEx(&RecordError, nullptr, nullptr, 0, &d.error);
  if (!d.doc) throw EPDFError("cannot create a PDF document (out of memory)");
  // Always compress: libharu writes 1-bit images CCITT-coded and marks them so only
  // with image compression on.
  d.CheckStatus("compression", HPDF_SetCompressionMode(d.doc, HPDF_COMP_ALL));
  d.AddPage();
}

std::string TPDFDocument::EndDoc() {
  Impl& d = Open();
  d.EndText();
  // Writing hands the images' decode parameters to the file (see Free); from here
  // on libharu alone frees them, even if writing fails.
  d.images.clear();
  d.CheckStatus("write document", HPDF_SaveToStream(d.doc));
  HPDF_UINT32 size = HPDF_GetStreamSize(d.doc);
  d.Check("write document", size > 0);
  std::string bytes(size, '\0');
  HPDF_UINT32 read = size;
  d.CheckStatus("read document", HPDF_ReadFromStream(d.doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read));
  bytes.resize(read);
  d.Free();
  return bytes;
}

bool TPDFDocument::Printing() const noexcept { return impl_ && impl_->doc; }

void TPDFDocument::SetViewerPreferences(const TViewerPreferences& preferences) {
  Impl& d = Open();
  HPDF_UINT flags = 0;
  if (preferences.fitWindow) flags |= HPDF_FIT_WINDOW;
  if (preferences.centerWindow) flags |= HPDF_CENTER_WINDOW;
  d.CheckStatus("viewer preferences", HPDF_SetViewerPreference(d.doc, flags));
}

void TPDFDocument::NewPage() {
  Impl& d = Open();
  d.EndText();
  d.AddPage();
}

std::size_t TPDFDocument::PageCount() const { return Open().pages.size(); }
std::size_t TPDFDocument::CurrentPageIndex() const { return Open().pages.size() - 1; }
double TPDFDocument::PageWidth() const { return HPDF_Page_GetWidth(Open().Page()); }
double TPDFDocument::PageHeight() const { return HPDF_Page_GetHeight(Open().Page()); }

void TPDFDocument::BeginText() {
  Impl& d = Open();
  if (d.inText) throw EPDFError("begin text: a text object is already open");
  d.CheckStatus("begin text", HPDF_Page_BeginText(d.Page()));
  d.inText = true;
}

void TPDFDocument::EndText() {
  Impl& d = Open();
  if (!d.inText) throw EPDFError("end text: no text object is open");
  d.EndText();
}

void TPDFDocument::SetActiveFont(std::string_view name, TFontStyle style, double size) {
  Impl& d = Open();
  if (!(size > 0 && size <= HPDF_MAX_FONTSIZE))
    throw EPDFError("font size " + std::to_string(size) + " is out of range");
  d.font = d.CheckHandle("font", HPDF_GetFont(d.doc, StandardFont(name, style), "WinAnsiEncoding"));
  d.fontSize = size;
}

void TPDFDocument::TextOut(double x, double y, double angleDegrees, std::string_view utf8) {
  Impl& d = Open();
  if (!d.inText) throw EPDFError("text out: no text object is open");
  if (!d.font) throw EPDFError("text out: no font is chosen");
  RequireFinite({x, y, angleDegrees}, "text out");
  std::string bytes = text::Utf8ToCp1252(utf8, text::Unmappable::Question);
  std::erase(bytes, '\0');  // libharu takes C strings
  if (bytes.empty()) return;

  HPDF_Page page = d.Page();
  d.CheckStatus("font", HPDF_Page_SetFontAndSize(page, d.font, static_cast<HPDF_REAL>(d.fontSize)));
  // The text matrix places the baseline; the caller gives the top of the text cell.
  // Step down by the top of the font's bounding box (so that no glyph reaches above
  // the given point) along the rotated text's downward direction.
  const double radians = angleDegrees * std::numbers::pi / 180.0;
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  const double ascent = HPDF_Font_GetBBox(d.font).top * d.fontSize / 1000.0;
  const double originX = x + ascent * s;
  const double originY = (HPDF_Page_GetHeight(page) - y) - ascent * c;
  d.CheckStatus("text position",
                HPDF_Page_SetTextMatrix(page, static_cast<HPDF_REAL>(c), static_cast<HPDF_REAL>(s),
                                        static_cast<HPDF_REAL>(-s), static_cast<HPDF_REAL>(c),
                                        static_cast<HPDF_REAL>(originX), static_cast<HPDF_REAL>(originY)));
  d.CheckStatus("text", HPDF_Page_ShowText(page, bytes.c_str()));
}

std::size_t TPDFDocument::AddImageCCITT4(const TMonochromePixels& image) {
  Impl& d = Open();
  if (image.width == 0 || image.height == 0 || image.pixels.empty()) return d.AddImage({});
  if (image.blackValue > 1) throw EPDFError("1-bit image: the black value must be 0 or 1");
  const std::size_t packedRow = (std::size_t{image.width} + 7) / 8;
  const std::size_t stride =
      CheckImageBuffer(image.pixels.size(), image.width, image.height, image.rowBytes, packedRow, "1-bit image");

  // libharu's encoder takes white as 0 bits, and with BlackIs1 false the decoder
  // turns the 1 bits back into black. Rows go top first; the bits after the width
  // are cleared so that no stray pixel reaches the encoder.
  HPDF_BYTE* packed = d.Scratch(packedRow * image.height);
  const bool invert = image.blackValue == 0;
  const unsigned spare = static_cast<unsigned>(packedRow * 8 - image.width);
  const auto lastMask = static_cast<std::uint8_t>(0xFF << spare);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const std::uint8_t* src = image.pixels.data() + SourceRow(image.rowOrder, image.height, row) * stride;
    HPDF_BYTE* dst = packed + row * packedRow;
    CopyBits(src, dst, packedRow, invert);
    dst[packedRow - 1] &= lastMask;
  }
  HPDF_Image handle = d.CheckHandle(
      "1-bit image", HPDF_Image_LoadRaw1BitImageFromMem(d.doc, packed, image.width, image.height,
                                                        static_cast<HPDF_UINT>(packedRow), HPDF_FALSE, HPDF_TRUE));
  // libharu marks the image as CCITT coded only with image compression on, which
  // BeginDoc sets; an image it left uncoded would be taken out wrongly below.
  if (handle->filter != HPDF_STREAM_FILTER_CCITT_DECODE || handle->filterParams == nullptr)
    throw EPDFError("1-bit image: libharu did not code the image with CCITT Group 4");
  return d.AddImage({.handle = handle, .ccitt = true, .width = image.width, .height = image.height, .blackIs1 = false});
}

std::size_t TPDFDocument::AddCodedImage(const TCcittG4Image& coded) {
  Impl& d = Open();
  if (coded.width == 0 || coded.height == 0 || coded.data.empty()) return d.AddImage({});
  if (coded.width > kMaxImageSide || coded.height > kMaxImageSide || coded.data.size() > kMaxImageBytes)
    throw EPDFError("1-bit image: coded image of " + std::to_string(coded.width) + " x " +
                    std::to_string(coded.height) + " pixels and " + std::to_string(coded.data.size()) +
                    " bytes is too large");
  // The same image object that libharu builds for the pixels it codes itself.
  HPDF_Image image = d.CheckHandle("1-bit image", HPDF_DictStream_New(d.doc->mmgr, d.doc->xref));
  image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
  d.CheckStatus("1-bit image", HPDF_Dict_AddName(image, "Type", "XObject"));
  d.CheckStatus("1-bit image", HPDF_Dict_AddName(image, "Subtype", "Image"));
  d.CheckStatus("1-bit image", HPDF_Dict_AddName(image, "ColorSpace", "DeviceGray"));
  d.CheckStatus("1-bit image", HPDF_Dict_AddNumber(image, "Width", static_cast<HPDF_INT32>(coded.width)));
  d.CheckStatus("1-bit image", HPDF_Dict_AddNumber(image, "Height", static_cast<HPDF_INT32>(coded.height)));
  d.CheckStatus("1-bit image", HPDF_Dict_AddNumber(image, "BitsPerComponent", 1));
  d.CheckStatus("1-bit image", HPDF_Stream_Write(image->stream, reinterpret_cast<const HPDF_BYTE*>(coded.data.data()),
                                                 static_cast<HPDF_UINT>(coded.data.size())));
  const std::size_t index = d.AddImage(
      {.handle = image, .ccitt = true, .width = coded.width, .height = coded.height, .blackIs1 = coded.blackIs1});
  d.SetCcittParameters(image, coded.width, coded.height, coded.blackIs1);
  return index;
}

TCcittG4Image TPDFDocument::CodedImage(std::size_t index) const {
  const Impl& d = Open();
  const Impl::ImageEntry& entry = d.EntryAt(index, "coded image");
  if (!entry.handle || !entry.ccitt)
    throw EPDFError("coded image: image " + std::to_string(index) + " is no CCITT coded 1-bit image");
  HPDF_Stream stream = entry.handle->stream;
  TCcittG4Image encoded{.data = {}, .width = entry.width, .height = entry.height, .blackIs1 = entry.blackIs1};
  encoded.data.reserve(HPDF_Stream_Size(stream));
  const HPDF_UINT chunks = HPDF_MemStream_GetBufCount(stream);
  for (HPDF_UINT chunk = 0; chunk < chunks; ++chunk) {
    HPDF_UINT length = 0;
    const HPDF_BYTE* bytes = HPDF_MemStream_GetBufPtr(stream, chunk, &length);
    if (bytes == nullptr) throw EPDFError("coded image: the image's data cannot be read");
    encoded.data.append(reinterpret_cast<const char*>(bytes), length);
  }
  if (encoded.data.size() != HPDF_Stream_Size(stream)) throw EPDFError("coded image: the image's data cannot be read");
  return encoded;
}

std::size_t TPDFDocument::AddImageFlate(const TRgbPixels& image) {
  Impl& d = Open();
  if (image.width == 0 || image.height == 0 || image.pixels.empty()) return d.AddImage({});
  const std::size_t packedRow = std::size_t{image.width} * 3;
  const std::size_t stride =
      CheckImageBuffer(image.pixels.size(), image.width, image.height, image.rowBytes, packedRow, "colour image");
  HPDF_BYTE* packed = d.Scratch(packedRow * image.height);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const std::uint8_t* src = image.pixels.data() + SourceRow(image.rowOrder, image.height, row) * stride;
    HPDF_BYTE* dst = packed + row * packedRow;
    if (image.channelOrder == TChannelOrder::RGB) {
      std::copy_n(src, packedRow, dst);
    } else {
      for (std::size_t i = 0; i < packedRow; i += 3) {
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i];
      }
    }
  }
  HPDF_Image handle = d.CheckHandle(
      "colour image", HPDF_LoadRawImageFromMem(d.doc, packed, image.width, image.height, HPDF_CS_DEVICE_RGB, 8));
  return d.AddImage({.handle = handle});
}

std::size_t TPDFDocument::ImageCount() const { return Open().images.size(); }

void TPDFDocument::ShowImage(std::size_t index, double x, double y, double width, double height) {
  Impl& d = Open();
  HPDF_Image image = d.ImageAt(index, "show image");
  if (d.inText) throw EPDFError("show image: not allowed inside a text object");
  RequireFinite({x, y, width, height}, "show image");
  if (!image) return;
  HPDF_Page page = d.Page();
  const double bottom = HPDF_Page_GetHeight(page) - y - height;
  d.CheckStatus("show image",
                HPDF_Page_DrawImage(page, image, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(bottom),
                                    static_cast<HPDF_REAL>(width), static_cast<HPDF_REAL>(height)));
}

void TPDFDocument::SetThumbnail(std::size_t index) {
  Impl& d = Open();
  HPDF_Image image = d.ImageAt(index, "thumbnail");
  if (!image) return;
  // libharu has no thumbnail call: the page dictionary gets its /Thumb entry, a
  // reference to the image XObject, directly.
  d.CheckStatus("thumbnail", HPDF_Dict_Add(d.Page(), "Thumb", image));
}

void TPDFDocument::AddTextAnnotation(const TTextAnnotation& annotation) {
  Impl& d = Open();
  RequireFinite({annotation.left, annotation.top, annotation.right, annotation.bottom}, "text annotation");
  HPDF_Page page = d.Page();
  const double pageHeight = HPDF_Page_GetHeight(page);
  HPDF_Rect rect;
  rect.left = static_cast<HPDF_REAL>(std::min(annotation.left, annotation.right));
  rect.right = static_cast<HPDF_REAL>(std::max(annotation.left, annotation.right));
  rect.bottom = static_cast<HPDF_REAL>(pageHeight - std::max(annotation.top, annotation.bottom));
  rect.top = static_cast<HPDF_REAL>(pageHeight - std::min(annotation.top, annotation.bottom));

  HPDF_Annotation annot = d.CheckHandle("text annotation", HPDF_Page_CreateTextAnnot(page, rect, "", nullptr));
  auto setText = [&](const char* key, std::string_view utf8) {
    std::vector<HPDF_BYTE> value = PdfTextString(utf8);
    HPDF_Binary string = HPDF_Binary_New(annot->mmgr, value.data(), static_cast<HPDF_UINT>(value.size()));
    d.Check("text annotation", string != nullptr);
    d.CheckStatus("text annotation", HPDF_Dict_Add(annot, key, string));
  };
  setText("Contents", annotation.content);
  setText("T", annotation.title);
  HPDF_RGBColor colour{annotation.colour.red / 255.0f, annotation.colour.green / 255.0f,
                       annotation.colour.blue / 255.0f};
  d.CheckStatus("annotation colour", HPDF_Annot_SetRGBColor(annot, colour));
  d.CheckStatus("annotation state", HPDF_TextAnnot_SetOpened(annot, annotation.open ? HPDF_TRUE : HPDF_FALSE));
}

}  // namespace kalvora::pdf
