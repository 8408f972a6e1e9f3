// The balance report's rules without a host: period codes, level widths, formulas, the
// target lights, the amount scale, the statements and the checks of request values.
#include <gtest/gtest.h>

#include <string>

#include "platform/dataset/errors.h"
#include "reportservice/pages/menupage.h"
#include "reportservice/pages/saldospec.h"

namespace kalvora::pages::saldo {
namespace {

// Pins the rules of the balance report through plain function calls with fixed inputs, so no
// database, server or clock takes part. Most tests walk a table of cases and stream the input into
// the failure message, which tells the failing row. Request values are followed from their checks
// through period codes, level widths and formulas to the SQL text, and the last tests cover the
// addresses and links of the menu page. Expected strings are mostly compared whole, so a changed
// blank in a mask, image tag or statement fails here.
TEST(PeriodCode, ResolvesAgainstTheReferenceDate) {
  struct Case {
    const char* code;
    const char* reference;
    const char* expected;
  };
  // The first letter picks the year and the second the month, both relative to the reference. With
  // 2009 as reference, A is 2009, B 2008, C 2007 and D 2010. Month letters count back from the
  // reference month but stop at 01 and never cross into the previous year, so "A C " in February
  // gives 200902.
  const Case cases[] = {
      {"A 03", "20090415", "200903"},                                  // this year, month 03
      {"B A ", "20090415", "200804"},                                  // last year, the reference month
      {"A B ", "20090415", "200903"},                                  // one month before the reference month
      {"0812", "20090415", "200812"},                                  // digits: the year 2008
      {"9912", "20090415", "199912"}, {"5012", "20090415", "205012"},  // "50" does not sort after "50"
      {"5112", "20090415", "195112"}, {"C 05", "20090415", "200705"}, {"D 01", "20090415", "201001"},
      {"A C ", "20090415", "200902"}, {"A B ", "20090115", "200901"},  // B keeps January
      {"A C ", "20090210", "200902"},                                  // C keeps February
      {"A C ", "20090110", "200901"}, {"2413", "20251130", "202413"},  // period 13 stays 13 here
      {"", "20090415", ""},           {"X 03", "20090415", "X 03"},    // an unknown year letter leaves the code
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolvePeriodCode(c.code, c.reference), c.expected) << c.code << " " << c.reference;
}

// The year and month of the reference must both be numeric, even for "A 03", which brings its own
// month: "2009" and "2009XX15" fail although their year is readable.
TEST(PeriodCode, AReferenceDateThatIsNoNumberFails) {
  for (const char* reference : {"", "2009", "ABCD0415", "2009XX15"})
    EXPECT_THROW(ResolvePeriodCode("A 03", reference), dataset::EConvertError) << reference;
}

TEST(PeriodCode, PeriodEndOfLetterAndDigitCodes) {
  EXPECT_EQ(PeriodEndFromCode("A A ", "20251130"), "20251128");  // eight characters
  EXPECT_EQ(PeriodEndFromCode("A 03", "20251130"), "20250328");
  EXPECT_EQ(PeriodEndFromCode("2511", "20251130"), "2025112828");  // ten: the digits keep "28"
  EXPECT_EQ(PeriodEndFromCode("2413", "20251130"), "2024122828");  // period 13 counts as December
  // December is the cap for letter codes too: month 13 becomes 12 before the fixed day 28 is
  // added, whereas ResolvePeriodCode keeps a 13.
  EXPECT_EQ(PeriodEndFromCode("A 13", "20251130"), "20251228");
}

// The width is the number of characters before the first X, so "22X" gives 2. A mask that starts
// with X, or has none, counts its length without the surrounding blanks.
TEST(LevelWidth, FromTheMask) {
  EXPECT_EQ(ReadLevelWidth("XXXX      "), 4);  // X first: the trimmed length
  EXPECT_EQ(ReadLevelWidth("4444X     "), 4);
  EXPECT_EQ(ReadLevelWidth("22X       "), 2);
  EXPECT_EQ(ReadLevelWidth("          "), 0);
  EXPECT_EQ(ReadLevelWidth(" 333      "), 3);  // no X
  EXPECT_EQ(ReadLevelWidth(""), 0);
}

TEST(Formula, EvaluatesLeftToRight) {
  struct Case {
    const char* formula;
    double v1, v2, v3, expected;
  };
  // Values are v1, v2, v3 and the expected result. "2%1" with 80 and 100 is 80 / 100 * 100 = 80.
  // When the signs differ the change is taken instead: (-20 - 100) / 100 * 100 = -120. "1/2*3"
  // runs as 30 / 10 = 3, then 3 * 4 = 12, and a leading minus starts from 0, so "-1" with 5 gives
  // -5.
  const Case cases[] = {
      {"2%1", 80, 100, 0, 80},     // column 1 in percent of column 2
      {"2%1", -20, 100, 0, -120},  // a sign change is measured through zero
      {"2%1", 80, 0, 0, 0},        // no base: 0
      {"1%2", 100, 80, 0, 80},
      {"2%1", 150, 200, 0, 75},  // a Summa: the percentage of the sums
      {"1/2", 50, 0, 0, 0},      // no division by zero
      {"1/2", 50, 4, 0, 12.5},
      {"abc", 1, 2, 3, 0},  // only ignored characters
      {"1+2", 1, 2, 0, 3},
      {"1-2", 5, 3, 0, 2},
      {"1+2/2", 10, 20, 0, 1.5},  // no precedence, and digits are
                                  // columns: (V1+V2)/V2
      {"1/2*3", 30, 10, 4, 12},
      {"3%1", 25, 0, 100, 25},
      {"1 + 2", 1, 2, 0, 3},
      {"-1", 5, 0, 0, -5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(EvalFormula(c.formula, c.v1, c.v2, c.v3), c.expected) << c.formula << " " << c.v1 << " " << c.v2;
  EXPECT_TRUE(IsPercentFormula("2%1"));
  EXPECT_FALSE(IsPercentFormula("1-2"));
}

// In a percent formula the base comes first, so '1' yields column 1 in percent of column 2 and '2'
// the reverse. '%' is a synonym of '1'.
TEST(Formula, Column3ByBer) {
  EXPECT_EQ(Column3Formula('%'), "2%1");
  EXPECT_EQ(Column3Formula('1'), "2%1");
  EXPECT_EQ(Column3Formula('2'), "1%2");
  EXPECT_EQ(Column3Formula('+'), "1+2");
  EXPECT_EQ(Column3Formula('-'), "1-2");
  EXPECT_EQ(Column3Formula(' '), "");
  EXPECT_EQ(Column3Formula('Q'), "");  // names no formula: the host's sum
}

TEST(Indicator, ThresholdsAroundTheTarget) {
  // The tags are compared byte for byte. The two directions write the end of the tag differently,
  // with and without a blank before the slash, so each needs its own constants.
  const std::string rdotHigher = R"(<img alt="10-20% sämre än riktvärde" src="/saldo/rdot.png"/>)";
  const std::string edotHigher = R"(<img alt="Mer än 20% sämre än riktvärde" src="/saldo/edot.png"/>)";
  const std::string gdot = R"(<img alt="0-10% bättre än riktvärde" src="/saldo/gdot.png"/>)";
  const std::string rdotLower = R"(<img alt="10-20% sämre än riktvärde" src="/saldo/rdot.png" />)";
  const std::string edotLower = R"(<img alt="Mer än 20% sämre än riktvärde" src="/saldo/edot.png" />)";
  const std::string error = R"(<img alt="Mer än 10% bättre än riktvärde"src="/saldo/error.png"/>)";
  struct Case {
    bool higherIsBetter;
    double value;
    std::string expected;
  };
  // With a target of 50, ten percent is 5 and twenty percent is 10. Values from 45 to 55 give no
  // light, limits included. 44 lies 12 percent below and 39 lies 22 percent below, which are the
  // two worse steps when higher is better. For lower-is-better the sides swap, so 56 and 61 take
  // those steps.
  const Case cases[] = {
      {true, 44, rdotHigher}, {true, 39, edotHigher}, {true, 56, gdot},       {true, 45, ""},
      {true, 55, ""},         {true, 50, ""},         {false, 56, rdotLower}, {false, 61, edotLower},
      {false, 44, error},     {false, 45, ""},        {false, 55, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TargetIndicator(c.higherIsBetter, 50, c.value, 1), c.expected) << c.higherIsBetter << " " << c.value;
  // Rows small against the largest amount get no light.
  EXPECT_EQ(TargetIndicator(true, 50, 39, 0.05), "");
  // The limit itself still counts as small: a share of 0.05 gives nothing, 0.051 gives the light
  // that 39 against 50 earns.
  EXPECT_EQ(TargetIndicator(true, 50, 39, 0.051), edotHigher);
  // A target of 0 (a template without a row): every positive percentage lies above it.
  EXPECT_EQ(TargetIndicator(true, 0, 5, 1), gdot);
}

TEST(AmountScaleTest, ByTkr) {
  struct Case {
    const char* tkr;
    const char* divisor;
    const char* mask;
    const char* text;
  };
  // The divisor turns stored hundredths into the shown unit: 12345678 becomes 123456.78 with 100
  // and about 123.5 with 100000. An unknown code such as "9" keeps the divisor and mask of "1" but
  // has no caption.
  const Case cases[] = {
      {"", "100", "### ### ### ### ###.00;;#", "Belopp i kronor"},
      {" ", "100", "### ### ### ### ###.00;;#", "Belopp i kronor"},
      {"0", "100000", "### ### ### ### ###.;;#", "Belopp i tkr"},
      {"1", "100000", "### ### ### ### ###.0;;#", "Belopp i tkr"},
      {"9", "100000", "### ### ### ### ###.0;;#", ""},
  };
  for (const Case& c : cases) {
    const TAmountScale scale = AmountScale(c.tkr);
    EXPECT_EQ(scale.Divisor, c.divisor) << c.tkr;
    EXPECT_EQ(scale.NumberFormat, c.mask) << c.tkr;
    EXPECT_EQ(scale.Text, c.text) << c.tkr;
  }
}

TEST(RequestValues, LevelAndCompanyAreStrictNumbers) {
  EXPECT_EQ(ParseLevel("1"), 1);
  EXPECT_EQ(ParseLevel("8"), 8);
  EXPECT_EQ(ParseLevel(" 3 "), 3);
  // The whole text must be a number from 1 to 8 once blanks are trimmed. "2a" is not read as 2,
  // and a number too long for an integer fails the same way.
  for (const char* bad : {"", " ", "abc", "0", "9", "-1", "1.5", "2a", "99999999999999999999"})
    EXPECT_THROW(ParseLevel(bad), dataset::EConvertError) << bad;
  EXPECT_EQ(ParseInteger("001"), 1);
  // 3000000000 is above 2147483647, the largest 32-bit signed value, and must fail instead of
  // wrapping round.
  for (const char* bad : {"", "abc", "1;2", "3000000000"})
    EXPECT_THROW(ParseInteger(bad), dataset::EConvertError) << bad;
}

TEST(Statements, SpecificationFieldsAreCutByCharacterPosition) {
  // A record with "Å" in its name: positions count characters, not bytes.
  std::string data = "Årsrapport";
  // Positions start at 1. The name fills 10 characters, so 49 blanks reach position 59. The 10 is
  // written out because data.size() would count the two bytes of "Å" and shift the later fields by
  // one.
  data += std::string(59 - 10, ' ') + "AB  ";        // KDELAR at 60
  data += std::string(73 - 63, ' ') + "XXX       ";  // FR1 at 74
  data += std::string(571 - 83, ' ') + "009";        // SRPMA at 572
  TReportSpec spec;
  // FieldByAlias returns a pointer into spec, so the assignment fills the member itself. The
  // assertion stops the test before a null pointer is followed.
  for (const TSpecField& field : SpecFields()) {
    ASSERT_NE(spec.FieldByAlias(field.Alias), nullptr) << field.Alias;
    *spec.FieldByAlias(field.Alias) = SpecFieldValue(data, field);
  }
  EXPECT_EQ(spec.SBEN, "Årsrapport");
  EXPECT_EQ(spec.KDELAR, "AB");
  EXPECT_EQ(spec.FR1, "XXX");
  EXPECT_EQ(spec.SRPMA, "009");
  EXPECT_EQ(spec.BER, "");
  EXPECT_EQ(SpecFieldValue("short", {"SRPMA", 572, 3}), "");  // beyond a trimmed record
  EXPECT_EQ(spec.FieldByAlias("NOSUCH"), nullptr);
}

// Level n groups by RKTOn and fixes the n - 1 levels above it with the parameters :k1 onwards.
// Report id, company and accounts appear as named parameters, never as text in the statement.
TEST(Statements, ReportStatementBindsEveryRequestValue) {
  TStatementShape shape;
  shape.Level = 1;
  EXPECT_EQ(ReportStatement(shape),
            "select distinct RKTO1 \"RKTO\", sum(RBEL1)/100 \"RBEL1\", sum(RBEL2)/100 \"RBEL2\", Count(*) \"Trans\" "
            "from \"R.RAPREG\" where RID=:id and RFTG=:ftg group by RKTO1 order by RKTO");
  // A computed column 3 is selected as the constant 0.0 with a blank graph column, since its value
  // comes from the formula and not from the table.
  shape.Level = 3;
  shape.Divisor = "100000";
  shape.Column3Formula = true;
  shape.Column4 = true;
  const std::string sql = ReportStatement(shape);
  EXPECT_NE(sql.find("sum(RBEL2)/100000 \"RBEL2\", 0.0 \"RBEL3\", ' ' \"GRAF3\" , 0.0 \"RBEL4\", ' ' \"GRAF4\"  , "
                     "Count(*)"),
            std::string::npos);
  EXPECT_NE(sql.find("where RID=:id and RFTG=:ftg and RKTO1=:k1 and RKTO2=:k2 group by RKTO3"), std::string::npos);
  // The shape is reused, so the divisor 100000 and column 4 still apply. With HostColumn3 the
  // database sums RBEL3 itself.
  shape.Level = 4;
  shape.Column3Formula = false;
  shape.HostColumn3 = true;
  EXPECT_NE(ReportStatement(shape).find("sum(RBEL3)/100000 \"RBEL3\""), std::string::npos);
  EXPECT_NE(ReportStatement(shape).find("RKTO3=:k3 group by RKTO4"), std::string::npos);
}

TEST(Menu, ApplicationAddressFromTheHostHeader) {
  const struct {
    const char* Host;
    const char* Base;
  } cases[] = {
      {"reports.example:8080", "http://reports.example:7777"},
      {"reports.example/", "http://reports.example:7777"},
      {"reports.example", "http://reports.example:7777"},
      {"[::1]:8080", "http://[::1]:7777"},
      {"[::1]", "http://[::1]:7777"},
      {"[fe80::1%25eth0]:80", "http://[fe80::1%25eth0]:7777"},
      {"127.0.0.1:8080", "http://127.0.0.1:7777"},
  };
  // The port of the header gives way to 7777. In an IPv6 address only a colon after the closing
  // bracket starts a port; cutting "[::1]" at its last colon would leave "[:".
  for (const auto& c : cases) EXPECT_EQ(TMenuPage::AppBaseUrl(c.Host), c.Base) << c.Host;
}

TEST(Menu, FolderHeaderAndReportLinkEscapeTheirValues) {
  EXPECT_EQ(TMenuPage::FormatReportLink("1", "RR01", 2, "Resultaträkning"),
            "<a href=\"saldo.dll/show?ftg=1&id=RR01&del=1\" class=\"level2\" target=\"rapport\" >Resultaträkning</a>");
  const std::string header = TMenuPage::FormatFolderHeader("1'0", "A<b>");
  EXPECT_EQ(header.find("A<b>"), std::string::npos);
  EXPECT_NE(header.find("A&lt;b&gt;"), std::string::npos);
  EXPECT_EQ(header.find("'Mapp1'0'"), std::string::npos);  // the id cannot end the script string
  // An unescaped quote in the id would end the href attribute early, so the raw form must not
  // appear in the link.
  EXPECT_EQ(TMenuPage::FormatReportLink("1", "a&b\"", 0, "x").find("a&b\""), std::string::npos);
}

}  // namespace
}  // namespace kalvora::pages::saldo
