// The real tessaro program over loopback: static files inside the web root only, folder
// redirects, script addresses, error pages, statistics and start-up failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "resources/resources.h"
#include "tests/reportservice/support.h"

namespace kalvora::reportservice::test {
namespace {

const std::string kNotFoundLine = "HTTP/1.1 404 Dokumentet hittades ej, kontrollera den angivna adressen.";
const std::string kSecret = "SECRET-OUTSIDE-THE-ROOT";

// Every test client comes from the loopback address: the tests' many parallel clients
// set their own cap of connections per address.
std::string Ini(int port, const std::string& extra) {
  return "[Settings]\r\nPort=" + std::to_string(port) + "\r\nMaxConnectionsPerAddress=1000\r\n" + extra;
}

// One program with a web root below its folder; the folder holds files that must never
// be served.
class TessaroServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = new TTempFolder();
    const fs::path& dir = Folder->Path();
    WriteFile(dir / "outside.txt", kSecret);
    WriteFile(dir / "web" / "index.htm", "<html>start</html>");
    WriteFile(dir / "web" / "saldo" / "index.htm", "saldo index");
    WriteFile(dir / "web" / "saldo" / "style.css", std::string("body{}\n\xff\x00\x80 end", 13));
    WriteFile(dir / "web" / "x.exe", "not a program");
    fs::create_directories(dir / "web" / "saldo.dll");
    fs::create_directories(dir / "web" / "other.example");
    fs::create_directories(dir / "web" / "my folder");
    fs::create_symlink(dir / "outside.txt", dir / "web" / "escape.txt");
    fs::create_symlink(dir, dir / "web" / "escape");
    fs::create_symlink(dir / "web" / "saldo" / "index.htm", dir / "web" / "inside.htm");
    std::string why;
    Server =
        StartOnFreePort(
            TESSARO_BINARY, dir,
            [&](int port) { WriteFile(dir / "Tessaro.ini", Ini(port, "Root=" + (dir / "web").string() + "\r\n")); },
            Port, {}, &why)
            .release();
    ASSERT_NE(Server, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Folder;
  }

  static long Count() {
    const TRawResponse admin = Get(Port, "/admin.dll");
    std::smatch match;
    static const std::regex count("sedan start: ([0-9]+)");
    if (!std::regex_search(admin.Body, match, count)) return 0;
    return std::stol(match[1]);
  }

  static inline TTempFolder* Folder = nullptr;
  static inline TTessaroProcess* Server = nullptr;
  static inline int Port = 0;
};

TEST_F(TessaroServer, ServesFilesOfTheRootByteForByte) {
  const TRawResponse root = Get(Port, "/");
  EXPECT_EQ(root.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(root.Body, "<html>start</html>");
  EXPECT_EQ(root.Header("Server"), "Tessaro 5.0");

  const TRawResponse css = Get(Port, "/saldo/style.css");
  EXPECT_EQ(css.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(css.Body, std::string("body{}\n\xff\x00\x80 end", 13));
  EXPECT_EQ(css.Header("Content-Type"), "text/css");

  // A link that stays inside the root is followed.
  EXPECT_EQ(Get(Port, "/inside.htm").Body, "saldo index");

  // A file named as a folder (a trailing separator) is no file.
  for (const char* target : {"/saldo/style.css/", "/saldo/style.css%5c", "/saldo/style.css//", "/saldo/style.css/."}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(Port, target).StatusLine, kNotFoundLine);
  }
}

TEST_F(TessaroServer, NothingOutsideTheRootIsServed) {
  for (const char* target :
       {"/../outside.txt", "/%2e%2e/outside.txt", "/%2E%2E/%2e%2e/outside.txt", "/..%2foutside.txt", "/..\\outside.txt",
        "/%5c..%5coutside.txt", "/saldo/../../outside.txt", "/index.htm%00", "/outside.txt%00.htm", "/escape.txt",
        "/escape/outside.txt", "/escape/Tessaro.ini", "/escape/tessaro", "/../Tessaro.ini", "/Tessaro.ini"}) {
    SCOPED_TRACE(target);
    const TRawResponse answer = Get(Port, target);
    EXPECT_EQ(answer.StatusLine, kNotFoundLine);
    EXPECT_EQ(answer.Body.find(kSecret), std::string::npos);
    EXPECT_EQ(answer.Body.find("[Settings]"), std::string::npos);
  }
  // A folder outside the root is not redirected to either.
  EXPECT_EQ(Get(Port, "/escape").StatusLine, kNotFoundLine);
  EXPECT_EQ(Get(Port, "/..").StatusLine, kNotFoundLine);
}

TEST_F(TessaroServer, MissingFileNamesDocumentAndPathEscaped) {
  const TRawResponse answer = Get(Port, "/%3Cscript%3Ealert(1)%3C/script%3E.htm");
  EXPECT_EQ(answer.StatusLine, kNotFoundLine);
  EXPECT_EQ(answer.Body.find("<script>"), std::string::npos);
  EXPECT_NE(answer.Body.find("Efterfr\xe5gat dokument: /&lt;script&gt;alert(1)&lt;/script&gt;.htm<br>"),
            std::string::npos)
      << answer.Body;

  // The page names the path as asked for, never a folder of this machine.
  const TRawResponse missing = Get(Port, "/x.htm");
  EXPECT_EQ(missing.Body,
            "<html><head><title>404 - Dokumentet hittades ej, kontrollera den angivna adressen.</title></head><body>"
            "<h4>HTTP 404 - Dokumentet hittades ej, kontrollera den angivna adressen.</h4>Efterfr\xe5gat dokument: "
            "/x.htm<br>Hittade inte filen \"/x.htm\"</body></html>");
  for (const char* target : {"/x.htm", "/../x.htm", "/saldo/nope.css", "/y.cgi", "/sub/z.exe", "/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(Port, target).Body.find(Folder->Path().string()), std::string::npos);
  }
}

TEST_F(TessaroServer, AFileThatCannotBeOpenedNamesTheRequestPath) {
  const fs::path locked = Folder->Path() / "web" / "locked.htm";
  WriteFile(locked, "locked");
  fs::permissions(locked, fs::perms::none);
  if (std::FILE* f = std::fopen(locked.c_str(), "rb")) {
    std::fclose(f);
    GTEST_SKIP() << "this account reads files without permission (root)";
  }
  const TRawResponse answer = Get(Port, "/locked.htm");
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(answer.Body.find("Cannot open file \"/locked.htm\""), std::string::npos) << answer.Body;
  EXPECT_EQ(answer.Body.find(Folder->Path().string()), std::string::npos);
}

TEST_F(TessaroServer, FoldersRedirectToTheirDefaultDocumentOnThisHost) {
  const struct {
    const char* Target;
    const char* Location;
  } cases[] = {
      {"/saldo", "/saldo/index.htm"},
      {"/saldo/", "/saldo/index.htm"},
      {"//saldo/", "/saldo/index.htm"},
      {"///saldo", "/saldo/index.htm"},
      {"//other.example/", "/other.example/index.htm"},  // never another host
      {"//other.example", "/other.example/index.htm"},
      {"/saldo/./../my%20folder", "/my%20folder/index.htm"},
      {"/saldo.dll", "/saldo.dll/index.htm"},  // a folder wins over the script test
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const TRawResponse answer = Get(Port, c.Target);
    EXPECT_EQ(answer.StatusLine, "HTTP/1.1 302 Found");
    EXPECT_EQ(answer.Header("Location"), c.Location);
  }
}

TEST_F(TessaroServer, ScriptAddresses) {
  const struct {
    const char* Target;
    const char* StatusLine;
    const char* Body;  // nullptr: not compared
  } cases[] = {
      {"/nosuch.dll", "HTTP/1.1 200 OK", ""},
      {"/rapqry.dll/", "HTTP/1.1 200 OK", ""},
      {"/rapqry.dll/ab", "HTTP/1.1 200 OK", ""},
      {"/SALDO.DLL/SHOW?ftg=001&id=7&del=1", "HTTP/1.1 200 OK", nullptr},
      {"/x.cgi", "HTTP/1.1 200 OK", ""},
      {"/X.EXE/more", "HTTP/1.1 200 OK", ""},
      {"/../../x.exe", "HTTP/1.1 404 Not Found", nullptr},
      {"/y.cgi", "HTTP/1.1 404 Not Found", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const TRawResponse answer = Get(Port, c.Target);
    EXPECT_EQ(answer.StatusLine, c.StatusLine);
    if (c.Body != nullptr) {
      EXPECT_EQ(answer.Body, c.Body);
    }
  }
  EXPECT_EQ(Get(Port, "/y.cgi").Body, "<H1><center>Script /y.exe not found</center></H1>");
  EXPECT_EQ(Get(Port, "/Sub/%3Cb%3E.EXE").Body, "<H1><center>Script /sub/&lt;b&gt;.exe not found</center></H1>");
}

TEST_F(TessaroServer, ImagesAndTheInternalErrorPage) {
  const TRawResponse back = Get(Port, "/saldo.dll/image?src=back");
  EXPECT_EQ(back.Header("Content-Type"), "image/gif");
  EXPECT_EQ(back.Body, resources::FindResource("BACK", "GIF")->Bytes());

  const TRawResponse jpeg = Get(Port, "/rapqry.dll/image?src=bgimage&type=jpg");
  EXPECT_EQ(jpeg.Header("Content-Type"), "image/jpg");
  EXPECT_EQ(jpeg.Body, resources::FindResource("BGIMAGE", "JPG")->Bytes());

  const TRawResponse missing = Get(Port, "/saldo.dll/image?src=%3Cb%3Enope");
  EXPECT_EQ(missing.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(missing.Body.rfind("<html><body><BR><H4>Internt programfel</H4>", 0), 0u) << missing.Body;
  EXPECT_NE(missing.Body.find("Detaljerad felbeskrivning: EResNotFound: Resource &lt;b&gt;nope"), std::string::npos);
  EXPECT_EQ(missing.Body.find("<b>"), std::string::npos);
}

TEST_F(TessaroServer, HourglassRefreshesToTheSameScriptWithEncodedValues) {
  const TRawResponse plain = Get(Port, "/trans.dll?timglas=yes&ftg=001&periodfr=P");
  EXPECT_NE(plain.Body.find("CONTENT=\"0; URL=/trans.dll?&amp;ftg=001&amp;periodfr=P\">"), std::string::npos)
      << plain.Body;
  EXPECT_NE(plain.Body.find("<title>Bearbetning p\xe5g\xe5r...</title>"), std::string::npos);

  const TRawResponse hostile = Get(Port, "/saldo.dll/show?timglas=yes&x=%22%3E%3Cscript%3E");
  EXPECT_NE(hostile.Body.find("URL=/saldo.dll/show?&amp;x=%22%3E%3Cscript%3E\">"), std::string::npos) << hostile.Body;
  EXPECT_EQ(hostile.Body.find("<script>"), std::string::npos);

  EXPECT_NE(Get(Port, "/person.dll?timglas=yes").Body.find("URL=/person.dll?\">"), std::string::npos);
}

// The hourglass's refresh is a path on this server, whatever the request's path: never a
// second slash that would name another host.
TEST_F(TessaroServer, LinksBuiltFromTheRequestPathStayOnThisServer) {
  const struct {
    const char* Target;
    const char* Expected;
  } cases[] = {
      {"//evil.example/x.dll?timglas=yes", "URL=/evil.example/x.dll?\">"},
      {"///evil.example/x.dll?timglas=yes&a=1", "URL=/evil.example/x.dll?&amp;a=1\">"},
      {"/%5Cevil.example/x.dll?timglas=yes", "URL=/%5Cevil.example/x.dll?\">"},
      {"/%2F%2Fevil.example/x.dll?timglas=yes", "URL=/evil.example/x.dll?\">"},
      {"/saldo.dll//evil.example?timglas=yes", "URL=/saldo.dll/evil.example?\">"},
      {"/http://evil.example/x.dll?timglas=yes", "URL=/http%3A/evil.example/x.dll?\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const TRawResponse answer = Get(Port, c.Target);
    EXPECT_NE(answer.Body.find(c.Expected), std::string::npos) << answer.Body;
    EXPECT_EQ(answer.Body.find("//evil"), std::string::npos);
  }
}

TEST_F(TessaroServer, LoginsAndRefusals) {
  // Without a personnel server the module is not installed: a "FEL:" page, no login.
  const TRawResponse person = Get(Port, "/person.dll?typ=1");
  EXPECT_EQ(person.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(person.Body, "<html><body><BR><H4>FEL:</H4><p>Pervala \xe4r ej installerat.</p></body></html>");

  const TRawResponse refresh = Get(Port, "/admin.dll/refresh");
  EXPECT_EQ(refresh.StatusLine.rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_EQ(refresh.Header("WWW-Authenticate"), "Basic realm=\"Administration Kalvora\"");

  const TRawResponse admin = Get(Port, "/admin.dll");
  EXPECT_NE(admin.Body.find("<h3>Kalvora administration</h3><p>"), std::string::npos);
  EXPECT_NE(admin.Body.find("<a href=\"/admin.dll/refresh?\">Refresh av grunddata</a>"), std::string::npos);
}

TEST_F(TessaroServer, ParallelCountedRequestsAreAllCounted) {
  const long before = Count();
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 200; ++i)
    clients.emplace_back([&] {
      if (Get(Port, "/person.dll").StatusLine == "HTTP/1.1 200 OK") ++answered;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, 200);
  // Pages that are not counted leave the figure alone.
  Get(Port, "/admin.dll");
  Get(Port, "/saldo.dll/image?src=back");
  Get(Port, "/person.dll?timglas=yes");
  EXPECT_EQ(Count(), before + 200);
}

// Without a root setting the program's folder is the root: its files are served, the
// settings file and the program never.
TEST(TessaroProgramFolderRoot, NeverServesSettingsOrProgram) {
  // A missing and an empty root setting alike.
  for (const char* rootLine : {"", "Root=\r\n"}) {
    SCOPED_TRACE(rootLine);
    TTempFolder folder;
    WriteFile(folder.Path() / "index.htm", "folder start");
    fs::create_symlink(folder.Path() / "Tessaro.ini", folder.Path() / "settings.htm");
    int port = 0;
    std::string why;
    const auto server = StartOnFreePort(
        TESSARO_BINARY, folder.Path(),
        [&](int free) {
          WriteFile(folder.Path() / "Tessaro.ini",
                    Ini(free, std::string(rootLine) + "[Pervala]\r\nServer=nowhere\r\n"));
        },
        port, {}, &why);
    ASSERT_NE(server, nullptr) << why;

    EXPECT_EQ(Get(port, "/").Body, "folder start");
    for (const char* target : {"/Tessaro.ini", "/tessaro.INI", "/TESSARO.INI", "/./Tessaro.ini", "/settings.htm",
                               "/tessaro", "/%54essaro.ini", "/Tessaro.ini%00"}) {
      SCOPED_TRACE(target);
      const TRawResponse answer = Get(port, target);
      EXPECT_EQ(answer.StatusLine, kNotFoundLine);
      EXPECT_EQ(answer.Body.find("[Settings]"), std::string::npos);
    }

    // Of the folder's other files only web content: never databases, ODBC files, backups,
    // libraries or programs.
    const std::string kept = "NOT-WEB-CONTENT";
    for (const char* name : {"data/PADB.sqlite", "odbcinst.ini", "odbc.ini", "kalvorahost.so", "Tessaro.ini.bak",
                             "brimvall", "notes.md", "backup.htm~", "page.htm.orig", ".htm", "data/x.db"})
      WriteFile(folder.Path() / name, kept);
    for (const char* target :
         {"/data/PADB.sqlite", "/odbcinst.ini", "/odbc.ini", "/kalvorahost.so", "/Tessaro.ini.bak", "/brimvall",
          "/notes.md", "/backup.htm~", "/page.htm.orig", "/.htm", "/data/x.db", "/data/PADB.sqlite%00.htm"}) {
      SCOPED_TRACE(target);
      const TRawResponse answer = Get(port, target);
      EXPECT_EQ(answer.StatusLine, kNotFoundLine);
      EXPECT_EQ(answer.Body.find(kept), std::string::npos);
    }
    for (const char* name :
         {"saldo/a.css", "a.JS", "b.html", "c.gif", "d.png", "e.jpg", "f.ico", "g.xsl", "h.pdf", "i.txt"}) {
      SCOPED_TRACE(name);
      WriteFile(folder.Path() / name, name);
      const TRawResponse answer = Get(port, std::string("/") + name);
      EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
      EXPECT_EQ(answer.Body, name);
    }

    // With the personnel module, a personnel page asks for the login (and is not counted).
    const TRawResponse person = Get(port, "/person.dll?typ=1");
    EXPECT_EQ(person.StatusLine, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(person.Header("WWW-Authenticate"), "Basic realm=\"Kalvora personalinformation\"");
    EXPECT_EQ(Get(port, "/admin.dll").Body.find("sedan start"), std::string::npos);
  }
}

// Start-up failures end the program with one event-log entry.
TEST(TessaroStart, APortThatIsTakenEndsTheProgramWithOneEntry) {
  TTempFolder folder;
  // Taken on every address, as the program listens.
  std::optional<TSilentListener> taken(std::in_place, true);
  const int port = taken->Port();
  WriteFile(folder.Path() / "Tessaro.ini", Ini(port, ""));

  TTessaroProcess server(TESSARO_BINARY, folder.Path());
  EXPECT_EQ(server.Wait(), 1);
  taken.reset();
  const std::string log = server.EventLog();
  EXPECT_EQ(log.rfind("[101] Application error: EHttpServerError:\r\n", 0), 0u) << log;
  EXPECT_EQ(log.find("[", 1), std::string::npos) << "one entry only: " << log;
  // The terminal is told too, with the port.
  const std::string terminal = server.Stderr();
  EXPECT_EQ(terminal.rfind(
                "Tessaro: Application error: EHttpServerError: Could not listen on port " + std::to_string(port), 0),
            0u)
      << terminal;
}

// A port chosen free may be taken by another process before the program binds it (tests
// run side by side). What answers there then is a stranger, never taken for the program:
// the program is started again on another port. The stranger takes its port itself, on
// every address, so the first start finds it taken every time.
TEST(TessaroStart, APortTakenBeforeTheProgramBindsItIsNotTakenForTheProgram) {
  TTempFolder folder;
  const TSilentListener stranger(true);
  int attempts = 0;
  int port = 0;
  const auto server = StartOnFreePort(
      TESSARO_BINARY, folder.Path(),
      [&](int free) { WriteFile(folder.Path() / "Tessaro.ini", Ini(attempts++ == 0 ? stranger.Port() : free, "")); },
      port);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(attempts, 2);
  EXPECT_NE(port, stranger.Port());
  EXPECT_TRUE(ListensOn(server->Pid(), port));
  EXPECT_FALSE(ListensOn(server->Pid(), stranger.Port()));
  EXPECT_EQ(Get(port, "/admin.dll").Header("Server"), "Tessaro 5.0");
}

// The settings file is found in the program's folder in any letter case; beside another
// spelling, the exact name "Tessaro.ini" is the one read. The other spelling names a port
// that is taken: read, it would end the program.
TEST(TessaroStart, ReadsItsSettingsFileInAnyLetterCase) {
  const TSilentListener taken(true);
  const struct {
    const char* name;
    const char* other;  // a second spelling beside it, or null
  } cases[] = {{"tessaro.ini", nullptr}, {"TESSARO.INI", nullptr}, {"Tessaro.ini", "tessaro.ini"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder folder;
    int port = 0;
    std::string why;
    const auto server = StartOnFreePort(
        TESSARO_BINARY, folder.Path(),
        [&](int free) {
          WriteFile(folder.Path() / c.name, Ini(free, ""));
          if (c.other != nullptr) WriteFile(folder.Path() / c.other, Ini(taken.Port(), ""));
        },
        port, {}, &why);
    ASSERT_NE(server, nullptr) << why;
    EXPECT_TRUE(ListensOn(server->Pid(), port));
    EXPECT_EQ(Get(port, "/admin.dll").Header("Server"), "Tessaro 5.0");
  }
}

TEST(TessaroStart, APortOutsideTheRangeIsAnErrorNotWrapped) {
  TTempFolder folder;
  WriteFile(folder.Path() / "Tessaro.ini", Ini(65536 + FreePort(), ""));
  TTessaroProcess server(TESSARO_BINARY, folder.Path());
  EXPECT_EQ(server.Wait(), 1);
  const std::string log = server.EventLog();
  EXPECT_EQ(log.rfind("[101] Application error: EInvalidPort:\r\n", 0), 0u) << log;
  EXPECT_EQ(server.Stderr().rfind("Tessaro: Application error: EInvalidPort: The port ", 0), 0u) << server.Stderr();
}

}  // namespace
}  // namespace kalvora::reportservice::test

namespace kalvora::reportservice::test {
namespace {

// Keeps asking for a file, a script page and a picture of the program until the server
// is gone; counts the answers that came whole.
void AskUntilGone(int port, std::atomic<int>& whole, std::atomic<int>& cut) {
  static const char* kTargets[] = {"/index.htm", "/admin.dll", "/saldo.dll/image?src=back", "/saldo/big.css"};
  for (int i = 0;; ++i) {
    const int fd = ConnectLoopback(port, 10, 10);
    if (fd < 0) return;
    SendAll(fd, std::string("GET ") + kTargets[i % 4] + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = ReceiveToEnd(fd);
    ::close(fd);
    if (answer.empty()) continue;  // closed by the stop before an answer
    const std::size_t end = answer.find("\r\n\r\n");
    const std::size_t length = answer.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos) {
      ++cut;
      continue;
    }
    if (answer.size() - end - 4 == std::stoul(answer.substr(length + 16))) ++whole;
    else ++cut;
  }
}

}  // namespace

TEST(TessaroStop, TermUnderSixtyFourClientsEndsCleanly) {
  TTempFolder folder;
  WriteFile(folder.Path() / "web" / "index.htm", "<html>start</html>");
  WriteFile(folder.Path() / "web" / "saldo" / "big.css", std::string(200000, 'c'));
  int port = 0;
  std::string why;
  const auto server = StartOnFreePort(
      TESSARO_BINARY, folder.Path(),
      [&](int free) {
        WriteFile(folder.Path() / "Tessaro.ini", Ini(free, "Root=" + (folder.Path() / "web").string() + "\r\n"));
      },
      port, {}, &why);
  ASSERT_NE(server, nullptr) << why;

  std::atomic<int> whole{0};
  std::atomic<int> cut{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i) clients.emplace_back([&] { AskUntilGone(port, whole, cut); });
  while (whole.load() < 500) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The stop handler ends the server and the program; under ThreadSanitizer a report
  // would end it with another status.
  EXPECT_EQ(server->Stop(), 0);
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(cut.load(), 0) << "an answer that began is finished";
  EXPECT_EQ(server->EventLog(), "");
}

}  // namespace kalvora::reportservice::test
