// The account-part selection and the period range, run as statement conditions against a
// small table through the real driver, so that each case is judged by the rows it selects.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dataaccess/csQuery.h"
#include "platform/dataset/param.h"
#include "reportservice/pages/accountfilter.h"
#include "tests/reportservice/pages/reporttestdb.h"

namespace kalvora::pages {
namespace {

// Parts as the host holds them: CHAR(10), blank-padded, compared without trailing blanks.
//   id  A       B      C
//   1   3110    100    5
//   2   31      150    6
//   3   3200    blank  55
//   4   blank   19     7
//   5   4010    200    5000
// and periods (TÅR, TPER) for the period cases, ids 11-17.
class AccountFilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Run("drop table if exists DELAR");
    Run("create table DELAR (ID integer, TKTOA char(10) collate rtrim, TKTOB char(10) collate rtrim, "
        "TKTOC char(10) collate rtrim, TÅR integer, TPER integer)");
    const char* rows[] = {"(1, '3110      ', '100       ', '5         ', 0, 0)",
                          "(2, '31        ', '150       ', '6         ', 0, 0)",
                          "(3, '3200      ', '          ', '55        ', 0, 0)",
                          "(4, '          ', '19        ', '7         ', 0, 0)",
                          "(5, '4010      ', '200       ', '5000      ', 0, 0)",
                          "(11, '', '', '', 2023, 11)",
                          "(12, '', '', '', 2023, 12)",
                          "(13, '', '', '', 2023, 13)",
                          "(14, '', '', '', 2024, 1)",
                          "(15, '', '', '', 2024, 2)",
                          "(16, '', '', '', 2024, 3)",
                          "(17, '', '', '', 2024, 13)"};
    for (const char* row : rows) Run(std::string("insert into DELAR values ") + row);
  }

  static void Run(const std::string& sql) {
    dataaccess::TcsQuery query;
    query.SetDataBaseName("REPTEST");
    query.SetSQL(sql);
    query.Execute();
  }

  static std::set<int> Select(const std::string& where, const TStatementPart& part) {
    dataaccess::TcsQuery query;
    query.SetDataBaseName("REPTEST");
    query.SetSQL("select ID from DELAR where " + where + part.AndSql());
    part.Bind(query.Params());
    std::set<int> ids;
    for (query.Open(); !query.Eof(); query.Next()) ids.insert(query.Fields()[0].AsInteger());
    return ids;
  }

  static TAccountSelection Selection(const std::string& query) {
    text::TNameValueList params;
    text::ParseUrlEncoded(query, params);
    const TDatasetPage page("", params, "/trans.dll");
    return ReadAccountSelection(page);
  }
};

TAccountFilterOptions TransOptions() { return {}; }

TAccountFilterOptions ListOptions() {
  TAccountFilterOptions options;
  options.ValueTest = TPartValueTest::AboveZero;
  options.BlankExclusion = TBlankExclusion::NeitherSent;
  return options;
}

TEST_F(AccountFilterTest, SelectsTheRowsOfEachRequest) {
  struct Case {
    const char* request;
    bool list;  // the lists' rules, else the transactions page's
    std::set<int> rows;
  };
  const Case cases[] = {
      {"ka=31", false, {1, 2}},    // a prefix
      {"ka=31&xa=j", false, {2}},  // the whole part
      {"KA=31&XA=", false, {2}},   // names without regard to case; x sent empty counts
      {"ka=*", false, {4}},        // a blank: parts beginning with a blank
      {"ka=", false, {4}},
      {"ka=0", false, {}},              // "0" is a value here
      {"ka=*", true, {1, 2, 3, 4, 5}},  // ... and on the lists nothing at all
      {"ka=0", true, {1, 2, 3, 4, 5}},
      {"ka=", true, {1, 2, 3, 4, 5}},
      {"ka=31", true, {1, 2}},
      // A blank with x: the blank part itself, as a "(blank)" row of the balance report
      // hands it on, on every page.
      {"ka=*&xa=j", false, {4}},
      {"ka=*&xa=j", true, {4}},
      {"kb=&xb=j", true, {3}},
      {"ka=31&kb=*&xb=j", true, {}},
      {"ka=3200&kb=*&xb=j", true, {3}},
      {"ka=31&kb=1", false, {1, 2}},
      {"ka=31&kb=1&xb=j", false, {}},
      {"EJDEL1=b&ejfr1=&ejto1=", false, {3}},  // both ends blank: only blank parts
      {"EJDEL1=b&ejfr1=*&ejto1=*", false, {3}},
      {"EJDEL1=b&ejfr1=10&ejto1=19", false, {3, 5}},   // a range left out
      {"EJDEL1=b", false, {1, 2, 4, 5}},               // absent ends are "": between "" and ""
      {"EJDEL1=b", true, {3}},                         // neither end sent: only blank parts
      {"EJDEL1=b&ejfr1=&ejto1=", true, {1, 2, 4, 5}},  // sent empty: not between a blank and a blank
      {"EJDEL1=b&ejfr1=10&ejto1=19", true, {3, 5}},
      {"EJDEL2=B&ejfr2=100&ejto2=150", false, {3, 4, 5}},
      {"EJDEL1=*&ejfr1=10&ejto1=19", false, {1, 2, 3, 4, 5}},  // a blank letter: no exclusion
      {"EJDEL1=&ejfr1=10&ejto1=19", true, {1, 2, 3, 4, 5}},
      {"KOSYN=c&KOFR=5&KOTO=5", false, {1, 3, 5}},     // equal ends: a prefix
      {"KOSYN=C&KOFR=5&KOTO=6", false, {1, 2, 3, 5}},  // different ends: a range
      {"KOSYN=c&KOFR=5&KOTO=6", true, {1, 2, 3, 5}},
      {"kosyn=a&kofr=3&koto=3&ejdel1=c&ejfr1=50&ejto1=59", false, {1, 2}},
  };
  for (const Case& c : cases) {
    const TStatementPart part = BuildAccountFilter(Selection(c.request), c.list ? ListOptions() : TransOptions());
    EXPECT_EQ(Select("ID < 10", part), c.rows) << c.request << (c.list ? " (list)" : " (transactions)");
  }
}

TEST_F(AccountFilterTest, TheSettingsExclusionAndTheColumnAlias) {
  TAccountFilterOptions options = ListOptions();
  options.Column = "D.TKTO";
  options.AlsoExclude = {{"a", "30", "3199"}};
  const std::string where = "ID < 10";
  TStatementPart part = BuildAccountFilter(Selection("kb=1"), options);
  EXPECT_EQ(part.Sql(), "D.TKTOB like :afkb and D.TKTOA not between :afs1fr and :afs1to");
  for (auto& condition : part.Conditions) condition.erase(0, 2);  // the table here has no alias
  EXPECT_EQ(Select(where, part), (std::set<int>{4}));
  options.AlsoExclude = {{"a", " ", "3199"}};  // a blank start: no exclusion
  EXPECT_EQ(BuildAccountFilter(Selection(""), options).Sql(), "");
}

TEST_F(AccountFilterTest, PartLettersOtherThanAToJFailBeforeAnyStatement) {
  for (const char* request : {"EJDEL1=k", "EJDEL1=ab", "EJDEL2=%C3%A5", "KOSYN=1", "KOSYN=a%3Bdrop", "KOSYN=%20a",
                              "EJDEL1=b%20", "ka=1&EJDEL2=Z&ejfr2=1&ejto2=2"})
    for (bool list : {false, true})
      EXPECT_THROW(BuildAccountFilter(Selection(request), list ? ListOptions() : TransOptions()), EAccountFilterError)
          << request;
  TAccountFilterOptions options = ListOptions();
  options.AlsoExclude = {{"AB", "1", "2"}};
  EXPECT_THROW(BuildAccountFilter(Selection(""), options), EAccountFilterError);
  EXPECT_EQ(PartLetter("j", "KOSYN"), 'J');
}

TEST_F(AccountFilterTest, PeriodRangesWithinAndAcrossYearEnds) {
  struct Case {
    const char* from;
    const char* to;
    bool wholeYears;
    std::set<int> rows;
  };
  const Case cases[] = {
      {"202311", "202402", false, {11, 12, 13, 14, 15}},  // across the year end
      {"202311", "202402", true, {11, 12, 13, 14, 15}},
      {"202401", "202413", true, {14, 15, 16, 17}},  // whole year: only the year condition
      {"202401", "202412", true, {14, 15, 16}},      // 01-12 keeps its period condition
      {"202402", "202403", false, {15, 16}},
      {"202301", "202413", true, {11, 12, 13, 14, 15, 16, 17}},
      {"202313", "202401", false, {13, 14}},
      {"202402", "202311", false, {}},  // a start after the end
      {"202403", "202402", false, {}},
  };
  for (const Case& c : cases) {
    TPeriodOptions options;
    options.WholeYearsFrom01To13 = c.wholeYears;
    const TStatementPart part =
        BuildPeriodFilter(ParsePeriod(c.from, "periodfr"), ParsePeriod(c.to, "periodto"), options);
    EXPECT_EQ(Select("ID > 10", part), c.rows) << c.from << "-" << c.to;
  }
}

TEST(StrictValues, ConvertWholeValuesWithinRange) {
  for (const char* bad : {"", "2024", "20240", "2024011", "202400", "202414", "2024a1", " 202401", "+20241"})
    EXPECT_THROW(ParsePeriod(bad, "periodfr"), dataset::EConvertError) << bad;
  EXPECT_EQ(ParsePeriod("202313", "periodto").Month, 13);

  EXPECT_EQ(ParseBoundedInteger("001", "ftg", 0, 999), 1);
  EXPECT_EQ(ParseBoundedInteger("-5", "x", -10, 10), -5);
  for (const char* bad : {"", " ", "1 ", " 1", "-1", "1000", "1e3", "0x1", "99999999999999", "1;"})
    EXPECT_THROW(ParseBoundedInteger(bad, "ftg", 0, 999), dataset::EConvertError) << bad;

  EXPECT_EQ(ParseDate8("20241231", "maxdat"), 20241231);
  for (const char* bad : {"", " ", "2024123", "202412311", "20241331", "20241200", "2024-1-1"})
    EXPECT_THROW(ParseDate8(bad, "maxdat"), dataset::EConvertError) << bad;

  for (const char* good : {"D.", "KUND.", "R", "A1.B2"}) EXPECT_TRUE(IsStatementName(good)) << good;
  for (const char* bad : {"", "D. ", "D.\"", "D;", "Å.", "D.--"}) EXPECT_FALSE(IsStatementName(bad)) << bad;
}

TEST_F(AccountFilterTest, BindSetsEveryOccurrenceOfAName) {
  // Each member of a union repeats the filter under the same names.
  const TStatementPart part = BuildAccountFilter(Selection("ka=31&xa=j"), TransOptions());
  dataaccess::TcsQuery query;
  query.SetDataBaseName("REPTEST");
  query.SetSQL("select ID from DELAR where ID < 10" + part.AndSql() + " union all select ID from DELAR where ID < 10" +
               part.AndSql());
  part.Bind(query.Params());
  std::vector<int> ids;
  for (query.Open(); !query.Eof(); query.Next()) ids.push_back(query.Fields()[0].AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{2, 2}));
}

}  // namespace
}  // namespace kalvora::pages
