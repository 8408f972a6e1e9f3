/*
 * Checks the text helpers of kalvora::text by comparing results with literal strings, and the
 * exception base by catching what is thrown. Plain literals such as "å" are UTF-8, while escapes
 * such as "\xE5" give raw windows-1252 bytes, so source encoding matters to the outcome. Most
 * tests walk a local table of cases and stream the input into the failure message. The tests share
 * no state and can run in any order; the sample exception classes serve the last test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/characters.h"
#include "platform/text/collate.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/text/exception.h"
#include "platform/text/namevalue.h"
#include "platform/text/trim.h"
#include "platform/text/zeropad.h"

using namespace kalvora::text;

namespace kalvora::sample {
// Has no content: it serves as a template argument whose qualified name must show up in a class
// name.
struct TTag {};
class EPartError : public Exception {
 public:
  using Exception::Exception;
};
// The template case of a class name: the outer namespace is dropped while the argument in the
// angle brackets keeps its own.
template <class T>
class EBoxError : public Exception {
 public:
  using Exception::Exception;
};
}  // namespace kalvora::sample

TEST(Encoding, Cp1252RoundTripOfEveryByte) {
  std::string all;
  // Zero is left out, so the string has 255 bytes. The counter is an int because an unsigned char
  // would wrap from 255 to 0 and never reach 256. The range takes in 0x81, 0x8D, 0x8F, 0x90 and
  // 0x9D, to which windows-1252 assigns no character; they must come back unchanged too.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(Encoding, KnownCharacters) {
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "€");
  EXPECT_EQ(Cp1252ToUtf8("Administrat\xF6r"), "Administratör");
  EXPECT_EQ(Utf8ToCp1252("åäö€"), "\xE5\xE4\xF6\x80");
  // Outside windows-1252: a character reference for HTML, a question mark elsewhere.
  EXPECT_EQ(Utf8ToCp1252("a→b"), "a&#8594;b");
  EXPECT_EQ(Utf8ToCp1252("a→b", Unmappable::Question), "a?b");
  // One reference for the whole code point, U+1F600 = 128512, not one for each of its four UTF-8
  // bytes or for two surrogates.
  EXPECT_EQ(Utf8ToCp1252("😀"), "&#128512;");
}

TEST(Encoding, Utf8ToCp1252AtEveryPositionOfALongText) {
  // ASCII runs are copied in blocks: a converted character, a reference or a malformed byte
  // at any offset, and several references in a row, must land exactly where they belong.
  struct Piece {
    std::string utf8;
    std::string cp1252;
  };
  // The fourth piece is a lone 0xE5, malformed as UTF-8, which must pass through as the same byte.
  const Piece pieces[] = {{"å", "\xE5"}, {"€", "\x80"}, {"→", "&#8594;"}, {"\xE5", "\xE5"}, {"→😀", "&#8594;&#128512;"}};
  for (const Piece& piece : pieces)
    for (std::size_t offset = 0; offset <= 20; ++offset) {
      const std::string before(offset, 'a');
      const std::string after(20 - offset, 'z');
      // The filler totals 20 characters, so the first piece moves from the very start (offset 0)
      // to right against the second (offset 20), and the second ends the text each time. A run
      // that is empty, or cut short by the end of the input, is thus covered as well.
      EXPECT_EQ(Utf8ToCp1252(before + piece.utf8 + after + piece.utf8), before + piece.cp1252 + after + piece.cp1252)
          << piece.utf8 << " at " << offset;
    }
  EXPECT_EQ(Utf8ToCp1252(""), "");
  EXPECT_EQ(Utf8ToCp1252("→→→", Unmappable::Question), "???");
}

TEST(Encoding, MalformedUtf8IsReadAsCp1252) {
  // A lone 0xE5 is "å" in windows-1252: it must survive a round trip, not vanish.
  EXPECT_EQ(Utf8ToCp1252("k\xE5k"), "k\xE5k");
  EXPECT_EQ(DecodeUtf8OrCp1252("k\xE5k"), "kåk");
  EXPECT_EQ(DecodeUtf8OrCp1252("kåk"), "kåk");
}

TEST(Encoding, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"åäö", true},
      {"€", true},
      {"😀", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC3", false},              // cut sequence
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Encoding, ReferencesABrowserWritesForCharactersWindows1252LacksAreDecoded) {
  // The numbers that stay as typed are not characters: 0, 55296 (0xD800, a surrogate), 1114112
  // (0x110000, one past the last code point) and one too large for 32 bits. In "a&&#322;;" the
  // first & starts no reference and the second ; belongs to none, so both remain around the ł.
  const std::pair<const char*, const char*> cases[] = {
      {"Wa&#322;brzych", "Wałbrzych"},
      {"&#8364;&#322;", "&#8364;ł"},  // € has a byte: the user typed its reference
      {"&#128512;x", "\U0001F600x"},
      {"&#65;&#229;", "&#65;&#229;"},  // A and å have bytes
      {"&#322", "&#322"},              // no ';'
      {"&#;&#x142;&#-5;", "&#;&#x142;&#-5;"},
      {"&#0;&#55296;&#1114112;&#99999999999;", "&#0;&#55296;&#1114112;&#99999999999;"},
      {"a&&#322;;", "a&ł;"},
      {"", ""},
  };
  for (const auto& [posted, meant] : cases) EXPECT_EQ(DecodeUnmappableReferences(posted), meant) << posted;
}

TEST(Encoding, Latin1CaseFolding) {
  // ß has no single capital in windows-1252 and stays. ÿ becomes Ÿ, which is U+0178 and so lies
  // outside the Latin-1 range, where a fixed distance between cases would not find it.
  EXPECT_EQ(UpperCase("åäö éü abc ß ÿ"), "ÅÄÖ ÉÜ ABC ß Ÿ");
  // × (0xD7) sits among the capitals but is no letter; adding the usual 0x20 would turn it into ÷
  // (0xF7).
  EXPECT_EQ(LowerCase("ÅÄÖ ÉÜ ABC × Œ"), "åäö éü abc × œ");
  EXPECT_TRUE(SameText("Administratör", "ADMINISTRATÖR"));
  EXPECT_TRUE(SameText("DatabaseName", "databasename"));
  EXPECT_FALSE(SameText("ö", "o"));
  EXPECT_FALSE(SameText("ab", "abc"));
  EXPECT_TRUE(SameText("kont\xE5", "KONTÅ"));  // a windows-1252 byte after an ASCII run
  // By plain byte values "abc" would come after "ABD", since 'a' is 0x61 and 'A' 0x41; ignoring
  // case, c against D decides.
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
}

TEST(Escape, Html) {
  EXPECT_EQ(HtmlEscape(R"(<a href="x">&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("åäö"), "åäö");
}

TEST(Escape, UrlEncodeUsesWindows1252) {
  // å gives the single byte %E5, not the UTF-8 pair %C3%A5, and a space gives %20 rather than a
  // plus.
  EXPECT_EQ(UrlEncode("a b&c=d/å€"), "a%20b%26c%3Dd%2F%E5%80");
  EXPECT_EQ(UrlEncode("A-z_0.9~"), "A-z_0.9~");
  // The arrow has no windows-1252 byte, so its three UTF-8 bytes are escaped instead.
  EXPECT_EQ(UrlEncode("→"), "%E2%86%92");
}

TEST(Escape, UrlDecode) {
  struct Case {
    const char* in;
    bool plus;
    const char* out;
  };
  // The flag decides whether a plus means a space. An escape that is cut short or has a non-hex
  // digit is kept as typed, not dropped or refused.
  const Case cases[] = {
      {"a+b", true, "a b"},   {"a+b", false, "a+b"}, {"%E5%E4%F6", true, "åäö"}, {"%e5", true, "å"},
      {"100%", true, "100%"}, {"%zz", true, "%zz"},  {"%4", true, "%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in, c.plus), std::string(c.out)) << c.in;
  // The length is given because a string built from the literal alone would end at the zero byte
  // and be empty.
  EXPECT_EQ(UrlDecode("%00x"), std::string("\0x", 2));
  // Round trip through our own encoder.
  EXPECT_EQ(UrlDecode(UrlEncode("Ölands bank & co €")), "Ölands bank & co €");
}

TEST(Escape, HexDecode) {
  struct Case {
    const char* in;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"", true, ""},
      {"414200", true, std::string("AB\0", 3)},
      {"fFa0", true, "\xff\xa0"},
      {"414", false, ""},
      {"4g", false, ""},
      {"41 2", false, ""},
  };
  for (const auto& c : cases) {
    // Starting with old content shows that a successful decode replaces the string rather than
    // appending to it; "" must leave it empty.
    std::string bytes = "earlier content";
    EXPECT_EQ(HexDecode(c.in, bytes), c.ok) << c.in;
    // After a refusal the content of the output is left unchecked, so callers can't rely on it
    // from this test.
    if (c.ok) {
      EXPECT_EQ(bytes, c.out) << c.in;
    }
  }
}

TEST(Escape, JavaScript) {
  EXPECT_EQ(JsEscape(R"(a'b"c\d)"), R"(a\'b\"c\\d)");
  EXPECT_EQ(JsEscape("</script>\n"), "\\u003C/script\\u003E\\n");
  EXPECT_EQ(JsEscape(std::string("\x01", 1)), "\\u0001");
}

TEST(NameValueList, FirstPairWinsWithoutRegardToCase) {
  TNameValueList list;
  ParseUrlEncoded("ftg=001&ID=7&id=8&Del=1&flag&&empty=&n%E4mn=%C5sa", list);
  // The seven are ftg, ID, id, Del, flag, empty and nämn: duplicates are kept, a name without =
  // counts, and the nothing between the two ampersands does not.
  EXPECT_EQ(list.Count(), 7);
  EXPECT_EQ(list.Value("id"), "7");
  EXPECT_EQ(list.Value("DEL"), "1");
  EXPECT_TRUE(list.Has("flag"));
  EXPECT_EQ(list.Value("flag"), "");
  EXPECT_TRUE(list.Has("empty"));
  EXPECT_FALSE(list.Find("missing").has_value());
  EXPECT_EQ(list.Value("NÄMN"), "Åsa");
  EXPECT_EQ(list.Name(1), "ID");
  // Replaces the value of the first match, ID at index 1; the later id at index 2 keeps its 8, as
  // checked below.
  list.SetValue("id", "9");
  EXPECT_EQ(list.Value("Id"), "9");
  EXPECT_EQ(list.ValueFromIndex(2), "8");
}

TEST(Collation, SwedishOrderThenAccentThenCase) {
  // Each list is in collated order; every pair is checked both ways.
  const std::vector<std::vector<std::string>> orders = {
      {"", " x", "-x", "1", "10a", "9", "a", "b"},
      {"zebra", "åsa", "ärla", "ödla"},
      {"Zon", "Äpple", "Örn"},
      {"éclair", "Edla", "Fisk"},        // é sorts as e
      {"etta", "Etta", "étta", "Étta"},  // accent weighs more than case
      {"aa", "aA", "Aa", "AA", "ab"},    // case decides only between equal letters
      {"mull", "mux", "müll", "myr"},    // ü as y
      {"æra", "ärb", "øl", "öm"},        // æ as ä, ø as ö
      {"abc", "abcd"},
  };
  for (const auto& order : orders)
    for (std::size_t i = 0; i < order.size(); ++i)
      for (std::size_t j = 0; j < order.size(); ++j) {
        // The results must be exactly -1, 0 or 1, not merely of the right sign. With i equal to j,
        // each text is also compared with itself.
        const int expected = i < j ? -1 : (i > j ? 1 : 0);
        EXPECT_EQ(CompareCollated(order[i], order[j]), expected) << order[i] << " vs " << order[j];
      }
  // Malformed UTF-8 still orders deterministically and never equals different bytes.
  EXPECT_NE(CompareCollated("a\xFF", "a\xFE"), 0);
  EXPECT_EQ(CompareCollated("a\xFF", "a\xFE"), -CompareCollated("a\xFE", "a\xFF"));
}

TEST(CharSlice, CountsCharactersNotBytes) {
  EXPECT_EQ(CharSlice("Avskrivn. 0000001234 mars", 10, 10), "0000001234");
  // The ten letters in front take 20 bytes, so an offset counted in bytes would start in the
  // middle of them.
  EXPECT_EQ(CharSlice("Åäöåäöåäöå0000001234", 10, 10), "0000001234");
  EXPECT_EQ(CharSlice("kort", 10, 10), "");
  EXPECT_EQ(CharSlice("Avskrivn. 12", 10, 10), "12");
  EXPECT_EQ(CharSlice("Område", 0, 4), "Områ");
  EXPECT_EQ(CharCount("Område"), 6u);
  EXPECT_EQ(CharCount(""), 0u);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  EXPECT_EQ(CharCount("a\xff"
                      "b"),
            3u);  // a malformed byte is one character
}

// The two meanings of trimming: blanks (' ' only) and controls (every byte up to ' ').
TEST(Trim, BlanksAndControls) {
  struct Case {
    const char* text;
    const char* blanks;
    const char* rightBlanks;
    const char* controls;
    const char* rightControls;
  };
  // Ö ends in the byte 0x96, negative where char is signed; the controls test must not take it for
  // something below a space. In the second row the space before \r is not last, so trimming blanks
  // leaves it.
  const Case cases[] = {
      {"  AB  ", "AB", "  AB", "AB", "  AB"},
      {"\tAB \r\n", "\tAB \r\n", "\tAB \r\n", "AB", "\tAB"},
      {" A B ", "A B", " A B", "A B", " A B"},
      {"   ", "", "", "", ""},
      {"", "", "", "", ""},
      {" Ö\x01", "Ö\x01", " Ö\x01", "Ö", " Ö"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks) << c.text;
    EXPECT_EQ(TrimRightBlanks(c.text), c.rightBlanks) << c.text;
    EXPECT_EQ(TrimControls(c.text), c.controls) << c.text;
    EXPECT_EQ(TrimRightControls(c.text), c.rightControls) << c.text;
  }
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank("   "));
  EXPECT_FALSE(IsBlank(" \t "));
  EXPECT_FALSE(IsBlank(" a "));
}

TEST(ZeroPadded, FixedDigitsWithZerosInFront) {
  const struct {
    std::int64_t number;
    int digits;
    const char* padded;
  } cases[] = {
      {1, 3, "001"},     {0, 3, "000"},   {42, 3, "042"},      {999, 3, "999"},
      {1000, 3, "1000"}, {-5, 3, "-005"}, {-1234, 3, "-1234"}, {900002, 9, "000900002"},
      {0, 0, "0"},       {7, -2, "7"},    {5, 1, "5"},         {9223372036854775807, 20, "09223372036854775807"},
  };
  // The sign is not counted among the digits (-5 with 3 gives "-005"), a longer number is never
  // cut, and a width of zero or less adds nothing.
  for (const auto& c : cases) EXPECT_EQ(ZeroPadded(c.number, c.digits), c.padded) << c.number << " " << c.digits;
  // The requested width of 100 is capped: 39 zeros and the 3 make 40 characters.
  EXPECT_EQ(ZeroPadded(3, 100), std::string(39, '0') + "3");
  EXPECT_EQ(CompanyKey(1), "001");
  EXPECT_EQ(CompanyKey(12), "012");
}

TEST(Exception, OneBaseCatchesAndNamesTheClassThrown) {
  using namespace kalvora::sample;
  // Takes the exception by value with its own type, because throw uses the static type of its
  // operand; a parameter of the base type would slice it and lose the class name. Catching by
  // reference keeps the thrown class for ClassName.
  const auto caught = [](auto thrown) -> std::pair<std::string, std::string> {
    try {
      throw thrown;
    } catch (const kalvora::Exception& e) {
      return {e.ClassName(), e.Message()};
    }
  };
  EXPECT_EQ(caught(kalvora::Exception("Dataset not connected")),
            std::make_pair(std::string("Exception"), std::string("Dataset not connected")));
  EXPECT_EQ(caught(EPartError("Fält saknas")), std::make_pair(std::string("EPartError"), std::string("Fält saknas")));
  // Namespaces go, but not those inside template arguments.
  EXPECT_EQ(caught(EBoxError<TTag>("x")).first, "EBoxError<kalvora::sample::TTag>");
  // The name is worked out once a class: the same text each time.
  EXPECT_EQ(EPartError("a").ClassName(), EPartError("b").ClassName());
}
