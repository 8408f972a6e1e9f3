// The web-root resolver, alone and behind a small static file server over HTTP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/http/pathresolve.h"
#include "platform/http/server.h"
#include "tests/support/httpserver.h"
#include "tests/support/loopback.h"
#include "tests/support/processstate.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;
using namespace kalvora::http;
using kalvora::testsupport::GetRequest;
using kalvora::testsupport::TLoopbackServer;
using kalvora::testsupport::TRawClient;
using kalvora::testsupport::TWorkingFolder;

namespace {

// Checks that the document of a request resolves to a path inside the web root or to nothing. A
// fixture builds a folder tree in a temporary folder for each of its tests, with links and a
// sibling folder made for escapes; fixed cases, missing roots, HTTP requests and random documents
// are then tried against it. The files planted outside the root contain the word "hemlig", so a
// leak over HTTP shows in the body. The comparison of root and path is also tested by itself,
// without the fixture.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A program folder with its settings file, the web root below it, a sibling folder whose
// name begins like the root's, and links leading in and out.
class WebRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Program = FBase / "prog";
    Root = Program / "web";
    fs::create_directories(Root / "sub");
    // A comparison of plain text would take "prog/web2" for something inside "prog/web", since the
    // one begins with the other.
    fs::create_directories(Program / "web2");
    WriteFile(Program / "Tessaro.ini", "[Settings]\nPassword=hemlig\n");
    WriteFile(Program / "web2" / "secret.htm", "hemlig");
    WriteFile(Root / "index.htm", "<html>start \xE5\xE4\xF6</html>");
    WriteFile(Root / "sub" / "a.htm", "a");
    // A relative link target counts from the folder that holds the link: "sub" is web/sub, and
    // "../Tessaro.ini" is the settings file in prog.
    fs::create_directory_symlink("sub", Root / "inside-link");
    fs::create_symlink("../Tessaro.ini", Root / "outside-link");
    fs::create_directory_symlink("/etc", Root / "outdir");
    // The target does not exist, but it would lie outside the root, so the link must be refused
    // for where it leads and not for what is found there.
    fs::create_symlink("../nowhere.htm", Root / "dangling");
  }

  // Must stay above FBase, which is initialised from it: members are initialised in the order of
  // their declaration.
  const kalvora::testsupport::TTempFolder FTemp{"kalvora-webroot"};
  const fs::path FBase = FTemp.Path();
  fs::path Program, Root;
};

}  // namespace

TEST_F(WebRootTest, ResolvesInsideAndRefusesEverythingElse) {
  struct Case {
    std::string document;
    // An empty string stands for the root itself, which is a valid result; only nullopt means
    // refused.
    std::optional<std::string> inside;  // expected path relative to the root, or refused
  };
  // A name that does not exist still resolves when it lies inside, so a caller must check for the
  // file itself. The document with a NUL needs its explicit length, 10 + 1 + 4 = 15, or the string
  // would end at the NUL and become the valid "/index.htm".
  const Case cases[] = {
      {"/index.htm", "index.htm"},
      {"/", ""},
      {"", ""},
      {"/sub/../index.htm", "index.htm"},
      {"/./sub/./a.htm", "sub/a.htm"},
      {"/sub\\..\\index.htm", "index.htm"},
      {"\\sub\\a.htm", "sub/a.htm"},
      {"//sub//a.htm", "sub/a.htm"},
      {"/inside-link/a.htm", "sub/a.htm"},
      {"/missing.htm", "missing.htm"},
      {"/Tessaro.ini", "Tessaro.ini"},  // inside the root, and not there
      {"/../Tessaro.ini", std::nullopt},
      {"/sub/../../Tessaro.ini", std::nullopt},
      {"\\..\\Tessaro.ini", std::nullopt},
      {"/sub/..\\..\\Tessaro.ini", std::nullopt},
      {"/../web2/secret.htm", std::nullopt},
      {"/..\\web2\\secret.htm", std::nullopt},
      {"/../web/index.htm", std::nullopt},  // leaves the root on the way
      {std::string("/index.htm\0.dll", 15), std::nullopt},
      {"/outside-link", std::nullopt},
      {"/outdir/passwd", std::nullopt},
      {"/outdir", std::nullopt},
      {"/dangling", std::nullopt},
  };
  // The results are canonical paths, and the temporary folder may itself be reached through a
  // link, so the expected paths start from the canonical root too.
  const fs::path canonicalRoot = fs::canonical(Root);
  for (const Case& c : cases) {
    const auto resolved = ResolveInsideRoot(Root, c.document);
    if (c.inside) {
      ASSERT_TRUE(resolved.has_value()) << c.document;
      // Joining an empty path would add a trailing separator and make the paths unequal, so the
      // root is compared without joining.
      EXPECT_EQ(*resolved, c.inside->empty() ? canonicalRoot : canonicalRoot / *c.inside) << c.document;
    } else {
      EXPECT_FALSE(resolved.has_value()) << c.document << " -> " << resolved.value_or("");
    }
  }
}

TEST_F(WebRootTest, EmptyOrMissingRootNeverResolves) {
  {
    // Tessaro.ini really exists in this working folder, so a root read as "here" would find it and
    // fail the test.
    const TWorkingFolder inProgram(Program);  // an empty root must not fall back to the working folder
    EXPECT_FALSE(ResolveInsideRoot("", "/Tessaro.ini").has_value());
    EXPECT_FALSE(ResolveInsideRoot("", "/").has_value());
  }
  EXPECT_FALSE(ResolveInsideRoot(Program / "nosuch", "/x.htm").has_value());
  EXPECT_FALSE(ResolveInsideRoot(Program / "Tessaro.ini", "/").has_value());  // a file is no root
}

TEST(PathResolve, WholeComponentComparison) {
  EXPECT_TRUE(IsInsideRoot("/srv/web", "/srv/web"));
  EXPECT_TRUE(IsInsideRoot("/srv/web", "/srv/web/a/b"));
  // A trailing separator on the root makes no difference.
  EXPECT_TRUE(IsInsideRoot("/srv/web/", "/srv/web/a"));
  EXPECT_FALSE(IsInsideRoot("/srv/web", "/srv/web2"));
  EXPECT_FALSE(IsInsideRoot("/srv/web", "/srv/web2/secret.htm"));
  EXPECT_FALSE(IsInsideRoot("/srv/web", "/srv"));
  EXPECT_TRUE(IsInsideRoot("/", "/etc"));
}

TEST_F(WebRootTest, StaticFilesOverHttpNeverLeaveTheRoot) {
  TLoopbackServer server([root = Root](const THttpRequest& request, THttpResponse& response) {
    // Documents with a NUL are turned away before the resolver sees them, with the same 404 as a
    // path that does not resolve.
    const auto path = request.HasNulInDocument() ? std::nullopt : ResolveInsideRoot(root, request.Document());
    // A resolved path may still be missing or be a folder, so only a regular file is handed to the
    // response.
    if (!path || !fs::is_regular_file(*path)) {
      response.SetStatus(404, "Dokumentet hittades ej, kontrollera den angivna adressen.");
      return;
    }
    response.SetContentFile(*path);
  });
  TRawClient client(server.Port());

  auto r = client.Request(GetRequest("/index.htm"));
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Body, "<html>start \xE5\xE4\xF6</html>");  // bytes unchanged
  EXPECT_EQ(r.Header("Content-Type"), "text/html");      // by its extension
  r = client.Request("HEAD /index.htm HTTP/1.1\r\nHost: x\r\n\r\n", true);
  // The length counts bytes: 6 for the opening tag, 6 for "start ", 3 letters of one byte each and
  // 7 for the closing tag make 22.
  EXPECT_EQ(r.Header("Content-Length"), "22");

  // %2e is a dot, %2f a slash and %5c a backslash, so these decode to the escapes tested above.
  // Paths that are refused and a file that is merely missing must give the same status line, so
  // that the answer does not tell which it was.
  for (const std::string target :
       {"/../Tessaro.ini", "/%2e%2e/Tessaro.ini", "/%2E%2E%2FTessaro.ini", "/..%2fTessaro.ini", "/..%5cTessaro.ini",
        "/sub/%2e%2e%5c%2e%2e%5cTessaro.ini", "/index.htm%00.dll", "/outside-link", "/outdir/passwd",
        "/%2e%2e/web2/secret.htm", "/..%2F..%2F..%2F..%2Fetc%2Fpasswd", "/Tessaro.ini", "/dangling"}) {
    // A connection of its own for each target keeps one answer from affecting the next.
    TRawClient one(server.Port());
    r = one.Request(GetRequest(target));
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 404 Dokumentet hittades ej, kontrollera den angivna adressen.") << target;
    EXPECT_EQ(r.Body.find("hemlig"), std::string::npos) << target;
  }
  // A raw backslash in the address is either refused as malformed or resolved safely.
  TRawClient raw(server.Port());
  r = raw.Request("GET /sub\\..\\..\\Tessaro.ini HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(r.StatusLine.starts_with("HTTP/1.1 404") || r.StatusLine.starts_with("HTTP/1.1 400")) << r.StatusLine;
  EXPECT_EQ(r.Body.find("hemlig"), std::string::npos);
}

TEST_F(WebRootTest, RandomDocumentsNeverResolveOutside) {
  // Documents assembled from the pieces that escapes are made of; whatever resolves must
  // lie inside the root also after every link on the way is followed.
  const std::string pieces[] = {"..",           ".",      "sub",      "a.htm", "inside-link",
                                "outside-link", "outdir", "dangling", "web",   "web2",
                                "Tessaro.ini",  "",       "x"};
  const std::string separators[] = {"/", "\\", "//"};
  const TWebRoot webRoot(Root);
  ASSERT_TRUE(webRoot.Valid());
  // The fixed seed repeats the same sequence in each run, so a failing document can be found
  // again.
  std::mt19937 random(20261217);
  for (int i = 0; i < 3000; ++i) {
    std::string document;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int j = 0; j < count; ++j)
      document += separators[random() % std::size(separators)] + pieces[random() % std::size(pieces)];
    const auto resolved = webRoot.Resolve(document);
    // A refusal is a valid outcome for a random document; only what resolves is checked.
    if (!resolved) continue;
    EXPECT_TRUE(IsInsideRoot(webRoot.Root(), *resolved)) << document;
    std::error_code ec;
    // Follows the links once more, independently of the resolver: a path such as web/outdir/x
    // looks inside as text but leads to /etc. weakly_canonical also accepts a path whose last
    // parts do not exist.
    const fs::path followed = fs::weakly_canonical(*resolved, ec);
    EXPECT_TRUE(IsInsideRoot(webRoot.Root(), followed)) << document << " -> " << followed;
  }
}
