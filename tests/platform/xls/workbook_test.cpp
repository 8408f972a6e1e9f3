// Workbooks written here and read back by xlrd: cell types, styles, texts,
// shared strings over several records, sheets and a file large enough for
// DIFAT sectors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/xls/workbook.h"
#include "xls_reader.h"

namespace kalvora::xls {
namespace {

using readback::CellKey;
using readback::ReadBack;

// xlrd's cell types.
constexpr int kText = 1, kNumber = 2, kDate = 3, kBoolean = 4, kBlank = 6;

// Column 0 takes numbers that suit different record forms, column 1 the other cell types and the
// effect of calling several setters on one cell. Everything is written first, since ReadBack saves
// the book as it stands and returns the facts of that one file.
TEST(XlsWorkbook, CellTypesAndValuesReadBack) {
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Data");
  const TStyle date = book.AddStyle(TCellFormat().WithNumberFormat("yyyy-mm-dd"));
  const TStyle filled = book.AddStyle(TCellFormat().WithFill(colour::kSilver));

  struct NumberCase {
    double value;
    const char* why;
  };
  // An RK value packs a 30-bit signed integer or a shortened double, either of them optionally
  // times 100. 1234.5 fits as 123450 hundredths, but 12345678.91 would need 1234567891, above the
  // limit of 536870911. The largest and smallest integers sit right at that edge.
  const std::vector<NumberCase> numbers = {
      {42, "small integer (RK)"},
      {-7, "negative integer (RK)"},
      {1234.5, "hundredths (RK times 100)"},
      {0.1, "no exact RK form (NUMBER)"},
      {1e300, "huge (NUMBER)"},
      {536870912.0, "just past the RK integer range"},
      {-536870912.0, "lowest RK integer"},
      {12345678.91, "hundredths past the RK range"},
      {0.5, "double with short mantissa (RK float)"},
      {-0.0001, "small negative"},
  };
  for (std::size_t i = 0; i < numbers.size(); ++i) sheet.SetNumber(static_cast<std::uint32_t>(i), 0, numbers[i].value);

  sheet.SetText(0, 1, "Förfallodag");
  sheet.SetText(1, 1, "");
  sheet.SetBoolean(2, 1, true);
  sheet.SetBoolean(3, 1, false);
  sheet.SetBlank(4, 1, filled);
  sheet.SetNumber(5, 1, 40252.0, date);  // 2010-03-15
  sheet.SetText(6, 1, "replaced");
  sheet.SetNumber(6, 1, 99);  // a later setter replaces the cell
  sheet.SetNumber(7, 1, 3.25);
  sheet.SetStyle(7, 1, filled);  // restyles, keeps the value
  sheet.SetStyle(8, 1, filled);  // absent cell: a styled blank
  sheet.SetText(9, 255, "last column");

  const auto r = ReadBack(book);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const int row = static_cast<int>(i);
    EXPECT_EQ(r.Integer(CellKey(0, row, 0, "type")), kNumber) << numbers[i].why;
    // The comparison is exact, so a form that rounds, such as a shortened double for 0.1, would
    // fail here.
    EXPECT_EQ(r.Number(CellKey(0, row, 0, "value")), numbers[i].value) << numbers[i].why;
  }
  EXPECT_EQ(r.Integer(CellKey(0, 0, 1, "type")), kText);
  EXPECT_EQ(r.Text(CellKey(0, 0, 1, "value")), "Förfallodag");
  EXPECT_EQ(r.Integer(CellKey(0, 1, 1, "type")), kText);
  EXPECT_EQ(r.Text(CellKey(0, 1, 1, "value")), "");
  EXPECT_EQ(r.Integer(CellKey(0, 2, 1, "type")), kBoolean);
  EXPECT_EQ(r.Number(CellKey(0, 2, 1, "value")), 1.0);
  EXPECT_EQ(r.Number(CellKey(0, 3, 1, "value")), 0.0);
  EXPECT_EQ(r.Integer(CellKey(0, 4, 1, "type")), kBlank);
  EXPECT_EQ(r.Integer(CellKey(0, 4, 1, "fillcolour")), colour::kSilver);
  // The cell was set with SetNumber. xlrd reports a date because of the cell's number format, not
  // because of its record type.
  EXPECT_EQ(r.Integer(CellKey(0, 5, 1, "type")), kDate);
  EXPECT_EQ(r.Number(CellKey(0, 5, 1, "value")), 40252.0);
  EXPECT_EQ(r.Integer(CellKey(0, 6, 1, "type")), kNumber);
  EXPECT_EQ(r.Number(CellKey(0, 6, 1, "value")), 99.0);
  EXPECT_EQ(r.Number(CellKey(0, 7, 1, "value")), 3.25);
  EXPECT_EQ(r.Integer(CellKey(0, 7, 1, "fillcolour")), colour::kSilver);
  EXPECT_EQ(r.Integer(CellKey(0, 8, 1, "type")), kBlank);
  EXPECT_EQ(r.Text(CellKey(0, 9, 255, "value")), "last column");
  EXPECT_EQ(r.Integer("s0.rows"), 10);
  // The text in column 255 makes the sheet 256 columns wide, the most the format holds.
  EXPECT_EQ(r.Integer("s0.cols"), 256);
}

// Checks the fonts and cell formats that the styles turn into. The literals for colours, weights
// and heights are the values found in the file, so they also pin the constants used to build the
// styles.
TEST(XlsWorkbook, FontsFillsAndAlignmentReadBack) {
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Stil");
  const TStyle title = book.AddStyle(TCellFormat().WithBold().WithFontColour(colour::kBlue));
  const TStyle small = book.AddStyle(TCellFormat().WithFontSize(8));
  const TStyle heading = book.AddStyle(TCellFormat().WithBold().WithFill(colour::kSilver));
  const TStyle other = book.AddStyle(TCellFormat()
                                         .WithFontName("Courier New")
                                         .WithFontSize(12.5)
                                         .WithItalic()
                                         .WithAlignment(THorizontalAlignment::Right));
  // Adding an equal format again must return the earlier handle, so repeated calls do not pile up
  // styles in the book.
  EXPECT_EQ(book.AddStyle(TCellFormat().WithBold().WithFontColour(colour::kBlue)), title)
      << "equal formats share a style";
  // A default format maps to the default handle, the one that setters without a style argument
  // work with.
  EXPECT_EQ(book.AddStyle(TCellFormat()), TStyle{});

  sheet.SetText(0, 0, "Balansrapport", title);
  sheet.SetText(1, 0, "Period: 201001 - 201012", small);
  sheet.SetText(2, 0, "Konto", heading);
  sheet.SetText(3, 0, "plain");
  sheet.SetText(4, 0, "other", other);

  const auto r = ReadBack(book);
  EXPECT_EQ(r.Integer(CellKey(0, 0, 0, "bold")), 1);
  EXPECT_EQ(r.Integer(CellKey(0, 0, 0, "weight")), 700);
  // The literal 12 rather than colour::kBlue, so a changed constant would be noticed.
  EXPECT_EQ(r.Integer(CellKey(0, 0, 0, "colour")), 12);
  // Heights are in twips, 20 to the point: the title sets no size and gets 10 points, which is
  // 200.
  EXPECT_EQ(r.Integer(CellKey(0, 0, 0, "height")), 200);
  EXPECT_EQ(r.Integer(CellKey(0, 0, 0, "fill")), 0);

  EXPECT_EQ(r.Integer(CellKey(0, 1, 0, "height")), 160) << "8 points in twips";
  EXPECT_EQ(r.Integer(CellKey(0, 1, 0, "bold")), 0);
  EXPECT_EQ(r.Integer(CellKey(0, 1, 0, "weight")), 400);

  EXPECT_EQ(r.Integer(CellKey(0, 2, 0, "bold")), 1);
  EXPECT_EQ(r.Integer(CellKey(0, 2, 0, "fill")), 1) << "solid pattern";
  EXPECT_EQ(r.Integer(CellKey(0, 2, 0, "fillcolour")), 22);

  EXPECT_EQ(r.Integer(CellKey(0, 3, 0, "bold")), 0);
  EXPECT_EQ(r.Integer(CellKey(0, 3, 0, "colour")), colour::kAutomatic);
  EXPECT_EQ(r.Text(CellKey(0, 3, 0, "font")), "Arial");
  // An unstyled cell refers to format record 15, the default cell format that follows the 15 style
  // formats 0 to 14.
  EXPECT_EQ(r.Integer(CellKey(0, 3, 0, "xf")), 15);

  EXPECT_EQ(r.Text(CellKey(0, 4, 0, "font")), "Courier New");
  // 12.5 points times 20 is 250 twips, so half points survive.
  EXPECT_EQ(r.Integer(CellKey(0, 4, 0, "height")), 250);
  EXPECT_EQ(r.Integer(CellKey(0, 4, 0, "italic")), 1);
  // 3 is the file format's code for right alignment.
  EXPECT_EQ(r.Integer(CellKey(0, 4, 0, "align")), 3);
}

// Each format string must come back character for character. The value is the same in each of
// these rows, so only the format differs from one to the next.
TEST(XlsWorkbook, NumberFormatsReadBack) {
  const std::vector<std::string> formats = {
      "### ### ### ### ###.00",
      "0000-00-00",
      "00",
      "0000000",
      "##00-00-00",
      "#,##0.00",
      "yyyy-mm-dd hh:mm",
      "0.00 \"kr\"",  // quoted text with a non-ASCII-free literal
      "#,##0 \"€\"",  // a format that needs UTF-16
  };
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Format");
  for (std::size_t i = 0; i < formats.size(); ++i) {
    sheet.SetNumber(static_cast<std::uint32_t>(i), 0, 1234.5,
                    book.AddStyle(TCellFormat().WithNumberFormat(formats[i])));
  }
  sheet.SetNumber(static_cast<std::uint32_t>(formats.size()), 0, 1);  // plain: General

  const auto r = ReadBack(book);
  for (std::size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(r.Text(CellKey(0, static_cast<int>(i), 0, "format")), formats[i]);
  }
  EXPECT_EQ(r.Text(CellKey(0, static_cast<int>(formats.size()), 0, "format")), "General");
}

// Each column tries one case of fixed or fitted width. Texts are set before AutoFitColumn is
// called, and the results are compared with each other where the exact width depends on font
// measures.
TEST(XlsWorkbook, ColumnWidthsFixedAndFitted) {
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Bredd");
  const TStyle bold = book.AddStyle(TCellFormat().WithBold());
  const TStyle amount = book.AddStyle(TCellFormat().WithNumberFormat("### ### ### ### ###.00"));
  sheet.SetColumnWidth(0, 20);
  sheet.SetText(0, 0, "fixed column with a long text that is not fitted");

  sheet.SetText(0, 1, "kort");
  sheet.SetText(1, 1, "a much longer text in the same column");
  sheet.AutoFitColumn(1);

  sheet.SetText(0, 2, "kort");
  sheet.AutoFitColumn(2);

  sheet.SetText(0, 3, "kort", bold);
  sheet.AutoFitColumn(3);

  // The raw number 1234567.5 has 9 characters, while its formatted form 1 234 567.50 has 12. The
  // check for at least 12 characters therefore fails if the fitting ignores the number format.
  sheet.SetNumber(0, 4, 1234567.5, amount);
  sheet.AutoFitColumn(4);

  sheet.AutoFitColumn(5);  // nothing to measure: keeps the default width
  sheet.SetText(0, 6, "x");
  sheet.AutoFitColumn(6);
  sheet.SetColumnWidth(6, 3.5);  // a fixed width overrides the fitting

  const auto r = ReadBack(book);
  // Widths are read in 1/256 of a character, so 20 characters give 5120.
  EXPECT_EQ(r.Integer("s0.width0"), 20 * 256);
  const int longText = r.Integer("s0.width1");
  const int shortText = r.Integer("s0.width2");
  const int shortBold = r.Integer("s0.width3");
  EXPECT_GE(longText, 37 * 256) << "fits the 37-character text";
  // The upper bound catches a fitting that passes the lower one simply by being far too wide.
  EXPECT_LT(longText, 45 * 256);
  EXPECT_GE(shortText, 4 * 256);
  EXPECT_LT(shortText, longText);
  EXPECT_GT(shortBold, shortText) << "bold text is wider";
  EXPECT_GE(r.Integer("s0.width4"), 12 * 256) << "the formatted amount \"   1 234 567.50\"";
  // A column with nothing to fit gets no width entry at all, rather than one that repeats the
  // default.
  EXPECT_FALSE(r.Has("s0.width5"));
  // Fractions of a character are kept: 3.5 * 256 is 896.
  EXPECT_EQ(r.Integer("s0.width6"), static_cast<int>(3.5 * 256));
}

// A text is stored with 8-bit characters when all of them fit, otherwise as UTF-16. Both forms
// must give back the same UTF-8, including surrogate pairs, control characters and the quotes and
// backslashes that the reader's output escapes.
TEST(XlsWorkbook, TextsSurviveInBothStringForms) {
  const std::vector<std::string> texts = {
      "plain ASCII",
      "Räkenskapsår för Åke Öberg",  // Latin-1: the 8-bit form
      "€ 1 234,50",                  // needs UTF-16
      "ÅÄÖ åäö é ü ß ÿ",
      "Ωμέγα – “quoted” …",
      "emoji 😀 outside the BMP",
      "tab\tand\nnewline",
      "\"quotes\" and \\backslash\\",
  };
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Text");
  for (std::size_t i = 0; i < texts.size(); ++i) sheet.SetText(static_cast<std::uint32_t>(i), 0, texts[i]);
  const auto r = ReadBack(book);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(r.Text(CellKey(0, static_cast<int>(i), 0, "value")), texts[i]);
  }
}

// Pins the choice of string form at its border: U+00FF still takes the 8-bit form, U+0100 does
// not. Reading the text back is not enough for this, since UTF-16 would carry the first two texts
// just as well.
TEST(XlsWorkbook, EightBitFormOnlyBelowU0100) {
  struct Case {
    const char* text;
    int flags;  // bit 0: UTF-16 characters
  };
  for (const auto& c :
       {Case{"Åke Öberg", 0}, Case{"ÿ is U+00FF", 0}, Case{"€", 1}, Case{"Ā is U+0100", 1}, Case{"😀", 1}}) {
    // A new workbook for each case, because the flags read back are those of the first string in
    // the shared table.
    TWorkbook book;
    book.AddSheet("S").SetText(0, 0, c.text);
    const auto r = ReadBack(book);
    EXPECT_EQ(r.Integer("sst.first.flags"), c.flags) << c.text;
    EXPECT_EQ(r.Text(CellKey(0, 0, 0, "value")), c.text);
  }
}

TEST(XlsWorkbook, SharedStringTableContinuesAcrossRecords) {
  // Thousands of strings of varied lengths in both forms, so that record
  // boundaries fall at every kind of position: before a string header, inside
  // the characters of 8-bit and UTF-16 strings, and inside surrogate pairs.
  //
  // The first strings put record ends at chosen places (the SST record's data
  // starts with 8 bytes of counts; a string takes 3 header bytes and its
  // characters, 1 or 2 bytes each):
  auto narrow = [](char c, std::size_t n) { return std::string(n, c); };
  // Counts characters, not bytes: each € is 3 bytes in the UTF-8 source but one 2-byte unit in the
  // record.
  auto wide = [](std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s += "€";
    return s;
  };
  // The positions build on each other: each string starts where the one before it ended. Changing
  // one length moves the record ends for the strings after it, and the remarks beside them no
  // longer hold.
  std::vector<std::string> texts = {
      narrow('a', 8211),  // SST record: 8 + 3 + 8211 = 8222 bytes, 2 left
      narrow('b', 8220),  // no room for a header: CONTINUE 1, 8223 bytes, 1 left
      wide(4108),         // no room: CONTINUE 2, 3 + 8216 = 8219 bytes, 5 left
      wide(100),          // header and one character, the other 99 in CONTINUE 3 after a flags byte: 199 bytes
      narrow('c', 8019),  // 199 + 3 + 8019 = 8221 bytes, 3 left
      "",                 // an empty string's header fills the record exactly
      narrow('d', 10),    // CONTINUE 4
  };
  // Filler whose lengths do not follow the record size, so the boundaries drift through the
  // strings. The number in the text keeps the strings distinct. For i = 1 there are 7919 % 53 = 22
  // extra characters, here å.
  for (int i = 0; i < 3000; ++i) {
    std::string text = "rad " + std::to_string(i) + " ";
    const int extra = (i * 7919) % 53;
    const char* piece = i % 3 == 0 ? "€" : i % 3 == 1 ? "å" : "x";
    for (int k = 0; k < extra; ++k) text += piece;
    // Each emoji takes two UTF-16 units, so a record end can fall between its halves.
    if (i % 97 == 0) text += "😀😀😀";
    texts.push_back(text);
  }
  std::string longNarrow;
  std::string longWide;
  // The leading "a" puts each pair at an odd unit offset, so a record with room for an even number
  // of this string's units ends in the middle of a pair.
  std::string longPairs = "a";
  for (int k = 0; k < 20000; ++k) {
    longNarrow += static_cast<char>('a' + k % 26);
    longWide += k % 2 ? "€" : "b";
  }
  for (int k = 0; k < 9000; ++k) longPairs += "😀";
  texts.push_back(longNarrow);
  texts.push_back(longWide);
  texts.push_back(longPairs);
  // The longest text a cell accepts; one character more is refused, as BadInputIsRefusedClearly
  // shows.
  texts.push_back(std::string(kMaxTextLength, 'z'));

  TWorkbook book;
  TSheet& sheet = book.AddSheet("Strängar");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    sheet.SetText(static_cast<std::uint32_t>(i), 0, texts[i]);
    // The second cell reuses the table entry, so both columns depend on the same index.
    sheet.SetText(static_cast<std::uint32_t>(i), 1, texts[i]);  // shared: stored once
  }
  const auto r = ReadBack(book);
  // The keys are record numbers in hex: 003c is CONTINUE, 00fc is SST and 00ff is EXTSST. There
  // must be one table however many records continue it.
  EXPECT_GE(r.Integer("records.003c"), 10) << "the SST continues in several CONTINUE records";
  EXPECT_EQ(r.Integer("records.00fc"), 1);
  EXPECT_EQ(r.Integer("records.00ff"), 1);
  EXPECT_LE(r.Integer("records.longest"), 8224) << "BIFF8 record data limit";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // ASSERT rather than EXPECT: one misplaced boundary garbles the strings after it too, and
    // thousands of failures would hide the first.
    ASSERT_EQ(r.Text(CellKey(0, static_cast<int>(i), 0, "value")), texts[i]) << "string " << i;
    ASSERT_EQ(r.Text(CellKey(0, static_cast<int>(i), 1, "value")), texts[i]) << "string " << i;
  }
}

TEST(XlsWorkbook, LargeFileUsesDifatSectors) {
  // 128 distinct texts of 30000 UTF-16 characters: about 7.7 MB of strings,
  // so the FAT needs more than the header's 109 sectors.
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Stor");
  std::vector<std::string> texts;
  for (int i = 0; i < 128; ++i) {
    // The number near the start makes each text distinct; equal texts would share one table entry
    // and the file would stay small.
    std::string text = "€" + std::to_string(i) + ":";
    while (text.size() < 3 * 29990) text += "€";
    texts.push_back(text);
    // Four texts to a row: text 127 lands in row 31, column 3, which gives the 32 rows checked
    // below.
    sheet.SetText(static_cast<std::uint32_t>(i / 4), static_cast<std::uint32_t>(i % 4), text);
  }
  std::filesystem::path file;
  // ReadBack also hands out the path of the file it saved. Its temporary folder is static, so the
  // file still exists when its size is taken.
  const auto r = ReadBack(book, &file);
  EXPECT_GT(std::filesystem::file_size(file), 7u * 1024 * 1024);
  // One FAT sector maps 128 sectors of 512 bytes, or 64 KiB. About 7.7 MB therefore needs some 118
  // of them, more than the 109 that the header can list.
  EXPECT_GT(r.Integer("header.fatsectors"), 109);
  EXPECT_GE(r.Integer("header.difatsectors"), 1);
  EXPECT_LE(r.Integer("records.longest"), 8224) << "BIFF8 record data limit";
  EXPECT_EQ(r.Integer("s0.rows"), 32);
  // The first and last twelve texts. The last ones reach into the part of the stream that only the
  // FAT sectors listed outside the header map.
  for (const int i :
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127}) {
    EXPECT_EQ(r.Text(CellKey(0, i / 4, i % 4, "value")), texts[i]) << "text " << i;
  }
}

TEST(XlsWorkbook, CompoundFileSizesAroundTheDifatLimit) {
  // 109 FAT sectors (the header's DIFAT) cover 13952 sectors: a stream of
  // 13842 sectors still fits with its directory and FAT, one more needs a
  // DIFAT sector. xlrd's compound file reader follows every chain.
  testsupport::TTempFolder dir;
  const auto script = dir.Path() / "check.py";
  {
    // The inner block closes the script file, so its content is on disk before Python opens it.
    std::ofstream out(script);
    out << "import sys\n"
           "from xlrd import compdoc\n"
           "cd = compdoc.CompDoc(open(sys.argv[1], 'rb').read(), logfile=sys.stderr)\n"
           "s = cd.get_named_stream('Workbook')\n"
           "print(len(s), s == open(sys.argv[2], 'rb').read())\n";
  }
  struct Case {
    std::size_t sectors;
    int difatSectors;
  };
  // 30000 stream sectors need 237 FAT sectors: 109 in the header, 128 in two DIFAT sectors.
  for (const auto [sectors, difat] : {Case{13841, 0}, Case{13842, 0}, Case{13843, 1}, Case{13844, 1}, Case{30000, 2}}) {
    std::string stream(sectors * 512, '\0');
    // Marks the first byte of each sector with a value from 1 to 251. A lost or swapped sector
    // then shows up in the comparison, unless the two lie a multiple of 251 sectors apart.
    for (std::size_t i = 0; i < stream.size(); i += 512) stream[i] = static_cast<char>(i / 512 % 251 + 1);
    const std::string file = MakeCompoundFile("Workbook", stream);
    ASSERT_EQ(file.size() % 512, 0u);
    const auto path = dir.Path() / "cf.bin";
    const auto expected = dir.Path() / "stream.bin";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the script reads it. The same holds for the next line.
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    std::ofstream(expected, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
    const std::string output = readback::RunOrFail("/usr/bin/python3 '" + script.string() + "' '" + path.string() +
                                                   "' '" + expected.string() + "'");
    EXPECT_EQ(output, std::to_string(stream.size()) + " True\n") << sectors << " sectors";
    // Offset 0x48 is the header's count of DIFAT sectors, stored with the low byte first. The
    // counts here go no higher than 2, so that byte is enough.
    const auto difatSectors = static_cast<unsigned char>(file[0x48]);
    EXPECT_EQ(difatSectors, difat) << sectors << " sectors";
  }
}

// Streams shorter than 4096 bytes would belong in the mini stream. The writer pads them to 4096
// bytes, or 8 sectors, so that they can stay in ordinary sectors.
TEST(XlsWorkbook, SmallStreamIsPaddedToTheMiniStreamCutoff) {
  const std::string file = MakeCompoundFile("Workbook", "tiny");
  // Header, 8 stream sectors, one directory sector and one FAT sector.
  EXPECT_EQ(file.size(), 512u * (1 + 8 + 1 + 1));
  // The stream starts in the first sector, right after the 512-byte header.
  EXPECT_EQ(file.substr(512, 4), "tiny");
}

TEST(XlsWorkbook, TwoSheetsWithNames) {
  TWorkbook book;
  TSheet& data = book.AddSheet("Kontoutdrag");
  TSheet& second = book.AddSheet("Översikt €");
  // The reference from the first AddSheet must still be valid after the second one, since callers
  // keep both and write through them.
  EXPECT_EQ(&book.Sheet(0), &data);
  EXPECT_EQ(&book.Sheet(1), &second);
  data.SetText(0, 0, "År");
  data.SetNumber(1, 0, 2010);
  second.SetText(3, 2, "andra bladet");

  TWorkbook defaults;
  // Without a name, the sheets are numbered by position.
  defaults.AddSheet();
  defaults.AddSheet();
  defaults.Sheet(0).SetNumber(0, 0, 1);
  EXPECT_EQ(defaults.Sheet(0).Name(), "Sheet1");
  EXPECT_EQ(defaults.Sheet(1).Name(), "Sheet2");

  const auto r = ReadBack(book);
  EXPECT_EQ(r.Integer("sheets"), 2);
  EXPECT_EQ(r.Text("s0.name"), "Kontoutdrag");
  EXPECT_EQ(r.Text("s1.name"), "Översikt €");
  EXPECT_EQ(r.Text(CellKey(0, 0, 0, "value")), "År");
  EXPECT_EQ(r.Number(CellKey(0, 1, 0, "value")), 2010.0);
  EXPECT_EQ(r.Text(CellKey(1, 3, 2, "value")), "andra bladet");
  // The only cell is in row 3, and the count includes the empty rows above it.
  EXPECT_EQ(r.Integer("s1.rows"), 4);

  const auto d = ReadBack(defaults);
  EXPECT_EQ(d.Integer("sheets"), 2);
  EXPECT_EQ(d.Text("s1.name"), "Sheet2");
  EXPECT_EQ(d.Integer("s1.rows"), 0) << "an empty second sheet";
}

// The ways of saving must give identical bytes, so a save may not depend on the target or change
// the book for the next one.
TEST(XlsWorkbook, SaveToStringMatchesFileAndStream) {
  TWorkbook book;
  book.AddSheet("A").SetText(0, 0, "å");
  const std::string bytes = book.SaveToString();
  std::ostringstream stream;
  book.Save(stream);
  EXPECT_EQ(stream.str(), bytes);
  // The signature that opens a compound file.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));

  TWorkbook moved = std::move(book);  // sheets keep working after the workbook moves
  moved.Sheet(0).SetText(1, 0, "ä");
  // The cell added through the moved book must reach its output. Unchanged bytes would mean that
  // the sheet wrote somewhere else.
  EXPECT_NE(moved.SaveToString(), bytes);
}

// Each refused call throws a type that tells what was wrong: out_of_range for positions,
// length_error for an overlong text, invalid_argument for other values and logic_error for saving
// a book without sheets. The end of the test saves the same book to show that nothing refused has
// stuck.
TEST(XlsWorkbook, BadInputIsRefusedClearly) {
  TWorkbook book;
  EXPECT_THROW(book.SaveToString(), std::logic_error) << "no sheet";

  // The last name has 32 characters, one more than allowed; the 31 digits below are accepted. An
  // apostrophe is refused here at the start or end of a name.
  for (const std::string name :
       {"", "a[1]", "a:b", "a*", "a?", "a/b", "a\\b", "'quoted'", "x'", "1234567890123456789012345678901x"}) {
    EXPECT_THROW(book.AddSheet(name), std::invalid_argument) << name;
  }
  book.AddSheet("Blad");
  EXPECT_THROW(book.AddSheet("BLAD"), std::invalid_argument) << "names differ without regard to case";
  book.AddSheet("Översikt");
  EXPECT_THROW(book.AddSheet("öVERSIKT"), std::invalid_argument) << "Latin-1 letters fold too";
  EXPECT_NO_THROW(book.AddSheet("1234567890123456789012345678901"));
  // The name ends in the first byte of a two-byte UTF-8 sequence.
  EXPECT_THROW(book.AddSheet("bad \xC3"), std::invalid_argument);

  TSheet& sheet = book.Sheet(0);
  EXPECT_THROW(sheet.SetText(kMaxRows, 0, "x"), std::out_of_range);
  EXPECT_THROW(sheet.SetNumber(0, kMaxColumns, 1), std::out_of_range);
  EXPECT_THROW(sheet.SetColumnWidth(kMaxColumns, 10), std::out_of_range);
  EXPECT_THROW(sheet.AutoFitColumn(kMaxColumns), std::out_of_range);
  EXPECT_THROW(sheet.SetNumber(0, 0, std::nan("")), std::invalid_argument);
  EXPECT_THROW(sheet.SetNumber(0, 0, std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(sheet.SetColumnWidth(0, -1), std::invalid_argument);
  EXPECT_THROW(sheet.SetColumnWidth(0, 256), std::invalid_argument);
  EXPECT_THROW(sheet.SetText(0, 0, std::string(kMaxTextLength + 1, 'x')), std::length_error);

  // In order: a cut-off sequence, overlong forms in two and three bytes, a surrogate half, a code
  // point above U+10FFFF, a byte that UTF-8 does not use, and a continuation byte without a lead
  // byte.
  for (const std::string bad :
       {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
    EXPECT_THROW(sheet.SetText(0, 0, bad), std::invalid_argument) << "invalid UTF-8";
  }

  TWorkbook other;
  other.AddStyle(TCellFormat().WithBold());
  // This book has had no style added at this point, so the handle matches none that it gave out.
  const TStyle foreign = other.AddStyle(TCellFormat().WithItalic());
  EXPECT_THROW(sheet.SetText(0, 0, "x", foreign), std::invalid_argument) << "style of another workbook";

  EXPECT_THROW(book.AddStyle(TCellFormat().WithFontSize(0)), std::invalid_argument);
  EXPECT_THROW(book.AddStyle(TCellFormat().WithFontSize(410)), std::invalid_argument);
  EXPECT_THROW(book.AddStyle(TCellFormat().WithFontName("")), std::invalid_argument);
  EXPECT_THROW(book.AddStyle(TCellFormat().WithFontColour(64)), std::invalid_argument);
  EXPECT_THROW(book.AddStyle(TCellFormat().WithFill(70)), std::invalid_argument);
  // 256 characters, one more than a format may have.
  EXPECT_THROW(book.AddStyle(TCellFormat().WithNumberFormat(std::string(256, '0'))), std::invalid_argument);

  // Refused calls leave the workbook usable and unchanged.
  sheet.SetText(0, 0, "still fine");
  const auto r = ReadBack(book);
  EXPECT_EQ(r.Text(CellKey(0, 0, 0, "value")), "still fine");
  // Only "Blad", "Översikt" and the 31 digits were accepted.
  EXPECT_EQ(r.Integer("sheets"), 3);
}

TEST(XlsWorkbook, NearestPaletteColour) {
  EXPECT_EQ(NearestPaletteColour(0, 0, 255), colour::kBlue);
  EXPECT_EQ(NearestPaletteColour(192, 192, 192), colour::kSilver);
  // The only colour here that is off by a little: 5 per channel from pure red, so it needs the
  // search for the nearest entry and not just an exact match.
  EXPECT_EQ(NearestPaletteColour(250, 5, 5), colour::kRed);
  EXPECT_EQ(NearestPaletteColour(0, 0, 0), colour::kBlack);
  EXPECT_EQ(NearestPaletteColour(255, 255, 255), colour::kWhite);
}

}  // namespace
}  // namespace kalvora::xls
