// XML documents and XSL transformations (libxml2 and libxslt).
//
// TXMLDocument parses XML text held in memory; TXSLStyleSheet loads a style sheet
// from a file and transforms documents into text. Parsing never touches the
// network, never loads a DTD and never expands external entities. A style sheet
// may not write files, create folders or use the network; it may read only XSL
// files in its own folder (its own file for document(''), and files that it
// includes or imports). Anything else it tries makes the transformation fail.
//
//   using namespace kalvora::xml;
//   TXSLStyleSheet sheet = TXSLStyleSheet::LoadFromFile(programFolder / "svefakt.xsl");
//   TXMLDocument invoice = TXMLDocument::FromText(storedXmlBytes);
//   std::string html = sheet.Transform(invoice, {.htmlCharset = "windows-1252"});
//   std::string page = text::Utf8ToCp1252(html);  // bytes as the meta tag declares
//
// Failures throw EXMLError with libxml2's or libxslt's own message. Messages of
// the libraries are collected per call on the calling thread and never written to
// standard error. Objects of these classes are used by one thread at a time (a
// transformation writes order marks into its source document); different objects
// may be used on different threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/exception.h"

namespace kalvora::xml {

class EXMLError : public Exception {
 public:
  using Exception::Exception;
};

class TXMLDocument {
 public:
  // Parses XML bytes as they are stored: a byte order mark or the encoding
  // declaration ("ISO-8859-1", "windows-1252", "UTF-16", ...) says how to read
  // them, UTF-8 without either. Text that does not parse gives EXMLError.
  static TXMLDocument FromText(std::string_view xml);

  ~TXMLDocument();
  TXMLDocument(TXMLDocument&&) noexcept;
  TXMLDocument& operator=(TXMLDocument&&) noexcept;
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // Name of the root element (with its prefix, if any).
  std::string RootName() const;

 private:
  struct Impl;
  explicit TXMLDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class TXSLStyleSheet;
};

struct TTransformOptions {
  // For HTML output: the charset that the page's Content-Type meta element names.
  // An existing element is rewritten; a result with a head and no such element
  // gets one. The text returned is UTF-8 all the same; name the encoding that the
  // caller will write the page in (the report pages: "windows-1252").
  std::string htmlCharset = "UTF-8";
};

class TXSLStyleSheet {
 public:
  // Loads and compiles a style sheet. A missing file, XML that does not parse or a
  // style sheet with errors gives EXMLError.
  static TXSLStyleSheet LoadFromFile(const std::filesystem::path& path);

  ~TXSLStyleSheet();
  TXSLStyleSheet(TXSLStyleSheet&&) noexcept;
  TXSLStyleSheet& operator=(TXSLStyleSheet&&) noexcept;
  TXSLStyleSheet(const TXSLStyleSheet&) = delete;
  TXSLStyleSheet& operator=(const TXSLStyleSheet&) = delete;

  // Transforms the document and returns the result as UTF-8 text, serialised by
  // the style sheet's output method (html, xml or text); the encoding named by
  // xsl:output is not applied (an XML declaration names UTF-8), the caller encodes
  // the text where it leaves the program. A failing transformation
  // (an error, xsl:message with terminate="yes", a refused file or network access)
  // gives EXMLError.
  std::string Transform(TXMLDocument& document, const TTransformOptions& options = {}) const;

 private:
  struct Impl;
  explicit TXSLStyleSheet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Removes the first `charset=UTF-16` that is directly followed by `">` (exact
// case), keeping the `">`: the 16-bit character set that some XSLT processors
// write into a page's meta tag. Other text is returned unchanged.
std::string RemoveUtf16Charset(std::string_view html);

}  // namespace kalvora::xml
