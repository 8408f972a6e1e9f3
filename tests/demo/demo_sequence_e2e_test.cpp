// A page's figures never depend on what earlier requests asked. For every kind of report
// page (balance report, transactions, verification, customer invoices, fixed assets, each
// personnel type, and their workbooks) one tessaro answers the variant without rows several
// times and then the variant with rows; its answer must be byte for byte the one a second
// tessaro gives, which never saw a variant without rows. The variants without rows are
// pages too, never an error.

#include <gtest/gtest.h>

#include "personnel_support.h"

using personneltest::TAnswer;
using personneltest::TDemo;

namespace {

struct TVariants {
  const char* Empty;   // asked first, several times: no rows
  const char* Filled;  // then this one: rows
};

const TVariants kPages[] = {
    {"/saldo.dll/show?ftg=1&id=MEDEL01&del=2&k1=999", "/saldo.dll/show?ftg=1&id=MEDEL01&del=2&k1=10"},
    {"/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=999", "/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=120"},
    {"/saldo.dll/show?excel=yes&ftg=1&id=ANSV01&del=2&k1=999",
     "/saldo.dll/show?excel=yes&ftg=1&id=ANSV01&del=2&k1=120"},
    {"/trans.dll?ftg=1&periodfr=202501&periodto=202511&ka=9999",
     "/trans.dll?ftg=1&periodfr=202501&periodto=202511&ka=5010"},
    {"/ver.dll?ftg=1&vernr=999999&bokdat=20250103&ttyp=816", "/ver.dll?ftg=1&vernr=29&bokdat=20250103&ttyp=816"},
    {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&kA=9999",
     "/reslist.dll?ftg=1&periodfr=202501&periodto=202511&kA=3010"},
    {"/reslist.dll?excel=yes&ftg=1&periodfr=202501&periodto=202511&kA=9999",
     "/reslist.dll?excel=yes&ftg=1&periodfr=202501&periodto=202511&kA=3010"},
    {"/resfak.dll?ftg=1&faknr=1", "/resfak.dll?ftg=1&faknr=900001"},
    {"/objlist.dll?ftg=1&periodfr=202501&periodto=202511&ka=9999",
     "/objlist.dll?ftg=1&periodfr=202501&periodto=202511&ka=7832"},
    {"/objhist.dll?ftg=1&objnr=9999999999", "/objhist.dll?ftg=1&objnr=0000001234"},
    {"/person.dll?typ=1&periodfr=202501&periodto=202503&kB=129",
     "/person.dll?typ=1&periodfr=202501&periodto=202503&kB=120"},
    {"/person.dll?typ=2&lart=9999&periodfr=202501&periodto=202503&kB=120",
     "/person.dll?typ=2&lart=1010&periodfr=202501&periodto=202503&kB=120"},
    {"/person.dll?typ=3&periodfr=202501&periodto=202503&kB=129",
     "/person.dll?typ=3&periodfr=202501&periodto=202503&kB=120"},
    {"/person.dll?excel=yes&typ=3&periodfr=202501&periodto=202503&kB=129",
     "/person.dll?excel=yes&typ=3&periodfr=202501&periodto=202503&kB=120"},
    {"/person.dll?typ=4&anstnr=1&periodfr=202501&periodto=202503&kB=120",
     "/person.dll?typ=4&anstnr=9104225567&periodfr=202501&periodto=202503&kB=120"},
    {"/person.dll?typ=6&periodfr=202501&periodto=202503&kB=129",
     "/person.dll?typ=6&periodfr=202501&periodto=202503&kB=120"},
    {"/person.dll?typ=7&periodfr=202501&periodto=202503&kB=129",
     "/person.dll?typ=7&periodfr=202501&periodto=202503&kB=120"},
};

// The answer's bytes after its headers (which carry the time of the answer).
std::string Content(const TAnswer& a) {
  const std::size_t end = a.Raw.find("\r\n\r\n");
  return end == std::string::npos ? a.Raw : a.Raw.substr(end + 4);
}

bool IsErrorPage(const TAnswer& a) {
  return a.Body.find("Internt programfel") != std::string::npos || a.Body.find("<H4>FEL:</H4>") != std::string::npos;
}

TEST(PageSequence, FilledVariantAfterEmptyOnesAnswersAsAFreshProcess) {
  // The PIN login keeps the many requests quick; BERTIL may see responsibility 12*.
  TDemo fresh("BERTIL", "99879", "pin");
  std::vector<TAnswer> expected;
  for (const TVariants& page : kPages) {
    expected.push_back(fresh.Get(page.Filled));
    EXPECT_FALSE(IsErrorPage(expected.back())) << page.Filled << "\n" << expected.back().Body.substr(0, 400);
  }

  TDemo browsed("BERTIL", "99879", "pin");
  for (std::size_t i = 0; i < std::size(kPages); ++i) {
    const TVariants& page = kPages[i];
    SCOPED_TRACE(page.Filled);
    for (int round = 0; round < 3; ++round) {
      const TAnswer empty = browsed.Get(page.Empty);
      EXPECT_EQ(empty.Status, "HTTP/1.1 200 OK");
      EXPECT_FALSE(IsErrorPage(empty)) << page.Empty << "\n" << empty.Body.substr(0, 400);
    }
    const TAnswer filled = browsed.Get(page.Filled);
    EXPECT_EQ(filled.Status, expected[i].Status);
    EXPECT_EQ(filled.ContentType, expected[i].ContentType);
    EXPECT_TRUE(Content(filled) == Content(expected[i])) << "the answer differs from the fresh process's:\n"
                                                         << filled.Body.substr(0, 600) << "\n--- fresh:\n"
                                                         << expected[i].Body.substr(0, 600);
  }
}

}  // namespace
