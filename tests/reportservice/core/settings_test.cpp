/*
 * Checks how a settings tree is filled from an ini file: defaults, parsing of numbers, flags and
 * lists, two file encodings, and what carries over from one reload to the next. Most tests write
 * text through the fixture to one file in a temporary folder, load it into a new tree and compare
 * fields. A table of getters lets the defaults test and the full-file test share the same checks.
 * The last tests cover the holder that publishes trees, the lookup by alias and cloning.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/text/encoding.h"
#include "reportservice/core/settings.h"
#include "tests/support/tempfolder.h"

using namespace kalvora::core;
namespace fs = std::filesystem;

namespace {

// Selects the bytes WriteIni puts on disk; the loader gets no hint of which one was used.
enum class Encoding { Cp1252, Utf8 };

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { FreeAllSingletons(); }
  void TearDown() override { FreeAllSingletons(); }

  // Writes "Tessaro.ini" from UTF-8 text with CR LF line ends, in the given encoding.
  fs::path WriteIni(const std::string& utf8, Encoding encoding = Encoding::Utf8) {
    std::string text;
    // A carriage return goes in before each line feed, so the input must have bare line feeds;
    // text with CR LF would end up with two carriage returns.
    for (const char c : utf8) {
      if (c == '\n') text += '\r';
      text += c;
    }
    const fs::path path = FFolder / "Tessaro.ini";
    // Binary mode keeps the stream from translating the line ends a second time on platforms that
    // do so.
    std::ofstream(path, std::ios::binary) << (encoding == Encoding::Cp1252 ? kalvora::text::Utf8ToCp1252(text) : text);
    return path;
  }

  // A tree loaded from the text, with "/opt/kalvora/" as the program's folder.
  XPtr<TSettings> Load(const std::string& utf8, Encoding encoding = Encoding::Utf8) {
    XPtr<TSettings> s = NewObject<TSettings>();
    // Each call rewrites the same Tessaro.ini, so one test can load several texts in turn.
    s->LoadFromFile(WriteIni(utf8, encoding), "/opt/kalvora/");
    return s;
  }

  const kalvora::testsupport::TTempFolder FTemp{"kalvora-settings"};
  // Members are initialised in declaration order, so FTemp must stay above this line, which reads
  // its path.
  const fs::path FFolder = FTemp.Path();
};

// The plain values of a loaded tree: each key, what a folder without a file gives, and what
// EveryKeyLandsInItsPlace writes.
struct TPlainKey {
  // Only labels a failure message and is not looked up in the file, which is why entries such as
  // "Kund SlagFrom" can carry their section in front.
  const char* Key;
  // A plain function pointer, so the lambdas in the table cannot capture anything. Each returns
  // text, numbers and flags included, so that one comparison fits all entries.
  std::string (*Value)(const TSettings& s);
  const char* Default;
  const char* Written;
};
// The getters follow WebSettings, AnlSettings and KundSettings without a null check, so the table
// may only be used on a tree that has been loaded. The default of Root lacks the final slash of
// the folder passed in: "/opt/kalvora/" becomes "/opt/kalvora".
const TPlainKey kPlainKeys[] = {
    {"Port", [](const TSettings& s) -> std::string { return std::to_string(s.WebSettings->Port); }, "80", "8080"},
    {"Default Document", [](const TSettings& s) -> std::string { return s.WebSettings->DefaultDocument; }, "index.htm",
     "start.htm"},
    {"Root", [](const TSettings& s) -> std::string { return s.WebSettings->RootPath; }, "/opt/kalvora", "/srv/www"},
    {"StyleSheet", [](const TSettings& s) -> std::string { return s.WebSettings->StyleSheet; }, "/saldo/frames.css",
     "/s.css"},
    {"MenyFrame", [](const TSettings& s) -> std::string { return s.WebSettings->MenuFrame; }, "meny", "m"},
    {"RapportFrame", [](const TSettings& s) -> std::string { return s.WebSettings->PageFrame; }, "rapport", "r"},
    {"StartFtg", [](const TSettings& s) -> std::string { return std::to_string(s.WebSettings->CompanyNo); }, "1", "5"},
    {"FtgFrom", [](const TSettings& s) -> std::string { return std::to_string(s.WebSettings->CompanyFrom); }, "1", "2"},
    {"FtgTom", [](const TSettings& s) -> std::string { return std::to_string(s.WebSettings->CompanyTo); }, "999", "30"},
    {"FakturaServer", [](const TSettings& s) -> std::string { return s.FakturaServer; }, "", "sql.example"},
    {"FakturaDB", [](const TSettings& s) -> std::string { return s.FakturaDB; }, "kelbo", "fakt"},
    {"FakturaUser", [](const TSettings& s) -> std::string { return s.FakturaUser; }, "", "fu"},
    {"FakturaPassword", [](const TSettings& s) -> std::string { return s.FakturaPassword; }, "", "fp"},
    {"LDAPServer", [](const TSettings& s) -> std::string { return s.LDAPServer; }, "", "ldap.example"},
    {"UsePIN", [](const TSettings& s) -> std::string { return s.UsePIN ? "1" : "0"; }, "0", "1"},
    {"Domain", [](const TSettings& s) -> std::string { return s.Domain; }, "", "EXEMPEL"},
    {"Administrator", [](const TSettings& s) -> std::string { return s.Administrator; }, "", "anna,bo"},
    {"Ostrik", [](const TSettings& s) -> std::string { return s.OstrikAddress; }, "", "ostrik.example"},
    {"Anl SlagKontodel", [](const TSettings& s) -> std::string { return s.AnlSettings->SlagKontodel; }, "", "E"},
    {"AvskrFrom", [](const TSettings& s) -> std::string { return s.AnlSettings->AvskrFrom; }, "86", "80"},
    {"AvskrTom", [](const TSettings& s) -> std::string { return s.AnlSettings->AvskrTom; }, "86", "81"},
    {"KKSTFrom", [](const TSettings& s) -> std::string { return s.AnlSettings->KKSTFrom; }, "96", "90"},
    {"KKSTTom", [](const TSettings& s) -> std::string { return s.AnlSettings->KKSTTom; }, "96", "91"},
    {"Kund SlagKontodel", [](const TSettings& s) -> std::string { return s.KundSettings->SlagKontodel; }, "", "F"},
    {"Kund SlagFrom", [](const TSettings& s) -> std::string { return s.KundSettings->SlagFrom; }, "31", "15"},
    {"Kund SlagTom", [](const TSettings& s) -> std::string { return s.KundSettings->SlagTom; }, "32", "16"},
    {"Prefix", [](const TSettings& s) -> std::string { return s.KundSettings->Prefix; }, "D.", "K."},
    {"EjFrom", [](const TSettings& s) -> std::string { return s.KundSettings->EjFrom; }, "", "1500"},
    {"EjTom", [](const TSettings& s) -> std::string { return s.KundSettings->EjTom; }, "", "1510"},
};

// Each plain value of a tree against a column of kPlainKeys.
void ExpectPlainValues(const TSettings& s, const char* TPlainKey::*column) {
  // The pointer to member picks the column to compare with. The getter returns a std::string, so
  // contents are compared and not the addresses of the C strings.
  for (const TPlainKey& key : kPlainKeys) EXPECT_EQ(key.Value(s), key.*column) << key.Key;
}

}  // namespace

// A new tree owns an empty server list, while its other parts stay null until a load makes them.
// Code that gets a tree from NewObject must therefore load it before reading, say, WebSettings.
TEST_F(Settings, EmptyTreeBeforeTheFirstLoad) {
  XPtr<TSettings> s = NewObject<TSettings>();
  ASSERT_NE(s->ServerSettings, nullptr);
  EXPECT_EQ(s->ServerSettings->GetCount(), 0);
  EXPECT_EQ(s->ServerSettings->GetOwner(), s.get());
  EXPECT_EQ(s->WebSettings, nullptr);
  EXPECT_EQ(s->PASettings, nullptr);
  EXPECT_EQ(s->AnlSettings, nullptr);
  EXPECT_EQ(s->KundSettings, nullptr);
  EXPECT_FALSE(s->UsePIN);
  EXPECT_EQ(s->FindServerSetting("QS36F"), nullptr);
}

TEST_F(Settings, NoFileGivesEveryDefault) {
  XPtr<TSettings> s = NewObject<TSettings>();
  // Nothing in this test writes the file, so the load meets a missing file and must still complete
  // the tree.
  s->LoadFromFile(FFolder / "Tessaro.ini", "/opt/kalvora/");
  ExpectPlainValues(*s, &TPlainKey::Default);

  ASSERT_EQ(s->ServerSettings->GetCount(), 1);
  const TServerSetting* host = s->FindServerSetting("QS36F");
  ASSERT_NE(host, nullptr);
  // Without a DatabaseName entry its two uses get different defaults: the connection line has sort
  // type and language after the library, while the database name is the bare QS36F.
  EXPECT_EQ(host->DriverParams, "System=;DBQ=QS36F;SORTTYPE=2;LANGUAGEID=SVE");
  EXPECT_EQ(host->DatabaseName, "QS36F");
  EXPECT_EQ(host->Username, "");
  EXPECT_EQ(host->Password, "");
  EXPECT_EQ(host->DriverName, "");
  EXPECT_EQ(s->FindServerSetting("PADB"), nullptr);
  EXPECT_EQ(s->PASettings, nullptr);

  // The program's own folder by default.
  XPtr<TSettings> own = NewObject<TSettings>();
  own->LoadFromFile(FFolder / "Tessaro.ini");
  EXPECT_EQ(own->WebSettings->RootPath, ProgramFolder().string());
}

TEST_F(Settings, EveryKeyLandsInItsPlace) {
  // The same expectations run for both encodings, so the key Administratör and the names Åsa and
  // Örjan must come out as UTF-8 either way. The section names [settings] and [SALDO] are spelled
  // in another case than in the other tests, since case must not matter.
  for (const Encoding encoding : {Encoding::Cp1252, Encoding::Utf8}) {
    const auto s = Load(
        "[settings]\n"
        "Port=8080\nDefault Document=start.htm\nRoot=/srv/www\nLDAPServer=ldap.example\nUsePIN=1\n"
        "Domain=EXEMPEL\nAdministrator=anna,bo\nOstrik=ostrik.example\nUser=KALV\nPassword=hemligt\n"
        "System=AS400\nDatabasename=\"BIBL;SORTTYPE=2\"\n"
        "[SALDO]\n"
        "StyleSheet=/s.css\nMenyFrame=m\nRapportFrame=r\nStartFtg=5\nFtgFrom=2\nFtgTom=30\n"
        "FakturaServer=sql.example\nFakturaDB=fakt\nFakturaUser=fu\nFakturaPassword=fp\n"
        "[Pervala]\n"
        "Server=pa.example\nUserName=pu\nPassword=pp\nDatabaseName=PERS\nAnsvarKontodel=C\n"
        "SlagKontodel=D\nSlagFrom=6000\nSlagTom=6999\nAdministratör=Åsa,Örjan\n"
        "[Anl]\nSlagKontodel=E\nAvskrFrom=80\nAvskrTom=81\nKKSTFrom=90\nKKSTTom=91\n"
        "[Kund]\nSlagKontodel=F\nSlagFrom=15\nSlagTom=16\nPrefix=K.\nEjFrom=1500\nEjTom=1510\n",
        encoding);
    ExpectPlainValues(*s, &TPlainKey::Written);

    const TServerSetting* host = s->FindServerSetting("qs36f");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->Username, "KALV");
    EXPECT_EQ(host->Password, "hemligt");
    // One entry, both the library part of the connection line and the database name.
    EXPECT_EQ(host->DriverParams, "System=AS400;DBQ=BIBL;SORTTYPE=2");
    // The quotes around the entry are dropped and the semicolon inside them is kept, so the entry
    // can carry extra connection keywords after the library.
    EXPECT_EQ(host->DatabaseName, "BIBL;SORTTYPE=2");

    // The lookup ignores case, while the stored alias keeps its capitals.
    const TServerSetting* pa = s->FindServerSetting("padb");
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(pa->AliasName, "PADB");
    EXPECT_EQ(pa->Username, "pu");
    EXPECT_EQ(pa->Password, "pp");
    EXPECT_EQ(pa->DriverParams, "Server=pa.example;Database=PERS");
    EXPECT_EQ(pa->DatabaseName, "PERS");
    ASSERT_NE(s->PASettings, nullptr);
    EXPECT_EQ(s->PASettings->AnsvarKontodel, "C");
    EXPECT_EQ(s->PASettings->SlagKontodel, "D");
    EXPECT_EQ(s->PASettings->SlagFrom, "6000");
    EXPECT_EQ(s->PASettings->SlagTom, "6999");
    EXPECT_EQ(s->PASettings->AdminUserNames, (std::vector<std::string>{"Åsa", "Örjan"}));
    // Case is folded outside ASCII too, so örjan matches Örjan, but accents count: o is not ö.
    EXPECT_TRUE(s->PASettings->IsAdminUser("örjan"));
    EXPECT_FALSE(s->PASettings->IsAdminUser("orjan"));

    EXPECT_EQ(s->ServerSettings->GetCount(), 2);
  }
}

TEST_F(Settings, IntegerAndBooleanKeys) {
  struct Case {
    const char* port;
    int expected;
  };
  // Hexadecimal is accepted after 0x or $: 1F90 is 4096 + 3840 + 144 = 8080. Blanks and quotes
  // around the number do no harm. Text that is no number, such as abc, an empty value or a bare
  // 0x, gives the default 80.
  const Case ports[] = {{"8080", 8080}, {"0x1F90", 8080}, {"$1F90", 8080}, {" 81 ", 81}, {"\"82\"", 82},
                        {"abc", 80},    {"", 80},         {"80abc", 80},   {"0x", 80}};
  for (const auto& c : ports) {
    EXPECT_EQ(Load(std::string("[Settings]\nPort=") + c.port + "\n")->WebSettings->Port, c.expected) << c.port;
  }
  struct BoolCase {
    const char* line;
    bool expected;
  };
  // The flag goes by number, and nonzero values turn it on, -1 included. The word true is not a
  // number, so it leaves the default, which is off.
  const BoolCase pins[] = {{"UsePIN=1", true},     {"UsePIN=2", true}, {"UsePIN=-1", true}, {"UsePIN=0", false},
                           {"UsePIN=true", false}, {"UsePIN=", false}, {"", false}};
  for (const auto& c : pins) {
    EXPECT_EQ(Load(std::string("[Settings]\n") + c.line + "\n")->UsePIN, c.expected) << c.line;
  }
}

// A text key with nothing after the equals sign counts as given and does not fall back to
// /opt/kalvora, kelbo or QS36F. This differs from integer keys, where an empty Port gives 80.
TEST_F(Settings, PresentButEmptyTextIsEmpty) {
  const auto s = Load("[Settings]\nRoot=\nDatabaseName=\n[Saldo]\nFakturaDB=\n");
  EXPECT_EQ(s->WebSettings->RootPath, "");
  EXPECT_EQ(s->FakturaDB, "");
  EXPECT_EQ(s->FindServerSetting("QS36F")->DriverParams, "System=;DBQ=");
  EXPECT_EQ(s->FindServerSetting("QS36F")->DatabaseName, "");
}

TEST_F(Settings, AdministratorList) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* line;
    Names names;
  };
  // Commas and blanks both separate names, so Anna Berg becomes two users unless it is quoted. A
  // trailing comma adds an empty name. An empty value gives an empty list, whereas a missing key
  // gives the single name Admin. The key matches in any case, its Ö included.
  const Case cases[] = {
      {"Administratör=Anna,Bo", {"Anna", "Bo"}},
      {"Administratör=Anna Berg", {"Anna", "Berg"}},
      {"ADMINISTRATÖR=Bo,\"Anna Berg\"", {"Bo", "Anna Berg"}},
      {"administratör=  Åsa ,  Örjan  ", {"Åsa", "Örjan"}},
      {"Administratör=", {}},
      {"Administratör=Anna,", {"Anna", ""}},
      {"", {"Admin"}},
  };
  for (const Encoding encoding : {Encoding::Cp1252, Encoding::Utf8}) {
    for (const auto& c : cases) {
      // The Server line is needed here, because PASettings stays null without it and there would
      // be no list to compare.
      const auto s = Load(std::string("[Pervala]\nServer=pa\n") + c.line + "\n", encoding);
      ASSERT_NE(s->PASettings, nullptr);
      EXPECT_EQ(s->PASettings->AdminUserNames, c.names)
          << c.line << (encoding == Encoding::Utf8 ? " utf-8" : " cp1252");
    }
  }
}

// An empty Server counts as no server: the other Pervala entries are then without effect, and
// neither the module nor the PADB entry is made. A server name alone is enough for both, with
// defaults for the rest, among them PADB as the database name.
TEST_F(Settings, PersonnelModuleOnlyWithAServer) {
  const auto s = Load("[Pervala]\nServer=\nUserName=pu\nAnsvarKontodel=C\n");
  EXPECT_EQ(s->PASettings, nullptr);
  EXPECT_EQ(s->FindServerSetting("PADB"), nullptr);
  const auto d = Load("[Pervala]\nServer=pa\n");
  ASSERT_NE(d->PASettings, nullptr);
  EXPECT_EQ(d->PASettings->AnsvarKontodel, "A");
  EXPECT_EQ(d->PASettings->SlagKontodel, "B");
  EXPECT_EQ(d->PASettings->SlagFrom, "5000");
  EXPECT_EQ(d->PASettings->SlagTom, "5999");
  EXPECT_EQ(d->FindServerSetting("PADB")->DriverParams, "Server=pa;Database=PADB");
  EXPECT_EQ(d->FindServerSetting("PADB")->DatabaseName, "PADB");
}

TEST_F(Settings, ReloadsKeepOneEntryPerAlias) {
  // The folder given here becomes the root path of the tree that Current returns until the first
  // Reload.
  TSettingsHolder holder(FFolder);
  // Before the first load: the tree of defaults, complete.
  const auto defaults = holder.Current();
  ASSERT_NE(defaults, nullptr);
  ASSERT_NE(defaults->WebSettings, nullptr);
  EXPECT_EQ(defaults->WebSettings->Port, 80);
  EXPECT_EQ(defaults->WebSettings->RootPath, FFolder.string());
  EXPECT_NE(defaults->FindServerSetting("QS36F"), nullptr);
  EXPECT_NE(defaults->KundSettings, nullptr);

  const fs::path ini = WriteIni("[Settings]\nUser=first\nPort=81\n[Pervala]\nServer=pa1\nAdministratör=Anna\n");
  const auto first = holder.Reload(ini, FFolder);
  // Reload returns the very tree it has published, so the pointers are equal.
  EXPECT_EQ(holder.Current(), first);

  WriteIni("[Settings]\nUser=second\n[Kund]\nPrefix=X.\n", Encoding::Cp1252);
  for (int i = 0; i < 5; ++i) holder.Reload(ini, FFolder);
  const auto now = holder.Current();
  EXPECT_EQ(now->FindServerSetting("qs36f")->Username, "second");
  // The rewritten file has no Pervala section, yet the PADB entry and the module with its
  // administrators are carried over from the tree before. Leaving the section out does not switch
  // the module off.
  EXPECT_EQ(now->FindServerSetting("PADB")->DriverParams, "Server=pa1;Database=PADB");
  ASSERT_NE(now->PASettings, nullptr);
  EXPECT_EQ(now->PASettings->AdminUserNames, (std::vector<std::string>{"Anna"}));
  EXPECT_EQ(now->ServerSettings->GetCount(), 2);  // not one more per reload
  EXPECT_EQ(now->WebSettings->Port, 80);          // a removed key falls back to its default
  EXPECT_EQ(now->KundSettings->Prefix, "X.");

  // A reader that still holds the first tree sees it unchanged.
  EXPECT_EQ(first->FindServerSetting("QS36F")->Username, "first");
  EXPECT_EQ(first->WebSettings->Port, 81);
  EXPECT_EQ(first->KundSettings->Prefix, "D.");
  EXPECT_EQ(first->ServerSettings->GetCount(), 2);
  // The defaults are untouched as well, since a reload fills a new tree and leaves the published
  // one alone.
  EXPECT_EQ(defaults->FindServerSetting("QS36F")->Username, "");

  // A later personnel server replaces the module.
  WriteIni("[Pervala]\nServer=pa2\n");
  const auto third = holder.Reload(ini, FFolder);
  EXPECT_EQ(third->FindServerSetting("PADB")->DriverParams, "Server=pa2;Database=PADB");
  // The module is replaced as a whole: the new section names no administrators, so the list is the
  // default Admin and Anna is gone.
  EXPECT_EQ(third->PASettings->AdminUserNames, (std::vector<std::string>{"Admin"}));
  EXPECT_EQ(third->ServerSettings->GetCount(), 2);

  // A null tree is refused with an exception and the third tree stays current, so readers need no
  // null check on Current.
  EXPECT_THROW(holder.Publish(std::shared_ptr<const TSettings>()), std::invalid_argument);
  EXPECT_EQ(holder.Current(), third);
}

TEST_F(Settings, ServerLookupTakesTheLastMatch) {
  // A list with several entries of one alias (built by hand) answers with the newest.
  XPtr<TSettings> s = NewObject<TSettings>();
  for (const char* user : {"old", "new"}) {
    // The static_cast has no check at run time; it relies on the list making TServerSetting items
    // in Add.
    auto* setting = static_cast<TServerSetting*>(s->ServerSettings->GetItem(s->ServerSettings->Add()));
    setting->AliasName = "QS36F";
    setting->Username = user;
  }
  EXPECT_EQ(s->FindServerSetting("qs36f")->Username, "new");
  EXPECT_EQ(s->FindServerSetting("FAKTDB"), nullptr);
  // Replace leaves one entry for the alias however many there were, here two, and returns a
  // reference to it for the caller to fill in.
  s->ServerSettings->Replace("qs36F").Username = "only";
  EXPECT_EQ(s->ServerSettings->GetCount(), 1);
  EXPECT_EQ(s->FindServerSetting("QS36F")->Username, "only");
}

// Equality goes by contents: the child objects of the copy are other instances, yet the trees are
// equal until the port changes in one of them.
TEST_F(Settings, CloneOfATreeIsEqualAndIndependent) {
  const auto s = Load("[Settings]\nPort=81\n[Pervala]\nServer=pa\nAdministratör=\"Anna Berg\",Bo\n");
  XPtr<TSettings> c = Clone(*s);
  EXPECT_TRUE(s->Equals(c.get()));
  EXPECT_NE(c->WebSettings, s->WebSettings);
  // The copied part must belong to the copy and not to the tree it was copied from.
  EXPECT_EQ(c->WebSettings->GetOwner(), c.get());
  EXPECT_EQ(c->ServerSettings->GetCount(), 2);
  EXPECT_NE(c->ServerSettings->Item(0), s->ServerSettings->Item(0));
  c->WebSettings->Port = 82;
  EXPECT_FALSE(s->Equals(c.get()));
  EXPECT_EQ(s->WebSettings->Port, 81);
}
