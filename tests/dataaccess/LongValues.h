// Long binary and text values of the lengths where reading them in pieces can go wrong
// (empty, one byte, around the first 64 KiB piece, a megabyte, NULL), written through
// parameters and read back through a query on any ODBC database of the tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"

namespace kalvora::dataaccess::test {

struct TLongValueCase {
  int Id;
  std::optional<std::size_t> Size;  // nullopt: NULL
};

inline const std::vector<TLongValueCase>& LongValueCases() {
  static const std::vector<TLongValueCase> cases = {{1, 0},     {2, 1},     {3, 65535},   {4, 65536},
                                                    {5, 65537}, {6, 65534}, {7, 1 << 20}, {8, std::nullopt}};
  return cases;
}

// Random bytes, zero bytes and 0xFF included.
inline std::string LongBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Valid UTF-8 of exactly `size` bytes, with two-byte characters throughout so that a piece
// boundary falls inside one of them as well as between characters.
inline std::string LongText(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) {
    if (size - text.size() >= 2 && i % 3 != 2) text += "å";
    else text += static_cast<char>('a' + i % 26);
  }
  return text;
}

// Creates `table` (id, data, memo) with the given column types, writes every case and
// checks that each value reads back whole, byte for byte, as a blob and a memo field.
inline void CheckLongValuesRoundTrip(TcsODBCDatabase& db, const std::string& table, const std::string& binaryType,
                                     const std::string& textType) {
  db.Execute("drop table if exists " + table);
  db.Execute("create table " + table + " (id integer, data " + binaryType + ", memo " + textType + ")");
  for (const TLongValueCase& c : LongValueCases()) {
    TcsQuery insert;
    insert.SetDataBaseName(db.Name());
    insert.SetSQL("insert into " + table + " values (:id, :data, :memo)");
    insert.ParamByName("id").SetAsInteger(c.Id);
    if (c.Size) {
      insert.ParamByName("data").SetAsBlob(LongBytes(*c.Size, c.Id));
      insert.ParamByName("memo").SetAsMemo(LongText(*c.Size));
    } else {
      insert.ParamByName("data").SetDataType(ftBlob);
      insert.ParamByName("data").Clear();
      insert.ParamByName("memo").SetDataType(ftMemo);
      insert.ParamByName("memo").Clear();
    }
    ASSERT_EQ(insert.Execute(), 1) << c.Id;
  }
  TcsQuery q;
  q.SetDataBaseName(db.Name());
  q.SetSQL("select id, data, memo from " + table + " order by id");
  q.Open();
  ASSERT_EQ(q.FieldByName("data").DataType(), ftBlob);
  ASSERT_EQ(q.FieldByName("memo").DataType(), ftMemo);
  for (const TLongValueCase& c : LongValueCases()) {
    ASSERT_FALSE(q.Eof());
    const std::string size = c.Size ? std::to_string(*c.Size) : "NULL";
    EXPECT_EQ(q.FieldByName("id").AsInteger(), c.Id);
    EXPECT_EQ(q.FieldByName("data").IsNull(), !c.Size) << size;
    EXPECT_EQ(q.FieldByName("memo").IsNull(), !c.Size) << size;
    const std::string data = q.FieldByName("data").AsString();
    const std::string memo = q.FieldByName("memo").AsString();
    EXPECT_EQ(data.size(), c.Size.value_or(0)) << size;
    EXPECT_TRUE(data == LongBytes(c.Size.value_or(0), c.Id)) << size;
    EXPECT_EQ(memo.size(), c.Size.value_or(0)) << size;
    EXPECT_TRUE(memo == LongText(c.Size.value_or(0))) << size;
    q.Next();
  }
  EXPECT_TRUE(q.Eof());
}

}  // namespace kalvora::dataaccess::test
