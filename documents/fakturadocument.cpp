/*
 * Turns one company and voucher number into a finished answer. Build parses both texts, asks the
 * host for the confidentiality mark and the message, and then opens the stored pictures; it ends
 * in the confidential notice, the XML transformation or the scanned invoice. ScannedInvoice walks
 * the same open picture query and leaves each page's image to AddStoredPage, which takes it from
 * the page cache or decodes it through a container bound to that query. FFtg and FVernr are set
 * only by Build and feed the later queries, the cache key and the log line, so the private steps
 * depend on Build having run first.
 */
#include "documents/fakturadocument.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <optional>

#include "dataaccess/csQuery.h"
#include "documents/imagecontainer.h"
#include "documents/pageimagecache.h"
#include "platform/dataset/errors.h"
#include "platform/pdf/pdf.h"
#include "platform/text/encoding.h"
#include "platform/xml/xml.h"

namespace kalvora::documents {

namespace {

using dataaccess::TcsQuery;

constexpr double kTextSize = 18;
constexpr std::string_view kTextFont = "Courier New";
// Compared with >=, so page 256 is still an ordinary page and 257 is the first one stamped.
constexpr int kFirstAttachmentPage = 257;

// A request value as a bound integer: the whole text must be a number.
std::int32_t StrictInteger(const std::string& text) {
  // from_chars skips no blanks and takes no plus sign. "12a" stops at the letter, so end differs
  // from last; "3000000000" exceeds 32 bits and sets error; "-5" and "007" pass as -5 and 7.
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc() || end != last)
    throw dataset::EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

// The statement must contain both :ftg and :vernr, because both are bound whatever the query is.
void OpenOn(TcsQuery& query, std::string_view database, std::string_view sql, std::int32_t ftg, std::int32_t vernr) {
  query.SetDataBaseName(std::string(database));
  query.SetSQL(sql);
  query.ParamByName("ftg").SetAsInteger(ftg);
  query.ParamByName("vernr").SetAsInteger(vernr);
  query.Open();
}

// The document comes back with its first page already begun, so callers draw at once and call
// NewPage only for further pages. The file's bytes exist only after the caller's EndDoc.
pdf::TPDFDocument BeginPdf() {
  pdf::TPDFDocument document;
  document.BeginDoc();
  document.SetViewerPreferences({.fitWindow = true, .centerWindow = true});
  return document;
}

// Each pair is a y position and its text; x and angle hold for all lines of the call.
void WriteText(pdf::TPDFDocument& document, std::initializer_list<std::pair<double, std::string_view>> lines,
               double x = 30, double angle = 0) {
  document.BeginText();
  document.SetActiveFont(kTextFont, pdf::TFontStyle::Bold, kTextSize);
  for (const auto& [y, text] : lines) document.TextOut(x, y, angle, text);
  document.EndText();
}

// The page image as the PDF writer takes it: 1-bit scans with CCITT Group 4 straight from
// the bitmap's rows, everything else as 24-bit RGB with Flate. An empty image gets an
// index and draws nothing.
std::size_t AddPageImage(pdf::TPDFDocument& document, const TcsBitmap& image) {
  // The 1-bit rows are handed over unconverted, so the row order and the value that means black
  // must go with them; a wrong one would turn the page upside down or invert it.
  if (image.IsMonochrome()) {
    return document.AddImageCCITT4({.pixels = image.Pixels(),
                                    .width = static_cast<std::uint32_t>(image.GetWidth()),
                                    .height = static_cast<std::uint32_t>(image.GetHeight()),
                                    .rowBytes = image.LineBytes(),
                                    .rowOrder = image.IsTopDown() ? pdf::TRowOrder::TopDown : pdf::TRowOrder::BottomUp,
                                    .blackValue = static_cast<std::uint8_t>(image.BlackIsOne() ? 1 : 0)});
  }
  const TRgbRaster raster = image.ToRGB24();
  return document.AddImageFlate({.pixels = raster.Rows,
                                 .width = static_cast<std::uint32_t>(raster.Width),
                                 .height = static_cast<std::uint32_t>(raster.Height),
                                 .rowBytes = 0,
                                 .rowOrder = pdf::TRowOrder::TopDown,
                                 .channelOrder = pdf::TChannelOrder::RGB});
}

}  // namespace

// The texts are kept unparsed: a bad number raises from Build, not from construction.
TFakturaDocument::TFakturaDocument(std::string ftg, std::string vernr, std::filesystem::path programFolder)
    : FFtgText(std::move(ftg)), FVernrText(std::move(vernr)), FProgramFolder(std::move(programFolder)) {}

// OnLog replaces standard error; a line never goes to both.
void TFakturaDocument::Log(const std::string& line) const {
  if (OnLog) {
    OnLog(line);
  } else {
    std::cerr << line << std::endl;
  }
}

// The order matters: numbers are checked before any query, and the confidentiality mark is read
// before the picture query is opened, so a marked invoice returns without its images being asked
// for.
TFakturaAnswer TFakturaDocument::Build() {
  FFtg = StrictInteger(FFtgText);
  FVernr = StrictInteger(FVernrText);

  // Confidentiality and the message of the supplier invoice on the host.
  std::string message;
  {
    // The ledger query lives only in this block; the message is all that outlasts it.
    TcsQuery ledger;
    OpenOn(ledger, HostDatabase, "select RIFO, RAMED from \"R.LEVSKU\" where RFTG = :ftg and RVERNR = :vernr", FFtg,
           FVernr);
    if (!ledger.IsEmpty()) {
      const dataset::TField& mark = ledger.FieldByName("RIFO");
      const dataset::TField& ramed = ledger.FieldByName("RAMED");
      if (!ramed.IsNull()) message = ramed.AsString();
      // An empty mark and a single blank do not compare greater than " ", while a letter does.
      if (!mark.IsNull() && mark.AsString() > " ") return {ConfidentialNotice(), true};
    }
  }

  TcsQuery pictures;
  OpenOn(pictures, ImageDatabase,
         "select PICTURE, PAGENR, TYPE from LEVFBILD where COMPANY = :ftg and ACCOUNT = :vernr order by PAGENR", FFtg,
         FVernr);

  // An electronic invoice: its XML through the style sheet; the other rows are not read.
  if (pictures.RecordCount() > 0) {
    const dataset::TField& type = pictures.FieldByName("TYPE");
    // A NULL type counts as a scanned invoice.
    if (!type.IsNull() && type.AsInteger() == 1) {
      dataset::TField& picture = pictures.FieldByName("PICTURE");
      std::string xml;
      // A NULL picture leaves the text empty, and the transformation still gets it.
      if (!picture.IsNull()) xml = pictures.CreateBlobStream(picture, dataset::bmRead)->ReadToEnd();
      return {TransformXmlInvoice(xml, FProgramFolder / StyleSheetName), false};
    }
  }
  return {ScannedInvoice(pictures, message), true};
}

// Names neither company nor voucher, and says nothing of whether images are stored.
std::string TFakturaDocument::ConfidentialNotice() const {
  pdf::TPDFDocument document = BeginPdf();
  WriteText(document, {{30, "Denna faktura är sekretessmarkerad och kan ej visas."}});
  return document.EndDoc();
}

// Expects the query open and on its first row: the loop starts where the cursor stands and does
// not go back to the beginning.
std::string TFakturaDocument::ScannedInvoice(TcsQuery& pictures, const std::string& message) const {
  pdf::TPDFDocument document = BeginPdf();
  if (pictures.RecordCount() == 0) {
    // Shows the number as it was passed in: "007" is printed as 007, although the queries used 7.
    const std::string second = "lagrad för verifikat nr " + FVernrText;
    WriteText(document, {{30, "Det finns ingen scannad faktura"}, {60, second}});
    return document.EndDoc();
  }

  // The declaration order carries the cleanup: the container goes first and takes its link off the
  // source, then the source puts the query's handlers back while the caller's query still exists.
  TDataSource source(&pictures);
  TcsImageDbContainer container;  // no options: an image loads only when asked for
  container.SetDataSource(&source);
  container.SetDataField("PICTURE");

  for (int row = 1; !pictures.Eof(); pictures.Next(), ++row) {
    if (row > 1) document.NewPage();
    const dataset::TField& pageField = pictures.FieldByName("PAGENR");
    // A NULL page number becomes 0, which also goes into the cache key and gets no stamp.
    const std::int32_t pageNumber = pageField.IsNull() ? 0 : pageField.AsInteger();

    const std::size_t image = AddStoredPage(document, pictures, container, pageNumber);
    document.ShowImage(image, 0, 0, document.PageWidth(), document.PageHeight());
    // Rows are fetched as the loop advances: every page from the second on has its
    // thumbnail, the first only when more rows had been fetched before it.
    if (pictures.RecordCount() > 1) document.SetThumbnail(image);

    // The notes belong to the voucher, not to a page, so they are read once and attached to the
    // first page.
    if (row == 1) {
      TcsQuery notes;
      OpenOn(notes, ImageDatabase, "select COMMENT from LEVFANT where COMPANY = :ftg and ACCOUNT = :vernr", FFtg,
             FVernr);
      // Stays unset when there is neither a notes row nor a message, and then no annotation is
      // made. Message "A" with comment "B" gives "A", a line break and "B"; a notes row without a
      // message still starts with the line break.
      std::optional<std::string> content;
      if (!notes.IsEmpty()) {
        content = message + "\r\n" + notes.FieldByName("COMMENT").AsString();
      } else if (!message.empty()) {
        content = message;
      }
      if (content)
        document.AddTextAnnotation({.left = 40,
                                    .top = 40,
                                    .right = 350,
                                    .bottom = 400,
                                    .title = "Anteckningar",
                                    .content = *content,
                                    .colour = pdf::kYellow,
                                    .open = true});
    }

    // Written after the image because PDF paints in order; drawn earlier, the stamp would lie
    // under the scan.
    if (pageNumber >= kFirstAttachmentPage) WriteText(document, {{5, "Bilaga"}}, 525, 315);
  }
  return document.EndDoc();
}

// The page image of the current row. A 1-bit page whose blob was coded before comes
// from the cache as it stands; any other is decoded, and a 1-bit page that decoded
// without damage is kept coded for the next view. A page that cannot be read is shown
// empty and logged; the rest of the invoice still shows.
std::size_t TFakturaDocument::AddStoredPage(pdf::TPDFDocument& document, TcsQuery& pictures,
                                            TcsImageDbContainer& container, std::int32_t pageNumber) const {
  TPageImageCache& cache = TPageImageCache::Instance();
  dataset::TField& picture = pictures.FieldByName("PICTURE");
  std::optional<TPageImageKey> key;
  std::uint64_t fingerprint = 0;
  // Without a blob the key stays unset, which rules out both the lookup and the store below;
  // LoadPicture then clears the image and the page is empty.
  if (picture.IsBlob() && !picture.IsNull()) {
    const std::unique_ptr<TMemoryStream> blob = pictures.CreateBlobStream(picture, dataset::bmRead);
    // Size and fingerprint are taken from the blob as stored now, so the cache can tell a replaced
    // image from the one it coded.
    key = TPageImageKey{.company = FFtg, .voucher = FVernr, .page = pageNumber, .blobSize = blob->Size()};
    fingerprint = TPageImageCache::Fingerprint(blob->DataString());
    // A hit skips the container, whose bitmap then still holds an earlier row's image or none.
    if (const auto coded = cache.Find(*key, fingerprint)) return document.AddCodedImage(*coded);
  }

  // Collects both kinds of failure: exceptions from loading, and pixel damage that the bitmap
  // reports through LoadError without raising. Exceptions of other types pass through and end the
  // whole document.
  std::string damage;
  try {
    container.LoadPicture();
    damage = container.Bitmap().LoadError();
  } catch (const EStreamError& error) {
    damage = error.what();
  } catch (const ECompressorException& error) {
    damage = error.what();
  } catch (const EZlibError& error) {
    damage = error.what();
  } catch (const EInvalidGraphic& error) {
    damage = error.what();
  }
  if (!damage.empty()) {
    // Drops whatever the failed load left in the bitmap, so that AddPageImage below gets an empty
    // image.
    container.Bitmap().FreeImage();
    Log("faktura: ftg " + std::to_string(FFtg) + " vernr " + std::to_string(FVernr) + " PAGENR " +
        std::to_string(pageNumber) + ": the page image cannot be read (" + damage + "); the page is left empty");
  }

  const std::size_t image = AddPageImage(document, container.Bitmap());
  // Damaged pages are not stored, so each view tries them again and logs them again. The coded
  // form is taken back from the document, which has just produced it.
  if (key && damage.empty() && container.Bitmap().IsMonochrome())
    cache.Store(*key, fingerprint, document.CodedImage(image));
  return image;
}

// The style sheet is loaded first, so a missing one raises before the invoice is parsed. The
// charset named to the transformation must match the final conversion; if only one is changed,
// browsers decode the page wrongly.
std::string TFakturaDocument::TransformXmlInvoice(std::string_view xml, const std::filesystem::path& styleSheet) {
  const xml::TXSLStyleSheet sheet = xml::TXSLStyleSheet::LoadFromFile(styleSheet);
  xml::TXMLDocument invoice = xml::TXMLDocument::FromText(xml);
  const std::string html = xml::RemoveUtf16Charset(sheet.Transform(invoice, {.htmlCharset = "windows-1252"}));
  return text::Utf8ToCp1252(html, text::Unmappable::CharRef);
}

}  // namespace kalvora::documents
