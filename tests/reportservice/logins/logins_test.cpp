// The logins against real parts: an OpenLDAP directory of the tests' own (fixture "slapd"),
// the user tables and the invoice recipients in SQLite files read through the real unixODBC
// driver manager and the SQLite ODBC driver under the programs' driver names.
#include "TestLogins.h"
#include "platform/http/server.h"
#include "platform/service/eventlog.h"
#include "platform/text/encoding.h"
#include "tests/support/httpserver.h"

using namespace kalvora;
using namespace kalvora::core;
using namespace kalvora::core::test;

// ---- pure rules -----------------------------------------------------------------------

TEST(ZonedToInt, LastCharacterCarriesTheSign) {
  const std::pair<const char*, int> cases[] = {
      {"0012J", -121}, {"0012å", -120}, {"0012\xE5", -120}, {"00123", 123}, {"", 0},
      {"0000R", -9},   {"  045 ", 45},  {"000000000", 0},   {"+7", 7},      {"2147483647", 2147483647},
      {"J", -1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ZonedToInt(text), value) << text;
  for (const char* bad : {"12a4", "1J2", "1 2", "99999999999", "-", "0x10"})
    EXPECT_THROW(ZonedToInt(bad), dataset::EConvertError) << bad;
  EXPECT_EQ(ErrorText([] { ZonedToInt("12a4"); }), "'12a4' is not a valid integer value");
}

TEST(QualifiedUserName, DomainWithAndWithoutDot) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"DOM", "user7", "DOM\\user7"},
      {"dom.example.se", "user7", "user7@dom.example.se"},
      {"DOM", "OTHER\\user7", "OTHER\\user7"},
      {"DOM", "user7@x.se", "user7@x.se"},
      {"", "user7", "user7"},
  };
  for (const auto& [domain, user, bound] : cases) EXPECT_EQ(QualifiedUserName(domain, user), bound) << user;
}

TEST(IsAdministrator, NameWithoutDomainAgainstTheList) {
  auto s = Settings("[Settings]\nAdministrator=adm1, adm2 ,, Åsa\n");
  const std::pair<const char*, bool> cases[] = {
      {"DOM\\Adm2", true}, {"adm1", true},     {"ADM1@dom.se", true}, {"åsa", true},
      {"dm", false},       {"adm", false},     {"adm12", false},      {"", false},
      {"DOM\\", false},    {"@dom.se", false}, {"x\\y\\adm1", false},
  };
  for (const auto& [user, admin] : cases) EXPECT_EQ(TLogins::IsAdministrator(*s, user), admin) << user;
  auto none = Settings("");
  EXPECT_FALSE(TLogins::IsAdministrator(*none, "admin"));
  EXPECT_FALSE(TLogins::IsAdministrator(*none, ""));
}

TEST(LDAPServerURI, HostPortAndLists) {
  const std::pair<const char*, const char*> cases[] = {
      {"dc1", "ldap://dc1:389"},
      {"dc1.dom.se:3268", "ldap://dc1.dom.se:3268"},
      {" dc1  dc2:1389 ", "ldap://dc1:389 ldap://dc2:1389"},
      {"ldaps://dc1.dom.se", "ldaps://dc1.dom.se"},
      {"::1", "ldap://[::1]:389"},
      {"[::1]:1389", "ldap://[::1]:1389"},
      {"", ""},
  };
  for (const auto& [server, uri] : cases) EXPECT_EQ(LDAPServerURI(server), uri) << server;
}

TEST(PasswordHash, Argon2idVerifiedLegacyComparedExactly) {
  const std::string hash = HashPassword("rätt lösen");
  EXPECT_TRUE(hash.starts_with("$argon2id$"));
  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_TRUE(StoredPasswordMatches(hash, "rätt lösen"));
  EXPECT_TRUE(StoredPasswordMatches(hash + "   ", "rätt lösen"));  // a padded CHAR column
  EXPECT_FALSE(StoredPasswordMatches(hash, "Rätt lösen"));
  EXPECT_FALSE(StoredPasswordMatches(hash, ""));
  EXPECT_NE(HashPassword("rätt lösen"), hash);  // salted

  EXPECT_FALSE(IsPasswordHash("Klartext1"));
  EXPECT_TRUE(StoredPasswordMatches("Klartext1", "Klartext1"));
  for (const char* wrong : {"klartext1", "Klartext", "Klartext1 ", ""})
    EXPECT_FALSE(StoredPasswordMatches("Klartext1", wrong)) << wrong;
  EXPECT_FALSE(StoredPasswordMatches(" ", " "));  // a blank is no password
  EXPECT_FALSE(StoredPasswordMatches("", ""));
}

TEST(PasswordHash, APasswordColumnNarrowerThanAHashIsWarnedOf) {
  EXPECT_LE(HashPassword("rätt lösen").size(), static_cast<std::size_t>(PasswordColumnWidth));
  for (const int width : {1, 50, 127}) {
    const std::string warning = PasswordColumnWarning(width);
    EXPECT_EQ(warning.rfind("PAusers.PASSWORD holds " + std::to_string(width) +
                                " characters; the password hashes "
                                "need 128.",
                            0),
              0u)
        << warning;
  }
  for (const int width : {0, 128, 255, 8000}) EXPECT_EQ(PasswordColumnWarning(width), "") << width;
}

TEST(PinRule, ReadFromTheSettingsFile) {
  EXPECT_EQ(TPinRule::FromIni(text::TIniFile::FromBytes("[Settings]\nPINAddend=1234\nPINException=$10\n")),
            (TPinRule{1234, 16}));
  EXPECT_EQ(TPinRule::FromIni(text::TIniFile::FromBytes("")), (TPinRule{0, 0}));
}

// ---- the directory ----------------------------------------------------------------------

TEST(LDAPAuthenticate, GoodWrongAndEmptyPasswords) {
  const std::string server = DirectoryServer();
  const std::string user7 = std::string("uid=user7,") + kPeople;
  EXPECT_TRUE(LDAPAuthenticate(server, user7, kUser7Password));
  EXPECT_FALSE(LDAPAuthenticate(server, user7, "Hemligt-8"));
  EXPECT_FALSE(LDAPAuthenticate(server, user7, ""));
  EXPECT_FALSE(LDAPAuthenticate(server, std::string("uid=nobody,") + kPeople, kUser7Password));
  EXPECT_FALSE(LDAPAuthenticate(server, "DOM\\user7", kUser7Password));  // no DN: refused by the server
  EXPECT_FALSE(LDAPAuthenticate(server, "", kUser7Password));            // never an anonymous bind
  EXPECT_TRUE(LDAPAuthenticate("ldap://" + server, std::string("uid=adm1@kalvora.test,") + kPeople, kAdm1Password));
}

TEST(LDAPAuthenticate, UnreachableDirectoryRaisesButEmptyPasswordNeverConnects) {
  const std::string dead = DeadServer();
  EXPECT_EQ(ErrorText([&] { LDAPAuthenticate(dead, "uid=user7", "x"); }), "Kunde ej ansluta till verifieringsserver");
  EXPECT_THROW(LDAPAuthenticate(dead, "uid=user7", "x"), ELoginError);
  EXPECT_FALSE(LDAPAuthenticate(dead, "uid=user7", ""));
  EXPECT_EQ(ErrorText([] { LDAPAuthenticate("bad host name with / and ?", "uid=user7", "x"); }),
            "Kunde ej ansluta till verifieringsserver");
}

TEST(LDAPAuthenticate, ADirectoryThatNeverAnswersTimesOut) {
  // A socket that listens but never reads: the connection is made, the bind gets no answer.
  const testsupport::TSilentListener silent;
  const std::string server = "127.0.0.1:" + std::to_string(silent.Port());
  const TLDAPTimeouts shortWait{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  EXPECT_EQ(ErrorText([&] { LDAPAuthenticate(server, "uid=user7", "x", shortWait); }),
            "Kunde ej ansluta till verifieringsserver");
}

TEST(AdminLogin, AdministratorListAndDirectory) {
  auto s = Settings("[Settings]\nLDAPServer=" + DirectoryServer() + "\nDomain=" + kDomain +
                    "\nAdministrator=uid=adm1, uid=adm2\n");
  TLogins logins;
  EXPECT_TRUE(logins.CheckAdminLogin(*s, Login("uid=adm1", kAdm1Password, "/admin.dll/refresh")));
  EXPECT_TRUE(logins.CheckAdminLogin(*s, Login("UID=ADM1", kAdm1Password)));  // name folded, DN too
  EXPECT_FALSE(logins.CheckAdminLogin(*s, Login("uid=adm1", "Atkomst-adm1")));
  EXPECT_FALSE(logins.CheckAdminLogin(*s, Login("uid=adm1", "")));
  EXPECT_FALSE(logins.CheckAdminLogin(*s, Login("uid=user7", kUser7Password)));  // no administrator
  EXPECT_FALSE(logins.CheckAdminLogin(*s, Request("/admin.dll/refresh", std::nullopt)));

  // Not on the list: no bind at all, so an unreachable directory does not matter.
  auto down = Settings("[Settings]\nLDAPServer=" + DeadServer() + "\nDomain=" + kDomain + "\nAdministrator=uid=adm2\n");
  EXPECT_FALSE(logins.CheckAdminLogin(*down, Login("uid=adm1", kAdm1Password)));
  EXPECT_EQ(ErrorText([&] { logins.CheckAdminLogin(*down, Login("uid=adm2", "x")); }),
            "Kunde ej ansluta till verifieringsserver");
}

TEST(AdminLogin, The401Answers) {
  auto s =
      Settings("[Settings]\nLDAPServer=" + DirectoryServer() + "\nDomain=" + kDomain + "\nAdministrator=uid=adm1\n");
  TLogins logins;

  http::THttpResponse good;
  logins.RequestAdminLogin(*s, Login("uid=adm1", kAdm1Password), good);
  EXPECT_EQ(good.Status(), 200);
  EXPECT_TRUE(good.AuthRealm().empty());
  EXPECT_FALSE(good.HasContent());

  http::THttpResponse wrong;
  logins.RequestAdminLogin(*s, Login("uid=adm1", "fel"), wrong);
  EXPECT_EQ(wrong.Status(), 401);
  EXPECT_EQ(wrong.AuthRealm(), "Administration Kalvora");
  EXPECT_EQ(wrong.Content(), "<html><body><BR><H4>401 - Fel i behörighetskontroll</H4></body></html>");

  http::THttpResponse none;
  logins.RequestAdminLogin(*s, Request("/admin.dll/refresh", std::nullopt), none);
  EXPECT_EQ(none.Status(), 401);
  EXPECT_EQ(none.AuthRealm(), "Administration Kalvora");
  EXPECT_FALSE(none.HasContent());  // the server writes its own 401 page
}

// ---- the personnel login ------------------------------------------------------------------

TEST_F(LoginsTest, DirectoryModeUserTableThenBind) {
  AddUser("UID=USER7", "not used");
  auto s =
      Settings(std::string(kTableIni) + "[Settings]\nLDAPServer=" + DirectoryServer() + "\nDomain=" + kDomain + "\n");
  EXPECT_TRUE(Logins.CheckPALogin(*s, Login("uid=user7", kUser7Password)));  // found without regard to case
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("uid=user7", "not used")));     // the directory decides
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("uid=user7", "")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("DOM\\uid=user7", kUser7Password)));  // looked up as sent
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("uid=adm1", kAdm1Password)));         // not in the table
  EXPECT_FALSE(Logins.CheckPALogin(*s, Request("/person.dll", std::nullopt)));

  http::THttpResponse wrong;
  Logins.RequestPALogin(*s, Login("uid=user7", "fel", "/person.dll?typ=1"), wrong);
  EXPECT_EQ(wrong.Status(), 401);
  EXPECT_EQ(wrong.AuthRealm(), "Kalvora personalinformation");
  EXPECT_EQ(wrong.Content(), "<html><body><BR><H4>401 - Fel i behörighetskontroll</H4></body></html>");
  http::THttpResponse none;
  Logins.RequestPALogin(*s, Request("/person.dll?typ=1", std::nullopt), none);
  EXPECT_EQ(none.Status(), 401);
  EXPECT_EQ(none.AuthRealm(), "Kalvora personalinformation");
  EXPECT_FALSE(none.HasContent());
  http::THttpResponse good;
  Logins.RequestPALogin(*s, Login("uid=user7", kUser7Password), good);
  EXPECT_EQ(good.Status(), 200);
  EXPECT_FALSE(good.HasContent());

  // The message that the dispatcher shows on its "FEL:" page.
  auto down =
      Settings(std::string(kTableIni) + "[Settings]\nLDAPServer=" + DeadServer() + "\nDomain=" + kDomain + "\n");
  EXPECT_EQ(ErrorText([&] { Logins.CheckPALogin(*down, Login("uid=user7", kUser7Password)); }),
            "Kunde ej ansluta till verifieringsserver");
}

TEST_F(LoginsTest, PinMessagesInOrder) {
  AddRecipient("ABCD", "000001234");
  AddRecipient("NEGA", "0000012J");  // -121
  AddRecipient("NOLL", "000000000");
  AddRecipient("EXCP", "000004711");  // the exception value
  AddRecipient("ÅSA1", "000000005");
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"", "1234"}, "Både mottagarsignatur och PIN måste anges"},
      {{"ABCD", "   "}, "Både mottagarsignatur och PIN måste anges"},
      {{"AB", "1234"}, "Mottagarsignatur måste vara minst 4 tecken"},
      {{" AB ", "12"}, "Mottagarsignatur måste vara minst 4 tecken"},
      {{"ABCD", "123"}, "PIN måste vara minst 4 tecken"},
      {{"ABCD", "12a4"}, "PIN får bara innehålla siffror samt måste vara större än 0000"},
      {{"ABCD", "0000"}, "PIN får bara innehålla siffror samt måste vara större än 0000"},
      {{"ABCD", "$4D2"}, "PIN får bara innehålla siffror samt måste vara större än 0000"},
      {{"ABCD", "-1234"}, "PIN får bara innehålla siffror samt måste vara större än 0000"},
      {{"ABCD", "99999999999"}, "PIN får bara innehålla siffror samt måste vara större än 0000"},
      {{"ZZZZ", "1234"}, "Mottagarsignaturen finns ej upplagd"},
      {{"ABC' or '1'='1", "1234"}, "Mottagarsignaturen finns ej upplagd"},
      {{"NOLL", "1234"}, "PIN-koden finns ej upplagd."},
      {{"ABCD", "101235"}, "PIN-koden felaktig"},
      {{"ABCD", "1234"}, "PIN-koden felaktig"},
      {{"ABCD", "101234"}, "no error"},
      {{"abcd", " 101234 "}, "no error"},
      {{"NEGA", "99879"}, "no error"},
      {{"EXCP", "100000"}, "no error"},
      {{"EXCP", "104711"}, "PIN-koden felaktig"},
      {{"åsa1", "100005"}, "no error"},
  };
  for (const auto& [input, message] : cases) {
    const auto& [signature, pin] = input;
    EXPECT_EQ(ErrorText([&] { EXPECT_TRUE(Logins.CheckPIN(signature, pin)); }), message) << signature << "/" << pin;
  }
}

TEST_F(LoginsTest, PinModeThroughThePersonnelLogin) {
  AddUser("ABCD", std::nullopt);
  AddRecipient("ABCD", "000001234");
  auto s = Settings(std::string(kTableIni) + "[Settings]\nUsePIN=1\nLDAPServer=" + DeadServer() + "\n");
  EXPECT_TRUE(Logins.CheckPALogin(*s, Login("abcd", "101234")));
  EXPECT_EQ(ErrorText([&] { Logins.CheckPALogin(*s, Login("ABCD", "101235")); }), "PIN-koden felaktig");
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("EFGH", "101234")));  // not in the user table
  // A new rule applies to the next login.
  Logins.SetPinRule({5, 0});
  EXPECT_TRUE(Logins.CheckPALogin(*s, Login("ABCD", "1239")));
}

TEST_F(LoginsTest, TableModeHashAndLegacyClearText) {
  AddUser("HASHED", HashPassword("rätt lösen"));
  AddUser("LEGACY", "Klartext1");
  AddUser("NULLPW", std::nullopt);
  AddUser("BLANK", " ");
  AddUser("EMPTY", "");
  auto s = Settings(kTableIni);

  EXPECT_TRUE(Logins.CheckPALogin(*s, Login("hashed", "rätt lösen")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("HASHED", "fel")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("NULLPW", "")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("NULLPW", "x")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("BLANK", " ")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("EMPTY", "")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("x' or '1'='1", "x' or '1'='1")));

  // A wrong password leaves the clear text; the right one replaces it by its hash.
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("LEGACY", "klartext1")));
  EXPECT_EQ(StoredPassword("LEGACY"), "Klartext1");
  EXPECT_TRUE(Logins.CheckPALogin(*s, Login("legacy", "Klartext1")));
  const auto stored = StoredPassword("LEGACY");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("$argon2id$"));
  EXPECT_EQ(crypto_pwhash_str_verify(stored->c_str(), "Klartext1", 9), 0);
  EXPECT_TRUE(Logins.CheckPALogin(*s, Login("LEGACY", "Klartext1")));
  EXPECT_FALSE(Logins.CheckPALogin(*s, Login("LEGACY", *stored)));  // the hash is no password
  EXPECT_EQ(StoredPassword("LEGACY"), stored);
}

// A browser sends the credentials with every request: a password that passed the table's
// check passes again at once (no turn, also while a check of the name runs), until the
// stored value changes.
TEST_F(LoginsTest, APasswordThatPassedPassesAgainWithoutACheckUntilTheTableChanges) {
  AddUser("HASHED", HashPassword("rätt lösen"));
  TLoginLimits limits;
  limits.Checks = 1;
  limits.TurnWait = std::chrono::milliseconds(0);
  TLogins logins(TPinRule{}, limits);
  auto s = Settings(kTableIni);
  EXPECT_TRUE(logins.CheckPALogin(*s, Login("hashed", "rätt lösen")));
  {
    const TLoginGuard::TTurn held = logins.Guard().Turn();
    const TLoginGuard::TAttempt running = logins.Guard().Begin("HASHED", "10.0.0.1");
    EXPECT_TRUE(logins.CheckPALogin(*s, Login("HASHED", "rätt lösen")));
    EXPECT_THROW(logins.CheckPALogin(*s, Login("HASHED", "fel")), ELoginBusy);
  }
  TcsQuery q;
  q.SetDataBaseName("PADB");
  q.SetSQL("update PAusers set PASSWORD = :pw where USERID = 'HASHED'");
  q.ParamByName("pw").SetAsString(HashPassword("nytt lösen"));
  q.Execute();
  EXPECT_FALSE(logins.CheckPALogin(*s, Login("HASHED", "rätt lösen")));
  EXPECT_TRUE(logins.CheckPALogin(*s, Login("HASHED", "nytt lösen")));
  // In the directory mode every request is bound again.
  auto directory = Settings(std::string(kTableIni) + "[Settings]\nLDAPServer=127.0.0.1:1\n");
  EXPECT_THROW(logins.CheckPALogin(*directory, Login("HASHED", "nytt lösen")), ELoginError);
}

// While a name is refused to the addresses that failed with it, a password remembered as
// passed is not taken from them either (the lock would tell a right guess): there the guard
// answers 429; from the user's own address it passes at once.
TEST_F(LoginsTest, ARememberedLoginIsNotTakenFromAnAddressTheLockHoldsBack) {
  AddUser("HASHED", HashPassword("rätt lösen"));
  TLoginLimits limits;
  limits.FreeFailures = 100;  // no delays: only the lock
  limits.LockFailures = 3;
  TLogins logins(TPinRule{}, limits);
  auto s = Settings(kTableIni);
  const auto from = [](const std::string& password, const std::string& address) {
    return http::THttpRequest::Build(
        "GET", "/person.dll", {{"Host", "localhost"}, {"Authorization", "Basic " + Base64("hashed:" + password)}}, "",
        address);
  };
  EXPECT_TRUE(logins.CheckPALogin(*s, from("rätt lösen", "10.0.0.1")));  // the user, remembered now
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(logins.CheckPALogin(*s, from("fel " + std::to_string(i), "10.0.0.66")));
  EXPECT_THROW(logins.CheckPALogin(*s, from("rätt lösen", "10.0.0.66")), ELoginBusy);
  EXPECT_TRUE(logins.CheckPALogin(*s, from("rätt lösen", "10.0.0.1")));
  EXPECT_TRUE(logins.CheckPALogin(*s, from("rätt lösen", "10.0.0.2")));
}

TEST_F(LoginsTest, ResponsibilityRanges) {
  AddRange("R12", "12");
  AddRange("ALL", "");
  AddRange("MULTI", "12");
  AddRange("MULTI", " 345 ");
  AddRange("SPACE", "  ");
  AddRange("TWO", "200");
  AddRange("TWO", "210");
  auto s = Settings(kTableIni);
  auto b = Settings("[Pervala]\nServer=PA\nAnsvarKontodel=B\n");

  struct Case {
    const char* user;
    const char* query;
    bool allowed;
  };
  const Case cases[] = {
      {"r12", "kA=123", true},
      {"R12", "ka=12", true},
      {"R12", "kA=%20123%20", true},
      {"R12", "kA=1", false},
      {"R12", "kA=13", false},
      {"R12", "", false},
      {"R12", "kA=", false},
      {"R12", "kB=12", false},
      // An interval on the responsibility part must lie inside the user's values.
      {"R12", "KOSYN=A&KOFR=1000&KOTO=1999", false},
      {"R12", "KOSYN=A&KOFR=0&KOTO=9999", false},
      {"R12", "KOSYN=A&KOFR=1200&KOTO=1299", true},
      {"R12", "KOSYN=A&KOFR=12&KOTO=12", true},
      {"R12", "KOSYN=A&KOFR=1&KOTO=1", false},
      {"R12", "KOSYN=A&KOFR=&KOTO=", false},
      {"R12", "kosyn=a&kofr=1000&koto=1999", false},
      {"R12", "kosyn=a&kofr=1200&koto=1250", true},
      {"R12", "KOSYN=A&KOFR=1200&KOTO=1299&kA=13", false},  // a value the user lacks
      {"R12", "KOSYN=A&KOFR=1200&KOTO=1299&kA=125", true},
      {"R12", "KOSYN=B&KOFR=0&KOTO=9&kA=123", true},  // another part narrows only
      {"R12", "KOSYN=B&KOFR=0&KOTO=9", false},
      {"R12", "kA=123&kA=999", true},  // the first value counts, for the pages too
      {"ALL", "", true},
      {"ALL", "kA=999", true},
      {"ALL", "KOSYN=A&KOFR=0&KOTO=9999", true},
      {"SPACE", "kA=5", true},
      {"MULTI", "kA=3456", true},
      {"MULTI", "KOSYN=A&KOFR=1200&KOTO=3459", false},
      {"MULTI", "KOSYN=A&KOFR=3450&KOTO=3459", true},
      // The selection the request makes: the value, narrowed by the interval.
      {"TWO", "kA=200&KOSYN=A&KOFR=200&KOTO=210", true},  // the interval narrowed to 200
      {"TWO", "kA=210&KOSYN=A&KOFR=200&KOTO=210", true},
      {"TWO", "kA=2105&KOSYN=A&KOFR=0&KOTO=9999", true},
      {"TWO", "kA=200&KOSYN=B&KOFR=200&KOTO=210", true},
      {"TWO", "kA=205&KOSYN=A&KOFR=200&KOTO=210", false},
      {"TWO", "kA=2&KOSYN=A&KOFR=200&KOTO=210", false},   // 201 .. 209 are not the user's
      {"TWO", "kA=2&KOSYN=A&KOFR=2000&KOTO=2009", true},  // narrowed into 200
      {"TWO", "kA=21&KOSYN=A&KOFR=2100&KOTO=2109", true},
      {"TWO", "kA=2&KOSYN=A&KOFR=2000&KOTO=2109", false},
      {"TWO", "kA=3&KOSYN=A&KOFR=2000&KOTO=2009", false},  // asks for a value the user lacks
      {"TWO", "kA=20&KOSYN=A&KOFR=200&KOTO=200", true},
      {"TWO", "KOSYN=A&KOFR=200&KOTO=210", false},  // an interval alone: inside one value
      {"TWO", "KOSYN=A&KOFR=2100&KOTO=2109", true},
      {"TWO", "kA=20", false},
      {"TWO", "kA=210", true},
      {"NOBODY", "", false},
      {"NOBODY", "kA=12", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Logins.CheckPARanges(*s, Login(c.user, "x", std::string("/person.dll?") + c.query)), c.allowed)
        << c.user << " " << c.query;

  // The responsibility part comes from the settings.
  EXPECT_TRUE(Logins.CheckPARanges(*b, Login("R12", "x", "/person.dll?kb=123")));
  EXPECT_FALSE(Logins.CheckPARanges(*b, Login("R12", "x", "/person.dll?ka=123")));
  // Without the personnel module or credentials nothing is permitted.
  EXPECT_FALSE(Logins.CheckPARanges(*Settings(""), Login("ALL", "x")));
  EXPECT_FALSE(Logins.CheckPARanges(*s, Request("/person.dll", std::nullopt)));
}

TEST_F(LoginsTest, WrongCredentialsOverHttpGet401WithTheSwedishPage) {
  AddUser("USER7", "Klartext1");
  auto s = Settings(kTableIni);
  testsupport::TLoopbackServer server([&](const http::THttpRequest& request, http::THttpResponse& response) {
    Logins.RequestPALogin(*s, request, response);
  });
  const std::string answer =
      testsupport::Exchange(server.Port(),
                            "GET /person.dll?typ=1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                            "Authorization: Basic " +
                                Base64("user7:fel") + "\r\n\r\n");
  server.Server().Stop();

  const std::size_t split = answer.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << answer;
  const std::string head = answer.substr(0, split + 2);
  const std::string body = answer.substr(split + 4);
  const std::string expected = text::Utf8ToCp1252(LoginFailedPage);  // "ö" is one byte
  EXPECT_TRUE(head.starts_with("HTTP/1.1 401 ")) << head;
  EXPECT_NE(head.find("\r\nWWW-Authenticate: Basic realm=\"Kalvora personalinformation\"\r\n"), std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(body, expected);
}

// A check of the user table that fails takes one hash verification (one of the guard's
// turns) whether the user exists, has a hash, a clear text or no password: with the only
// turn taken, each of them is busy, none is answered at once.
TEST_F(LoginsTest, EveryFailingTableLoginTakesAHashVerification) {
  AddUser("HASHED", HashPassword("rätt lösen"));
  AddUser("LEGACY", "Klartext1");
  AddUser("NULLPW", std::nullopt);
  TLoginLimits limits;
  limits.Checks = 1;
  limits.TurnWait = std::chrono::milliseconds(0);
  TLogins logins(TPinRule{}, limits);
  auto s = Settings(kTableIni);
  const TLoginGuard::TTurn held = logins.Guard().Turn();
  const std::pair<const char*, const char*> cases[] = {
      {"NOSUCH", "fel"}, {"HASHED", "fel"}, {"LEGACY", "fel"}, {"NULLPW", "fel"}, {"x' or '1'='1", "fel"}};
  for (const auto& [user, password] : cases) {
    SCOPED_TRACE(user);
    try {
      logins.CheckPALogin(*s, Login(user, password));
      ADD_FAILURE() << "answered without a hash verification";
    } catch (const ELoginBusy& busy) {
      EXPECT_EQ(busy.Status(), 503);
    }
  }
}

// Wrong PINs for one name refuse the name for a while to the address that sent them, the
// event log says so, and meanwhile even the right PIN from there is refused at once with
// the time to wait; from another address it passes; other names log in as before.
TEST_F(LoginsTest, RepeatedWrongPinsRefuseTheNameToTheAddressThatFailedAndTheEventLogSaysSo) {
  AddUser("ABCD", std::nullopt);
  AddUser("EFGH", std::nullopt);
  AddRecipient("ABCD", "000001234");
  AddRecipient("EFGH", "000002000");
  TLoginLimits limits;
  limits.FreeFailures = 100;  // no delays: only the lock
  limits.LockFailures = 5;
  TLogins logins(TPinRule{100000, 4711}, limits);
  auto s = Settings(std::string(kTableIni) + "[Settings]\nUsePIN=1\n");
  service::TEventLogCapture log;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ErrorText([&] { logins.CheckPALogin(*s, Login("ABCD", std::to_string(101235 + i))); }),
              "PIN-koden felaktig");
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].Text.find("\"ABCD\" are refused for 15 minutes after 5 failed attempts"), std::string::npos)
      << entries[0].Text;
  try {
    logins.CheckPALogin(*s, Login("abcd", "101234"));
    ADD_FAILURE() << "the refused name was checked";
  } catch (const ELoginBusy& busy) {
    EXPECT_EQ(busy.Status(), 429);
    EXPECT_EQ(busy.RetryAfter(), 900);
  }
  EXPECT_TRUE(logins.CheckPALogin(*s, Login("EFGH", "102000")));
  const http::THttpRequest elsewhere = http::THttpRequest::Build(
      "GET", "/person.dll", {{"Host", "localhost"}, {"Authorization", "Basic " + Base64("abcd:101234")}}, "",
      "10.0.0.7");
  EXPECT_TRUE(logins.CheckPALogin(*s, elsewhere));
}
