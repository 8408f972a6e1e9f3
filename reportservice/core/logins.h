// The logins of the report service: the personnel login (user table, then a PIN of the
// host's invoice recipients, an LDAP bind or the password of the user table), the
// personnel user's responsibility ranges, the administrator login and the 401 answers.
//
// The service module owns one TLogins; its dispatch calls the checks on the request's
// connection thread with the settings tree it took for the request:
//
//   auto settings = holder.Current();
//   if (!request.HasCredentials() || !logins.CheckPALogin(*settings, request))
//     logins.RequestPALogin(*settings, request, response);    // the 401 answer
//   else if (!logins.CheckPARanges(*settings, request)) ...     // the refusal page
//
// Every check may raise: a PIN refusal or an unreachable directory raises
// dataset::Exception with its Swedish message, a database error EcsSQLError; the
// dispatcher shows the message on its "FEL:" page (internal error page for the admin).
// Passwords are never logged, never written into a page and never kept.
//
// The user table lives in database "PADB" (PAusers, PAranges), the invoice recipients in
// "QS36F" ("R.LEVMOU"); both are found by name in the global database list.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/errors.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/text/inifile.h"
#include "reportservice/core/loginguard.h"
#include "reportservice/core/settings.h"
#include "reportservice/core/verifiedlogins.h"

namespace kalvora::core {

// The realms and texts of the 401 answers.
inline constexpr std::string_view PARealm = "Kalvora personalinformation";
inline constexpr std::string_view AdminRealm = "Administration Kalvora";
inline constexpr std::string_view LoginFailedPage =
    "<html><body><BR><H4>401 - Fel i behörighetskontroll</H4></body></html>";

// The message of a directory server that cannot be reached.
inline constexpr std::string_view LDAPUnreachableMessage = "Kunde ej ansluta till verifieringsserver";

// A refused login step (PIN check, unreachable directory). Its class name is "Exception"
// and its message the Swedish text that the "FEL:" page shows.
using ELoginError = dataset::Exception;

// The PIN rule: the expected PIN of a recipient is the stored value plus Addend, except
// that the stored value ExceptionValue gives Addend alone (32-bit arithmetic).
struct TPinRule {
  std::int32_t Addend = 0;
  std::int32_t ExceptionValue = 0;

  // Reads the keys "PINAddend" and "PINException" of the section "Settings" (integers,
  // default 0 each) from the settings file.
  static TPinRule FromIni(const text::TIniFile& ini);
  bool operator==(const TPinRule&) const = default;
};

struct TUserRow;  // a row of the user table

// Every login (personnel and administrator) passes the guard: a request whose user name or
// client address must still wait after earlier failures, whose name is refused after many
// failures, or whose name has a check running is refused at once (ELoginBusy, status 429
// with the seconds to wait; the dispatcher answers it); a password hash is verified only
// in one of the guard's few turns (ELoginBusy 503 when none comes in time); and the outcome
// counts for the next attempts. A name refused after many failures is written to the
// event log. A failing check of the user table takes one hash verification whether the
// user exists or not, and an unknown user is bound to the directory like a known one, so
// the time of the answer does not tell which names exist. In table mode a password that
// passed against the same stored value a short while ago passes again without a check
// (TVerifiedLogins): a user's requests, which all carry the credentials, cost one hash
// verification, not one each, and may run side by side.
class TLogins {
 public:
  explicit TLogins(TPinRule pinRule = {}, TLoginLimits limits = {});

  // The PIN rule in use; a settings reload sets a new one (thread-safe).
  TPinRule PinRule() const;
  void SetPinRule(TPinRule rule);
  // The limits of the guard; a settings reload sets new ones.
  void SetLimits(const TLoginLimits& limits) { FGuard.SetLimits(limits); }
  TLoginGuard& Guard() const { return FGuard; }

  // The personnel login: true when the request's user is in PAusers (without regard to
  // case, the name as sent) and its password passes the check chosen by the settings:
  // the PIN of "R.LEVMOU" (UsePIN), an LDAP bind (LDAPServer not empty) or the user
  // table's stored password (argon2id hash, or an older clear text that is then replaced
  // by its hash). False without credentials or with an empty password.
  bool CheckPALogin(const TSettings& settings, const http::THttpRequest& request) const;

  // Whether the personnel user may see the requested responsibility selection: the value
  // of the parameter "k" + AnsvarKontodel and an interval KOSYN/KOFR/KOTO on the
  // responsibility part, read from the request and the user's PAranges values, decided
  // by RangesPermit.
  bool CheckPARanges(const TSettings& settings, const http::THttpRequest& request) const;

  // The responsibility rule. The pages select the parts that begin with value (every part
  // when it is empty), narrowed by the interval from..to (parts between the two, or that
  // begin with from when they are equal). That selection must lie within the user's
  // values (trimmed; an empty one permits everything): the request passes when value
  // begins with one of them, or when the interval lies inside one of them, F, and value,
  // when given, narrows it there (F begins with value). Without value and interval only an
  // empty user value passes.
  struct TInterval {
    std::string From;
    std::string To;
  };
  static bool RangesPermit(const std::vector<std::string>& ranges, std::string_view value,
                           const std::optional<TInterval>& interval);

  // The administrator login: the user is named in the Administrator setting and passes
  // the LDAP bind.
  bool CheckAdminLogin(const TSettings& settings, const http::THttpRequest& request) const;

  // The 401 answers. When the request carries credentials that pass now, the response is
  // left untouched. Wrong credentials: status 401, the realm and LoginFailedPage as the
  // content. No credentials: status 401 and the realm (the server writes its own page).
  void RequestPALogin(const TSettings& settings, const http::THttpRequest& request,
                      http::THttpResponse& response) const;
  void RequestAdminLogin(const TSettings& settings, const http::THttpRequest& request,
                         http::THttpResponse& response) const;
  // The same 401 answers for a request whose check has just failed, without checking the
  // password a second time.
  static void AskForPALogin(const http::THttpRequest& request, http::THttpResponse& response);
  static void AskForAdminLogin(const http::THttpRequest& request, http::THttpResponse& response);

  // The PIN check of an invoice recipient: true on success; every refusal raises
  // ELoginError with its message, in the order of the checks.
  bool CheckPIN(std::string_view signature, std::string_view pin) const;

  // Whether the user (its domain part dropped) is one of the comma-separated names of the
  // Administrator setting, without regard to case.
  static bool IsAdministrator(const TSettings& settings, std::string_view user);

 private:
  // The check of the password of a user found in the user table.
  bool PasswordMatches(const TSettings& settings, const http::THttpRequest& request, const TUserRow& row) const;
  void UpgradeStoredPassword(const TUserRow& row, std::string_view password) const;
  // Runs check(waited) after the guard's delay and counts its outcome for the user and
  // address; waited: the attempt waited for another check of the name to end.
  template <class Check>
  bool Guarded(const http::THttpRequest& request, Check check) const;

  mutable std::mutex FRuleLock;  // guards FPinRule
  TPinRule FPinRule;
  mutable TLoginGuard FGuard;
  mutable TVerifiedLogins FVerified;
};

// Reads a zoned-decimal text ("0012J" is -121, "0012å" -120, "00123" 123, "" 0). Blanks
// around the text are ignored. Raises dataset::EConvertError for a text that is no number.
std::int32_t ZonedToInt(std::string_view text);

// The name used for the directory bind: "DOMAIN\user" for a domain without ".",
// "user@domain" for one with a "."; a name that holds "@" or "\" or an empty domain leaves
// the name as sent.
std::string QualifiedUserName(std::string_view domain, std::string_view user);

// How long a directory may take: to accept the connection, and to answer the bind.
struct TLDAPTimeouts {
  std::chrono::milliseconds Network{5000};
  std::chrono::milliseconds Operation{10000};
};

// One simple bind (LDAP v3) to the server ("host", "host:port" with 389 by default, an
// ldap:// address, or several of them separated by blanks; empty: the client's default).
// True when the bind succeeds. An empty password or user gives false without contacting
// the directory. A server that cannot be reached or does not answer in time raises
// ELoginError with LDAPUnreachableMessage.
bool LDAPAuthenticate(std::string_view server, std::string_view user, std::string_view password,
                      const TLDAPTimeouts& timeouts = {});

// The directory address list for ldap_initialize built from the server setting.
std::string LDAPServerURI(std::string_view server);

// An argon2id hash of the password in libsodium's string form ("$argon2id$..."), for the
// user table; the user administration stores new passwords through it.
std::string HashPassword(std::string_view password);
// Whether the password matches a stored value: an argon2id/argon2i hash is verified as a
// hash, any other non-blank value is compared exactly in constant time.
bool StoredPasswordMatches(std::string_view stored, std::string_view password);
// Whether a stored value is a password hash rather than an older clear text.
bool IsPasswordHash(std::string_view stored);

// The characters PAusers.PASSWORD must hold for a hash (libsodium's string form, with room).
inline constexpr int PasswordColumnWidth = 128;
// The warning for a PASSWORD column of the given declared width ("" when it holds a hash:
// PasswordColumnWidth or more, or 0, a column without a declared bound). In a narrower
// column clear-text passwords keep working but are never replaced by their hashes, and
// storing a hash (adding a user) fails.
std::string PasswordColumnWarning(int width);
// The declared width of PAusers.PASSWORD in database "PADB" (a statement that fetches no
// row); 0 when the column is no text column of a bounded width. Raises the database's
// error (no connection, no such table or column).
int StoredPasswordColumnWidth();

}  // namespace kalvora::core
