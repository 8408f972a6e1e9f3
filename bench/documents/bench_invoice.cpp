// The whole invoice answer against the pure decoding of its page images, side by side in
// one run: for the demo host's ten-page invoice (company 001, voucher 900007) the time of
// TFakturaDocument::Build on a first view (statements, blob reads, decoding, CCITT G4
// coding, PDF; the page cache emptied before), on a repeat view (the coded pages from the
// cache), and the time of TcsBitmap::LoadFromStream over the same ten blobs held in
// memory. Prints the median of each and the ratios against the decoding.
//   bench_invoice [demo host folder, default build/demo-host] [runs, default 15] [repeat]
// With "repeat" it only answers repeat views, as many as runs says (for a profiler).
// The demo host is written by the CTest fixture demo_host (ctest -R demo_host_setup).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"
#include "documents/bitmap.h"
#include "documents/fakturadocument.h"
#include "documents/pageimagecache.h"

using namespace kalvora;
using namespace kalvora::documents;

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) try {
  const std::filesystem::path host = std::filesystem::absolute(argc > 1 ? argv[1] : "build/demo-host");
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  if (!std::filesystem::exists(host / "data" / "FAKTDB.sqlite")) {
    std::fprintf(stderr, "no demo host in %s (run: ctest -R demo_host_setup)\n", host.c_str());
    return 2;
  }
  setenv("ODBCSYSINI", host.c_str(), 0);
  std::string loadExt;
  for (const char* candidate : {"../demo/kalvorahost.so", "demo/kalvorahost.so"})
    if (std::filesystem::exists(host / candidate)) loadExt = ";LoadExt=" + (host / candidate).string();

  dataaccess::TcsODBCDatabase qs36f("QS36F"), faktdb("FAKTDB");
  for (auto [database, driver, file] : {std::tuple{&qs36f, "Client Access ODBC Driver (32-bit)", "QS36F.sqlite"},
                                        std::tuple{&faktdb, "SQL Server", "FAKTDB.sqlite"}}) {
    database->SetLoginPrompt(false);
    database->SetODBCDriverName(driver);
    database->SetParams({"Database=" + (host / "data" / file).string() + loadExt});
  }

  // The page blobs, read once.
  std::vector<std::string> blobs;
  {
    dataaccess::TcsQuery pages;
    pages.SetDataBaseName("FAKTDB");
    pages.SetSQL("select PICTURE from LEVFBILD where COMPANY = 1 and ACCOUNT = 900007 order by PAGENR");
    pages.Open();
    for (; !pages.Eof(); pages.Next())
      blobs.push_back(pages.CreateBlobStream(pages.FieldByName("PICTURE"), dataset::bmRead)->ReadToEnd());
  }
  if (argc > 3 && std::string(argv[3]) == "repeat") {
    for (int run = 0; run < runs; ++run) TFakturaDocument("001", "900007", host).Build();
    return 0;
  }
  std::size_t pdfBytes = 0;
  std::vector<double> first, repeat, decode;
  for (int run = 0; run < runs; ++run) {
    TPageImageCache::Instance().Clear();
    const auto t0 = Clock::now();
    const TFakturaAnswer result = TFakturaDocument("001", "900007", host).Build();
    const auto t1 = Clock::now();
    const TFakturaAnswer again = TFakturaDocument("001", "900007", host).Build();
    const auto t2 = Clock::now();
    for (const std::string& blob : blobs) {
      TMemoryStream stream(blob);
      TcsBitmap image;
      image.LoadFromStream(stream);
      if (image.GetEmpty()) throw std::runtime_error("a page did not decode: " + image.LoadError());
    }
    const auto t3 = Clock::now();
    if (again.Bytes != result.Bytes) throw std::runtime_error("the repeat view differs from the first view");
    pdfBytes = result.Bytes.size();
    first.push_back(Milliseconds(t1 - t0));
    repeat.push_back(Milliseconds(t2 - t1));
    decode.push_back(Milliseconds(t3 - t2));
  }
  const double a = Median(first), r = Median(repeat), d = Median(decode);
  std::printf("invoice 001/900007: %zu pages, PDF %zu bytes, median of %d runs\n", blobs.size(), pdfBytes, runs);
  std::printf("  first view (TFakturaDocument::Build)     %8.2f ms\n", a);
  std::printf("  repeat view (coded pages cached)         %8.2f ms\n", r);
  std::printf("  decoding the page blobs only             %8.2f ms\n", d);
  std::printf("  ratio first view / decode                %8.2f\n", a / d);
  std::printf("  ratio repeat view / decode               %8.2f\n", r / d);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "bench_invoice: %s\n", error.what());
  return 1;
}
