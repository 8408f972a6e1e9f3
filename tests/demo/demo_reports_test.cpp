// The balance report's and the menu's statements run against the demo host
// through unixODBC and the SQLite ODBC driver, and return the rows the demo's
// guided tour promises: the companies and folders of the menu, the
// specification records, the report rows at every level, the target templates
// and report rows that light every indicator.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_odbc.h"

namespace fs = std::filesystem;
using namespace demotest;

namespace {

const fs::path kHost = KALVORA_DEMO_HOST;

// Character values as the data access library hands them to the pages.
std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::vector<std::vector<std::string>> rows(const Connection& con, const std::string& sql,
                                           const std::vector<Param>& params = {}) {
  Statement st(con);
  st.execute(sql, params);
  const auto columns = st.describe().size();
  std::vector<std::vector<std::string>> result;
  while (st.fetch()) {
    std::vector<std::string> row;
    for (SQLUSMALLINT i = 1; i <= columns; ++i) row.push_back(rtrim(st.text(i).value_or("<NULL>")));
    result.push_back(std::move(row));
  }
  return result;
}

class DemoReports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { con_ = new Connection(hostStrings(kHost).reportQs36f); }
  static void TearDownTestSuite() {
    delete con_;
    con_ = nullptr;
  }
  static const Connection& con() { return *con_; }

 private:
  static Connection* con_;
};
Connection* DemoReports::con_ = nullptr;

// ---- the menu -------------------------------------------------------------------

std::string companySelect(int from, int to) {
  return R"(select PFTG,Substr(DATA1,1,30) "PNAMN" from "R.REDPAR"  where PTYP='FTG' and int(PFTG) in  )"
         R"((select AFTG "PFTG" from "R.RAPAVD" where AFTG between )" +
         std::to_string(from) + " and " + std::to_string(to) + " group by AFTG)";
}

TEST_F(DemoReports, CompanySelectOffersTheCompaniesWithFoldersInTheRange) {
  std::map<std::string, std::string> companies;
  for (const auto& row : rows(con(), companySelect(1, 999))) companies[row[0]] = row[1];
  const std::map<std::string, std::string> expected = {{"001", "Kalvora Förvaltning AB"},
                                                       {"002", "Kalvora Fastigheter AB"},
                                                       {"003", "Sjöviks Energi AB"},
                                                       {"010", "Ålidens Samfällighetsförening"}};  // 999 owns no folder
  EXPECT_EQ(companies, expected);

  std::set<std::string> narrow;
  for (const auto& row : rows(con(), companySelect(2, 9))) narrow.insert(row[0]);
  EXPECT_EQ(narrow, (std::set<std::string>{"002", "003"}));
}

TEST_F(DemoReports, TopFoldersPerCompany) {
  const std::string sql = R"(select AID, ANAMN from "R.RAPAVD" where AFTG=? and AUNDER=' ' order by ANAMN)";
  struct Case {
    SQLINTEGER company;
    std::vector<std::vector<std::string>> folders;
  };
  const Case cases[] = {
      {1, {{"100", "Ekonomi"}, {"200", "Fastigheter"}, {"300", "Ledning"}}},
      {2, {{"100", "Förvaltning"}}},
      {3, {{"N1", "Elnät"}, {"P1", "Produktion"}}},
      {10, {}},  // its only folder lies under a folder that does not exist
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company);
    EXPECT_EQ(rows(con(), sql, {c.company}), c.folders);
  }
}

// The menu's tree below a folder: its reports, then its sub-folders with
// theirs, one line each, indented by depth. On the host a CHAR field compares
// equal to a shorter text padded with blanks; SQLite compares the substring
// as it stands, so the folder field is stripped (or the id padded to its ten
// characters).
void folderTree(const Connection& con, SQLINTEGER company, const std::string& folder, int depth,
                std::ostringstream& out) {
  ASSERT_LT(depth, 10) << "the folders form a cycle";
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  for (const auto& row : rows(con,
                              R"(select SFTG, SID, Substr(Data,1,25) "SBEN" from "R.RAPSPE" )"
                              R"(where SFTG=? and strip(Substr(Data,541,10))=? order by SBEN)",
                              {company, folder}))
    out << indent << row[1] << ' ' << row[2] << '\n';
  for (const auto& row : rows(con,
                              R"(select AID, ANAMN from "R.RAPAVD" where AFTG=? and AUNDER=? )"
                              R"(order by ANAMN)",
                              {company, folder})) {
    out << indent << '[' << row[1] << "]\n";
    folderTree(con, company, row[0], depth + 1, out);
  }
}

TEST_F(DemoReports, FolderTreeIsThreeLevelsDeep) {
  std::ostringstream tree;
  folderTree(con(), 1, "100", 0, tree);
  EXPECT_EQ(tree.str(),
            "LIKV01 Likviditet\n"
            "[Budget och prognos]\n"
            "  NASTA01 Budget nästa år\n"
            "  BUDG01 Förbrukat av årsbudget\n"
            "[Redovisning]\n"
            "  ANSV01 Resultat per ansvar\n"
            "  [Bokslut och revision]\n"
            "    PROG01 Prognos helår\n");

  // The same folder found by its id padded to the field's width.
  const auto padded = rows(con(),
                           R"(select SID from "R.RAPSPE" where SFTG=? and Substr(Data,541,10)=? )"
                           R"(order by SID)",
                           {SQLINTEGER{1}, std::string("120       ")});
  EXPECT_EQ(padded, (std::vector<std::vector<std::string>>{{"BUDG01"}, {"NASTA01"}}));
}

TEST_F(DemoReports, CommonReportsAreMarkedAndOutsideEveryFolder) {
  // LIKV01 is marked common too, but lies in a folder: only the folder lists it.
  const std::string blankFolder[] = {"strip(Substr(Data,541,10))=''", "Substr(Data,541,10)='          '"};
  for (const auto& condition : blankFolder) {
    SCOPED_TRACE(condition);
    const std::string sql = R"(select SFTG, SID, Substr(Data,1,25) "SNAMN" from "R.RAPSPE" )"
                            "where SFTG=? and " +
                            condition + R"( and Substr(Data,520,1)='X' order by SNAMN)";
    EXPECT_EQ(
        rows(con(), sql, {SQLINTEGER{1}}),
        (std::vector<std::vector<std::string>>{{"1", "BR01", "Balansräkning"}, {"1", "RR01", "Resultaträkning"}}));
    EXPECT_EQ(rows(con(), sql, {SQLINTEGER{10}}),
              (std::vector<std::vector<std::string>>{{"10", "RR01", "Resultaträkning 2023"}}));
  }
}

TEST_F(DemoReports, AccountPartNamesAreFoundByTheCompanyOfTheReportLinks) {
  // The menu's report links carry SFTG as the driver gives it; the balance
  // report looks the part names up by exactly that text.
  std::set<std::string> plans;
  for (const auto& row : rows(con(), R"( select KFTG, SUBSTR(Data,97,100) "KDELA" from "B.KPLAN")"))
    plans.insert(row[0]);
  for (const auto& row : rows(con(), R"(select distinct SFTG from "R.RAPSPE")"))
    EXPECT_TRUE(plans.count(row[0])) << row[0];
  // The supplier-invoice application binds the company as an integer.
  EXPECT_EQ(
      rows(con(), R"(select substr(data,97,10), substr(data,107,10) from "B.KPLAN" where KFTG=?)", {SQLINTEGER{3}}),
      (std::vector<std::vector<std::string>>{{"Konto", "Enhet"}}));
}

// ---- the specification record ---------------------------------------------------

// The balance report's read of a specification: every field as the substring
// of DATA at its position.
const char* const kSpecFields[][3] = {
    {"SBEN", "1", "25"},    {"KDELAR", "60", "4"},   {"FR1", "74", "10"},    {"FR2", "115", "10"},
    {"FR3", "156", "10"},   {"FR4", "198", "10"},    {"BRUB1", "232", "14"}, {"BRUB2", "246", "14"},
    {"BRUB3", "260", "14"}, {"SRK1F", "277", "4"},   {"SRK1T", "281", "4"},  {"SRK2F", "286", "4"},
    {"SRK2T", "290", "4"},  {"SRK3F", "295", "4"},   {"SRK3T", "299", "4"},  {"BER", "304", "1"},
    {"STKNV1", "386", "1"}, {"SDAT", "390", "8"},    {"STID", "398", "4"},   {"TKR", "405", "1"},
    {"EJDEL1", "415", "1"}, {"EJDEL2", "416", "1"},  {"STRKOL", "431", "1"}, {"STRFR", "432", "4"},
    {"STRTO", "436", "4"},  {"EJFR1", "440", "10"},  {"EJTO1", "450", "10"}, {"EJFR2", "460", "10"},
    {"EJTO2", "470", "10"}, {"RUBPER", "480", "1"},  {"P1", "481", "9"},     {"P2", "490", "9"},
    {"P3", "499", "9"},     {"FORMEL4", "521", "5"}, {"BRUB4", "526", "14"}, {"RP", "540", "1"},
    {"KOSYN", "551", "1"},  {"KOFR", "552", "10"},   {"KOTO", "562", "10"},  {"SRPMA", "572", "3"},
};

std::map<std::string, std::string> readSpec(const Connection& con, SQLINTEGER company, const std::string& id) {
  std::string sql = "select ";
  for (const auto& f : kSpecFields) {
    if (sql.size() > 7) sql += ", ";
    sql += std::string("substr(DATA,") + f[1] + "," + f[2] + ") \"" + f[0] + "\"";
  }
  sql += R"( from "R.RAPSPE" where SFTG=? and SID=?)";
  Statement st(con);
  st.execute(sql, {company, id});
  const auto columns = st.describe();
  EXPECT_EQ(columns.size(), std::size(kSpecFields));
  std::map<std::string, std::string> spec;
  if (!st.fetch()) return spec;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto value = st.text(static_cast<SQLUSMALLINT>(i + 1)).value();
    EXPECT_EQ(value.size() >= std::stoul(kSpecFields[i][2]), true) << columns[i].name;
    spec[columns[i].name] = rtrim(value);
  }
  EXPECT_FALSE(st.fetch());
  return spec;
}

TEST_F(DemoReports, SpecificationRecordsReadAtTheirFixedPositions) {
  // Fields not named here are blank.
  struct Case {
    SQLINTEGER company;
    const char* id;
    std::map<std::string, std::string> fields;
  };
  const Case cases[] = {
      {1, "PROG01", {{"SBEN", "Prognos helår"}, {"KDELAR", "AABC"},  {"FR1", "XXXX"},
                     {"FR2", "4444X"},          {"FR3", "XXX"},      {"FR4", "22X"},
                     {"BRUB1", "Utfall"},       {"BRUB2", "Budget"}, {"BRUB3", "Årsbudget"},
                     {"SRK1F", "A 01"},         {"SRK1T", "A B"},    {"SRK2F", "A 01"},
                     {"SRK2T", "A B"},          {"SRK3F", "A 01"},   {"SRK3T", "A 12"},
                     {"SDAT", "20251130"},      {"STID", "0615"},    {"TKR", "9"},
                     {"EJDEL2", "D"},           {"STRFR", "A 01"},   {"STRTO", "A B"},
                     {"EJFR2", "4000"},         {"EJTO2", "4000"},   {"FORMEL4", "1/2*3"},
                     {"BRUB4", "Prognos"}}},
      {1,
       "MEDEL01",
       {{"SBEN", "Jämförelse med i fjol"},
        {"KDELAR", "CB"},
        {"FR1", "XX"},
        {"FR2", "XXX"},
        {"BRUB1", "I år"},
        {"BRUB2", "I fjol"},
        {"BRUB3", "I fjol av i år"},
        {"SRK1F", "A 01"},
        {"SRK1T", "A A"},
        {"SRK2F", "B 01"},
        {"SRK2T", "B A"},
        {"BER", "2"},
        {"STKNV1", "X"},
        {"SDAT", "20251130"},
        {"STID", "0615"},
        {"TKR", "1"},
        {"STRKOL", "2"},
        {"STRFR", "B 01"},
        {"STRTO", "B A"},
        {"RUBPER", "E"},
        {"P1", "jan-nov"},
        {"P2", "jan-nov"},
        {"P3", "andel"},
        {"FORMEL4", "1+2"},
        {"BRUB4", "I år + i fjol"},
        {"KOSYN", "B"},
        {"KOFR", "200"},
        {"KOTO", "210"}}},
      {1,
       "KFRL01",
       {{"SBEN", "Kundförluster"},
        {"KDELAR", "B"},
        {"FR1", "XXX"},
        {"BRUB1", "Kundförluster"},
        {"BRUB2", "Fakturerat"},
        {"BRUB3", "Andel"},
        {"SRK1F", "A 01"},
        {"SRK1T", "A 12"},
        {"SRK2F", "A 01"},
        {"SRK2T", "A 12"},
        {"BER", "%"},
        {"SDAT", "20251130"},
        {"STID", "0615"},
        {"RP", "X"},
        {"SRPMA", "001"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto spec = readSpec(con(), c.company, c.id);
    ASSERT_EQ(spec.size(), std::size(kSpecFields));
    for (const auto& [name, value] : spec) {
      const auto it = c.fields.find(name);
      EXPECT_EQ(value, it == c.fields.end() ? "" : it->second) << name;
    }
  }
  // A report id that has no record gives no row (the page's error path).
  EXPECT_TRUE(readSpec(con(), 1, "NOSUCH").empty());
  // The company bound as the text the request carries finds the record too.
  EXPECT_EQ(
      rows(con(), R"(select SID from "R.RAPSPE" where SFTG=? and SID=?)", {std::string("001"), std::string("PROG01")})
          .size(),
      1u);
}

// ---- the report statement ---------------------------------------------------------

// The balance report's statement for level `del` with the accounts chosen on
// the levels above; columns 3 and 4 as the report's specification record asks
// (a host column 3, a formula's placeholder for it, and column 4's placeholder).
std::string reportStatement(int del, const std::string& divisor, const std::string& column3, bool column4) {
  std::string sql = "select distinct RKTO" + std::to_string(del) + " \"RKTO\", sum(RBEL1)/" + divisor +
                    " \"RBEL1\", sum(RBEL2)/" + divisor + " \"RBEL2\"" + column3;
  if (column4) sql += R"(, 0.0 "RBEL4", ' ' "GRAF4"  )";
  sql += R"(, Count(*) "Trans" from "R.RAPREG" where RID=? and RFTG=?)";
  for (int level = 1; level < del; ++level) sql += " and RKTO" + std::to_string(level) + "=?";
  return sql + " group by RKTO" + std::to_string(del) + " order by RKTO";
}

TEST_F(DemoReports, ReportStatementDrillsThroughFourLevels) {
  // PROG01: account classes, accounts, responsibility, activity; column 3
  // summed by the host, column 4 a formula; amounts in thousands.
  const std::string column3 = ", sum(RBEL3)/100000 \"RBEL3\"";
  std::vector<Param> params = {std::string("PROG01"), std::string("001")};
  double parentAmount = 0;
  std::vector<std::string> chosen;
  for (int del = 1; del <= 4; ++del) {
    SCOPED_TRACE(del);
    Statement st(con());
    st.execute(reportStatement(del, "100000", column3, true), params);
    const auto c = st.describe();
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].name, "RKTO");
    EXPECT_EQ(c[1].type, SQL_DOUBLE);
    EXPECT_EQ(c[2].type, SQL_DOUBLE);
    EXPECT_EQ(c[3].type, SQL_DOUBLE);
    EXPECT_EQ(c[4].type, SQL_DOUBLE);
    EXPECT_EQ(c[6].name, "Trans");
    EXPECT_EQ(c[6].type, SQL_INTEGER);
    std::vector<std::string> accounts;
    double sum = 0, first = 0;
    while (st.fetch()) {
      accounts.push_back(rtrim(st.text(1).value()));
      const double amount = std::stod(st.text(2).value());
      if (accounts.size() == 1) first = amount;
      sum += amount;
    }
    ASSERT_FALSE(accounts.empty());
    if (del == 1) {
      // Level 1 sums whole account classes: values shorter than the width.
      EXPECT_EQ(accounts, (std::vector<std::string>{"3", "4", "5", "6", "7"}));
    } else {
      EXPECT_NEAR(sum, parentAmount, 1e-6) << "the level's rows add up to the row chosen above";
    }
    if (del == 2) {
      for (const auto& a : accounts) EXPECT_EQ(a.substr(0, 1), chosen[0]) << a;
    }
    if (del == 3) {
      EXPECT_EQ(accounts.size(), 3u);
    }
    if (del == 4) {
      EXPECT_EQ(accounts.size(), 2u);
    }
    chosen.push_back(accounts.front());
    params.push_back(accounts.front());
    parentAmount = first;
  }
}

TEST_F(DemoReports, BlankAccountSelectsTheRowsWithoutAValue) {
  // TREAR01 books part of the rent without a responsibility: level 2 below
  // 5010 has a blank value ("(blank)" on the page), and the blank chosen on
  // level 2 (the k value of one blank that "*" becomes) finds its rows.
  const auto level2 = rows(con(), reportStatement(2, "100000", "", false),
                           {std::string("TREAR01"), std::string("001"), std::string("5010")});
  ASSERT_EQ(level2.size(), 3u);
  EXPECT_EQ(level2[0][0], "");
  const auto level3 = rows(con(), reportStatement(3, "100000", "", false),
                           {std::string("TREAR01"), std::string("001"), std::string("5010"), std::string(" ")});
  ASSERT_EQ(level3.size(), 2u);
  EXPECT_NEAR(std::stod(level3[0][1]) + std::stod(level3[1][1]), std::stod(level2[0][1]), 1e-6);
}

TEST_F(DemoReports, ThreeYearsDifferInEveryRow) {
  // TREAR01 compares this year, last year and the year before: the host's
  // rows of the two older years are amounts of their own, not copies.
  const auto r = rows(con(), R"(select RBEL1, RBEL2, RBEL3 from "R.RAPREG" where RID=? and RFTG=?)",
                      {std::string("TREAR01"), SQLINTEGER{1}});
  ASSERT_GT(r.size(), 20u);
  for (const auto& row : r) {
    EXPECT_NE(row[1], row[2]);
    EXPECT_NE(row[0], row[2]);
  }
}

TEST_F(DemoReports, PlaceholderColumnsOfTheFormulas) {
  // BER "%": a computed column 3 with its indicator column.
  Statement st(con());
  st.execute(reportStatement(1, "100000", R"(, 0.0 "RBEL3", ' ' "GRAF3" )", false),
             {std::string("ANSV01"), std::string("001")});
  const auto c = st.describe();
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[3].name, "RBEL3");
  EXPECT_EQ(c[3].type, SQL_DOUBLE);
  EXPECT_EQ(c[4].name, "GRAF3");
  ASSERT_TRUE(st.fetch());
  EXPECT_EQ(st.text(5), " ");
}

TEST_F(DemoReports, BigReportNeedsLabelThinning) {
  const auto r =
      rows(con(), reportStatement(2, "100000", "", false), {std::string("KUND01"), SQLINTEGER{3}, std::string("3010")});
  EXPECT_GE(r.size(), 300u);
}

// Every account value of every report level has a text for its company (or
// the company's plan company), so the report shows names, except the one
// value the tour uses to show a missing text.
TEST_F(DemoReports, ReportValuesHaveAccountTexts) {
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE(level);
    const std::string n = std::to_string(level);
    const std::string sql = "select distinct r.RFTG, substr(s.DATA," + std::to_string(59 + level) + R"(,1), r.RKTO)" +
                            n +
                            R"( from "R.RAPREG" r join "R.RAPSPE" s on s.SFTG=r.RFTG and s.SID=r.RID )"
                            "where r.RKTO" +
                            n +
                            R"(<>'' and not exists (select 1 from "R.KONTO" k )"
                            R"(where k.KKDEL=substr(s.DATA,)" +
                            std::to_string(59 + level) + ",1) and k.KKTO=r.RKTO" + n +
                            R"( and k.KFTG in (substr('00'||r.RFTG,-3), (select SUBSTR(Data1,46,3) from )"
                            R"("R.REDPAR" p where p.PTYP='FTG' and int(p.PFTG)=r.RFTG))))";
    const auto missing = rows(con(), sql);
    if (level == 1) {
      EXPECT_EQ(missing, (std::vector<std::vector<std::string>>{{"1", "B", "999"}}));
    } else {
      EXPECT_EQ(missing, (std::vector<std::vector<std::string>>{}));
    }
  }
}

// ---- targets and indicators ---------------------------------------------------------

std::string targetStatement(int months, int templateNumber) {
  std::string sum;
  for (int m = 1; m <= months; ++m) {
    if (m > 1) sum += "+";
    sum += "int(substr(MDATA," + std::to_string(5 * m - 4) + ",5))";
  }
  return "select " + sum + R"( from "R.MALL" where MFTG=? and MMALL=)" + std::to_string(templateNumber);
}

TEST_F(DemoReports, TargetTemplatesSumTheElapsedMonths) {
  struct Case {
    int months, number;
    std::vector<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {12, 1, {{"1000000"}}},  // target 1.00 at the end of the year
      {2, 1, {{"166666"}}},
      {12, 2, {{"100000"}}},
      {12, 9, {}},  // no such template: target 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.months * 100 + c.number);
    EXPECT_EQ(rows(con(), targetStatement(c.months, c.number), {std::string("001")}), c.expected);
  }
  // The host's CAST form gives the same.
  EXPECT_EQ(rows(con(),
                 R"(select cast(substr(MDATA,1,5) as integer)+cast(substr(MDATA,6,5) as integer) )"
                 R"(from "R.MALL" where MFTG=? and MMALL=1)",
                 {SQLINTEGER{1}}),
            (std::vector<std::vector<std::string>>{{"166666"}}));
}

// The balance report's formula rule: operand digits 1-3, operators + - * / %.
double evalFormula(const std::string& formula, double v1, double v2, double v3) {
  auto sign = [](double x) { return (x > 0) - (x < 0); };
  double r = 0;
  char op = '+';
  for (const char ch : formula) {
    if (std::string("+-*/%").find(ch) != std::string::npos) {
      op = ch;
      continue;
    }
    if (ch < '1' || ch > '3') continue;
    const double x = ch == '1' ? v1 : ch == '2' ? v2 : v3;
    switch (op) {
      case '+': r += x; break;
      case '-': r -= x; break;
      case '*': r *= x; break;
      case '/': r = x == 0 ? 0 : r / x; break;
      default:
        if (r != 0) r = sign(x) == sign(r) ? 100 * x / r : sign(x) * 100 * (std::fabs(x) + std::fabs(r)) / std::fabs(r);
    }
  }
  return r;
}

// The light a row gets: "small" under the size limit, "none" in the band.
std::string light(bool higherIsBetter, double target, double value, double size) {
  if (size <= 0.05) return "small";
  std::string image = "none";
  if (higherIsBetter) {
    if (value < 0.9 * target) image = "rdot";
    if (value < 0.8 * target) image = "edot";
    if (value > 1.1 * target) image = "gdot";
  } else {
    if (value > 1.1 * target) image = "rdot";
    if (value > 1.2 * target) image = "edot";
    if (value < 0.9 * target) image = "error";
  }
  return (higherIsBetter ? "higher " : "lower ") + image;
}

TEST_F(DemoReports, IndicatorRowsLightEveryImage) {
  struct Case {
    const char* id;
    const char* formula;
    bool column4;
    bool reversed;
    double target;
    std::map<std::string, std::string> expected;  // level-1 value: light
  };
  const Case cases[] = {
      {"ANSV01",
       "2%1",
       false,
       false,
       1100.0 / 12,  // RP: 11 of 12 months elapsed
       {{"300", "higher edot"},
        {"310", "higher rdot"},
        {"200", "higher none"},
        {"400", "higher gdot"},
        {"100", "lower error"},
        {"110", "lower none"},
        {"120", "lower rdot"},
        {"210", "lower edot"},
        {"999", "small"}}},
      {"BUDG01",
       "3%1",
       true,
       false,
       200.0 / 12,  // RP: 2 months
       {{"3010", "higher edot"},
        {"3041", "higher gdot"},
        {"5010", "lower error"},
        {"5410", "lower edot"},
        {"6110", "lower rdot"},
        {"7010", "lower none"}}},
      {"MEDEL01",
       "1%2",
       false,
       true,
       100,  // reversed sign rule
       {{"10", "higher edot"},
        {"20", "higher gdot"},
        {"30", "lower rdot"},
        {"40", "lower error"},
        {"50", "lower none"}}},
      {"KFRL01",
       "2%1",
       false,
       false,
       1.0,  // template 1 over 12 months
       {{"100", "lower error"}, {"110", "lower none"}, {"120", "lower rdot"}, {"200", "lower edot"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto r = rows(con(), reportStatement(1, "100", R"(, sum(RBEL3)/100 "RBEL3")", false),
                        {std::string(c.id), std::string("001")});
    double maxAmount1 = 0;
    for (const auto& row : r) maxAmount1 = std::max(maxAmount1, std::fabs(std::stod(row[1])));
    std::map<std::string, std::string> lights;
    for (const auto& row : r) {
      if (!c.expected.count(row[0])) continue;
      const double v1 = std::stod(row[1]), v2 = std::stod(row[2]), v3 = std::stod(row[3]);
      double size = 1;
      if (maxAmount1 > 0) size = (c.column4 && v3 > 0 ? std::fabs(v3) : std::fabs(v2)) / maxAmount1;
      const bool higher = (v1 < 0 && !c.reversed) || (v1 > 0 && c.reversed);
      lights[row[0]] = light(higher, c.target, evalFormula(c.formula, v1, v2, v3), size);
    }
    EXPECT_EQ(lights, c.expected);
  }
}

}  // namespace
