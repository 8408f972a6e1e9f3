#include "reportservice/core/global.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <tuple>

#include "dataaccess/csQuery.h"
#include "platform/text/characters.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"
#include "platform/text/zeropad.h"

namespace kalvora::core {

namespace {

std::string LookupValue(const std::map<std::string, std::string, std::less<>>& lookup, std::string_view key) {
  const auto found = lookup.find(key);
  return found != lookup.end() ? found->second : std::string();
}

// Runs a statement on the lookup database and hands each row to take.
template <class Take>
void ReadRows(const char* sql, Take take) {
  dataaccess::TcsQuery query;
  query.SetDataBaseName(TGlobal::LookupDatabase);
  query.SetSQL(sql);
  query.Open();
  for (; !query.Eof(); query.Next()) take(query);
  query.Close();
}

// The text as a company number: decimal digits only (at most nine of them).
std::optional<int> CompanyNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 0) return std::nullopt;
  return number;
}

auto AccountKey(const TGlobal::TAccountText& row) { return std::tie(row.Company, row.Part, row.Account); }

}  // namespace

std::vector<std::string> CompanyKeyForms(std::string_view company) {
  std::vector<std::string> forms;
  const auto add = [&](std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  add(std::string(company));
  const std::string_view trimmed = text::TrimBlanks(company);
  add(std::string(trimmed));
  if (const std::optional<int> number = CompanyNumber(trimmed)) {
    add(std::to_string(*number));
    add(text::CompanyKey(*number));
  }
  return forms;
}

void TGlobal::Init() {
  TSafeSingleton::Init();
  FSettings = std::make_unique<TSettingsHolder>();
  FStartTime = std::chrono::system_clock::now();
}

void TGlobal::Done() {
  {
    std::lock_guard lock(FAccountTextLock);
    FAccountTexts.reset();
  }
  {
    std::lock_guard lock(FAccountPartLock);
    FAccountParts.reset();
  }
  {
    std::lock_guard lock(FCompanyLock);
    FCompanies.reset();
  }
  FSettings.reset();
  TSafeSingleton::Done();
}

bool TGlobal::PAInstalled() const { return Settings()->FindServerSetting("PADB") != nullptr; }

void TGlobal::AddRequest(std::int64_t elapsedMillis) {
  std::lock_guard lock(FStatisticsLock);
  ++FStatistics.RequestCount;
  FStatistics.TotalMillis += elapsedMillis;
}

TRequestStatistics TGlobal::Statistics() const {
  std::lock_guard lock(FStatisticsLock);
  return FStatistics;
}

void TGlobal::SetRequestCount(std::int64_t value) {
  std::lock_guard lock(FStatisticsLock);
  FStatistics.RequestCount = value;
}

void TGlobal::SetTotalMillis(std::int64_t value) {
  std::lock_guard lock(FStatisticsLock);
  FStatistics.TotalMillis = value;
}

// Answers slot's value, reading it with read when there is none. lock holds slot's lock;
// it is let go while read runs (read queries the host) and taken again to store the value,
// unless another thread stored one first. An error of read leaves lock let go.
template <class T, class Read>
const T& LoadedUnder(std::unique_lock<std::mutex>& lock, std::optional<T>& slot, Read read) {
  while (!slot) {
    lock.unlock();
    T value = read();
    lock.lock();
    if (!slot) slot = std::move(value);
  }
  return *slot;
}

// ---- companies ----

TGlobal::TCompanies TGlobal::ReadCompanies() {
  TCompanies companies;
  ReadRows(
      "select PFTG, Substr(DATA1,1,30) \"PNAMN\", SUBSTR(Data1,46,3) \"PLAN\"  from \"R.REDPAR\" "
      "where PTYP='FTG' and PFTG<'999' ",
      [&](dataaccess::TcsQuery& q) {
        const std::string company = q.FieldByName("PFTG").AsString();
        // The first line of a company wins, as a lookup in a list of lines finds it.
        companies.Names.emplace(company, q.FieldByName("PNAMN").AsString());
        companies.Plans.emplace(company, q.FieldByName("PLAN").AsString());
      });
  return companies;
}

const TGlobal::TCompanies& TGlobal::Companies(std::unique_lock<std::mutex>& lock) {
  return LoadedUnder(lock, FCompanies, &TGlobal::ReadCompanies);
}

std::string TGlobal::GetCompanyName(std::string_view company) {
  std::unique_lock lock(FCompanyLock);
  const TCompanies& companies = Companies(lock);
  std::string key(text::TrimBlanks(company));
  if (key.size() < 3) {
    int number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (!key.empty() && error == std::errc() && end == key.data() + key.size()) key = text::CompanyKey(number);
  }
  return LookupValue(companies.Names, key);
}

// ---- account parts ----

TGlobal::TLookup TGlobal::ReadAccountParts() {
  TLookup parts;
  ReadRows(" select KFTG, SUBSTR(Data,97,100) \"KDELA\" from \"B.KPLAN\"", [&](dataaccess::TcsQuery& q) {
    parts.emplace(q.FieldByName("KFTG").AsString(), q.FieldByName("KDELA").AsString());
  });
  return parts;
}

std::string TGlobal::GetAccountPartName(std::string_view company, std::string_view letter) {
  std::unique_lock lock(FAccountPartLock);
  const TLookup& parts = LoadedUnder(lock, FAccountParts, &TGlobal::ReadAccountParts);
  std::string block;
  for (const std::string& key : CompanyKeyForms(company)) {
    if (const auto found = parts.find(key); found != parts.end()) {
      block = found->second;
      break;
    }
  }
  if (block.empty()) return "KONTODEL" + text::UpperCase(letter);
  if (letter.empty()) return "**FEL**";
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(letter.front())));
  if (first < 'A' || first > 'J') return "**FEL**";
  return std::string(text::CharSlice(block, static_cast<std::size_t>(first - 'A') * 10, 10));
}

// ---- account texts ----

std::vector<TGlobal::TAccountText> TGlobal::ReadAccountTexts() {
  std::vector<TAccountText> rows;
  ReadRows(
      "select KFTG,KKDEL,KKTO,KTEXTO,KTEX  from \"R.KONTO\" where KTEXTO>0 union  "
      "select KFTG,KKDEL,KKTO,KKTOTO,KTEX  from \"R.KONTO\" where KKTOTO>0 and KTEXTO=0   union  "
      "select KFTG,KKDEL,KKTO,KKTOTO \"KTEXTO\",KNYTEX \"KTEX\" from \"R.KONTO\" where KTEXTO>0 and KKTOTO>0  union  "
      "select KFTG,KKDEL,KKTO,20990101 \"KTEXTO\",KNYTEX \"KTEX\" from \"R.KONTO\" where KTEXTO>0 and KKTOTO=0  union  "
      "select KFTG,KKDEL,KKTO,20990101 \"KTEXTO\",KTEX  from \"R.KONTO\" where KTEXTO=0 and KKTOTO=0  "
      "order by 1,2,3,4 ",
      [&](dataaccess::TcsQuery& q) {
        rows.push_back({q.FieldByName("KFTG").AsString(), q.FieldByName("KKDEL").AsString(),
                        q.FieldByName("KKTO").AsString(), q.FieldByName("KTEXTO").AsString(),
                        q.FieldByName("KTEX").AsString()});
      });
  // The host sorts by its own collation; the search needs byte order. Rows of one account
  // keep their order by valid-to date.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TAccountText& a, const TAccountText& b) { return AccountKey(a) < AccountKey(b); });
  return rows;
}

std::string TGlobal::GetAccountText(std::string_view company, std::string_view part, std::string_view account,
                                    std::string_view date) {
  std::unique_lock lock(FAccountTextLock);
  const std::vector<TAccountText>& rows = LoadedUnder(lock, FAccountTexts, &TGlobal::ReadAccountTexts);
  if (text::TrimBlanks(account).empty()) return "(blank)";
  std::string ftg = "000" + std::string(company);  // an empty company is "000", not out of range
  ftg = ftg.substr(ftg.size() - 3);

  // The rows of one account, searched without copying the key (pages ask once per row).
  using TKey = std::tuple<std::string_view, std::string_view, std::string_view>;
  struct TKeyLess {
    static TKey Of(const TAccountText& row) { return {row.Company, row.Part, row.Account}; }
    bool operator()(const TAccountText& row, const TKey& key) const { return Of(row) < key; }
    bool operator()(const TKey& key, const TAccountText& row) const { return key < Of(row); }
  };
  const auto locate = [&](std::string_view ftgKey) {
    const auto [first, last] = std::equal_range(rows.begin(), rows.end(), TKey{ftgKey, part, account}, TKeyLess{});
    return std::pair(first, last);
  };

  auto [first, last] = locate(ftg);
  if (first == last) {
    std::string plan;
    try {
      std::unique_lock companyLock(FCompanyLock);
      plan = LookupValue(Companies(companyLock).Plans, ftg);
    } catch (const std::exception&) {
      return std::string();  // the company list could not be read: no text, as for any lookup failure
    }
    if (plan > "000") std::tie(first, last) = locate(plan);
  }
  if (first == last) return "(kontotext ej upplagd)";

  for (auto row = first; row != last; ++row)
    if (date <= std::string_view(row->ValidTo)) return row->Text;
  return std::prev(last)->Text;  // every text has expired: the last one
}

void TGlobal::Reload() {
  // Each lookup is read first and then swapped in under its lock: pages keep answering
  // from the old lookup meanwhile, and none waits for this load's database connection. A
  // lookup that cannot be read is dropped (read again on first use) and the error raised.
  const auto reload = [](std::mutex& lock, auto& slot, auto read) {
    try {
      auto value = read();
      std::lock_guard guard(lock);
      slot = std::move(value);
    } catch (...) {
      std::lock_guard guard(lock);
      slot.reset();
      throw;
    }
  };
  reload(FCompanyLock, FCompanies, &TGlobal::ReadCompanies);
  reload(FAccountPartLock, FAccountParts, &TGlobal::ReadAccountParts);
  reload(FAccountTextLock, FAccountTexts, &TGlobal::ReadAccountTexts);
}

}  // namespace kalvora::core
