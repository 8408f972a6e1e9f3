/*
 * Pins down how profile files are read, from raw bytes to typed values. Most tests hand text
 * straight to TIniFile::FromBytes or to the free parsing functions; those on the IniFolder fixture
 * write real files, so that encodings, missing files and the search for a name in any case are
 * covered too. Lookups go by section and key, and the Read methods add a default that applies when
 * a key is absent or, for numbers and booleans, when its value cannot be parsed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text/inifile.h"
#include "tests/support/tempfolder.h"

using namespace kalvora::text;

namespace {

// A unique scratch folder per test, removed afterwards.
class IniFolder : public ::testing::Test {
 protected:
  // Binary mode keeps line ends and single bytes as given, which the encoding tests depend on. The
  // stream closes within the statement, so the file is complete when its path is returned.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const auto path = FFolder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const kalvora::testsupport::TTempFolder FTemp{"kalvora-ini"};
  // Initialised from FTemp, so it must stay declared after it.
  const std::filesystem::path FFolder = FTemp.Path();
};

}  // namespace

TEST(IniFile, ProfileRules) {
  const TIniFile ini = TIniFile::FromBytes(
      "ignored=before any section\r\n"
      "[Settings]\r\n"
      "  Port  =  8080  \r\n"
      "Quoted=\"  a b  \"\r\n"
      "Single='x'\r\n"
      "Half=\"x\r\n"
      "Mixed=\"x'\r\n"
      "Inner=a \"b\" c\r\n"
      "Empty=\r\n"
      "; Comment=1\r\n"
      "no equals sign\r\n"
      "Port=9090\r\n"
      "Eq=a=b\n"
      "[ settings ]\n"
      "Other=1\n"
      "[Saldo]\n"
      "Default Document=start.htm\n");
  EXPECT_EQ(ini.Find("SETTINGS", "port"), "8080");       // case, blanks; first entry wins
  EXPECT_EQ(ini.Find("Settings", "Quoted"), "  a b  ");  // one pair of quotes dropped
  EXPECT_EQ(ini.Find("Settings", "Single"), "x");
  // Quotes go only when the same mark stands at both ends; a lone or mixed pair stays part of the
  // value.
  EXPECT_EQ(ini.Find("Settings", "Half"), "\"x");
  EXPECT_EQ(ini.Find("Settings", "Mixed"), "\"x'");
  EXPECT_EQ(ini.Find("Settings", "Inner"), "a \"b\" c");
  EXPECT_EQ(ini.Find("Settings", "Empty"), "");
  // The first equals sign divides key from value, and later ones belong to the value.
  EXPECT_EQ(ini.Find("Settings", "Eq"), "a=b");
  // The comment line is reachable neither with its semicolon nor without it.
  EXPECT_FALSE(ini.Find("Settings", "; Comment"));
  EXPECT_FALSE(ini.Find("Settings", "Comment"));
  EXPECT_FALSE(ini.Find("Settings", "ignored"));
  EXPECT_FALSE(ini.Find("Settings", "Other"));  // the first section of a name counts
  EXPECT_EQ(ini.Find("saldo", "default document"), "start.htm");
  EXPECT_FALSE(ini.Find("Missing", "Port"));
  EXPECT_TRUE(ini.SectionExists("SALDO"));
  EXPECT_FALSE(ini.SectionExists("Anl"));
  // A key with an empty value is present, so the default does not apply; ReadInteger treats the
  // same case differently.
  EXPECT_EQ(ini.ReadString("Settings", "Empty", "def"), "");
  EXPECT_EQ(ini.ReadString("Settings", "Nothing", "def"), "def");
}

TEST(IniFile, LongValueIsCut) {
  const std::string value(3000, 'x');
  const TIniFile ini = TIniFile::FromBytes("[S]\nK=" + value + "\nL=" + std::string(2046, 'a') + "åäö\n");
  EXPECT_EQ(ini.Find("S", "K")->size(), TIniFile::MaxValueLength);
  // 2046 letters and "å" are 2047 characters but 2048 bytes in UTF-8. The "å" must survive whole
  // and the "äö" after it must go.
  EXPECT_EQ(*ini.Find("S", "L"), std::string(2046, 'a') + "å");  // characters, not bytes
}

TEST(IniFile, Integers) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  // Hexadecimal takes 0x or $ and fills 32 bits, so $1F90 is 4096 + 3840 + 144 = 8080 and
  // $ffffffff is the bit pattern of -1. Decimal must fit the signed range, which is why 2147483648
  // fails. A sign before $ is refused, as is any text left over after the digits.
  const Case cases[] = {
      {"80", 80},
      {"+80", 80},
      {"-80", -80},
      {"0", 0},
      {"007", 7},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"$1F90", 8080},
      {"$ffffffff", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"80abc", std::nullopt},
      {"8 0", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"0xG", std::nullopt},
      {"1.5", std::nullopt},
      {"true", std::nullopt},
      {"-$10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;

  const TIniFile ini = TIniFile::FromBytes("[S]\nA=abc\nB=\nC=$1F90\nT=1\nU=2\nV=true\nW=\nX=0\nY=-1\n");
  EXPECT_EQ(ini.ReadInteger("S", "A", 80), 80);
  // An empty value is no number, so the default applies although the key exists.
  EXPECT_EQ(ini.ReadInteger("S", "B", 80), 80);
  EXPECT_EQ(ini.ReadInteger("S", "C", 80), 8080);
  EXPECT_EQ(ini.ReadInteger("S", "Missing", 80), 80);
  EXPECT_TRUE(ini.ReadBool("S", "T", false));
  // Any number but zero counts as true, here 2 and below -1. The word "true" is no number: V
  // yields whatever default is passed, which the two calls with opposite defaults show.
  EXPECT_TRUE(ini.ReadBool("S", "U", false));
  EXPECT_TRUE(ini.ReadBool("S", "Y", false));
  EXPECT_FALSE(ini.ReadBool("S", "V", false));
  EXPECT_FALSE(ini.ReadBool("S", "W", false));
  EXPECT_FALSE(ini.ReadBool("S", "X", true));
  EXPECT_TRUE(ini.ReadBool("S", "V", true));  // unparsable: the default
  EXPECT_FALSE(ini.ReadBool("S", "Missing", false));
}

TEST(IniFile, CommaText) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* text;
    Names names;
  };
  // Outside quotes a blank or tab separates names as a comma does, but blanks around a comma add
  // no empty name. Two commas in a row, or one at the end, do: "a," gives "a" and an empty name.
  // Inside quotes a doubled mark stands for one, and a missing closing quote lets the name run to
  // the end.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"Anna", {"Anna"}},
      {"Anna,Bo", {"Anna", "Bo"}},
      {"Anna Berg", {"Anna", "Berg"}},
      {"  Anna ,  Bo  ", {"Anna", "Bo"}},
      {"\"Anna Berg\",Bo", {"Anna Berg", "Bo"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"\"open", {"open"}},
      {"åsa,örjan", {"åsa", "örjan"}},
      {"a\tb", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.names) << c.text;

  // No names and one empty name must stay apart. Since empty text splits into no names,
  // JoinCommaText has to write the single empty name as something other than empty text. Names
  // holding a blank, a comma or a quote must come back whole as well.
  const Names roundTrips[] = {{}, {""}, {"a", "", "b"}, {"Anna Berg", "x\"y", "a,b", "ö"}, {"", ""}};
  for (const auto& names : roundTrips) {
    EXPECT_EQ(SplitCommaText(JoinCommaText(names)), names) << JoinCommaText(names);
  }
  EXPECT_EQ(JoinCommaText({"Anna", "Bo"}), "Anna,Bo");
}

TEST_F(IniFolder, EncodingsAndLineEnds) {
  // windows-1252 with CR LF, UTF-8 with LF, UTF-8 with a byte order mark.
  const auto cp1252 = Write("a.ini", "[Pervala]\r\nAdministrat\xF6r=Kal\xE5\r\n");
  const auto utf8 = Write("b.ini", "[Pervala]\nADMINISTRATÖR=Kalå\n");
  // The mark must be dropped before the lines are parsed, or the first one would not begin with a
  // bracket and the section would be lost.
  const auto bom = Write("c.ini", "\xEF\xBB\xBF[Pervala]\r\nadministratör=Kalå\r\n");
  for (const auto& path : {cp1252, utf8, bom}) {
    const TIniFile ini(path);
    // One UTF-8 key must find all three spellings: "ö" is the single byte F6 in the first file and
    // a capital "Ö" in the second, so both decoding and case folding have to reach beyond ASCII.
    EXPECT_EQ(ini.Find("Pervala", "Administratör"), "Kalå") << path;
    EXPECT_EQ(ini.FileName(), path);
  }
}

TEST_F(IniFolder, MissingFileIsEmpty) {
  const TIniFile ini(FFolder / "none.ini");
  EXPECT_FALSE(ini.SectionExists("Settings"));
  EXPECT_EQ(ini.ReadInteger("Settings", "Port", 80), 80);
  // Opening a folder ends like a missing file, in an empty profile and not in an exception.
  const TIniFile folder(FFolder);  // a folder cannot be read as a file
  EXPECT_FALSE(folder.SectionExists("Settings"));
}

TEST(FindFileIgnoringCase, ExactNameFirstThenTheFirstSpellingInByteOrder) {
  // The folder's files are made in the order given, both ways round: a folder lists its
  // entries in an order of its own, which must not decide the choice.
  const struct {
    // With no exact match the lowest bytes win: "TESSARO.INI" precedes "Tessaro.Ini" because E
    // (0x45) sorts before e (0x65). With no match at all the result is the sought name itself in
    // the folder. The whole name must agree, so "tessaro.in" does not find "Tessaro.ini".
    std::vector<std::string> files;
    std::string name, found;
  } cases[] = {
      {{"Tessaro.ini"}, "tessaro.ini", "Tessaro.ini"},
      {{"Tessaro.ini"}, "Tessaro.ini", "Tessaro.ini"},
      {{"tessaro.ini"}, "TESSARO.INI", "tessaro.ini"},
      {{"Överför.TXT"}, "överför.txt", "Överför.TXT"},
      {{"Tessaro.ini", "tessaro.ini", "TESSARO.INI"}, "tessaro.ini", "tessaro.ini"},
      {{"Tessaro.ini", "tessaro.ini", "TESSARO.INI"}, "Tessaro.ini", "Tessaro.ini"},
      {{"tessaro.ini", "Tessaro.Ini", "TESSARO.INI"}, "Tessaro.ini", "TESSARO.INI"},
      {{"tessaro.ini", "Tessaro.Ini", "TESSARO.INI", "tessaro.INI", "TESSARO.ini", "TeSSaro.ini"},
       "Tessaro.ini",
       "TESSARO.INI"},
      {{"Tessaro.ini"}, "other.ini", "other.ini"},
      {{"Tessaro.ini"}, "tessaro.in", "tessaro.in"},
  };
  for (const auto& c : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(c.name + " among " + std::to_string(c.files.size()) + (reversed ? ", reversed" : ""));
      // Each pass needs a fresh folder, so that only its own order of creation counts. The
      // spellings can exist side by side only on a file system that tells case apart.
      const kalvora::testsupport::TTempFolder folder("kalvora-ini");
      std::vector<std::string> files = c.files;
      if (reversed) std::reverse(files.begin(), files.end());
      for (const std::string& file : files) std::ofstream(folder.Path() / file) << file;
      EXPECT_EQ(FindFileIgnoringCase(folder.Path(), c.name), folder.Path() / c.found);
    }
  }
  // A folder that cannot be listed gives the joined path and no exception.
  EXPECT_EQ(FindFileIgnoringCase("/nonexistent/missing", "x.ini"), std::filesystem::path("/nonexistent/missing/x.ini"));
}

TEST_F(IniFolder, KeysOfTheWebApplication) {
  // The web application finds the report service's file without regard to case and reads
  // a few keys of "Settings" as text, with defaults of its own.
  Write("Tessaro.ini", "[Settings]\r\nUser=KALV\r\nTessaroURL=http://srv:80/\r\n");
  const TIniFile ini(FindFileIgnoringCase(FFolder, "tessaro.ini"));
  EXPECT_EQ(ini.ReadString("Settings", "User", ""), "KALV");
  EXPECT_EQ(ini.ReadString("Settings", "Password", ""), "");
  // Keys the file lacks take the caller's default, so the same key may have another default
  // elsewhere.
  EXPECT_EQ(ini.ReadString("Settings", "DatabaseName", "QS36F"), "QS36F");
  EXPECT_EQ(ini.ReadString("Settings", "TessaroURL", ""), "http://srv:80/");
  EXPECT_EQ(ini.ReadString("Settings", "AttestSignatur", ""), "");
}
