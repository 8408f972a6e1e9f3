// Several invoice documents built at once, each on its own thread with its own queries,
// images and PDF writer, give the same bytes as built one at a time.
#include "documents/fakturadocument.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "invoice_fixture.h"

namespace kalvora::documents {
namespace {

TEST(FakturaConcurrency, DocumentsBuiltAtOnceMatchThoseBuiltAlone) {
  const std::string data = KALVORA_DEMO_HOST "/data/";
  test::TInvoiceDatabases databases(data + "QS36F.sqlite", data + "FAKTDB.sqlite", ";LoadExt=" KALVORA_DEMO_EXTENSION);
  const std::vector<std::string> vouchers{"900001", "900005", "900006", "900009", "900011", "900012"};
  auto build = [](const std::string& vernr) {
    TFakturaDocument document("001", vernr, KALVORA_DEMO_HOST);
    document.OnLog = [](const std::string&) {};
    return document.Build();
  };
  std::map<std::string, std::string> alone;
  for (const std::string& vernr : vouchers) alone[vernr] = build(vernr).Bytes;

  constexpr int kThreads = 6;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        try {
          for (int round = 0; round < 3; ++round)
            for (std::size_t i = 0; i < vouchers.size(); ++i)
              results[t].push_back(build(vouchers[(i + t) % vouchers.size()]).Bytes);
        } catch (const std::exception& error) {
          failures[t] = error.what();
        }
      });
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(failures[t], "") << t;
    ASSERT_EQ(results[t].size(), 3 * vouchers.size());
    for (std::size_t n = 0; n < results[t].size(); ++n) {
      const std::string& vernr = vouchers[(n % vouchers.size() + t) % vouchers.size()];
      // The PDF writer stamps no time into the file, so the bytes match exactly.
      EXPECT_EQ(results[t][n], alone[vernr]) << "thread " << t << " voucher " << vernr;
    }
  }
}

}  // namespace
}  // namespace kalvora::documents
