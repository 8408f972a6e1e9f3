// The HTTP server over loopback: exact status lines, headers and bodies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "platform/http/contenttype.h"
#include "platform/http/server.h"
#include "platform/text/encoding.h"
#include "tests/support/httpserver.h"
#include "tests/support/loopback.h"
#include "tests/support/tempfolder.h"

using namespace kalvora::http;
using kalvora::testsupport::GetRequest;
using kalvora::testsupport::LoopbackOptions;
using kalvora::testsupport::TLoopbackServer;
using kalvora::testsupport::TRawClient;
using kalvora::testsupport::TRawResponse;

namespace {

// Echoes what the request carried, one "name=value" line each, so tests can check the
// decoding.
void EchoHandler(const THttpRequest& request, THttpResponse& response) {
  // The order of the lines is fixed and the pairs keep the order in which they were read, so a
  // test can search for several lines as one block.
  std::string out = "method=" + request.Method() + "\n";
  out += "document=" + request.Document() + "\n";
  out += "raw=" + request.RawDocument() + "\n";
  out += "nul=" + std::to_string(request.HasNulInDocument()) + "\n";
  for (const auto& [name, value] : request.Params()) out += "param " + name + "=" + value + "\n";
  for (const auto& [name, value] : request.Cookies()) out += "cookie " + name + "=" + value + "\n";
  // The lines above show every pair that arrived; this one shows which of them a lookup picks when
  // a name occurs more than once.
  out += "lookup A=" + request.Params().Value("A") + "\n";
  out += "host=" + request.Host() + "\n";
  out += "referer=" + request.Referer() + "\n";
  // Gives 0 or 1, a space, then user and password around a colon. Without credentials the line is
  // "credentials=0 :".
  out += "credentials=" + std::to_string(request.HasCredentials()) + " " + request.UserName() + ":" +
         request.Password() + "\n";
  out += "remote=" + request.RemoteAddress() + "\n";
  // A stream is sent byte for byte, so the UTF-8 text arrives unconverted and can be compared with
  // the literals in the tests.
  response.SetContentStream(out);
  response.SetContentType("text/plain");
}

// The line feed fixes the end of the match but nothing fixes its beginning, so callers pass the
// line from its first character.
bool HasLine(const std::string& body, const std::string& line) { return body.find(line + "\n") != std::string::npos; }

}  // namespace

TEST(HttpServer, PlainAnswerHasServerNameDefaultContentTypeAndWindows1252Body) {
  TLoopbackServer server(
      [](const THttpRequest&, THttpResponse& response) { response.SetContentText("Vänta… → klart"); });
  TRawClient client(server.Port());
  const TRawResponse r = client.Request(GetRequest("/"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Header("Server"), "Tessaro 5.0");
  // The handler set no type, so this is the default for text, and it names the encoding that the
  // body is converted to.
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=windows-1252");
  // "ä" and "…" fit windows-1252; the arrow becomes a character reference.
  EXPECT_EQ(r.Body, "V\xE4nta\x85 &#8594; klart");
  // The length must be taken after the conversion: the text has 19 bytes in UTF-8 but 20 as sent,
  // since ä and … shrink to one byte each while the arrow grows from 3 to 7.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.Body.size()));
  EXPECT_TRUE(r.Header("Date").has_value());
}

TEST(HttpServer, StatusLinesRedirectsAndLogins) {
  TLoopbackServer server([](const THttpRequest& request, THttpResponse& response) {
    const std::string& d = request.Document();
    if (d == "/missing") {
      response.SetStatus(404, "Dokumentet hittades ej, kontrollera den angivna adressen.");
      response.SetContentText("<html>saknas</html>");
    } else if (d == "/saldo") {
      response.Redirect("/saldo/index.htm");
    } else if (d == "/login-text") {
      response.SetAuthRealm("Kalvora personalinformation");
      response.SetContentText("<html><body><BR><H4>401 - Fel i behörighetskontroll</H4></body></html>");
    } else if (d == "/login") {
      response.SetAuthRealm("Administration Kalvora");
    } else if (d == "/empty") {
      // nothing set: an empty 200 answer
    }
  });
  TRawClient client(server.Port());

  TRawResponse r = client.Request(GetRequest("/missing"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 404 Dokumentet hittades ej, kontrollera den angivna adressen.");
  EXPECT_EQ(r.Body, "<html>saknas</html>");

  r = client.Request(GetRequest("/saldo"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 302 Found");
  EXPECT_EQ(r.Header("Location"), "/saldo/index.htm");
  // A stated length of 0 tells the client that the answer is over, so the same connection can
  // carry the next request.
  EXPECT_EQ(r.Header("Content-Length"), "0");
  // Without content there is nothing to give a type for.
  EXPECT_FALSE(r.Header("Content-Type").has_value());

  r = client.Request(GetRequest("/login-text"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Kalvora personalinformation\"");
  // ö is written as the single byte 0xF6 because the body is compared as it was sent, in
  // windows-1252, while this source is UTF-8.
  const std::string text = "<html><body><BR><H4>401 - Fel i beh\xF6righetskontroll</H4></body></html>";
  EXPECT_EQ(r.Body, text);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(text.size()));

  // Without content of its own a 401 carries a short page naming status and reason.
  r = client.Request(GetRequest("/login"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Administration Kalvora\"");
  // The page is made by the server, since the handler set only the realm. The case before shows
  // that a page from the handler is kept instead.
  EXPECT_NE(r.Body.find("401 Unauthorized"), std::string::npos);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=windows-1252");

  r = client.Request(GetRequest("/empty"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Header("Content-Length"), "0");
  EXPECT_EQ(r.Body, "");
}

TEST(HttpServer, CookiesHeadersAndByteContent) {
  TLoopbackServer server([](const THttpRequest& request, THttpResponse& response) {
    // The new value is the received one with a "1" added, so "00" must come back as "001"; this
    // shows that the cookie was read and not merely written.
    THttpCookie ftg{"ftg", request.Cookies().Value("ftg") + "1", "/", std::nullopt};
    ftg.Expires = std::chrono::system_clock::from_time_t(1798761600);  // 2027-01-01 00:00:00 UTC
    response.AddCookie(ftg);
    // An empty value is sent as "avd=" and not left out, and without an expiry date the attribute
    // is missing too.
    response.AddCookie({"avd", "", "/", std::nullopt});
    response.AddHeader("Content-Disposition", "attachment; filename=saldorapport.xls");
    response.SetContentType("application/ms-excel");
    std::string bytes;
    // Each byte value occurs once, among them NUL, CR, LF and the values above 127, so a
    // conversion or an early end would show.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    response.SetContentStream(bytes);
  });
  TRawClient client(server.Port());
  const TRawResponse r = client.Request(GetRequest("/", "Cookie: ftg=00; avd=7\r\n"));
  // Each cookie has a header line of its own, in the order in which they were added, so all values
  // are compared and not just the first.
  EXPECT_EQ(r.Headers("Set-Cookie"),
            (std::vector<std::string>{"ftg=001; path=/; expires=Fri, 01 Jan 2027 00:00:00 GMT", "avd=; path=/"}));
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=saldorapport.xls");
  EXPECT_EQ(r.Header("Content-Type"), "application/ms-excel");
  ASSERT_EQ(r.Body.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<unsigned char>(r.Body[static_cast<std::size_t>(b)]), b);
}

TEST(HttpServer, RequestDecoding) {
  TLoopbackServer server(EchoHandler);
  TRawClient client(server.Port());

  // Query parameters first, then the posted form; windows-1252 percent bytes; the first
  // pair of a name wins, looked up without regard to case.
  const std::string form = "a=3&c=%E5+%C4&d";
  TRawResponse r = client.Request(
      "POST /saldo.dll/show?a=1&B=x%2By HTTP/1.1\r\nHost: srv:8080\r\nReferer: http://srv/entrum.dll\r\n"
      "Content-Type: application/x-www-form-urlencoded; charset=windows-1252\r\nContent-Length: " +
      std::to_string(form.size()) + "\r\nCookie: ftg=001; avd=\"12\"\r\n\r\n" + form);
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
  const std::string& body = r.Body;
  // One search for the whole block checks order as well as values: the query's a and B come before
  // the form's a, c and d, and %2B gives a plus sign.
  EXPECT_NE(body.find("param a=1\nparam B=x+y\nparam a=3\nparam c=å Ä\nparam d=\n"), std::string::npos) << body;
  EXPECT_TRUE(HasLine(body, "lookup A=1")) << "the query's pair comes first and wins";
  EXPECT_TRUE(HasLine(body, "method=POST"));
  EXPECT_TRUE(HasLine(body, "cookie ftg=001"));
  // The quotes around the value belong to the notation in the header and are removed.
  EXPECT_TRUE(HasLine(body, "cookie avd=12"));
  EXPECT_TRUE(HasLine(body, "host=srv:8080"));
  EXPECT_TRUE(HasLine(body, "referer=http://srv/entrum.dll"));
  EXPECT_TRUE(HasLine(body, "remote=127.0.0.1"));
  EXPECT_TRUE(HasLine(body, "credentials=0 :"));

  // Documents: percent-decoded; UTF-8 when valid, else windows-1252; "+" stays; NUL shown.
  struct Case {
    std::string target, document;
    bool nul;
  };
  // %E5%E4%F6 is not valid UTF-8, so each byte is read as windows-1252, while %C3%A5 is valid and
  // gives a single å. The expected document with a NUL needs its length, 6 + 1 + 4 = 11, or the
  // literal would be cut at the NUL.
  const Case cases[] = {
      {"/a%20b/x+y.htm", "/a b/x+y.htm", false},
      {"/%E5%E4%F6.htm", "/åäö.htm", false},
      {"/%C3%A5.htm", "/å.htm", false},
      {"/SALDO.DLL/Show?ftg=1", "/SALDO.DLL/Show", false},
      {"/x.htm%00.dll", std::string("/x.htm\0.dll", 11), true},
      {"http://srv:80/abs/path?q=1", "/abs/path", false},
  };
  for (const Case& c : cases) {
    r = client.Request(GetRequest(c.target));
    EXPECT_NE(r.Body.find("document=" + c.document + "\n"), std::string::npos) << c.target << "\n" << r.Body;
    EXPECT_TRUE(HasLine(r.Body, "nul=" + std::to_string(c.nul))) << c.target;
  }
  // The raw document keeps its escapes, so an encoded slash can still be told from one that
  // separates folders.
  r = client.Request(GetRequest("/a%2fb"));
  EXPECT_TRUE(HasLine(r.Body, "raw=/a%2fb"));
}

TEST(HttpServer, BasicCredentials) {
  TLoopbackServer server(EchoHandler);
  TRawClient client(server.Port());
  struct Case {
    std::string authorization, expected;
  };
  // The name of the scheme is matched without regard to case. The text is split at its first
  // colon, so a password may contain more of them: "p:w". Bytes that are valid UTF-8 are read as
  // such, others as windows-1252, and both forms of "åsa:öl" give the same text.
  const Case cases[] = {
      {"Basic dXNlcjc6aGVtbGln", "credentials=1 user7:hemlig"},        // user7:hemlig
      {"basic RE9NXHVzZXI3OnA6dw==", "credentials=1 DOM\\user7:p:w"},  // DOM\user7:p:w
      {"Basic w6VzYTrDtmw=", "credentials=1 åsa:öl"},                  // UTF-8 "åsa:öl"
      {"Basic 5XNhOvZs", "credentials=1 åsa:öl"},                      // windows-1252 "åsa:öl"
      {"Basic !!!", "credentials=0 :"},                                // not base64
      {"Basic dXNlcjc=", "credentials=0 :"},                           // no colon
      {"Bearer abc", "credentials=0 :"},
  };
  for (const Case& c : cases) {
    // Credentials that cannot be read are no error: the handler still runs and sees a request
    // without any.
    const TRawResponse r = client.Request(GetRequest("/", "Authorization: " + c.authorization + "\r\n"));
    EXPECT_TRUE(HasLine(r.Body, c.expected)) << c.authorization << "\n" << r.Body;
  }
}

TEST(HttpServer, HeadKeepAliveAndConnectionClose) {
  // The handler counts while the test's own thread waits for answers, so the counter is shared
  // between threads and must be atomic.
  std::atomic<int> served{0};
  TLoopbackServer server([&](const THttpRequest&, THttpResponse& response) {
    ++served;
    response.SetContentText("<html>sida</html>");
  });
  TRawClient client(server.Port());
  const TRawResponse get = client.Request(GetRequest("/a"));
  // The second argument says that no body follows, although the header states a length.
  const TRawResponse head = client.Request("HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n", true);
  EXPECT_EQ(head.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(head.Header("Content-Length"), get.Header("Content-Length"));
  EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
  // The next answer on the same connection starts right after the HEAD header: no body
  // bytes were sent for HEAD.
  const TRawResponse again = client.Request(GetRequest("/b", "Connection: close\r\n"));
  EXPECT_EQ(again.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(again.Body, "<html>sida</html>");
  EXPECT_EQ(again.Header("Connection"), "close");
  EXPECT_TRUE(client.ClosedByServer());
  // HEAD runs the handler as GET does, which is how its length and type can agree: three requests,
  // three calls.
  EXPECT_EQ(served.load(), 3);

  // HTTP/1.0 keeps the connection only when asked to.
  TRawClient old(server.Port());
  TRawResponse r = old.Request("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(r.Header("Connection"), "keep-alive");
  r = old.Request("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(old.ClosedByServer());

  // Two pipelined requests in one write are answered in order.
  TRawClient pipelined(server.Port());
  // Request would wait for the first answer before the second request is written, so sending and
  // reading are done separately.
  pipelined.Send(GetRequest("/1") + GetRequest("/2"));
  EXPECT_EQ(pipelined.Read().StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(pipelined.Read().StatusLine, "HTTP/1.1 200 OK");
}

TEST(HttpServer, HandlerExceptionsAndUnsafeHeaderValuesGive500AndServingGoesOn) {
  TLoopbackServer server([](const THttpRequest& request, THttpResponse& response) {
    // Set before anything fails, so each failing path below must also drop a cookie that was added
    // successfully.
    response.AddCookie({"x", "1", "/", std::nullopt});
    if (request.Document() == "/throw") throw std::runtime_error("Tabellen <B.KPLAN> & saknas");
    // The parameter is already decoded, so %0D%0A is a real CR LF by now. AddHeader throws on it,
    // and the request ends as if the handler had failed.
    if (request.Document() == "/inject") response.AddHeader("X-Test", request.Params().Value("v"));
    if (request.Document() == "/cookie") response.AddCookie({"c", request.Params().Value("v"), "/", std::nullopt});
    // An int is not a std::exception, so a server that caught only those would let this one
    // through.
    if (request.Document() == "/throw-int") throw 42;
    response.SetContentText("ok");
  });
  TRawClient client(server.Port());
  TRawResponse r = client.Request(GetRequest("/throw"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 500 Internal Server Error");
  // The exception's text goes into an HTML page, so <, > and & must arrive as entities and not as
  // markup.
  EXPECT_NE(r.Body.find("Tabellen &lt;B.KPLAN&gt; &amp; saknas"), std::string::npos) << r.Body;
  EXPECT_TRUE(r.Headers("Set-Cookie").empty()) << "what the handler set before it failed is dropped";

  for (const std::string target : {"/inject?v=a%0D%0ASet-Cookie:%20evil=1", "/inject?v=a%0Ab",
                                   "/cookie?v=1%3B%20path%3D%2Fx", "/cookie?v=a%0D%0Ab", "/throw-int"}) {
    // All of these use the same connection, so a 500 must leave it in order for the next request.
    r = client.Request(GetRequest(target));
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 500 Internal Server Error") << target;
    EXPECT_TRUE(r.Headers("Set-Cookie").empty()) << target;
    EXPECT_FALSE(r.Header("X-Test").has_value()) << target;
  }
  r = client.Request(GetRequest("/fine"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Body, "ok");
}

TEST(HttpServer, RedirectLocationCannotSplitTheHeader) {
  TLoopbackServer server([](const THttpRequest& request, THttpResponse& response) {
    // Document() is decoded and holds a real CR LF here; Redirect has to encode it again before it
    // goes into the header.
    response.Redirect(request.Document() + "/index.htm");
  });
  TRawClient client(server.Port());
  const TRawResponse r = client.Request(GetRequest("/a%0D%0ASet-Cookie:%20x=1/%C3%A5%20b"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 302 Found");
  // CR, LF, the space and å come back as escapes, while ":" and "=" stay as they are. The whole
  // text thus remains one header value.
  EXPECT_EQ(r.Header("Location"), "/a%0D%0ASet-Cookie:%20x=1/%C3%A5%20b/index.htm");
  EXPECT_TRUE(r.Headers("Set-Cookie").empty());
}

TEST(HttpServer, BadRequestsAreAnsweredAndServingGoesOn) {
  THttpServerOptions options = LoopbackOptions();
  // Small limits let short requests pass them: 8000 characters of header against 4096, and bodies
  // of 5000 and 2048 bytes against 1000.
  options.MaxHeaderBytes = 4096;
  options.MaxBodyBytes = 1000;
  TLoopbackServer server([](const THttpRequest&, THttpResponse& response) { response.SetContentText("ok"); }, options);

  struct Case {
    std::string bytes, statusLine;
  };
  // The case with Content-Length 5000 sends no body at all: the stated length alone is enough for
  // the 413. In the chunked case no length is stated beforehand; its chunk size 800 is hexadecimal
  // and means 2048 bytes.
  const Case cases[] = {
      {"\x16\x03\x01garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nBad Header Line\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET noslash HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /" + std::string(8000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'x') +
           "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
  };
  for (const Case& c : cases) {
    // A refused request may cost the connection, so each case opens its own.
    TRawClient client(server.Port());
    try {
      client.Send(c.bytes);
    } catch (const std::exception&) {
      // the server may close before everything was sent; the answer is still there
    }
    EXPECT_EQ(client.Read().StatusLine, c.statusLine) << c.bytes.substr(0, 60);
  }
  TRawClient client(server.Port());
  // None of the refused requests may have stopped the server.
  EXPECT_EQ(client.Request(GetRequest("/")).Body, "ok");
}

TEST(HttpServer, AnHttp11RequestNeedsExactlyOneHost) {
  TLoopbackServer server([](const THttpRequest&, THttpResponse& response) { response.SetContentText("ok"); });
  struct Case {
    std::string request, statusLine;
  };
  // Two Host headers are refused even when their values are equal. DELETE without a Host gets 400
  // and not the 501 it gets with one, so the Host is checked before the method.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"DELETE / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.1\r\nhOsT:\r\n\r\n", "HTTP/1.1 200 OK"},  // one, empty: allowed
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},  // HTTP/1.0 needs none
  };
  for (const Case& c : cases) {
    TRawClient client(server.Port());
    const TRawResponse r = client.Request(c.request);
    EXPECT_EQ(r.StatusLine, c.statusLine) << c.request;
    // Only the refused requests are expected to lose their connection; one answered with 200 may
    // be kept open for more.
    if (c.statusLine.find("400") != std::string::npos) {
      EXPECT_TRUE(client.ClosedByServer()) << c.request;
    }
  }
}

TEST(HttpServer, FilesCarryTheContentTypeOfTheirExtension) {
  struct Case {
    std::string fileName, contentType;
  };
  // Only the last extension of the last path component counts, without regard to case. "x.css.bak"
  // ends in .bak; in "dir.css\noext" the backslash separates, which leaves "noext"; and ".css" is
  // a name without an extension. Unknown extensions give application/octet-stream.
  const Case cases[] = {
      {"index.htm", "text/html"},
      {"a/b/Sida.HTML", "text/html"},
      {"entrum.css", "text/css"},
      {"meny.js", "text/javascript"},
      {"svefakt.xsl", "text/xml"},
      {"data.xml", "text/xml"},
      {"readme.txt", "text/plain"},
      {"logo.png", "image/png"},
      {"back.GIF", "image/gif"},
      {"bild.jpg", "image/jpeg"},
      {"bild.jpeg", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"faktura.pdf", "application/pdf"},
      {"Tessaro.ini", "application/octet-stream"},
      {"kalvorahost.so", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".css", "application/octet-stream"},
      {"x.css.bak", "application/octet-stream"},
      {"dir.css\\noext", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileContentType(c.fileName), c.contentType) << c.fileName;

  // Over the wire: a file brings its type; a type the handler set first wins.
  const kalvora::testsupport::TTempFolder folder("kalvora-ct");
  for (const char* name : {"a.css", "b.png", "c.bin"}) std::ofstream(folder / name) << "x";
  TLoopbackServer server([&](const THttpRequest& request, THttpResponse& response) {
    // Set before the file on purpose: SetContentFile must not replace a type that is already
    // there.
    if (request.Params().Value("typ") == "egen") response.SetContentType("text/plain; charset=windows-1252");
    // The document begins with a slash, which is cut off to leave a name relative to the folder.
    response.SetContentFile(folder / request.Document().substr(1));
  });
  TRawClient client(server.Port());
  EXPECT_EQ(client.Request(GetRequest("/a.css")).Header("Content-Type"), "text/css");
  EXPECT_EQ(client.Request(GetRequest("/b.png")).Header("Content-Type"), "image/png");
  EXPECT_EQ(client.Request(GetRequest("/c.bin")).Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(client.Request(GetRequest("/a.css?typ=egen")).Header("Content-Type"), "text/plain; charset=windows-1252");
}

TEST(HttpServer, ExpectContinueAndChunkedBodies) {
  TLoopbackServer server(EchoHandler);
  TRawClient client(server.Port());
  // Only the header is sent. The three bytes that it states, "a=1", are held back until the server
  // has asked for them.
  client.Send(
      "POST /f HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer must come before the body is sent; a server that waited for the body first
  // would leave both sides waiting.
  const TRawResponse interim = client.Read();
  EXPECT_EQ(interim.StatusLine, "HTTP/1.1 100 Continue");
  client.Send("a=1");
  TRawResponse r = client.Read();
  EXPECT_TRUE(HasLine(r.Body, "param a=1"));

  // The first "3" is the size of the chunk and "0" ends the body. The form is decoded from the
  // joined chunks as if it had come with a length.
  r = client.Request(
      "POST /f HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nb=2\r\n0\r\n\r\n");
  EXPECT_TRUE(HasLine(r.Body, "param b=2"));
}

TEST(HttpServer, SlowAndIdleClientsAreCut) {
  THttpServerOptions options = LoopbackOptions();
  // Two limits for two states: the request timeout cuts a request that has begun but does not end,
  // and is answered with 408; the keep-alive timeout ends a connection on which no new request
  // begins. Both are short to keep the test quick.
  options.RequestTimeout = std::chrono::milliseconds(200);
  options.KeepAliveTimeout = std::chrono::milliseconds(200);
  TLoopbackServer server([](const THttpRequest&, THttpResponse& response) { response.SetContentText("ok"); }, options);

  TRawClient slow(server.Port());
  slow.Send("GET / HTTP/1.1\r\nHost: x\r\n");  // the header never ends
  EXPECT_EQ(slow.Read().StatusLine, "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(slow.ClosedByServer());

  TRawClient idle(server.Port());
  EXPECT_EQ(idle.Request(GetRequest("/")).Body, "ok");
  EXPECT_TRUE(idle.ClosedByServer());  // closed silently after the keep-alive timeout
}

TEST(HttpServer, PortAlreadyTakenRaisesAClearError) {
  TLoopbackServer first([](const THttpRequest&, THttpResponse&) {});
  THttpServerOptions options = LoopbackOptions();
  // The first server stays alive to the end of the test and holds this port.
  options.Port = first.Port();
  // Creating the server does not take the port; Start does, so the error is expected there.
  THttpServer second(options, [](const THttpRequest&, THttpResponse&) {});
  try {
    second.Start();
    FAIL() << "a taken port must not bind";
  } catch (const EHttpServerError& e) {
    const std::string message = e.what();
    // The message must name the port and the cause, since it is what tells the user which setting
    // to change.
    EXPECT_NE(message.find("port " + std::to_string(first.Port())), std::string::npos) << message;
    EXPECT_NE(message.find("in use"), std::string::npos) << message;
  }
  // A failed Start must leave the server inactive and not half started.
  EXPECT_FALSE(second.Active());

  // All addresses (dual-stack or IPv4) on the same port fail as well.
  options.BindAddress.clear();
  THttpServer third(options, [](const THttpRequest&, THttpResponse&) {});
  EXPECT_THROW(third.Start(), EHttpServerError);
}

TEST(HttpServer, AllAddressesListenerServesIpv4AndRestartsAfterStop) {
  THttpServerOptions options;
  // Port 0 lets the system choose a free port, so the real number is known only after Start.
  options.Port = 0;
  THttpServer server(options, [](const THttpRequest& request, THttpResponse& response) {
    response.SetContentText(request.RemoteAddress());
  });
  server.Start();
  const std::uint16_t port = server.Port();
  {
    // The client lives only in this block, so it is gone before Stop is called.
    TRawClient client(port);
    EXPECT_EQ(client.Request(GetRequest("/")).Body, "127.0.0.1");
  }
  EXPECT_TRUE(server.Stop());
  EXPECT_FALSE(server.Active());
  // Nothing listens on the port any more, so the client's constructor fails to connect.
  EXPECT_THROW(TRawClient{port}, std::runtime_error);

  // The option still holds 0, which would give another port at the next Start, so the number used
  // before is set while the server is stopped.
  server.Options().Port = port;  // continue after a pause: the same port again
  server.Start();
  TRawClient client(port);
  EXPECT_EQ(client.Request(GetRequest("/")).StatusLine, "HTTP/1.1 200 OK");
}

TEST(HttpServer, MangledRequestsGetWellFormedAnswersOrAClose) {
  THttpServerOptions options = LoopbackOptions();
  // Changed bytes can make a request look unfinished; the short limit bounds how long such a round
  // takes.
  options.RequestTimeout = std::chrono::milliseconds(500);
  options.MaxHeaderBytes = 2048;
  options.MaxBodyBytes = 2048;
  TLoopbackServer server(EchoHandler, options);
  // The seeds take different ways through the server: a query with a cookie, a form with a stated
  // length, a chunked body, and HEAD in HTTP/1.0 with credentials.
  const std::string seeds[] = {
      "GET /saldo.dll/show?ftg=001&id=12&del=1 HTTP/1.1\r\nHost: x\r\nCookie: ftg=001\r\n\r\n",
      "POST /f?a=1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
      "7\r\n\r\nb=2&c=3",
      "POST /f HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nb=2\r\n0\r\n\r\n",
      "HEAD / HTTP/1.0\r\nAuthorization: Basic dXNlcjc6aGVtbGln\r\n\r\n",
  };
  // A fixed seed repeats the same changes in each run, so the round number printed on a failure is
  // enough to find the request again.
  std::mt19937 random(4711);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 4);
    // Erasing can leave nothing, and random() % 0 would be undefined, so the loop stops as soon as
    // the bytes are empty.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random() % 256); break;
        case 1: bytes.insert(at, 1, static_cast<char>(random() % 256)); break;
        // erase and substr cut a count that is too large at the end of the string, so only the
        // position has to be in range.
        case 2: bytes.erase(at, 1 + random() % 8); break;
        // Repeats up to 63 bytes in place, which can double a header line, a chunk size or a part
        // of one.
        case 3: bytes.insert(at, bytes.substr(at, random() % 64)); break;
      }
    }
    TRawClient client(server.Port());
    // The server may refuse and close while bytes are still being sent; that is one of the allowed
    // outcomes.
    try {
      client.Send(bytes);
    } catch (const std::exception&) {}
    ::shutdown(client.Socket(), SHUT_WR);  // the server sees the end of the request at once
    const std::string answer = client.ReadToEnd();
    if (answer.empty()) continue;  // closed without an answer: a request cut short
    // "HTTP/1.1 " takes 9 characters and the status 3 more, so index 9 is its first digit and 12
    // the space behind it. With exactly 12 characters, answer[12] is the string's closing null,
    // which may be read and fails the check below.
    ASSERT_GE(answer.size(), 12u) << i;
    EXPECT_EQ(answer.substr(0, 9), "HTTP/1.1 ") << i;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(answer[9])) && answer[12] == ' ')
        << i << ": " << answer.substr(0, 40);
  }
  TRawClient client(server.Port());
  EXPECT_EQ(client.Request(GetRequest("/")).StatusLine, "HTTP/1.1 200 OK");
}

// A body whose end the server and a proxy before it could read differently is refused:
// any transfer coding but exactly one "chunked" gets 400 and the connection closes, so the
// request hidden in the body is never answered.
TEST(HttpServer, TransferCodingsOtherThanChunkedAreRefusedAndTheConnectionClosed) {
  // The list is filled by the server's handler and read by the test, so both sides take this lock.
  std::mutex lock;
  std::vector<std::string> answered;
  TLoopbackServer server([&](const THttpRequest& request, THttpResponse& response) {
    std::lock_guard guard(lock);
    answered.push_back(request.Document());
    response.SetContentText("ok");
  });
  // A complete request used as a body. If the server took the body to end too early, it would
  // serve this as the next request and "/smuggled" would appear in the list.
  const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  char size[16];
  // Chunk sizes are hexadecimal: the hidden request has 35 bytes, which is written as 23.
  std::snprintf(size, sizeof size, "%zx", hidden.size());
  // One chunk with the request in it and the empty chunk that ends the body. The parentheses make
  // a std::string first, since two character pointers cannot be added.
  const std::string chunkedHidden = size + ("\r\n" + hidden) + "\r\n0\r\n\r\n";
  const std::string head = "POST /first HTTP/1.1\r\nHost: x\r\n";
  // Each entry ends after its last header line; the blank line is added when it is sent. A length
  // beside a transfer coding is refused because the two can give different ends for the same body.
  const std::string codings[] = {
      head + "Transfer-Encoding: chunked, identity\r\n",
      head + "Transfer-Encoding: xchunked\r\n",
      head + "Transfer-Encoding: identity\r\n",
      head + "Transfer-Encoding: gzip\r\n",
      head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n",
      head + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n",
      head + "Transfer-Encoding: identity\r\nContent-Length: 4\r\n",
      // Continued on a folded line, which a proxy may not join: the parser would read chunks.
      head + "Transfer-Encoding:\r\n chunked\r\n",
      head + "transfer-encoding:\r\n\tchunked\r\nX-After: 1\r\n",
      head + "Content-Length:\r\n 4\r\n",
      // No transfer codings in HTTP/1.0.
      "POST /first HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n",
  };
  for (const std::string& coding : codings) {
    // Sent bare, the hidden request stands directly after the header; sent as a chunk, it is found
    // only by a server that reads the body as chunked.
    for (const std::string& body : {hidden, chunkedHidden}) {
      // The first four bytes tell the two bodies apart in a failure: "GET " or "23" with its CR
      // LF.
      SCOPED_TRACE(coding + body.substr(0, 4));
      TRawClient client(server.Port());
      try {
        client.Send(coding + "\r\n" + body);
      } catch (const std::exception&) {
        // the server may close before everything was sent
      }
      EXPECT_EQ(client.Read().StatusLine, "HTTP/1.1 400 Bad Request") << coding;
      EXPECT_TRUE(client.ClosedByServer()) << coding;
    }
  }
  {
    // The block releases the lock before the requests below; held any longer, it would keep the
    // handler waiting while the test waits for its answer.
    std::lock_guard guard(lock);
    // Not even "/first" may have reached the handler. front() is evaluated only when the check
    // fails, and then the list is not empty.
    EXPECT_TRUE(answered.empty()) << answered.front();
  }
  // Exactly "chunked" (in any case) is read, and the server serves on.
  for (const char* coding : {"chunked", "Chunked"}) {
    TRawClient client(server.Port());
    const TRawResponse r = client.Request(
        "POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + std::string(coding) + "\r\n\r\n" + chunkedHidden);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK") << coding;
  }
  std::lock_guard guard(lock);
  // Exactly two entries: the hidden request was taken as the content of the chunk and not served
  // by itself.
  EXPECT_EQ(answered, (std::vector<std::string>{"/chunked", "/chunked"}));
}

// The parameters of one request, query and form fields together, are counted before any is
// decoded: more than MaxParams get 413 and the connection closes.
TEST(HttpServer, RequestsWithTooManyParametersAreRefused) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxParams = 4;
  TLoopbackServer server(EchoHandler, options);
  // Takes the length from the body itself, so a refusal cannot come from a length that does not
  // fit.
  const auto post = [](const std::string& target, const std::string& type, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string form = "application/x-www-form-urlencoded";
  // The limit is inclusive: four parameters pass and the fifth is refused, also when it is a bare
  // "e" or when query and form reach it only together, 2 + 3. A charset after the media type does
  // not hide the form, and a text/plain body adds nothing to the two of its query.
  const struct {
    std::string Request;
    bool Refused;
  } cases[] = {
      {GetRequest("/?a=1&b=2&c=3&d=4"), false},
      {GetRequest("/?a=1&b=2&c=3&d=4&e"), true},
      {GetRequest("/?a=1&&&b=2&&c=3&d=4&"), false},  // empty parts are no parameters
      {post("/?a=1&b=2", form, "c=3&d=4"), false},
      {post("/?a=1&b=2", form, "c=3&d=4&e=5"), true},
      {post("/?a=1&b=2", "application/x-www-form-urlencoded; charset=windows-1252", "c=3&d=4&e=5"), true},
      {post("/?a=1&b=2", "text/plain", "c=3&d=4&e=5&f=6"), false},  // a body that is no form
  };
  for (const auto& c : cases) {
    TRawClient client(server.Port());
    const TRawResponse r = client.Request(c.Request);
    if (c.Refused) {
      EXPECT_EQ(r.StatusLine, "HTTP/1.1 413 Payload Too Large") << c.Request;
      EXPECT_NE(r.Body.find("More than 4 parameters"), std::string::npos) << r.Body;
      EXPECT_TRUE(client.ClosedByServer()) << c.Request;
    } else {
      EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK") << c.Request;
    }
  }
}

// Answers above SpoolThreshold leave from an unnamed temporary file: byte for byte what the
// memory would have sent (text converted to windows-1252 across the pieces it is written
// in), with nothing left in the spool folder.
TEST(HttpServer, LargeAnswersLeaveWholeFromTheSpool) {
  const kalvora::testsupport::TTempFolder spool("kalvora-spool");
  THttpServerOptions options = LoopbackOptions();
  // Low enough that both large answers go through the spool, while "small" with its 5 bytes does
  // not.
  options.SpoolThreshold = 1000;
  options.SpoolFolder = spool.Path().string();
  // Two- and three-byte characters and one outside windows-1252, so that the pieces are
  // cut next to every kind of character.
  std::string text;
  // The running number makes each line different, so a piece that was lost, sent twice or out of
  // order would show.
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "Kontoutdrag ÅÄÖ åäö … € → " + std::to_string(i) + "\n";
  std::string bytes(600 * 1024, '\0');
  // The pattern repeats every 251 bytes, an odd number, so it does not line up with pieces whose
  // size is a power of two, and a shifted piece would differ.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  TLoopbackServer server(
      [&](const THttpRequest& request, THttpResponse& response) {
        if (request.Document() == "/text") response.SetContentText(text);
        else if (request.Document() == "/bytes") response.SetContentStream(bytes);
        else response.SetContentText("small");
      },
      options);
  // Converted in one go, as the measure for a server that converts piece by piece: a character cut
  // in two at a border would come out differently.
  const std::string cp1252 = kalvora::text::Utf8ToCp1252(text);
  const struct {
    const char* Document;
    // A reference, so that the megabytes are not copied; both strings live until the test ends.
    const std::string& Body;
  } cases[] = {{"/text", cp1252}, {"/bytes", bytes}};
  for (const auto& c : cases) {
    TRawClient client(server.Port());
    const TRawResponse r = client.Request(GetRequest(c.Document));
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.Body.size())) << c.Document;
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both bodies, megabytes of them, on
    // a failure.
    EXPECT_TRUE(r.Body == c.Body) << c.Document << ": " << r.Body.size() << " bytes";
    const TRawResponse head = client.Request("HEAD " + std::string(c.Document) + " HTTP/1.1\r\nHost: x\r\n\r\n", true);
    // HEAD must state the converted length of the whole body although none of it is sent.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(c.Body.size())) << c.Document;
    EXPECT_TRUE(head.Body.empty());
  }
  // Looked at while the server still runs, so an empty folder cannot be the result of tidying up
  // when it stops.
  EXPECT_TRUE(std::filesystem::is_empty(spool.Path()));
  TRawClient client(server.Port());
  EXPECT_EQ(client.Request(GetRequest("/small")).Body, "small");
}

// A client that leaves in the middle of a large answer (a file sent with sendfile, a
// spooled page) ends only its own connection: the write fails, the process serves on.
TEST(HttpServer, AClientLeavingDuringALargeAnswerEndsOnlyItsConnection) {
  const kalvora::testsupport::TTempFolder folder("kalvora-leave");
  // 32 MiB are meant to outgrow what the socket buffers take, so the server is still writing when
  // the client leaves. The temporary stream is closed at the end of the statement, so the file is
  // complete before it is served.
  std::ofstream(folder / "big.bin") << std::string(32 * 1024 * 1024, 'x');
  THttpServerOptions options = LoopbackOptions();
  // Sends the page by way of the spool, while /big.bin is content that already is a file; the loop
  // below thus breaks off both kinds of answer.
  options.SpoolThreshold = 1000;
  TLoopbackServer server(
      [&](const THttpRequest& request, THttpResponse& response) {
        if (request.Document() == "/big.bin") response.SetContentFile(folder / "big.bin");
        else if (request.Document() == "/page") response.SetContentText(std::string(32 * 1024 * 1024, 'y'));
        else response.SetContentText("ok");
      },
      options);
  for (const char* document : {"/big.bin", "/page"}) {
    for (int round = 0; round < 3; ++round) {
      TRawClient client(server.Port());
      client.Send(GetRequest(document));
      char first[1];
      // One byte proves that the answer has begun; leaving before that would test a client that
      // never got one.
      ASSERT_EQ(::recv(client.Socket(), first, 1, 0), 1) << document;  // the answer is under way
      ::shutdown(client.Socket(), SHUT_RDWR);
    }
  }
  // A new connection has to be served after six broken ones, three for each document.
  TRawClient client(server.Port());
  EXPECT_EQ(client.Request(GetRequest("/")).Body, "ok");
}

namespace {

// Reads a connection slowly, a small piece at a time, until the server closes it or it
// breaks; what arrived and whether the end was clean.
std::pair<std::string, bool> ReadSlowly(int fd) {
  std::string all;
  char buffer[32 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close by the server. A negative result is a reset or another error; the
    // bytes read until then are returned too, so that the failure can say how far the answer came.
    if (n == 0) return {all, true};
    if (n < 0) return {all, false};
    all.append(buffer, static_cast<std::size_t>(n));
    // The pause lets the client fall behind, so that a part of the answer is still on its way when
    // the server has written it all and wants to close.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace

// An answer that ends its connection arrives whole although its client sent more (a
// pipelined POST that the server never reads): the server reads and drops those bytes
// before it closes, since closing with them unread would reset the connection and drop
// the end of the answer on its way. So for Connection: close, HTTP/1.0, and a body too
// large (413) whose client goes on sending it.
TEST(HttpServer, AnAnswerThatEndsItsConnectionArrivesWholeWhenTheClientSentMore) {
  const std::string page(5 * 1024 * 1024, 'p');
  THttpServerOptions options = LoopbackOptions();
  // 1 MiB lies between the two bodies: the pipelined 614400 bytes would be allowed, while the
  // 1500000 bytes of the third case are refused.
  options.MaxBodyBytes = 1024 * 1024;
  TLoopbackServer server([&](const THttpRequest&, THttpResponse& response) { response.SetContentText(page); }, options);
  const std::string pipelined =
      "POST /more HTTP/1.1\r\nHost: x\r\nContent-Length: 614400\r\n\r\n" + std::string(614400, 'b');
  // A Length of 0 means that the size of the body is not checked, as for the 413, whose page is
  // the server's own.
  const struct {
    const char* Name;
    std::string Request;
    std::string Status;
    std::size_t Length;
  } cases[] = {
      {"close", GetRequest("/page", "Connection: close\r\n") + pipelined, "HTTP/1.1 200 OK", page.size()},
      {"http/1.0", "GET /page HTTP/1.0\r\n\r\n" + pipelined, "HTTP/1.1 200 OK", page.size()},
      {"413", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1500000\r\n\r\n" + std::string(1500000, 'b'),
       "HTTP/1.1 413 Payload Too Large", 0},
  };
  for (const auto& c : cases) {
    TRawClient client(server.Port());
    // Sending runs beside the reading because both directions carry more than the buffers may
    // hold. In one thread the client could be stuck in send while the server is stuck writing an
    // answer that nobody reads.
    std::thread sender([&] { kalvora::testsupport::SendAll(client.Socket(), c.Request); });
    const auto [answer, clean] = ReadSlowly(client.Socket());
    // Joined before the ASSERT below, which leaves the test at once: destroying a thread that was
    // not joined ends the process, and this one uses the client and the case by reference.
    sender.join();
    EXPECT_TRUE(clean) << c.Name << ": reset after " << answer.size() << " bytes";
    const std::size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.Name;
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.Status) << c.Name;
    if (c.Length > 0) {
      // The body begins 4 bytes after end, behind the blank line, and must have all 5242880 bytes
      // of the page.
      EXPECT_EQ(answer.size() - end - 4, c.Length) << c.Name;
    }
  }
  TRawClient after(server.Port());
  EXPECT_EQ(after.Request(GetRequest("/page")).Body.size(), page.size());
}
