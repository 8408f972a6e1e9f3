#include "platform/xml/xml.h"

#include <libexslt/exslt.h>
#include <libxml/HTMLtree.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace kalvora::xml {

namespace {

// Documents are parsed without network access, without loading a DTD and without
// substituting entities, so an external entity is never read.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

// The messages of libxml2 and libxslt during one call on this thread.
struct Messages {
  std::string text;
  std::string refused;  // a file or network access that was refused, if any

  void Add(std::string_view message) {
    constexpr std::size_t kLimit = 4000;  // enough to name the cause
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    if (message.empty() || text.size() >= kLimit) return;
    if (!text.empty()) text += "; ";
    text.append(message.substr(0, kLimit - std::min(kLimit, text.size())));
  }
};

thread_local Messages* currentMessages = nullptr;

void AddMessage(std::string_view message) {
  if (currentMessages) currentMessages->Add(message);
}

void StructuredError(void*, xmlErrorPtr error) {
  if (!error || !error->message) return;
  std::string message = error->message;
  if (error->line > 0) message = "line " + std::to_string(error->line) + ": " + message;
  AddMessage(message);
}

void GenericError(void*, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // libxslt writes some messages in pieces; pieces are joined by Add.
  AddMessage(buffer);
}

void DiscardDebug(void*, const char*, ...) {}

// Collects the libraries' messages while it lives. libxml2 keeps its error
// handlers per thread, so setting them here affects this thread only; libxslt's
// process-wide handler is set once to a function that writes into the collector
// of the calling thread.
class MessageScope {
 public:
  MessageScope()
      : previous_(currentMessages), structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext),
        generic_(xmlGenericError), genericContext_(xmlGenericErrorContext) {
    currentMessages = &messages_;
    xmlSetStructuredErrorFunc(nullptr, &StructuredError);
    xmlSetGenericErrorFunc(nullptr, &GenericError);
  }
  ~MessageScope() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
    currentMessages = previous_;
  }
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;

  Messages& Get() { return messages_; }
  // "what: messages" or "what" alone.
  std::string Describe(const std::string& what) const {
    return messages_.text.empty() ? what : what + ": " + messages_.text;
  }

 private:
  Messages messages_;
  Messages* previous_;
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

void Refuse(const std::string& access) {
  if (currentMessages && currentMessages->refused.empty()) currentMessages->refused = access;
  AddMessage(access + " refused");
}

// A local path from a URI or a plain path; empty when the URI names another
// scheme than "file" or a host.
std::filesystem::path LocalPath(const char* uriText) {
  if (!uriText) return {};
  xmlURIPtr uri = xmlParseURI(uriText);
  if (!uri) return {};
  std::filesystem::path path;
  const bool local =
      (!uri->scheme || xmlStrcasecmp(BAD_CAST uri->scheme, BAD_CAST "file") == 0) &&
      (!uri->server || xmlStrcmp(BAD_CAST uri->server, BAD_CAST "localhost") == 0 || uri->server[0] == '\0');
  if (local && uri->path) path = uri->path;
  xmlFreeURI(uri);
  return path;
}

// The rule for every file that a style sheet reads: an .xsl or .xslt file in the
// folder of the style sheet that was loaded (`styleUrl`), compared by resolved
// paths, so that neither "../" nor a link leads elsewhere.
bool MayRead(const char* uri, const char* styleUrl) {
  const std::filesystem::path wanted = LocalPath(uri);
  const std::filesystem::path style = LocalPath(styleUrl);
  if (wanted.empty() || style.empty() || !wanted.is_absolute()) return false;
  std::error_code error;
  const auto wantedResolved = std::filesystem::weakly_canonical(wanted, error);
  if (error) return false;
  const auto folder = std::filesystem::weakly_canonical(style, error).parent_path();
  if (error) return false;
  std::string extension = wantedResolved.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return wantedResolved.parent_path() == folder && (extension == ".xsl" || extension == ".xslt");
}

const char* StyleUrl(xsltStylesheetPtr style) {
  return style && style->doc ? reinterpret_cast<const char*>(style->doc->URL) : nullptr;
}

// Security checks of libxslt: writes, new folders and the network are refused;
// reads follow MayRead. A refusal stops the transformation.
int RefuseAccess(xsltSecurityPrefsPtr, xsltTransformContextPtr context, const char* value) {
  Refuse(std::string("access to ") + (value ? value : "(none)"));
  if (context) context->state = XSLT_STATE_STOPPED;
  return 0;
}

int CheckRead(xsltSecurityPrefsPtr prefs, xsltTransformContextPtr context, const char* value) {
  // While a style sheet is compiled there is no context; the loader below checks
  // includes and imports against the including style sheet.
  if (!context) return 1;
  if (MayRead(value, StyleUrl(context->style))) return 1;
  return RefuseAccess(prefs, context, value);
}

// Loads the documents of xsl:include, xsl:import and document() with the safe
// parser options, after the same rule.
xmlDocPtr LoadDocument(const xmlChar* uri, xmlDictPtr dict, int, void* context, xsltLoadType type) {
  const char* styleUrl = nullptr;
  if (type == XSLT_LOAD_DOCUMENT)
    styleUrl = StyleUrl(context ? static_cast<xsltTransformContextPtr>(context)->style : nullptr);
  else styleUrl = StyleUrl(static_cast<xsltStylesheetPtr>(context));
  const char* path = reinterpret_cast<const char*>(uri);
  if (!MayRead(path, styleUrl)) {
    Refuse(std::string("reading ") + (path ? path : "(none)"));
    if (type == XSLT_LOAD_DOCUMENT && context)
      static_cast<xsltTransformContextPtr>(context)->state = XSLT_STATE_STOPPED;
    return nullptr;
  }
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (!parser) return nullptr;
  if (dict) {
    if (parser->dict) xmlDictFree(parser->dict);
    parser->dict = dict;
    xmlDictReference(dict);
  }
  xmlDocPtr doc = xmlCtxtReadFile(parser, LocalPath(path).c_str(), nullptr, kParseOptions);
  xmlFreeParserCtxt(parser);
  return doc;
}

xsltSecurityPrefsPtr securityPrefs = nullptr;  // set once, read-only afterwards

// Process-wide set-up, once: the parser, EXSLT, libxslt's handlers, the loader
// and the security preferences. Nothing of it changes afterwards.
void InitialiseLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xsltInit();
    exsltRegisterAll();
    // Style sheets may call node-set() in the "urn:schemas-microsoft-com:xslt" namespace
    // (the msxsl: prefix), the same function as EXSLT's.
    xsltRegisterExtModuleFunction(BAD_CAST "node-set", BAD_CAST "urn:schemas-microsoft-com:xslt", xsltFunctionNodeSet);
    xsltSetGenericErrorFunc(nullptr, &GenericError);
    xsltSetGenericDebugFunc(nullptr, &DiscardDebug);
    xsltSetLoaderFunc(&LoadDocument);
    securityPrefs = xsltNewSecurityPrefs();
    if (!securityPrefs) throw EXMLError("cannot create the XSLT security preferences");
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_READ_FILE, &CheckRead);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_WRITE_FILE, &RefuseAccess);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_CREATE_DIRECTORY, &RefuseAccess);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_READ_NETWORK, &RefuseAccess);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_WRITE_NETWORK, &RefuseAccess);
    xsltSetDefaultSecurityPrefs(securityPrefs);
  });
}

struct ParserContext {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  ~ParserContext() {
    if (context) xmlFreeParserCtxt(context);
  }
};

struct OutputBuffer {
  xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);  // UTF-8, no conversion
  ~OutputBuffer() {
    if (buffer) xmlOutputBufferClose(buffer);
  }
  std::string Text() {
    xmlOutputBufferFlush(buffer);
    const xmlChar* content = xmlOutputBufferGetContent(buffer);
    return content ? std::string(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(buffer))
                   : std::string();
  }
};

// The text of XML output is UTF-8 whatever encoding the style sheet's xsl:output
// names; the XML declaration is made to say so.
std::string DeclareUtf8(std::string xml) {
  if (!xml.starts_with("<?xml")) return xml;
  const auto end = xml.find("?>");
  const auto name = xml.find("encoding=", 0);
  if (end == std::string::npos || name == std::string::npos || name > end) return xml;
  const auto open = name + 9;
  if (open >= end || (xml[open] != '"' && xml[open] != '\'')) return xml;
  const auto close = xml.find(xml[open], open + 1);
  if (close == std::string::npos || close > end) return xml;
  xml.replace(open + 1, close - open - 1, "UTF-8");
  return xml;
}

}  // namespace

// ----- TXMLDocument -----

struct TXMLDocument::Impl {
  xmlDocPtr doc = nullptr;
  ~Impl() {
    if (doc) xmlFreeDoc(doc);
  }
};

TXMLDocument::TXMLDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TXMLDocument::~TXMLDocument() = default;
TXMLDocument::TXMLDocument(TXMLDocument&&) noexcept = default;
TXMLDocument& TXMLDocument::operator=(TXMLDocument&&) noexcept = default;

TXMLDocument TXMLDocument::FromText(std::string_view xml) {
  InitialiseLibraries();
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) throw EXMLError("XML document is too large");
  MessageScope messages;
  ParserContext parser;
  if (!parser.context) throw EXMLError("cannot create an XML parser (out of memory)");
  auto impl = std::make_unique<Impl>();
  impl->doc =
      xmlCtxtReadMemory(parser.context, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kParseOptions);
  if (!impl->doc) throw EXMLError(messages.Describe("XML document does not parse"));
  if (!xmlDocGetRootElement(impl->doc)) throw EXMLError("XML document has no root element");
  return TXMLDocument(std::move(impl));
}

std::string TXMLDocument::RootName() const {
  if (!impl_) return {};
  xmlNodePtr root = xmlDocGetRootElement(impl_->doc);
  if (!root) return {};
  std::string name;
  if (root->ns && root->ns->prefix) name = std::string(reinterpret_cast<const char*>(root->ns->prefix)) + ":";
  return name + reinterpret_cast<const char*>(root->name);
}

// ----- TXSLStyleSheet -----

struct TXSLStyleSheet::Impl {
  xsltStylesheetPtr style = nullptr;
  ~Impl() {
    if (style) xsltFreeStylesheet(style);  // frees its document too
  }
};

TXSLStyleSheet::TXSLStyleSheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TXSLStyleSheet::~TXSLStyleSheet() = default;
TXSLStyleSheet::TXSLStyleSheet(TXSLStyleSheet&&) noexcept = default;
TXSLStyleSheet& TXSLStyleSheet::operator=(TXSLStyleSheet&&) noexcept = default;

TXSLStyleSheet TXSLStyleSheet::LoadFromFile(const std::filesystem::path& path) {
  InitialiseLibraries();
  std::error_code error;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
  if (error || !std::filesystem::is_regular_file(file, error))
    throw EXMLError("style sheet " + path.string() + " not found");

  MessageScope messages;
  ParserContext parser;
  if (!parser.context) throw EXMLError("cannot create an XML parser (out of memory)");
  xmlDocPtr doc = xmlCtxtReadFile(parser.context, file.c_str(), nullptr, kParseOptions);
  if (!doc) throw EXMLError(messages.Describe("style sheet " + path.string() + " does not parse"));

  auto impl = std::make_unique<Impl>();
  impl->style = xsltParseStylesheetDoc(doc);  // owns doc from here on success
  if (!impl->style) {
    xmlFreeDoc(doc);
    throw EXMLError(messages.Describe("style sheet " + path.string() + " is not valid XSLT"));
  }
  if (impl->style->errors > 0 || !messages.Get().refused.empty())
    throw EXMLError(messages.Describe("style sheet " + path.string() + " is not valid XSLT"));
  return TXSLStyleSheet(std::move(impl));
}

std::string TXSLStyleSheet::Transform(TXMLDocument& document, const TTransformOptions& options) const {
  if (!impl_ || !impl_->style) throw EXMLError("style sheet is not loaded");
  if (!document.impl_ || !document.impl_->doc) throw EXMLError("XML document is empty");
  xsltStylesheetPtr style = impl_->style;

  MessageScope messages;
  xsltTransformContextPtr context = xsltNewTransformContext(style, document.impl_->doc);
  if (!context) throw EXMLError("cannot create a transformation (out of memory)");
  xsltSetCtxtSecurityPrefs(securityPrefs, context);
  xsltSetTransformErrorFunc(context, nullptr, &GenericError);
  xmlDocPtr result = xsltApplyStylesheetUser(style, document.impl_->doc, nullptr, nullptr, nullptr, context);
  const bool stopped = context->state != XSLT_STATE_OK;
  xsltFreeTransformContext(context);
  struct ResultGuard {
    xmlDocPtr doc;
    ~ResultGuard() {
      if (doc) xmlFreeDoc(doc);
    }
  } guard{result};

  if (!messages.Get().refused.empty())
    throw EXMLError(messages.Describe("transformation refused: the style sheet tried " + messages.Get().refused));
  if (!result || stopped) throw EXMLError(messages.Describe("transformation failed"));

  const xmlChar* method = nullptr;
  int indent = -1;
  XSLT_GET_IMPORT_PTR(method, style, method)
  XSLT_GET_IMPORT_INT(indent, style, indent)
  OutputBuffer output;
  if (!output.buffer) throw EXMLError("cannot create an output buffer (out of memory)");
  const bool html = result->type == XML_HTML_DOCUMENT_NODE || (method && xmlStrEqual(method, BAD_CAST "html"));
  if (html) {
    // The meta tag names the charset that the caller writes the page in.
    htmlSetMetaEncoding(result, BAD_CAST options.htmlCharset.c_str());
    htmlDocContentDumpFormatOutput(output.buffer, result, nullptr, indent == 0 ? 0 : 1);
    return output.Text();
  }
  if (xsltSaveResultTo(output.buffer, result, style) < 0)
    throw EXMLError(messages.Describe("transformation result cannot be written"));
  return DeclareUtf8(output.Text());
}

std::string RemoveUtf16Charset(std::string_view html) {
  constexpr std::string_view kCharset = "charset=UTF-16\">";
  std::string out(html);
  const auto at = out.find(kCharset);
  if (at != std::string::npos) out.erase(at, kCharset.size() - 2);
  return out;
}

}  // namespace kalvora::xml
