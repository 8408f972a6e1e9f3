// The process-wide state of the report service: the settings, the cached lookups from the
// host's accounting data, the moment the program started and the request statistics.
//
//   TGlobal& global = TGlobal::Instance();       // the one instance, on any thread
//   auto settings = global.Settings();            // the published tree; keep it while used
//   std::string name = global.GetCompanyName("1");
//
// The lookups load lazily on first use from the database "QS36F" and are replaced together
// by Reload. Each cache is read and replaced only under its own lock. A load that fails
// leaves its cache absent, so the next lookup tries again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reportservice/core/settings.h"
#include "reportservice/core/singleton.h"

namespace kalvora::core {

// The keys under which the host may keep one company, the most exact first: the company as
// passed, trimmed of blanks, and for a number its plain decimal form ("1") and its
// three-digit form ("001"). Each form once.
std::vector<std::string> CompanyKeyForms(std::string_view company);

// The statistics of the counted requests.
struct TRequestStatistics {
  std::int64_t RequestCount = 0;
  std::int64_t TotalMillis = 0;  // summed answer times in milliseconds
};

class TGlobal : public TSafeSingleton {
 public:
  // The database that the lookups read.
  static constexpr const char* LookupDatabase = "QS36F";

  static TGlobal& Instance() { return SingletonInstance<TGlobal>(); }
  // Made by the singleton registry (Instance); tests may make instances of their own.
  TGlobal() = default;

  // The published settings tree (never null) and the holder that loads and publishes it.
  std::shared_ptr<const TSettings> Settings() const { return FSettings->Current(); }
  TSettingsHolder& SettingsHolder() { return *FSettings; }

  // Whether the settings name a personnel server ("PADB"): the personnel module is installed.
  bool PAInstalled() const;

  // The moment the program started (TGlobal's first creation).
  std::chrono::system_clock::time_point StartTime() const { return FStartTime; }

  // Adds one answered request and its answer time, as one step.
  void AddRequest(std::int64_t elapsedMillis);
  TRequestStatistics Statistics() const;
  void SetRequestCount(std::int64_t value);
  void SetTotalMillis(std::int64_t value);

  // The company's name, or "" when no company has that number. The key is trimmed, and a
  // number of fewer than three digits is padded with zeros ("1" finds "001").
  std::string GetCompanyName(std::string_view company);
  // The name of account part A to J for the company: "KONTODEL" + letter without a name,
  // "**FEL**" for a letter outside A to J. The company's block is looked up by the forms of
  // CompanyKeyForms, the company as passed first: "001" finds the block the host keeps
  // under "1", and the other way round.
  std::string GetAccountPartName(std::string_view company, std::string_view letter);
  // The text of an account valid at date (eight digits, year month day): "(blank)" for a
  // blank account, "(kontotext ej upplagd)" when neither the company nor its plan company
  // has the account.
  std::string GetAccountText(std::string_view company, std::string_view part, std::string_view account,
                             std::string_view date);

  // Drops the three lookups and loads them again, each under its own lock. An error of a
  // load is raised after the caches before it were replaced; the failed cache stays absent.
  void Reload();

  // One row of the account texts.
  struct TAccountText {
    std::string Company;  // KFTG
    std::string Part;     // KKDEL
    std::string Account;  // KKTO
    std::string ValidTo;  // KTEXTO, eight digits
    std::string Text;     // KTEX
  };

 protected:
  void Init() override;
  void Done() override;

 private:
  using TLookup = std::map<std::string, std::string, std::less<>>;
  struct TCompanies {
    TLookup Names;
    TLookup Plans;
  };

  // The lookups as the host holds them now. They run no lock of this class: a thread that
  // waits for a database connection never holds a lock that the threads holding
  // connections (pages reading rows) may be waiting for.
  static TCompanies ReadCompanies();
  static TLookup ReadAccountParts();
  static std::vector<TAccountText> ReadAccountTexts();
  // The companies; lock holds FCompanyLock and is let go while they are read.
  const TCompanies& Companies(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<TSettingsHolder> FSettings;
  std::chrono::system_clock::time_point FStartTime;

  std::mutex FCompanyLock;
  std::optional<TCompanies> FCompanies;
  std::mutex FAccountPartLock;
  std::optional<TLookup> FAccountParts;
  std::mutex FAccountTextLock;
  // Sorted by company, part and account; rows of one account keep the host's order
  // (by valid-to date).
  std::optional<std::vector<TAccountText>> FAccountTexts;

  mutable std::mutex FStatisticsLock;
  TRequestStatistics FStatistics;
};

}  // namespace kalvora::core
