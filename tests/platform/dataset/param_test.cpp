/*
 * Checks how a parameter list is built from SQL text and how values reach its entries. ParseSQL
 * puts a ? for each named marker and, when told to create, adds one entry per occurrence, so list
 * index and ? position agree. ParamByName and AssignValues then match entries by name without
 * regard to case. Each test builds its own lists, so their order does not matter.
 */
#include "platform/dataset/param.h"

#include <gtest/gtest.h>

#include "platform/dataset/errors.h"

namespace kalvora::dataset {
namespace {

std::vector<std::string> Names(const TParams& params) {
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(p->Name());
  return names;
}

TEST(ParseSQL, FindsParametersAndReplacesThemByMarkers) {
  struct Case {
    const char* sql;
    const char* statement;
    std::vector<std::string> names;
  };
  // A doubled colon comes out as a single one and names no parameter: a::int becomes a:int. A
  // colon followed by a space or by the end of the text stays as it is.
  const Case cases[] = {
      {"select * from T where A = :FTG and B = :FTG", "select * from T where A = ? and B = ?", {"FTG", "FTG"}},
      {"where A in (:a,:b);", "where A in (?,?);", {"a", "b"}},
      {"where A = ':notparam' and B = :p", "where A = ':notparam' and B = ?", {"p"}},
      {"where A = \":x\" and B = `:y` and C = :z", "where A = \":x\" and B = `:y` and C = ?", {"z"}},
      // A quote of another kind inside quoted text does not end it.
      {"where A = 'it\"s' and B = :p", "where A = 'it\"s' and B = ?", {"p"}},
      {"select a::int, :p", "select a:int, ?", {"p"}},
      {"where T = '12:30' and X = :\"my name\"", "where T = '12:30' and X = ?", {"my name"}},
      {"where A = :p\r\nand B = :q", "where A = ?\r\nand B = ?", {"p", "q"}},
      {"ratio : 2 and :", "ratio : 2 and :", {}},
      {"where TÅR = :år", "where TÅR = ?", {"år"}},
  };
  for (const auto& c : cases) {
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.statement) << c.sql;
    EXPECT_EQ(Names(params), c.names) << c.sql;
  }
}

TEST(ParseSQL, WithoutCreateKeepsTheList) {
  TParams params;
  params.CreateParam(ftInteger, "keep");
  EXPECT_EQ(params.ParseSQL("a = :b", false), "a = ?");
  EXPECT_EQ(Names(params), std::vector<std::string>{"keep"});
}

TEST(TParams, ParamByNameFindsTheFirstOfANameWithoutRegardToCase) {
  TParams params;
  params.ParseSQL("A = :FTG and B = :ftg and C = :År", true);
  params.ParamByName("ftg").SetAsInteger(7);
  EXPECT_EQ(params[0].AsInteger(), 7);
  // The second entry, spelled ftg, matches the name too but stays untouched: the 7 went to index 0
  // only.
  EXPECT_TRUE(params[1].IsNull());
  EXPECT_FALSE(params[1].Bound());
  // Case folding must cover letters outside ASCII, since the entry is spelled År.
  EXPECT_EQ(&params.ParamByName("år"), &params[2]);
  try {
    params.ParamByName("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'nope' not found");
  }
  EXPECT_EQ(params.FindParam("nope"), nullptr);
}

TEST(TParam, AssignmentGivesTheDataType) {
  TParam p("x");
  p.SetAsString("abc");
  EXPECT_EQ(p.DataType(), ftString);
  EXPECT_EQ(p.AsString(), "abc");
  p.SetAsInteger(5);
  EXPECT_EQ(p.DataType(), ftInteger);
  p.SetAsFloat(2.5);
  EXPECT_EQ(p.DataType(), ftFloat);
  p.SetAsDate(EncodeDate(2009, 4, 15));
  EXPECT_EQ(p.DataType(), ftDate);
  EXPECT_EQ(p.AsDateTime(), EncodeDate(2009, 4, 15));
  // SetValue takes the type from the value it is given: the 64-bit 2^40 gives ftLargeint, the int
  // 12 gives ftInteger.
  p.SetValue(TValue(std::int64_t{1} << 40));
  EXPECT_EQ(p.DataType(), ftLargeint);
  p.SetValue(TValue(12));
  EXPECT_EQ(p.DataType(), ftInteger);
  p.SetValue(TValue(true));
  EXPECT_EQ(p.DataType(), ftBoolean);
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  // A cleared parameter is null yet bound, unlike one that was not assigned, and keeps its last
  // type.
  EXPECT_TRUE(p.Bound());
  EXPECT_EQ(p.DataType(), ftBoolean);
}

TEST(TParams, AssignValuesCarriesValuesToTheFirstParameterOfEachName) {
  TParams old;
  old.ParseSQL(":A :B :a", true);
  old[0].SetAsInteger(1);
  old[1].SetAsString("b");
  old[2].SetAsInteger(3);  // a second A: not carried over
  TParams fresh;
  fresh.ParseSQL(":b :a :A :C", true);
  fresh.AssignValues(old);
  EXPECT_EQ(fresh[0].AsString(), "b");
  // The value came from old[1], named B; the receiving entry keeps its own spelling.
  EXPECT_EQ(fresh[0].Name(), "b");
  EXPECT_EQ(fresh[1].AsInteger(), 1);
  EXPECT_EQ(fresh[1].DataType(), ftInteger);
  EXPECT_TRUE(fresh[2].IsNull());
  EXPECT_TRUE(fresh[3].IsNull());

  TParams copy(fresh);
  fresh[0].SetAsString("changed");
  // The copy holds its own values, so a later change to the source does not reach it.
  EXPECT_EQ(copy[0].AsString(), "b");
}

}  // namespace
}  // namespace kalvora::dataset
