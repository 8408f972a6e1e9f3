// Rules of the ledger pages without a host: the asset list's transaction file, the names
// that settings put into statement text, and character slices of host texts.
#include <gtest/gtest.h>

#include "platform/service/eventlog.h"
#include "reportservice/pages/accountfilter.h"
#include "reportservice/pages/ledgerlinks.h"
#include "reportservice/pages/objektpages.h"

namespace kalvora::pages {
namespace {

TEST(AssetList, TheTransactionFileFollowsTheLastPartParameterOnly) {
  struct Case {
    const char* request;
    const char* file;
  };
  const Case cases[] = {
      {"ftg=1&periodfr=202501&periodto=202511", "R.TRANSK"},
      {"ftg=1&kc=50", "R.TRANSM"},
      {"KJ=1&ftg=1", "R.TRANST"},
      {"kA=1210&xA=j&kosyn=B&KOFR=200&KOTO=210", "R.TRANSK"},  // the balance report's links
      {"ka=1&kc=2&kb=3", "R.TRANSL"},
      {"kk=1&kz=2&k=3&k%C3%A5=4&kab=5", "R.TRANSK"},  // no part parameter among them
      {"kd=1&KOSYN=Z", "R.TRANSN"},
  };
  for (const Case& c : cases) {
    text::TNameValueList params;
    text::ParseUrlEncoded(c.request, params);
    EXPECT_EQ(AssetTransactionFile(params), c.file) << c.request;
  }
}

TEST(SettingsNames, RefusedWithAnEventLogEntryThatNamesTheKey) {
  service::TEventLogCapture capture;
  EXPECT_EQ(SettingsStatementName("D.", "[Kund] Prefix"), "D.");
  EXPECT_EQ(SettingsPartLetter("c", "[Kund] SlagKontodel"), 'C');
  EXPECT_TRUE(capture.Entries().empty());
  EXPECT_THROW(SettingsStatementName("D.\"; drop", "[Kund] Prefix"), EAccountFilterError);
  EXPECT_THROW(SettingsPartLetter("K", "[Kund] SlagKontodel"), EAccountFilterError);
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].Text.find("[Kund] Prefix"), std::string::npos) << entries[0].Text;
  EXPECT_NE(entries[1].Text.find("[Kund] SlagKontodel"), std::string::npos) << entries[1].Text;
}

}  // namespace
}  // namespace kalvora::pages
