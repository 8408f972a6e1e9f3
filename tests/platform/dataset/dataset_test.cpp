/*
 * Checks a data set over an in-memory table through its whole cycle: opening, moving, searching,
 * filtering, calculating, editing and notifying linked listeners. Most tests share a fixture with
 * the same ten rows, handed over closed so that a test can set handlers, fields or a filter before
 * it opens the set. Rows are fetched only when needed, which is why several tests compare the
 * number fetched with the position. The tests of editing, blobs and links build small tables of
 * their own instead.
 */
#include "platform/dataset/dataset.h"

#include <gtest/gtest.h>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/errors.h"
#include "tests/platform/dataset/memdataset.h"
#include "tests/support/separators.h"

namespace kalvora::dataset {
namespace {

using testing::Column;
using testing::Row;
using testing::TMemDataSet;

std::vector<Column> AccountColumns() {
  return {{"KFTG", ftInteger}, {"KKTO", ftString, 10}, {"KTEX", ftString, 30},
          {"BEL", ftFloat},    {"DAT", ftDate},        {"NOTE", ftMemo}};
}

// Ten accounts: company 1 has 1000..1006, company 2 has 2000..2002.
std::vector<Row> AccountRows() {
  std::vector<Row> rows;
  const char* texts[] = {"Kassa", "Plusgiro", "Bank", "Åkerier", "Ökat lager", "Moms", "Skatt"};
  // Row i gets account 1000 + i, the amount 1234.5 * (i + 1) and the date 1 + i April 2009; row 2
  // is thus 1002, Bank, 3703.5, 3 April. Only the first row has a note. The three rows of company
  // 2 leave amount, date and note NULL.
  for (int i = 0; i < 7; ++i)
    rows.push_back({1, std::to_string(1000 + i), texts[i], 1234.5 * (i + 1), EncodeDate(2009, 4, 1 + i),
                    i == 0 ? TValue("första\r\nraden") : TValue()});
  for (int i = 0; i < 3; ++i)
    rows.push_back({2, std::to_string(2000 + i), "Konto " + std::to_string(i), TValue(), TValue(), TValue()});
  return rows;
}

// Each test gets a fresh table, so edits and handlers do not carry over. The set is not opened
// here, because fields can only be added while it is closed.
class DataSetTest : public ::testing::Test {
 protected:
  DataSetTest() : ds(AccountColumns(), AccountRows()) {}
  // The number texts expected below, such as 1 234,50, use a comma for decimals and a blank
  // between thousands.
  const testsupport::TSeparators separators{',', ' '};
  // Collects one field from all rows, in order. The set must be open; afterwards it stands at Eof
  // with the last row still current.
  std::vector<std::string> ReadAll(const char* field = "KKTO") {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsString());
    return out;
  }
  TMemDataSet ds;
};

// Without rows the set is open and its fields exist, but they read as NULL with empty display
// texts. Moving returns 0 and the bookmark is empty, so callers need no special case before
// reading a field.
TEST_F(DataSetTest, AnEmptyResultIsAtBothEnds) {
  TMemDataSet empty(AccountColumns(), {});
  empty.Open();
  EXPECT_TRUE(empty.Active());
  EXPECT_TRUE(empty.Eof());
  EXPECT_TRUE(empty.Bof());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.RecordCount(), 0);
  EXPECT_TRUE(empty.FieldByName("KKTO").IsNull());
  EXPECT_EQ(empty.FieldByName("BEL").DisplayText(), "");
  EXPECT_EQ(empty.MoveBy(1), 0);
  EXPECT_TRUE(empty.GetBookmark().empty());
  empty.Last();
  EXPECT_TRUE(empty.Eof() && empty.Bof());
}

// RecordCount gives the rows known so far, not the size of the table: 1 after opening, and 10 once
// the end has been reached. Field names are found regardless of case.
TEST_F(DataSetTest, OpeningReadsOnlyTheFirstRow) {
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.Fetched(), 1);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldCount(), 6);
  EXPECT_EQ(ds.FieldByName("kkto").AsString(), "1000");
  ds.Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0) << "default fields go with the close";
  // The column definitions outlive the close, unlike the field objects created from them.
  EXPECT_TRUE(ds.FieldDefs().Count() == 6);
}

TEST_F(DataSetTest, NavigatesForwardAndBackward) {
  ds.Open();
  const auto all = ReadAll();
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front(), "1000");
  EXPECT_EQ(all.back(), "2002");
  // Eof leaves the last row current; Prior then moves to the one before it.
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "2002");
  EXPECT_EQ(ds.RecNo(), 10);
  ds.Prior();
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "2001");
  // MoveBy returns the rows really moved, with their sign. From row 9, account 2001, three back is
  // row 6, account 1005; asking for 100 back from there moves only the 5 rows left to the first.
  EXPECT_EQ(ds.MoveBy(-3), -3);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1005");
  EXPECT_EQ(ds.MoveBy(-100), -5);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1000");
  EXPECT_EQ(ds.MoveBy(-1), 0);
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(ds.RecordCount(), 10);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "2002");
  std::vector<std::string> backwards;
  // Bof turns true only when Prior finds no row before the current one, so the loop visits the
  // first row as well and collects all ten.
  for (ds.Last(); !ds.Bof(); ds.Prior()) backwards.push_back(ds.FieldByName("KKTO").AsString());
  EXPECT_EQ(backwards.size(), 10u);
  EXPECT_EQ(backwards.front(), "2002");
  EXPECT_EQ(backwards.back(), "1000");
}

TEST_F(DataSetTest, RecNoBeyondTheEndStopsOnTheLastRowWithoutScrollEvents) {
  int scrolls = 0;
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  ds.Open();
  // Opening raises AfterScroll once itself, so the count is cleared before the moves under test.
  scrolls = 0;
  ds.SetRecNo(1000);
  EXPECT_EQ(ds.RecNo(), 10);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "2002");
  ds.SetRecNo(3);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1002");
  EXPECT_EQ(scrolls, 0);
  ds.Next();
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(ds.RecNo(), 4);
}

TEST_F(DataSetTest, BookmarksFindTheirRowAgain) {
  ds.Open();
  ds.MoveBy(2);
  const TBookmark third = ds.GetBookmark();
  // A bookmark is four bytes holding the record number as a native 32-bit integer, which is what
  // the recNo helper below builds by hand.
  ASSERT_EQ(third.size(), 4u);
  ds.Last();
  const TBookmark last = ds.GetBookmark();
  EXPECT_TRUE(ds.BookmarkValid(third));
  ds.GotoBookmark(third);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1002");
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.CompareBookmarks(third, last), -1);
  EXPECT_EQ(ds.CompareBookmarks(last, third), 1);
  EXPECT_EQ(ds.CompareBookmarks(third, third), 0);
  // An empty bookmark sorts before one that has a row, and two empty ones are equal.
  EXPECT_EQ(ds.CompareBookmarks({}, third), -1);
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);

  auto recNo = [](std::int32_t n) {
    TBookmark b(4);
    std::memcpy(b.data(), &n, 4);
    return b;
  };
  // Comparing goes by the numbers alone: rows 256 and 512 do not exist in this table of ten, yet
  // they have an order.
  EXPECT_EQ(ds.CompareBookmarks(recNo(256), recNo(512)), -1);
  EXPECT_EQ(ds.CompareBookmarks(recNo(512), recNo(256)), 1);
  EXPECT_FALSE(ds.BookmarkValid(recNo(999)));
  EXPECT_THROW(ds.GotoBookmark(recNo(999)), EDatabaseError);
  // Three bytes cannot hold a record number, so the length is refused as well as the unknown row
  // above.
  EXPECT_THROW(ds.GotoBookmark(TBookmark(3)), EDatabaseError);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1002") << "a failed goto keeps the record";
}

TEST_F(DataSetTest, LocateFindsRowsAndFetchesOnlyAsFarAsNeeded) {
  ds.Open();
  int before = 0, after = 0;
  ds.BeforeScroll = [&](TDataSet&) { ++before; };
  ds.AfterScroll = [&](TDataSet&) { ++after; };

  EXPECT_TRUE(ds.Locate("KKTO", TValue("1003")));
  EXPECT_EQ(ds.FieldByName("KTEX").AsString(), "Åkerier");
  // Account 1003 is the fourth row, so the search stops after fetching four of the ten.
  EXPECT_EQ(ds.Fetched(), 4);
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);

  // Matching respects case unless told otherwise. Ignoring case must also work for letters outside
  // ASCII, here Å and Ö, and the partial option matches a beginning: ÖKAT finds Ökat lager.
  EXPECT_FALSE(ds.Locate("KTEX", TValue("åkerier")));
  EXPECT_TRUE(ds.Locate("KTEX", TValue("åkerier"), loCaseInsensitive));
  EXPECT_TRUE(ds.Locate("KTEX", TValue("ÖKAT"), loCaseInsensitive | loPartialKey));
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1004");
  EXPECT_FALSE(ds.Locate("KTEX", TValue("Öka"))) << "without the partial option the whole text must match";

  // Several keys, one value each; a numeric key given as text.
  EXPECT_TRUE(ds.Locate("KFTG; KKTO", {TValue("2"), TValue("2001")}));
  EXPECT_EQ(ds.FieldByName("KTEX").AsString(), "Konto 1");
  // The key is computed by the same expression as the stored amount, so comparing the doubles for
  // equality holds.
  EXPECT_TRUE(ds.Locate("BEL", TValue(1234.5 * 3)));
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1002");
  // A date column compares by day only: 2 April at noon still finds the row of 2 April, account
  // 1001.
  EXPECT_TRUE(ds.Locate("DAT", TValue(TDateTime{EncodeDate(2009, 4, 2).Value + 0.5})));
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1001");

  // Not found: every row fetched, the current record unchanged.
  EXPECT_FALSE(ds.Locate("KKTO", TValue("9999")));
  EXPECT_EQ(ds.Fetched(), 10);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1001");
  EXPECT_EQ(ds.RecNo(), 2);

  // A NULL key never matches, not even a NULL column.
  EXPECT_FALSE(ds.Locate("BEL", TValue()));
  // A NULL amount does not count as zero either, although AsFloat reads it as 0.
  EXPECT_FALSE(ds.Locate("BEL", TValue(0.0)));
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1001");

  // Three wrong calls that throw instead of returning false: an unknown field, two fields with one
  // value, and a text that cannot become the integer key.
  EXPECT_THROW(ds.Locate("NOSUCH", TValue(1)), EDatabaseError);
  EXPECT_THROW(ds.Locate("KFTG;KKTO", TValue(1)), EDatabaseError);
  EXPECT_THROW(ds.Locate("KFTG", TValue("x")), EConvertError);
}

TEST_F(DataSetTest, LookupLeavesThePositionAndRaisesNoScrollEvents) {
  ds.Open();
  ds.Next();
  int scrolls = 0;
  ds.BeforeScroll = [&](TDataSet&) { ++scrolls; };
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  // Account 2000 is row 8, so the lookup has to fetch past the current row 2 and then leave the
  // position as it was.
  EXPECT_EQ(ds.Lookup("KKTO", TValue("2000"), "KTEX").AsString(), "Konto 0");
  EXPECT_TRUE(ds.Lookup("KKTO", TValue("nope"), "KTEX").IsNull());
  const auto values = ds.LookupValues("KFTG;KKTO", {TValue(1), TValue("1002")}, "KTEX;BEL");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].AsString(), "Bank");
  EXPECT_EQ(values[1].AsFloat(), 1234.5 * 3);
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1001");
  EXPECT_EQ(ds.RecNo(), 2);
  // Moving on after the lookups gives row 3, which shows that the real position was kept and not
  // only the displayed values.
  ds.Next();
  EXPECT_EQ(ds.FieldByName("KKTO").AsString(), "1002");
  // Lookup returns a single value and so refuses a list of result fields; LookupValues is the form
  // for several.
  EXPECT_THROW(ds.Lookup("KKTO", TValue("1000"), "KTEX;BEL"), EDatabaseError);
}

// Persistent fields as a form declares them, with a calculated link field.
class PersistentFieldsTest : public DataSetTest {
 protected:
  // Declares the fields while the set is still closed. Six bind to columns by name; Link has no
  // column and gets its value from the handler.
  PersistentFieldsTest() {
    ds.AddField("KFTG", ftLargeint);  // bound to an integer column
    ds.AddField("KKTO", ftString, 10);
    ds.AddField("KTEX", ftString, 30).SetDisplayLabel("Text");
    ds.AddField("BEL", ftFloat).SetDisplayFormat("### ### ### ### ###.00;;#");
    ds.AddField("DAT", ftDate).SetVisible(false);
    ds.AddField("NOTE", ftMemo);
    ds.AddField("Link", ftString, 12, fkCalculated);
    // Runs with the record being calculated as the current one, so FieldByName reads that record's
    // values. The counter lets a test see that it ran.
    ds.OnCalcFields = [this](TDataSet& d) {
      ++calcCount;
      d.FieldByName("Link").SetAsString(d.FieldByName("KKTO").AsString() + ";" + d.FieldByName("KTEX").AsString());
    };
  }
  int calcCount = 0;
};

TEST_F(PersistentFieldsTest, CalculatedFieldsAreComputedForEveryRecord) {
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 7);
  TField& link = ds.FieldByName("Link");
  EXPECT_TRUE(link.Calculated());
  // Column fields count from 1; 0 marks a field that has no column behind it.
  EXPECT_EQ(link.FieldNo(), 0);
  EXPECT_EQ(link.AsString(), "1000;Kassa");
  ds.MoveBy(3);
  // 12 characters, more bytes in UTF-8: the calculated slot has room for them.
  EXPECT_EQ(link.AsString(), "1003;Åkerier");
  EXPECT_EQ(link.DataSize(), 12 * 4 + 1);
  EXPECT_GE(calcCount, 4);
  // The full text would be 1004;Ökat lager with 15 characters, and it is cut to the declared 12.
  // The lookup calculates Link for row 5, after which the field must again show row 4.
  EXPECT_EQ(ds.Lookup("KKTO", TValue("1004"), "Link").AsString(), "1004;Ökat la");
  EXPECT_EQ(link.AsString(), "1003;Åkerier");
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 7) << "persistent fields stay after close";
  EXPECT_TRUE(link.IsNull());
}

TEST_F(PersistentFieldsTest, FieldsReadTypedValuesAndDisplayTexts) {
  ds.Open();
  const TField& ftg = ds.FieldByName("KFTG");
  // The field keeps its declared type while the storage type follows the column. Its value is
  // widened to 64 bits, so code reading it sees the declared type.
  EXPECT_EQ(ftg.DataType(), ftLargeint);
  EXPECT_EQ(ftg.StorageType(), ftInteger);
  EXPECT_EQ(ftg.FieldNo(), 1);
  EXPECT_EQ(ftg.Value(), TValue(std::int64_t{1}));
  EXPECT_TRUE(ftg.IsNumeric());

  TField& bel = ds.FieldByName("BEL");
  EXPECT_EQ(bel.AsFloat(), 1234.5);
  // The display format applies only to DisplayText. Text and AsString give the plain number with
  // the decimal separator and no grouping, as an edit box would need it.
  EXPECT_EQ(bel.DisplayText(), "1 234,50");
  EXPECT_EQ(bel.DisplayText(bel.Value()), "1 234,50");
  EXPECT_EQ(bel.Text(), "1234,5");
  EXPECT_EQ(bel.AsString(), "1234,5");
  // 1234.5 becomes 1235: the half is rounded away from zero, neither cut off nor rounded to the
  // even 1234.
  EXPECT_EQ(bel.AsInteger(), 1235);

  TField& dat = ds.FieldByName("DAT");
  EXPECT_FALSE(dat.Visible());
  EXPECT_EQ(dat.AsDateTime(), EncodeDate(2009, 4, 1));
  EXPECT_EQ(dat.DisplayText(), "2009-04-01");

  TField& text = ds.FieldByName("KTEX");
  EXPECT_EQ(text.DisplayLabel(), "Text");
  EXPECT_EQ(ds.FieldByName("KKTO").DisplayName(), "KKTO");
  EXPECT_EQ(ds.FieldByName("KKTO").AsInteger(), 1000);
  EXPECT_THROW(text.AsInteger(), EConvertError);
  EXPECT_EQ(text.DisplayWidth(), 30);
  EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "första\r\nraden");

  // The display handler replaces both texts and may return markup.
  ds.FieldByName("KKTO").OnGetText = [](TField& f, std::string& out, bool display) {
    out = display ? "<a href=\"/konto?kto=" + f.AsString() + "\">" + f.AsString() + "</a>" : f.AsString();
  };
  EXPECT_EQ(ds.FieldByName("KKTO").DisplayText(), "<a href=\"/konto?kto=1000\">1000</a>");
  // With a handler set, the text comes from the handler, which reads the field itself; the value
  // passed in, here NULL, has no effect on the result.
  EXPECT_EQ(ds.FieldByName("KKTO").DisplayText(TValue()), "<a href=\"/konto?kto=1000\">1000</a>");
  EXPECT_EQ(ds.FieldByName("KKTO").Text(), "1000");

  // The last row has no amount and no note. NULL reads as 0 or an empty text through the typed
  // getters, so IsNull is the way to tell it from a real zero.
  ds.Last();
  EXPECT_TRUE(bel.IsNull());
  EXPECT_EQ(bel.DisplayText(), "");
  EXPECT_EQ(bel.DisplayText(bel.Value()), "");
  EXPECT_EQ(bel.AsFloat(), 0);
  EXPECT_TRUE(ds.FieldByName("NOTE").IsNull());
  EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "");
}

// Dates and periods kept as plain integers get their look from the mask: the digits of 20100315
// fill 0000-00-00 as 2010-03-15, and 3 fills 00 as 03.
TEST_F(DataSetTest, IntegerFieldsFormatThroughTheirMask) {
  TMemDataSet dates({{"RFFDAG", ftInteger}, {"RSDAT", ftInteger}, {"PERIOD", ftSmallint}},
                    {{20100315, 0, 3}, {TValue(), 20091231, 12}});
  dates.Open();
  dates.FieldByName("RFFDAG").SetDisplayFormat("0000-00-00");
  // The third section of the mask is the one for zero. A lone # shows no digit for 0, so a missing
  // date stored as 0 comes out empty.
  dates.FieldByName("RSDAT").SetDisplayFormat("0000-00-00;;#");
  dates.FieldByName("PERIOD").SetDisplayFormat("00");
  EXPECT_EQ(dates.FieldByName("RFFDAG").DisplayText(), "2010-03-15");
  EXPECT_EQ(dates.FieldByName("RFFDAG").Text(), "20100315");
  EXPECT_EQ(dates.FieldByName("RSDAT").DisplayText(), "");
  EXPECT_EQ(dates.FieldByName("PERIOD").DisplayText(), "03");
  dates.Next();
  // NULL shows as empty even though this mask has no section for zero.
  EXPECT_EQ(dates.FieldByName("RFFDAG").DisplayText(), "");
  EXPECT_EQ(dates.FieldByName("RSDAT").DisplayText(), "2009-12-31");
}

TEST_F(DataSetTest, BindingChecksDeclaredFields) {
  {
    TMemDataSet bad(AccountColumns(), AccountRows());
    // A number binds to a text column (the data set converts its text), never to a date.
    bad.AddField("DAT", ftInteger);
    try {
      bad.Open();
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Type mismatch for field 'DAT', expecting: Integer actual: Date");
    }
    // A failed open leaves the set closed, with the declared field still in place.
    EXPECT_FALSE(bad.Active());
    EXPECT_EQ(bad.FieldCount(), 1);
  }
  {
    TMemDataSet missing(AccountColumns(), AccountRows());
    missing.AddField("ELSEWHERE", ftString, 5);
    EXPECT_THROW(missing.Open(), EDatabaseError);
    EXPECT_FALSE(missing.Active());
  }
  TMemDataSet dup(AccountColumns(), AccountRows());
  dup.AddField("KKTO", ftString, 10);
  // Names are compared regardless of case, so the second declaration is a duplicate.
  EXPECT_THROW(dup.AddField("kkto", ftString, 10), EDatabaseError);
  dup.Open();
  // Once the set is open its fields are fixed; even a new name is refused.
  EXPECT_THROW(dup.AddField("X", ftString, 1), EDatabaseError);
}

TEST_F(DataSetTest, FieldLookupByName) {
  ds.Open();
  // FindField returns null for an unknown name, while FieldByName throws with the name in the
  // message.
  EXPECT_EQ(ds.FindField("nosuch"), nullptr);
  try {
    ds.FieldByName("nosuch");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'nosuch' not found");
    // Pages print the class name before the message.
    EXPECT_STREQ(e.ClassName(), "EDatabaseError");
  }
  for (int i = 0; i < ds.FieldCount(); ++i) EXPECT_EQ(ds.Fields()[i].Index(), i);
  // Both ways lead to the same object, so a handler or format set through one is seen through the
  // other.
  EXPECT_EQ(&ds.Fields()[1], &ds.FieldByName("KKTO"));
}

// Two separate conditions: a field can be written only in edit mode, and edit mode is entered only
// when the data set allows changes. The fixture does not set AllowEdit, so Edit itself throws.
TEST_F(DataSetTest, WritingNeedsEditModeAndAModifiableDataSet) {
  ds.Open();
  try {
    ds.FieldByName("KTEX").SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit mode.");
  }
  try {
    ds.Edit();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
  }
  // The refused Edit must not leave the set half in edit mode.
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(DataSetEditing, EditPostCancelInsertAppendDelete) {
  TMemDataSet ds({{"ID", ftInteger}, {"NAME", ftString, 8, false}, {"SMALL", ftSmallint}, {"RO", ftInteger, 0, true}},
                 {{1, "a", 1, 1}, {2, "b", 2, 2}, {3, "c", 3, 3}, {4, "d", 4, 4}, {5, "e", 5, 5}});
  ds.AllowEdit = true;
  ds.Open();
  auto name = [&] { return ds.FieldByName("NAME").AsString(); };

  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  // The ä takes two bytes in UTF-8, so the first seven characters, up to and including the blank,
  // fill the 8 bytes exactly.
  ds.FieldByName("NAME").SetAsString("ändrad text");  // cut to 8 bytes at a character boundary
  EXPECT_TRUE(ds.Modified());
  // OldValue keeps what the field held before the edit, until the change is posted or cancelled.
  EXPECT_EQ(ds.FieldByName("NAME").OldValue().AsString(), "a");
  EXPECT_EQ(ds.FieldValues("NAME").AsString(), "ändrad ");
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(name(), "ändrad ");
  ds.Next();
  ds.Prior();
  EXPECT_EQ(name(), "ändrad ");

  ds.Edit();
  ds.FieldByName("NAME").SetAsString("tillfällig");
  ds.Cancel();
  EXPECT_EQ(name(), "ändrad ");

  try {
    ds.Edit();
    // The refused write does not end the edit, so the lines after the catch go on in the same edit
    // mode without calling Edit again.
    ds.FieldByName("RO").SetAsInteger(9);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'RO' is read-only");
  }
  // A smallint ends at 32767; a larger number throws and is not cut down to 16 bits.
  EXPECT_THROW(ds.FieldByName("SMALL").SetAsInteger(40000), EDatabaseError);
  ds.FieldByName("SMALL").SetAsString("-7");
  ds.Next();  // leaving the record posts the change
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("SMALL").AsInteger(), -7);

  // Insert before the current (second) row.
  ds.Next();
  // The new record takes place 2 and starts with NULL fields; the row with ID 2 moves to place 3,
  // which the Next after the post confirms.
  ds.Insert();
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_TRUE(ds.FieldByName("ID").IsNull());
  ds.FieldByName("ID").SetAsInteger(15);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 15);
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);

  // Append adds at the end wherever the current row is. Five rows and the inserted one make this
  // row number 7.
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(99);
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 7);
  ds.Last();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 99);

  // A cancelled insert returns to the row that was current before it and leaves the count alone.
  ds.Insert();
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 99);
  EXPECT_EQ(ds.RecordCount(), 7);

  // Deleting the last row leaves the new last row current; deleting the third the fourth.
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 5);
  // The order is now 1, 15, 2, 3, 4, 5, so row 3 has ID 2; deleting it makes ID 3 current and
  // leaves five rows.
  ds.SetRecNo(3);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(ds.RecordCount(), 5);
}

TEST(DataSetBlobs, BlobStreamsReadAndWriteTheValue) {
  // The length 4 is given because the data contains a zero byte; built from the literal alone the
  // string would end after BM.
  TMemDataSet ds({{"ID", ftInteger}, {"PICTURE", ftBlob}}, {{1, std::string("BM\0\x01", 4)}, {2, TValue()}});
  ds.AllowEdit = true;
  ds.Open();
  TField& picture = ds.FieldByName("PICTURE");
  EXPECT_EQ(picture.AsString(), std::string("BM\0\x01", 4));
  EXPECT_EQ(picture.DisplayText(), "(BLOB)");
  {
    auto stream = ds.CreateBlobStream(picture, bmRead);
    char head[2];
    EXPECT_EQ(stream->Read(head, 2), 2u);
    EXPECT_EQ(std::string(head, 2), "BM");
  }
  // Writing through a stream needs edit mode, just like setting the field.
  EXPECT_THROW(ds.CreateBlobStream(picture, bmWrite), EDatabaseError);

  ds.Next();
  EXPECT_TRUE(picture.IsNull());
  ds.Edit();
  {
    // The stream is closed at the end of the inner block, before the field is checked, so that
    // what was written has reached the record.
    auto stream = ds.CreateBlobStream(picture, bmWrite);
    stream->Write("SP-data");
  }
  EXPECT_TRUE(picture.Modified());
  EXPECT_TRUE(picture.OldValue().IsNull());
  ds.Post();
  EXPECT_FALSE(picture.Modified());
  EXPECT_EQ(picture.AsString(), "SP-data");

  ds.Edit();
  { auto stream = ds.CreateBlobStream(picture, bmWrite); }  // nothing written: NULL
  ds.Post();
  EXPECT_TRUE(picture.IsNull());

  ds.Edit();
  // A blob field can also be set directly as a string, without a stream.
  picture.SetAsString("direct");
  ds.Post();
  EXPECT_EQ(picture.AsString(), "direct");
}

TEST_F(DataSetTest, FilteredRecordsAreSkipped) {
  ds.Filtered = true;
  // The handler sees the candidate row through the ordinary field calls. It is set before opening,
  // so the first current row already passes the filter: the seven rows of company 1 are skipped.
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("KFTG").AsInteger() == 2; };
  ds.Open();
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"2000", "2001", "2002"}));
}

TEST_F(DataSetTest, EventsFireAroundOpenCloseAndScrolling) {
  std::vector<std::string> log;
  ds.BeforeOpen = [&](TDataSet&) { log.push_back("BeforeOpen"); };
  ds.AfterOpen = [&](TDataSet& d) { log.push_back("AfterOpen " + d.FieldByName("KKTO").AsString()); };
  ds.BeforeScroll = [&](TDataSet&) { log.push_back("BeforeScroll"); };
  ds.AfterScroll = [&](TDataSet& d) { log.push_back("AfterScroll " + d.FieldByName("KKTO").AsString()); };
  ds.BeforeClose = [&](TDataSet&) { log.push_back("BeforeClose"); };
  // Active is already false when AfterClose runs, and the logged text would differ if it were not.
  ds.AfterClose = [&](TDataSet& d) { log.push_back(d.Active() ? "AfterClose active" : "AfterClose"); };
  // Opening raises AfterOpen and then AfterScroll, both with the first row readable, but no
  // BeforeScroll since no row is left behind. Closing raises no scroll events.
  ds.Open();
  ds.Next();
  ds.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen 1000", "AfterScroll 1000", "BeforeScroll",
                                           "AfterScroll 1001", "BeforeClose", "AfterClose"}));

  // A handler that throws stops the open.
  ds.BeforeOpen = [](TDataSet&) { throw EDatabaseError("stop"); };
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
}

TEST_F(DataSetTest, ClosedDataSetRefusesNavigation) {
  EXPECT_THROW(ds.First(), EDatabaseError);
  EXPECT_THROW(ds.Next(), EDatabaseError);
  EXPECT_THROW(ds.RecordCount(), EDatabaseError);
  EXPECT_THROW(ds.Locate("KKTO", TValue("1")), EDatabaseError);
  // RecNo is the exception among these calls: on a closed set it returns -1 instead of throwing.
  EXPECT_EQ(ds.RecNo(), -1);
  ds.Open();
  ds.Open();  // opening an open set does nothing
  EXPECT_EQ(ds.Fetched(), 1);
}

}  // namespace
}  // namespace kalvora::dataset

namespace kalvora::dataset {
namespace {

// Runs the same steps with AutoCalcFields on and off. The two runs differ only between the write
// and the post; after posting and after moving, the calculated value is right in both.
TEST(DataSetCalcFields, RecalculatedAfterAChangeOnlyWithAutoCalcFields) {
  for (bool autoCalc : {true, false}) {
    TMemDataSet ds({{"A", ftString, 5}}, {{"x"}, {"y"}});
    ds.AllowEdit = true;
    ds.AddField("A", ftString, 5);
    ds.AddField("Twice", ftString, 10, fkCalculated);
    ds.AutoCalcFields = autoCalc;
    ds.OnCalcFields = [](TDataSet& d) {
      d.FieldByName("Twice").SetAsString(d.FieldByName("A").AsString() + d.FieldByName("A").AsString());
      // Data fields cannot be written while calculating.
      EXPECT_THROW(d.FieldByName("A").SetAsString("no"), EDatabaseError);
    };
    ds.Open();
    EXPECT_EQ(ds.FieldByName("Twice").AsString(), "xx");
    ds.Edit();
    ds.FieldByName("A").SetAsString("z");
    // After x is changed to z, the automatic run shows zz at once, while the other still shows the
    // xx from when the record was read.
    EXPECT_EQ(ds.FieldByName("Twice").AsString(), autoCalc ? "zz" : "xx");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Twice").AsString(), "zz") << "the record is read again after posting";
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Twice").AsString(), "yy");
  }
}

}  // namespace
}  // namespace kalvora::dataset

namespace kalvora::dataset {
namespace {

TEST(FieldTypes, ObjectKindsGetNoFieldObject) {
  using testing::Column;
  using testing::Row;
  testing::TMemDataSet ds({{"A", ftInteger}, {"OBJ", ftADT}, {"CUR", ftCursor}, {"B", ftString, 4}},
                          {Row{1, TValue(), TValue(), "x"}});
  ds.Open();
  // Four columns give three fields: the ftADT column gets none, so CUR moves up to index 1, while
  // the cursor column does get a field.
  ASSERT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.Fields()[1].FieldName(), "CUR");
  EXPECT_EQ(ds.Fields()[2].FieldName(), "B");
  EXPECT_EQ(ds.FieldByName("B").AsString(), "x");
  EXPECT_EQ(FieldDataSize(ftCursor, 9), 0);
  // What remains is the one byte for the terminator, the same that makes a 12 character field 12 *
  // 4 + 1 bytes.
  EXPECT_EQ(FieldDataSize(ftString, -3), 1);  // a negative size is none
  EXPECT_EQ(EConvertError("x").ClassName(), std::string("EConvertError"));
}

}  // namespace
}  // namespace kalvora::dataset

namespace kalvora::dataset {
namespace {

// A link that records what its source's data set told it.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Events;

 protected:
  // The data set is tested for null first, because a link is also told of a change when it has no
  // data set to ask.
  void ActiveChanged() override { Events.push_back(DataSet() && DataSet()->Active() ? "open" : "closed"); }
  // A null field means that the whole record changed; otherwise it is the one field that was
  // written.
  void RecordChanged(TField* field) override { Events.push_back(field ? "field " + field->FieldName() : "record"); }
  void CheckBrowseMode() override { Events.push_back("check"); }
};

TEST(DataLinks, FollowOpenMovesEditsAndSurviveAnyOrderOfDestruction) {
  // Held by pointers so that the test can destroy the data set, the source and the link in an
  // order of its choosing.
  auto ds = std::make_unique<testing::TMemDataSet>(std::vector<testing::Column>{{"ID", ftInteger}},
                                                   std::vector<testing::Row>{{1}, {2}});
  ds->AllowEdit = true;
  auto source = std::make_unique<TDataSource>(ds.get());
  TRecordingLink link;
  link.SetDataSource(source.get());
  // The expected log follows these calls: open gives one event, Next gives check and record, the
  // write gives the field, Post gives check and record, and Close gives closed. Edit alone gives
  // none.
  ds->Open();
  ds->Next();
  ds->Edit();
  ds->FieldByName("ID").SetAsInteger(5);
  ds->Post();
  ds->Close();
  // A post lets the links settle their own pending edits first, as a move does.
  EXPECT_EQ(link.Events,
            (std::vector<std::string>{"open", "check", "record", "field ID", "check", "record", "closed"}));

  // The data set goes first: the source forgets it; then the source: the link forgets it.
  ds.reset();
  EXPECT_EQ(source->DataSet(), nullptr);
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);

  // A link destroyed before its source leaves nothing behind in the source.
  testing::TMemDataSet other({{"ID", ftInteger}}, {{1}});
  TDataSource otherSource(&other);
  {
    TRecordingLink shortLived;
    shortLived.SetDataSource(&otherSource);
  }
  // Opening and closing notifies whatever is still registered with the source, so an entry left by
  // the destroyed link would be called here.
  other.Open();
  other.Close();
}

}  // namespace
}  // namespace kalvora::dataset
