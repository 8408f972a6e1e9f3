// XML parsing and XSL transformation: the invoice rendering, encodings, refused
// file and network access, error messages and use from several threads.
#include "platform/xml/xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text/encoding.h"
#include "tests/support/tempfolder.h"

namespace kalvora::xml {
namespace {

namespace fs = std::filesystem;

// Writes style sheets to a temporary folder, loads them, applies them to documents parsed from
// memory and checks the returned UTF-8 text or the EXMLError. The order is the same throughout:
// style sheet file, TXSLStyleSheet, TXMLDocument, Transform. The fixture's "sheets" subfolder
// marks what a style sheet may include, and files placed above it stand for the outside. This
// invoice and the style sheet after it are used by the rendering test, and the style sheet again
// by the threads at the end.
const char* const kInvoiceXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice>
  <Seller>Åkesson &amp; Söner AB</Seller>
  <Line><Text>Fönsterputs</Text><Amount>1 250,00 €</Amount></Line>
  <Line><Text>Städning</Text><Amount>800,00 €</Amount></Line>
</Invoice>
)";

// Declares UTF-16 on purpose: the rendering test checks that this does not end up in the page. The
// template matches only a root named Invoice and writes one table row for each Line.
const char* const kInvoiceSheet = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-16"/>
  <xsl:template match="/Invoice">
    <html><head><title>Faktura</title></head>
    <body><h1>Faktura från <xsl:value-of select="Seller"/></h1>
    <table><xsl:for-each select="Line">
      <tr><td><xsl:value-of select="Text"/></td><td><xsl:value-of select="Amount"/></td></tr>
    </xsl:for-each></table></body></html>
  </xsl:template>
</xsl:stylesheet>
)";

// Style sheets written into a folder of their own, removed afterwards.
class XmlTest : public ::testing::Test {
 protected:
  // Runs before each test. Google Test builds a new fixture object every time, so each test starts
  // with an empty folder.
  void SetUp() override { fs::create_directories(folder_ / "sheets"); }
  fs::path Write(const fs::path& name, std::string_view content) {
    const fs::path path = folder_ / name;
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // its path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path Sheet(const std::string& name, std::string_view content) {
    return Write(fs::path("sheets") / name, content);
  }
  // A style sheet that copies `select` of the document into a text result.
  fs::path TextSheet(const std::string& name, const std::string& body, const std::string& namespaces = "") {
    // The namespaces go into the root's start tag and the body into the template for "/", so a
    // body can use a prefix only when its declaration is passed along.
    return Sheet(name, R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" )" +
                           namespaces + R"(>
  <xsl:output method="text"/>
  <xsl:template match="/">)" +
                           body + R"(</xsl:template>
</xsl:stylesheet>)");
  }
  // Must be declared before folder_, which takes its path from it: members are initialised in the
  // order of declaration.
  const kalvora::testsupport::TTempFolder temp_{"kalvora-xml"};
  const fs::path folder_ = temp_.Path();
};

// Loads and parses anew on each call. Errors from any of the steps reach the caller, so the tests
// for refused access can wrap this one call.
std::string TransformText(const fs::path& sheet, std::string_view xml) {
  TXSLStyleSheet style = TXSLStyleSheet::LoadFromFile(sheet);
  TXMLDocument doc = TXMLDocument::FromText(xml);
  return style.Transform(doc);
}

TEST_F(XmlTest, InvoiceIsRenderedAsHtmlDeclaringTheCharsetOfThePage) {
  TXSLStyleSheet style = TXSLStyleSheet::LoadFromFile(Sheet("svefakt.xsl", kInvoiceSheet));
  TXMLDocument invoice = TXMLDocument::FromText(kInvoiceXml);
  EXPECT_EQ(invoice.RootName(), "Invoice");

  // htmlCharset changes only what the meta tag says. The returned text is still UTF-8, and the
  // caller converts it to the charset that the tag names.
  const std::string html = style.Transform(invoice, {.htmlCharset = "windows-1252"});
  EXPECT_TRUE(text::IsValidUtf8(html));
  EXPECT_NE(html.find("<h1>Faktura från Åkesson &amp; Söner AB</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>1 250,00 €</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>Städning</td>"), std::string::npos) << html;
  // One meta tag, naming the page's charset, not the style sheet's UTF-16.
  EXPECT_NE(html.find(R"(content="text/html; charset=windows-1252")"), std::string::npos) << html;
  EXPECT_EQ(html.find("UTF-16"), std::string::npos) << html;
  // The first and last match are the same, so there is no second tag; the check for the content
  // attribute above shows that there is one.
  EXPECT_EQ(html.find("<meta"), html.rfind("<meta"));

  // Written out as the page does: å as one byte, € as windows-1252's 0x80.
  const std::string page = text::Utf8ToCp1252(html);
  EXPECT_NE(page.find("fr\xE5n \xC5kesson"), std::string::npos);
  EXPECT_NE(page.find("1 250,00 \x80"), std::string::npos);

  // The same style sheet again, with the default: the meta tag says UTF-8.
  TXMLDocument again = TXMLDocument::FromText(kInvoiceXml);
  EXPECT_NE(style.Transform(again).find("charset=UTF-8"), std::string::npos);
}

TEST_F(XmlTest, EncodingDeclarationOfTheDocumentIsHonoured) {
  // Selects the root element whatever it is called, so one style sheet serves each document below.
  const fs::path sheet = TextSheet("value.xsl", R"(<xsl:value-of select="/*"/>)");
  EXPECT_EQ(TransformText(sheet, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE5\xE4\xF6</a>"), "åäö");
  EXPECT_EQ(TransformText(sheet, "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>"), "€");
  // Without a declaration or byte order mark the text is read as UTF-8.
  EXPECT_EQ(TransformText(sheet, "<a>\xC3\xA5</a>"), "å");
  // UTF-16 with a byte order mark: "<a>ö</a>".
  static constexpr char kUtf16[] = "\xFF\xFE<\0a\0>\0\xF6\0<\0/\0a\0>\0";
  // The length is given because the text contains zero bytes, at which a plain conversion would
  // stop. The 1 takes away the terminator that the compiler adds; the zero before it belongs to
  // the last character.
  const std::string utf16(kUtf16, sizeof kUtf16 - 1);
  EXPECT_EQ(TransformText(sheet, utf16), "ö");
}

TEST_F(XmlTest, OutputDeclaresTheEncodingOfTheReturnedText) {
  const fs::path xmlSheet =
      Sheet("xmlout.xsl", R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="ISO-8859-1"/>
  <xsl:template match="/"><r>å€</r></xsl:template>
</xsl:stylesheet>)");
  // The style sheet asks for ISO-8859-1, but the returned string is UTF-8 and its declaration must
  // say so. The € also comes out as itself, though ISO-8859-1 has no such character.
  EXPECT_EQ(TransformText(xmlSheet, "<a/>"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>å€</r>\n");

  // A meta tag that the style sheet writes itself is rewritten, not doubled.
  const fs::path htmlSheet =
      Sheet("meta.xsl", R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html"/>
  <xsl:template match="/"><html><head><meta http-equiv="Content-Type" content="text/html; charset=UTF-16"/></head><body>ö</body></html></xsl:template>
</xsl:stylesheet>)");
  TXSLStyleSheet style = TXSLStyleSheet::LoadFromFile(htmlSheet);
  TXMLDocument doc = TXMLDocument::FromText("<a/>");
  const std::string html = style.Transform(doc, {.htmlCharset = "windows-1252"});
  EXPECT_NE(html.find(R"(<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">)"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<meta"), html.rfind("<meta")) << html;
  EXPECT_NE(html.find("<body>ö</body>"), std::string::npos) << html;
}

TEST_F(XmlTest, ExternalEntitiesAreNeverRead) {
  Write("secret.txt", "hemligt-innehåll");
  const std::string secretUri = "file://" + (folder_ / "secret.txt").string();
  // The brackets hold the text value and a copy of the whole document, so content pulled in
  // through the entity would show in one or the other.
  const fs::path sheet = TextSheet("copy.xsl", R"([<xsl:value-of select="/a"/>][<xsl:copy-of select="/"/>])");
  for (const std::string& entityUri : {std::string("file:///etc/passwd"), secretUri}) {
    SCOPED_TRACE(entityUri);
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x SYSTEM \"" + entityUri + "\">]>\n<a>före &x; efter</a>";
    std::string out;
    try {
      out = TransformText(sheet, xml);
    } catch (const EXMLError&) {
      continue;  // refusing the document altogether is as good
    }
    EXPECT_EQ(out.find("root:"), std::string::npos) << out;
    EXPECT_EQ(out.find("hemligt"), std::string::npos) << out;
    // Shows that the document was really rendered; an empty result would pass the two checks above
    // without proving anything.
    EXPECT_NE(out.find("före"), std::string::npos) << out;
  }
  // An external DTD is not loaded either: its default attribute does not appear.
  Write("defaults.dtd", R"(<!ATTLIST a leak CDATA "från-dtd">)");
  const std::string withDtd =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"file://" + (folder_ / "defaults.dtd").string() + "\">\n<a/>";
  // A missing attribute has an empty text value. Had the DTD been loaded, its default would be
  // printed here.
  EXPECT_EQ(TransformText(TextSheet("attr.xsl", R"(<xsl:value-of select="/a/@leak"/>)"), withDtd), "");
}

// Each case must throw, and for the right reason. The targets differ in place and kind: system
// files, a file next to the style sheet, an XSL file one folder up, a network address and two ways
// of writing a file.
TEST_F(XmlTest, StyleSheetMayNotReadOrWriteOutsideItsOwnFiles) {
  Write("sheets/settings.ini", "[Settings]\nPassword=hemligt\n");
  // Well-formed XML with the .xsl ending, so only its folder is left as a reason to refuse it.
  const fs::path outside = Write("outside.xsl", "<x/>");
  struct Case {
    const char* name;
    std::string body;
    std::string namespaces;
  };
  const Case cases[] = {
      {"document() of /etc/passwd", R"~(<xsl:copy-of select="document('file:///etc/passwd')"/>)~", ""},
      {"document() of a plain path", R"~(<xsl:copy-of select="document('/etc/passwd')"/>)~", ""},
      {"document() of a file beside the style sheet", R"~(<xsl:copy-of select="document('settings.ini')"/>)~", ""},
      {"document() of an XSL file in another folder", "<xsl:copy-of select=\"document('" + outside.string() + "')\"/>",
       ""},
      {"document() over the network", R"~(<xsl:copy-of select="document('http://127.0.0.1:9/x.xml')"/>)~", ""},
      {"exsl:document writing a file",
       "<exsl:document href=\"" + (folder_ / "written.txt").string() + "\" method=\"text\">x</exsl:document>",
       R"(xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl")"},
      {"xsl:document writing a file",
       "<xsl:document href=\"" + (folder_ / "written.txt").string() + "\" method=\"text\">x</xsl:document>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sheet = TextSheet("attack.xsl", c.body, c.namespaces);
    try {
      const std::string out = TransformText(sheet, "<a/>");
      ADD_FAILURE() << "transformation succeeded: " << out;
    } catch (const EXMLError& e) {
      // The word matters: several of these targets could fail by themselves, such as settings.ini,
      // which is not XML. Only this message shows that access was denied and not just
      // unsuccessful.
      EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    // Checked after an error as well, since a file could be written before the transformation
    // fails.
    EXPECT_FALSE(fs::exists(folder_ / "written.txt"));
  }
}

// The counterpart of the refusals above: an include from the same folder works, and so does
// document(''), which means the style sheet itself and is a common way to read lookup tables
// stored in it.
TEST_F(XmlTest, StyleSheetReadsItselfAndIncludesFromItsOwnFolder) {
  Sheet("parts.xsl", R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="greet">hej från include</xsl:template>
</xsl:stylesheet>)");
  const fs::path main = Sheet(
      "main.xsl", R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:t="urn:table">
  <xsl:include href="parts.xsl"/>
  <xsl:output method="text"/>
  <t:month n="1">januari</t:month>
  <xsl:template match="/"><xsl:call-template name="greet"/>, <xsl:value-of select="document('')//t:month[@n = 1]"/></xsl:template>
</xsl:stylesheet>)");
  EXPECT_EQ(TransformText(main, "<a/>"), "hej från include, januari");

  const fs::path outside =
      Write("outside.xsl", R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"/>)");
  // The included file is a valid style sheet one folder up, so nothing but its place can cause the
  // error.
  const fs::path escaping =
      Sheet("escape.xsl",
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
            "<xsl:include href=\"../outside.xsl\"/>\n</xsl:stylesheet>");
  // A try block instead of EXPECT_THROW, because the message has to be checked too.
  try {
    TXSLStyleSheet::LoadFromFile(escaping);
    ADD_FAILURE() << "include from another folder was loaded";
  } catch (const EXMLError& e) {
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
  }
}

// XSLT 1.0 does not allow paths into a variable built from markup. node-set turns it into nodes,
// so that the count is 2 and b[2] is "två".
TEST_F(XmlTest, NodeSetInTheMsxslNamespaceIsAvailable) {
  const fs::path sheet = TextSheet(
      "nodeset.xsl",
      R"~(<xsl:variable name="v"><b>ett</b><b>två</b></xsl:variable><xsl:value-of select="count(msxsl:node-set($v)/b)"/>:<xsl:value-of select="msxsl:node-set($v)/b[2]"/>)~",
      R"(xmlns:msxsl="urn:schemas-microsoft-com:xslt")");
  EXPECT_EQ(TransformText(sheet, "<a/>"), "2:två");
}

// Covers the stages one after another: parsing the document, finding, parsing and compiling the
// style sheet, and running it. Each must report through EXMLError alone.
TEST_F(XmlTest, FailuresGiveErrorsWithTheLibraryMessageAndNothingOnStandardError) {
  struct Case {
    const char* name;
    std::function<void()> act;
    // Only a fragment is compared, so the wording around it may change.
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"malformed XML", [&] { TXMLDocument::FromText("<Invoice><Line></Invoice>"); },
       "Opening and ending tag mismatch"},
      {"empty text", [&] { TXMLDocument::FromText(""); }, "XML document does not parse"},
      {"missing style sheet", [&] { TXSLStyleSheet::LoadFromFile(folder_ / "sheets" / "saknas.xsl"); }, "not found"},
      {"style sheet that is not XML", [&] { TXSLStyleSheet::LoadFromFile(Sheet("bad.xsl", "<xsl:stylesheet")); },
       "does not parse"},
      {"XML that is no style sheet", [&] { TXSLStyleSheet::LoadFromFile(Sheet("plain.xsl", "<html><body/></html>")); },
       "not valid XSLT"},
      {"style sheet with a bad XPath expression",
       [&] { TXSLStyleSheet::LoadFromFile(TextSheet("xpath.xsl", R"(<xsl:value-of select="1 +"/>)")); },
       "not valid XSLT"},
      {"terminating message",
       [&] {
         TransformText(TextSheet("stop.xsl", R"(<xsl:message terminate="yes">Fakturan saknar belopp</xsl:message>)"),
                       "<a/>");
       },
       "Fakturan saknar belopp"},
      {"unknown function at run time",
       [&] { TransformText(TextSheet("func.xsl", R"~(<xsl:value-of select="okänd(1)"/>)~"), "<a/>"); },
       "transformation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    try {
      c.act();
      ADD_FAILURE() << "no error";
    } catch (const EXMLError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    // Fetching the text also ends the capture, which must happen in every round before the next
    // one starts. Any output means that a message bypassed the exception.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// Removal takes place only where charset=UTF-16 is followed directly by a quote and >. Lower case
// or a space in between leaves the text alone, and of two matches only the first goes. The
// separator before it stays, as in "text/html; ".
TEST(XmlCharset, RemovesOnlyTheFirstUtf16CharsetBeforeTheTagEnd) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(<META http-equiv="Content-Type" content="text/html; charset=UTF-16">)",
       R"(<META http-equiv="Content-Type" content="text/html; ">)"},
      {R"(a charset=UTF-16"> b charset=UTF-16">)", R"(a "> b charset=UTF-16">)"},
      {R"(charset=utf-16">)", R"(charset=utf-16">)"},
      {R"(charset=UTF-16" >)", R"(charset=UTF-16" >)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveUtf16Charset(c.in), c.out) << c.in;
}

// Requests on several threads transform at once, each with its own documents;
// errors on one thread carry that thread's own message.
TEST_F(XmlTest, SeveralThreadsTransformAtOnce) {
  // Written once before the threads start; after that they only read it.
  const fs::path sheet = Sheet("svefakt.xsl", kInvoiceSheet);
  constexpr int kThreads = 8;
  // Sized in advance and never resized while the threads run. Each thread writes only its own
  // element, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads start.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        try {
          TXSLStyleSheet style = TXSLStyleSheet::LoadFromFile(sheet);
          const std::string seller = "Leverantör " + std::to_string(t);
          TXMLDocument doc =
              TXMLDocument::FromText("<Invoice><Seller>" + seller + "</Seller><Line><Text>rad</Text></Line></Invoice>");
          const std::string html = style.Transform(doc, {.htmlCharset = "windows-1252"});
          // The < after the seller pins the end of the name, and the number in it tells this
          // thread's result from that of another.
          if (html.find("Faktura från " + seller + "<") == std::string::npos) failures[t] = "wrong result: " + html;
          // The mismatch error names the opening tag, so a tag with the thread's number shows
          // whose message arrived.
          const std::string tag = "tagg" + std::to_string(t);
          try {
            TXMLDocument::FromText("<" + tag + "></fel>");
            failures[t] = "malformed text parsed";
          } catch (const EXMLError& e) {
            if (std::string(e.what()).find(tag) == std::string::npos)
              failures[t] = std::string("message of another thread: ") + e.what();
          }
        } catch (const std::exception& e) {
          // An exception that leaves a thread function ends the whole program, so it is kept here
          // as text.
          failures[t] = e.what();
        }
      }
    });
  }
  // All threads must have finished before the results are read.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace kalvora::xml
