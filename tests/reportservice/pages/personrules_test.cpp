// The personnel pages' rules as tables: period lists of the month reports, YY-MM labels back
// to periods, employee numbers with names, and when the user administration may change data.

#include <gtest/gtest.h>

#include "reportservice/pages/paadmin.h"
#include "reportservice/pages/personpage.h"

namespace kalvora::pages {
namespace {

TEST(PersonRules, ListPayTypePeriodsCountsThirteenMonthsAYear) {
  const struct {
    int fromYear, fromMonth, toYear, toMonth;
    std::vector<std::string> periods;
  } cases[] = {
      {2024, 12, 2025, 2, {"202412", "202413", "202501", "202502"}},  // across a year end, period 13 included
      {2025, 3, 2025, 3, {"202503"}},
      {2025, 5, 2025, 2, {"202505"}},  // first after last: the first alone
      {2025, 13, 2026, 1, {"202513", "202601"}},
      {2023, 13, 2023, 13, {"202313"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fromYear * 100 + c.fromMonth) + "-" + std::to_string(c.toYear * 100 + c.toMonth));
    EXPECT_EQ(TPersonPage::ListPayTypePeriods(c.fromYear, c.fromMonth, c.toYear, c.toMonth, 98), c.periods);
  }
  // A long range stops one past the limit, so that the page can refuse it.
  EXPECT_EQ(TPersonPage::ListPayTypePeriods(1900, 1, 9999, 13, 98).size(), 99u);
  EXPECT_EQ(TPersonPage::ListPayTypePeriods(2018, 1, 2025, 7, 98).size(), 98u);  // 7 * 13 + 7
  EXPECT_EQ(TPersonPage::MaxPeriods(6), 98);
  EXPECT_EQ(TPersonPage::MaxPeriods(7), 97);
}

TEST(PersonRules, NormalizePeriodTurnsYYMMInto20YYMM) {
  const std::pair<const char*, const char*> cases[] = {
      {"25-03", "202503"}, {"24-13", "202413"}, {"202503", "202503"}, {"Totalt", "Totalt"}, {"", ""}, {"2-03", "2-03"},
  };
  for (const auto& [text, period] : cases) EXPECT_EQ(TPersonPage::NormalizePeriod(text), period) << text;
}

TEST(PersonRules, FormatPersonNumberWritesTenDigitNumbersAsYYMMDDNNNN) {
  const struct {
    const char *number, *name, *text;
  } cases[] = {
      {"8203154821", "N", "820315-4821 N"},
      {"820315482100", "N", "820315-4821 N"},   // twelve digits, zeros after the tenth
      {"820315482101", "N", "820315482101 N"},  // a digit after the tenth that is no zero
      {"  8203154821 ", "N", "820315-4821 N"},  // blanks around the number
      {"10234", "N", "10234 N"},
      {"82031548AB", "N", "82031548AB N"},
      {"", "N", " N"},
  };
  for (const auto& c : cases) EXPECT_EQ(TPersonPage::FormatPersonNumber(c.number, c.name), c.text) << c.number;
}

TEST(PAdminRules, OnlyAPostFromThisServerMayChangeData) {
  const struct {
    const char *method, *host, *origin, *referer;
    bool allowed;
  } cases[] = {
      {"POST", "demo:8080", "http://demo:8080", "", true},
      {"POST", "demo:8080", "https://DEMO:8080", "", true},
      {"POST", "demo:8080", "", "http://demo:8080/padmin.dll/select?", true},
      {"POST", "demo:8080", "http://demo:8080", "http://evil.example/", true},  // Origin decides
      {"GET", "demo:8080", "http://demo:8080", "", false},
      {"POST", "demo:8080", "http://evil.example", "http://demo:8080/padmin.dll", false},
      {"POST", "demo:8080", "http://demo:8081", "", false},
      {"POST", "demo:8080", "http://demo:8080.evil.example", "", false},
      {"POST", "demo:8080", "null", "", false},
      {"POST", "demo:8080", "", "", false},
      {"POST", "demo:8080", "", "/padmin.dll", false},
      {"POST", "demo:8080", "", "http://user@demo:8080/", false},
      {"POST", "", "http://demo:8080", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPAAdmin::SameOrigin(c.method, c.host, c.origin, c.referer), c.allowed)
        << c.method << " " << c.origin << " " << c.referer;
}

}  // namespace
}  // namespace kalvora::pages
