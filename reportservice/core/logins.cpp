#include "reportservice/core/logins.h"

#include <ldap.h>
#include <sodium.h>
#include <sys/time.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "dataaccess/csQuery.h"
#include "platform/service/eventlog.h"
#include "platform/text/characters.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"

namespace kalvora::core {

using dataaccess::TcsQuery;

namespace {

constexpr std::string_view kDefaultLDAPPort = "389";

// The messages of the PIN check, in the order of the checks.
constexpr std::string_view kPinMissing = "Både mottagarsignatur och PIN måste anges";
constexpr std::string_view kSignatureShort = "Mottagarsignatur måste vara minst 4 tecken";
constexpr std::string_view kPinShort = "PIN måste vara minst 4 tecken";
constexpr std::string_view kPinNotNumber = "PIN får bara innehålla siffror samt måste vara större än 0000";
constexpr std::string_view kNoRecipient = "Mottagarsignaturen finns ej upplagd";
constexpr std::string_view kNoPin = "PIN-koden finns ej upplagd.";
constexpr std::string_view kWrongPin = "PIN-koden felaktig";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A PIN as a number: the text must be decimal digits only and fit in 32 bits; anything
// else counts as 0, which the check refuses.
std::int64_t PinValue(std::string_view pin) {
  if (pin.empty() || pin.size() > 10) return 0;
  std::int64_t value = 0;
  for (const char c : pin) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value > std::numeric_limits<std::int32_t>::max() ? 0 : value;
}

// 32-bit addition that wraps, as the host's integers do.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void InitSodium() {
  static const int result = sodium_init();
  if (result < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Constant-time equality (the length may show, the content does not).
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The user table's row of a user, compared without regard to case.
struct TUserRow {
  bool Found = false;
  std::string UserId;
  bool PasswordNull = true;
  std::string Password;
};

namespace {

TUserRow FindUser(std::string_view user) {
  TcsQuery q;
  q.SetDataBaseName("PADB");
  q.SetSQL("select * from PAusers where upper(USERID) = :userid");
  q.ParamByName("userid").SetAsString(text::UpperCase(user));
  q.Open();
  TUserRow row;
  if (q.Eof()) return row;
  row.Found = true;
  row.UserId = q.FieldByName("USERID").AsString();
  // Sites that log in through the directory or by PIN may have no password column.
  if (const auto* password = q.FindField("PASSWORD"); password && !password->IsNull()) {
    row.PasswordNull = false;
    row.Password = password->AsString();
  }
  return row;
}

// The names of the Administrator setting: separated by commas, blanks around each ignored.
std::vector<std::string_view> AdministratorNames(std::string_view setting) {
  std::vector<std::string_view> names;
  while (true) {
    const std::size_t comma = setting.find(',');
    names.push_back(text::TrimControls(setting.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    setting.remove_prefix(comma + 1);
  }
  return names;
}

// One host of the server setting as an LDAP address.
std::string HostURI(std::string_view host) {
  if (host.find("://") != std::string_view::npos) return std::string(host);
  std::string uri = "ldap://";
  const std::size_t colons = static_cast<std::size_t>(std::count(host.begin(), host.end(), ':'));
  if (!host.empty() && host.front() == '[') {
    uri += host;  // "[::1]" or "[::1]:port"
    if (host.back() == ']') uri += ":" + std::string(kDefaultLDAPPort);
  } else if (colons > 1) {
    uri += "[" + std::string(host) + "]:" + std::string(kDefaultLDAPPort);  // a bare IPv6 address
  } else {
    uri += host;
    if (colons == 0) uri += ":" + std::string(kDefaultLDAPPort);
  }
  return uri;
}

struct TLdapUnbind {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};

[[noreturn]] void ThrowUnreachable() { throw ELoginError(std::string(LDAPUnreachableMessage)); }

void AskForLogin(bool credentialsSent, std::string_view realm, http::THttpResponse& response) {
  response.SetAuthRealm(std::string(realm));
  response.SetStatus(401);
  if (credentialsSent) response.SetContentText(std::string(LoginFailedPage));
}

}  // namespace

TPinRule TPinRule::FromIni(const text::TIniFile& ini) {
  TPinRule rule;
  rule.Addend = ini.ReadInteger("Settings", "PINAddend", 0);
  rule.ExceptionValue = ini.ReadInteger("Settings", "PINException", 0);
  return rule;
}

TLogins::TLogins(TPinRule pinRule, TLoginLimits limits) : FPinRule(pinRule), FGuard(limits) {}

// Replaces a clear-text password that just matched by its hash. The old value is part of
// the condition, so a change made meanwhile by the user administration is kept. A failure
// leaves the clear text in place for the next login; the login itself has succeeded.
void TLogins::UpgradeStoredPassword(const TUserRow& row, std::string_view password) const {
  try {
    std::string hash;
    {
      const TLoginGuard::TTurn turn = FGuard.Turn();
      hash = HashPassword(password);
    }
    TcsQuery q;
    q.SetDataBaseName("PADB");
    q.SetSQL("update PAusers set PASSWORD = :hash where USERID = :userid and PASSWORD = :old");
    q.ParamByName("hash").SetAsString(hash);
    q.ParamByName("userid").SetAsString(row.UserId);
    q.ParamByName("old").SetAsString(row.Password);
    // The hash now stored passed as the clear text did: remembered, so that the requests
    // that waited for this check take it without checking again.
    if (q.Execute() == 1) FVerified.Remember(row.UserId, hash, password);
  } catch (const std::exception&) {
    // Not fatal (busy included): the value stays as it was and is replaced at a later login.
  }
}

namespace {

// A hash that no password of a user matches, made once: a check that has no stored hash to
// verify verifies this one, so that it takes the time of a wrong password.
const std::string& StandInHash() {
  static const std::string hash = HashPassword("\x01 no stored password \x01");
  return hash;
}

}  // namespace

// The credentials of a request that passed the personnel login.
bool TLogins::PasswordMatches(const TSettings& settings, const http::THttpRequest& request, const TUserRow& row) const {
  const std::string user = request.UserName();
  const std::string password = request.Password();
  if (settings.UsePIN) return row.Found && CheckPIN(user, password);
  if (!settings.LDAPServer.empty()) {
    // An unknown user is bound as well (and refused whatever the bind says): the answer
    // takes the same time.
    const bool bound = LDAPAuthenticate(settings.LDAPServer, QualifiedUserName(settings.Domain, user), password);
    return row.Found && bound;
  }
  const bool usable = row.Found && !row.PasswordNull && !password.empty();
  bool matches = false;
  {
    // A hash check takes 64 MiB: only a few at once. Every check that fails costs one hash
    // verification, whether the user is unknown, has no password, a clear text or a hash:
    // the time of the answer does not tell them apart.
    const TLoginGuard::TTurn turn = FGuard.Turn();
    if (usable && IsPasswordHash(row.Password)) {
      matches = StoredPasswordMatches(row.Password, password);
    } else {
      matches = usable && StoredPasswordMatches(row.Password, password);
      if (!matches) StoredPasswordMatches(StandInHash(), password);
    }
  }
  if (!matches) return false;
  if (!IsPasswordHash(row.Password)) UpgradeStoredPassword(row, password);
  return true;
}

template <class Check>
bool TLogins::Guarded(const http::THttpRequest& request, Check check) const {
  const std::string user = request.UserName();
  const std::string& address = request.RemoteAddress();
  // Refused at once (ELoginBusy, 429) while the address must wait (its own failures, or
  // the name's when it failed with the name); waits for the name's one check when it runs.
  const TLoginGuard::TAttempt attempt = FGuard.Begin(user, address);
  const auto failed = [&] {
    if (FGuard.Failed(user, address))
      service::LogError(0, "Logins of the user name \"" + text::UpperCase(user) + "\" are refused for " +
                               std::to_string(FGuard.Limits().LockFor.count()) + " minutes after " +
                               std::to_string(FGuard.Limits().LockFailures) +
                               " failed attempts, from the addresses that failed (the last from " +
                               (address.empty() ? std::string("an unknown address") : address) + ")");
  };
  bool ok = false;
  try {
    ok = check(attempt.Waited());
  } catch (const ELoginError& error) {
    // A refused PIN counts as a failure; a directory that cannot be reached does not.
    if (typeid(error) == typeid(ELoginError) && error.what() != LDAPUnreachableMessage) failed();
    throw;
  }
  if (ok) FGuard.Succeeded(user, address);
  else failed();
  return ok;
}

TPinRule TLogins::PinRule() const {
  std::lock_guard lock(FRuleLock);
  return FPinRule;
}

void TLogins::SetPinRule(TPinRule rule) {
  std::lock_guard lock(FRuleLock);
  FPinRule = rule;
}

bool TLogins::CheckPALogin(const TSettings& settings, const http::THttpRequest& request) const {
  if (!request.HasCredentials()) return false;
  if (settings.UsePIN || !settings.LDAPServer.empty())
    return Guarded(request, [&](bool) { return PasswordMatches(settings, request, FindUser(request.UserName())); });
  // The user table: the stored value is read for every request, so a password changed or
  // removed there is never taken from what passed before.
  const TUserRow row = FindUser(request.UserName());
  const bool hashed = row.Found && !row.PasswordNull && IsPasswordHash(row.Password);
  // A remembered login passes at once, but not from an address the name's failures hold
  // back: there the guard answers, so that a lock never tells a guess that is right.
  if (hashed && !FGuard.HoldsBack(request.UserName(), request.RemoteAddress()) &&
      FVerified.Holds(request.UserName(), row.Password, request.Password()))
    return true;
  return Guarded(request, [&](bool waited) {
    // A request that waited for another check of the name reads the row that check left
    // (a clear text it replaced by its hash) and passes at once when that check passed the
    // same password: requests sent side by side before the first login are checked once.
    const TUserRow current = waited ? FindUser(request.UserName()) : row;
    const bool currentHashed = current.Found && !current.PasswordNull && IsPasswordHash(current.Password);
    if (waited && currentHashed && FVerified.Holds(request.UserName(), current.Password, request.Password()))
      return true;
    const bool ok = PasswordMatches(settings, request, current);
    // Remembered before the name's check ends, for the requests that wait for it. A clear
    // text that just passed is remembered by its hash when it was replaced.
    if (ok && currentHashed) FVerified.Remember(request.UserName(), current.Password, request.Password());
    return ok;
  });
}

bool TLogins::CheckPIN(std::string_view signature, std::string_view pin) const {
  const std::string_view sign = text::TrimControls(signature);
  const std::string_view code = text::TrimControls(pin);
  if (sign.empty() || code.empty()) throw ELoginError(std::string(kPinMissing));
  if (text::CharCount(sign) < 4) throw ELoginError(std::string(kSignatureShort));
  if (text::CharCount(code) < 4) throw ELoginError(std::string(kPinShort));
  const std::int64_t entered = PinValue(code);
  if (entered == 0) throw ELoginError(std::string(kPinNotNumber));

  std::int32_t stored = 0;
  {
    TcsQuery q;
    q.SetDataBaseName("QS36F");
    // Trailing blanks do not count, as in the host's comparison of its CHAR columns.
    q.SetSQL("select MUSER, \"MLÖS\" from \"R.LEVMOU\" where rtrim(upper(MUSER)) = :muser");
    q.ParamByName("muser").SetAsString(text::UpperCase(text::TrimRightBlanks(signature)));
    q.Open();
    if (q.Eof()) throw ELoginError(std::string(kNoRecipient));
    stored = ZonedToInt(q.FieldByName("MLÖS").AsString());
  }
  if (stored == 0) throw ELoginError(std::string(kNoPin));

  const TPinRule rule = PinRule();
  const std::int32_t expected = stored == rule.ExceptionValue ? rule.Addend : WrappingAdd(stored, rule.Addend);
  if (expected != entered) throw ELoginError(std::string(kWrongPin));
  return true;
}

bool TLogins::RangesPermit(const std::vector<std::string>& ranges, std::string_view value,
                           const std::optional<TInterval>& interval) {
  auto permitted = [&](auto&& test) {
    for (const std::string& range : ranges)
      if (test(range)) return true;
    return false;
  };
  // The parts that begin with a user's value form one unbroken stretch in any text order:
  // a value that begins with it selects only within it, whatever interval narrows it.
  if (!value.empty() && permitted([&](const std::string& f) { return StartsWith(value, f); })) return true;
  if (!interval) return value.empty() && permitted([](const std::string& f) { return f.empty(); });
  // An interval whose two ends begin with a user's value holds nothing else; a shorter
  // value narrows it only when that user's value begins with it (otherwise the two do not
  // meet and the request asks for a value the user lacks).
  return permitted([&](const std::string& f) {
    return StartsWith(interval->From, f) && StartsWith(interval->To, f) && (value.empty() || StartsWith(f, value));
  });
}

bool TLogins::CheckPARanges(const TSettings& settings, const http::THttpRequest& request) const {
  if (!settings.PASettings || !request.HasCredentials()) return false;
  const std::string& part = settings.PASettings->AnsvarKontodel;
  const auto& params = request.Params();
  const std::string value(text::TrimControls(params.Value("k" + part)));
  // An interval on the responsibility part (the pages upper-case the letter).
  const std::optional<std::string> kosyn = params.Find("KOSYN");
  std::optional<TInterval> interval;
  if (kosyn && !part.empty() && text::SameText(*kosyn, part))
    interval = TInterval{params.Value("KOFR"), params.Value("KOTO")};

  std::vector<std::string> ranges;
  {
    TcsQuery q;
    q.SetDataBaseName("PADB");
    q.SetSQL("select KFROM from PAranges where upper(USERID) = :userid");
    q.ParamByName("userid").SetAsString(text::UpperCase(request.UserName()));
    q.Open();
    for (; !q.Eof(); q.Next()) ranges.emplace_back(text::TrimControls(q.FieldByName("KFROM").AsString()));
  }
  return RangesPermit(ranges, value, interval);
}

bool TLogins::IsAdministrator(const TSettings& settings, std::string_view user) {
  std::string_view name = user;
  if (const std::size_t slash = user.find('\\'); slash != std::string_view::npos) name = user.substr(slash + 1);
  else if (const std::size_t at = user.find('@'); at != std::string_view::npos) name = user.substr(0, at);
  if (name.empty()) return false;
  for (const std::string_view listed : AdministratorNames(settings.Administrator))
    if (!listed.empty() && text::SameText(name, listed)) return true;
  return false;
}

bool TLogins::CheckAdminLogin(const TSettings& settings, const http::THttpRequest& request) const {
  if (!request.HasCredentials()) return false;
  return Guarded(request, [&](bool) {
    const std::string user = request.UserName();
    if (!IsAdministrator(settings, user)) return false;
    return LDAPAuthenticate(settings.LDAPServer, QualifiedUserName(settings.Domain, user), request.Password());
  });
}

void TLogins::RequestPALogin(const TSettings& settings, const http::THttpRequest& request,
                             http::THttpResponse& response) const {
  if (request.HasCredentials() && CheckPALogin(settings, request)) return;
  AskForLogin(request.HasCredentials(), PARealm, response);
}

void TLogins::RequestAdminLogin(const TSettings& settings, const http::THttpRequest& request,
                                http::THttpResponse& response) const {
  if (request.HasCredentials() && CheckAdminLogin(settings, request)) return;
  AskForLogin(request.HasCredentials(), AdminRealm, response);
}

void TLogins::AskForPALogin(const http::THttpRequest& request, http::THttpResponse& response) {
  AskForLogin(request.HasCredentials(), PARealm, response);
}

void TLogins::AskForAdminLogin(const http::THttpRequest& request, http::THttpResponse& response) {
  AskForLogin(request.HasCredentials(), AdminRealm, response);
}

std::int32_t ZonedToInt(std::string_view textIn) {
  std::string digits(text::TrimControls(textIn));
  if (digits.empty()) return 0;
  bool negative = false;
  const char last = digits.back();
  if (last >= 'J' && last <= 'R') {
    digits.back() = static_cast<char>('1' + (last - 'J'));
    negative = true;
  } else if (digits.size() >= 2 && digits.compare(digits.size() - 2, 2, "\xC3\xA5") == 0) {  // "å"
    digits.replace(digits.size() - 2, 2, "0");
    negative = true;
  } else if (static_cast<unsigned char>(last) == 0xE5) {  // "å" as a windows-1252 byte
    digits.back() = '0';
    negative = true;
  }
  std::int32_t value = 0;
  const char* begin = digits.data();
  const char* end = begin + digits.size();
  if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end)
    throw dataset::EConvertError("'" + std::string(text::TrimControls(textIn)) + "' is not a valid integer value");
  return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)) : value;
}

std::string QualifiedUserName(std::string_view domain, std::string_view user) {
  if (domain.empty() || user.find_first_of("@\\") != std::string_view::npos) return std::string(user);
  if (domain.find('.') == std::string_view::npos) return std::string(domain) + "\\" + std::string(user);
  return std::string(user) + "@" + std::string(domain);
}

std::string LDAPServerURI(std::string_view server) {
  std::string uris;
  std::size_t pos = 0;
  while (pos < server.size()) {
    while (pos < server.size() && IsBlank(server[pos])) ++pos;
    std::size_t end = pos;
    while (end < server.size() && !IsBlank(server[end])) ++end;
    if (end > pos) {
      if (!uris.empty()) uris += ' ';
      uris += HostURI(server.substr(pos, end - pos));
    }
    pos = end;
  }
  return uris;
}

namespace {

// The client library sets up its global options on first use, and that set-up is not safe
// against a second thread doing the same: it runs once, before any connection is made.
void InitLDAPClient() {
  static const bool done = [] {
    int version = 0;
    ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
    return true;
  }();
  (void)done;
}

timeval ToTimeval(std::chrono::milliseconds duration) {
  const auto ms = std::max<std::chrono::milliseconds::rep>(duration.count(), 1);
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

}  // namespace

bool LDAPAuthenticate(std::string_view server, std::string_view user, std::string_view password,
                      const TLDAPTimeouts& timeouts) {
  // An empty password would make the bind an unauthenticated one, which servers answer
  // with success: never a login. An empty name would be an anonymous bind.
  if (password.empty() || user.empty() || user.find('\0') != std::string_view::npos) return false;

  InitLDAPClient();
  const std::string uri = LDAPServerURI(server);
  LDAP* raw = nullptr;
  if (ldap_initialize(&raw, uri.empty() ? nullptr : uri.c_str()) != LDAP_SUCCESS || !raw) {
    if (raw) ldap_unbind_ext_s(raw, nullptr, nullptr);
    ThrowUnreachable();
  }
  const std::unique_ptr<LDAP, TLdapUnbind> ld(raw);

  const int version = LDAP_VERSION3;
  const timeval network = ToTimeval(timeouts.Network);
  const timeval operation = ToTimeval(timeouts.Operation);
  if (ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &network) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &operation) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS)
    throw std::runtime_error("LDAP client options could not be set");

  const std::string dn(user);
  berval credentials{};
  credentials.bv_val = const_cast<char*>(password.data());
  credentials.bv_len = password.size();
  const int rc = ldap_sasl_bind_s(ld.get(), dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
  switch (rc) {
    case LDAP_SUCCESS: return true;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT:
    case LDAP_UNAVAILABLE:
    case LDAP_BUSY: ThrowUnreachable();
    default: return false;  // wrong password, unknown or malformed name, refused bind
  }
}

std::string HashPassword(std::string_view password) {
  InitSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("The password could not be hashed (out of memory)");
  return hash;
}

bool IsPasswordHash(std::string_view stored) {
  stored = text::TrimControls(stored);
  return StartsWith(stored, "$argon2id$") || StartsWith(stored, "$argon2i$");
}

bool StoredPasswordMatches(std::string_view stored, std::string_view password) {
  if (IsPasswordHash(stored)) {
    InitSodium();
    const std::string hash(text::TrimControls(stored));  // a CHAR column may pad the hash with blanks
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  }
  // A blank value is no password (the user administration stores a blank for none).
  if (text::TrimControls(stored).empty()) return false;
  return SameBytes(stored, password);
}

std::string PasswordColumnWarning(int width) {
  if (width <= 0 || width >= PasswordColumnWidth) return {};
  return "PAusers.PASSWORD holds " + std::to_string(width) + " characters; the password hashes need " +
         std::to_string(PasswordColumnWidth) +
         ". Clear-text passwords keep working but are never replaced by their hashes, and adding a user or "
         "setting a password fails, until the column is widened (for example to VARCHAR(255)).";
}

int StoredPasswordColumnWidth() {
  TcsQuery q;
  q.SetDataBaseName("PADB");
  q.SetSQL("select PASSWORD from PAusers where 1 = 0");
  q.Open();
  const dataset::TField& field = q.Fields()[0];
  // Characters, as the driver describes the column (Size counts their UTF-8 bytes).
  const int width = dataset::IsStringType(field.DataType()) ? field.DisplayWidth() : 0;
  q.Close();
  return width;
}

}  // namespace kalvora::core
