// Request and response building blocks without a socket.
#include <gtest/gtest.h>

#include "platform/http/request.h"
#include "platform/http/response.h"

using namespace kalvora::http;

// Builds requests and responses directly in memory and checks how they parse and what they refuse.
// The request tests cover the target, the form body, header values in windows-1252 and Base64. The
// response tests cover text that would break the header and the status that the setters leave
// behind. In the refusal test a single response takes all the failing calls, so its state
// afterwards shows that a setter that throws has changed nothing.
TEST(HttpRequest, TargetsThatAreNotPathsAreRefused) {
  for (const char* target : {"", "*", "noslash", "http://host?x=1"})
    EXPECT_THROW(THttpRequest::Build("GET", target, {}, {}), std::invalid_argument) << target;
  // An absolute address with nothing after the host means the root document, while a query
  // directly after the host is refused above.
  EXPECT_EQ(THttpRequest::Build("GET", "http://host", {}, {}).Document(), "/");
  EXPECT_EQ(THttpRequest::Build("GET", "/a#frag?x", {}, {}).Document(), "/a");
}

TEST(HttpRequest, FormBodyIsReadOnlyForUrlEncodedPosts) {
  const std::vector<THttpRequest::THeader> form = {{"content-type", "Application/X-WWW-Form-Urlencoded"}};
  // One parameter from the query and one from the body make 2. Header name and media type are both
  // matched without regard to case.
  EXPECT_EQ(THttpRequest::Build("POST", "/?a=1", form, "b=2").Params().Count(), 2);
  EXPECT_EQ(THttpRequest::Build("GET", "/?a=1", form, "b=2").Params().Count(), 1);
  EXPECT_EQ(THttpRequest::Build("POST", "/?a=1", {{"Content-Type", "text/plain"}}, "b=2").Params().Count(), 1);
}

TEST(HttpRequest, HeaderValuesAreWindows1252) {
  const auto request = THttpRequest::Build("GET", "/", {{"Referer", "http://srv/k\xE5k"}, {"Cookie", "avd=\xF6"}}, {});
  EXPECT_EQ(request.Referer(), "http://srv/kåk");
  // The byte 0xF6 is ö in windows-1252 and comes back as UTF-8; the cookie is found although its
  // name was sent in lower case.
  EXPECT_EQ(request.Cookies().Value("AVD"), "ö");
  EXPECT_EQ(request.Header("referer"), request.Referer());
  EXPECT_FALSE(request.FindHeader("X-None").has_value());
}

TEST(HttpRequest, Base64) {
  EXPECT_EQ(Base64Decode("dXNlcjc6aGVtbGln"), "user7:hemlig");
  // Padding may be left out: two characters carry 12 bits, enough for one byte, while a single one
  // carries only 6 and is refused.
  EXPECT_EQ(Base64Decode("YQ"), "a");
  EXPECT_EQ(Base64Decode("YQ=="), "a");
  EXPECT_EQ(Base64Decode(""), "");
  EXPECT_FALSE(Base64Decode("Y").has_value());
  // An "=" may not stand before further characters.
  EXPECT_FALSE(Base64Decode("YQ=a").has_value());
  EXPECT_FALSE(Base64Decode("a b=").has_value());
}

TEST(HttpResponse, SettersRefuseWhatWouldBreakTheHeader) {
  THttpResponse r;
  EXPECT_THROW(r.SetStatus(404, "a\r\nb"), EHttpHeaderError);
  EXPECT_THROW(r.SetStatus(99), std::invalid_argument);
  EXPECT_THROW(r.AddHeader("X-A", "1\n2"), EHttpHeaderError);
  EXPECT_THROW(r.AddHeader("X A", "1"), EHttpHeaderError);
  EXPECT_THROW(r.AddHeader("", "1"), EHttpHeaderError);
  // Length and connection headers are the server's own to write, so a handler cannot add them, in
  // either case of letters.
  EXPECT_THROW(r.AddHeader("Content-Length", "5"), EHttpHeaderError);
  EXPECT_THROW(r.AddHeader("connection", "close"), EHttpHeaderError);
  EXPECT_THROW(r.AddCookie({"a b", "1", "/", std::nullopt}), EHttpHeaderError);
  // A semicolon would end the value and start a cookie attribute.
  EXPECT_THROW(r.AddCookie({"a", "1; Domain=evil", "/", std::nullopt}), EHttpHeaderError);
  EXPECT_THROW(r.AddCookie({"a", "1", "/\r\n", std::nullopt}), EHttpHeaderError);
  EXPECT_THROW(r.SetAuthRealm("x\"\r\ny"), EHttpHeaderError);
  EXPECT_THROW(r.SetContentType("text/html\r\nX: 1"), EHttpHeaderError);
  EXPECT_THROW(r.SetContentFile("/nonexistent/file"), EHttpFileError);
  EXPECT_THROW(r.SetContentFile("/tmp"), EHttpFileError);
  EXPECT_TRUE(r.Headers().empty());
  EXPECT_TRUE(r.Cookies().empty());
  EXPECT_EQ(r.Status(), 200);

  r.AddHeader("content-type", "image/gif");  // routed to the content type
  EXPECT_EQ(r.ContentType(), "image/gif");
  EXPECT_TRUE(r.Headers().empty());
}

TEST(HttpResponse, StatusTexts) {
  THttpResponse r;
  EXPECT_EQ(r.StatusText(), "OK");
  r.SetStatus(404, "Dokumentet hittades ej, kontrollera den angivna adressen.");
  EXPECT_EQ(r.StatusText(), "Dokumentet hittades ej, kontrollera den angivna adressen.");
  // Without a text of its own the status goes back to the standard one; the earlier text does not
  // linger.
  r.SetStatus(404);
  EXPECT_EQ(r.StatusText(), "Not Found");
  // Setting a realm makes the answer a 401, and the redirect after it replaces that with 302.
  r.SetAuthRealm("Kalvora personalinformation");
  EXPECT_EQ(r.Status(), 401);
  r.Redirect("/x y/å");
  EXPECT_EQ(r.Status(), 302);
  // The space becomes %20 and å its two UTF-8 bytes, C3 and A5; the slashes stay.
  EXPECT_EQ(r.Location(), "/x%20y/%C3%A5");
}
