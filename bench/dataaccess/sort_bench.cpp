// Sorting a million cached rows in memory (TcsBuffers::Sort, as TcsDataset::SortByField runs
// it) against std::stable_sort of the same keys copied into a vector, side by side in one
// run: by an integer field and by a text field (both sides collate texts the same way), on
// random, already sorted and all-equal keys. Prints the best of five runs and the ratio.
//   build/bench/dataaccess/dataaccess_sort_bench [ROWS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dataaccess/csClasses.h"
#include "platform/text/collate.h"

using namespace kalvora::dataaccess;

namespace {

// A row as a query of eight columns caches it: an integer, a 40-character text and some
// further columns, then the record number.
constexpr int kIntOffset = 0;   // flag + 4 bytes
constexpr int kTextOffset = 8;  // flag + 41 bytes
constexpr int kTextBytes = 41;
constexpr int kRecordSize = 128;

struct TKeys {
  std::vector<int32_t> Integers;
  std::vector<std::string> Texts;
};

TKeys MakeKeys(int rows, const std::string& order) {
  TKeys keys;
  keys.Integers.resize(rows);
  keys.Texts.resize(rows);
  std::mt19937 random(42);
  const char* words[] = {"Leverantör", "Kassa", "Bank", "Åkeri", "Ölhall", "Ängby", "kontor", "Moms", "Lön", "Hyra"};
  for (int i = 0; i < rows; ++i) {
    const int v = order == "equal" ? 7 : (order == "sorted" ? i : static_cast<int>(random() % 1'000'000'000));
    keys.Integers[i] = v;
    char text[kTextBytes];
    std::snprintf(text, sizeof text, "%s %09d", words[(v / 7) % 10], v);
    keys.Texts[i] = text;
  }
  if (order == "sorted")
    std::stable_sort(keys.Texts.begin(), keys.Texts.end(), [](const std::string& a, const std::string& b) {
      return kalvora::text::CompareCollated(a, b) < 0;
    });
  return keys;
}

TcsBuffers MakeRows(const TKeys& keys) {
  TcsBuffers rows;
  rows.SetRecordSize(kRecordSize);
  std::byte record[kRecordSize]{};
  for (std::size_t i = 0; i < keys.Integers.size(); ++i) {
    record[kIntOffset] = std::byte{1};
    std::memcpy(record + kIntOffset + 1, &keys.Integers[i], 4);
    record[kTextOffset] = std::byte{1};
    std::memset(record + kTextOffset + 1, 0, kTextBytes);
    std::memcpy(record + kTextOffset + 1, keys.Texts[i].data(), keys.Texts[i].size());
    rows.Add(record);
  }
  return rows;
}

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  constexpr int kRuns = 5;
  std::printf("%-8s %-8s %12s %12s %7s\n", "keys", "field", "row cache", "vector", "ratio");
  for (const std::string order : {"random", "sorted", "equal"}) {
    const TKeys keys = MakeKeys(rows, order);
    for (const bool text : {false, true}) {
      double ours = 1e9, baseline = 1e9;
      for (int run = 0; run < kRuns; ++run) {
        TcsBuffers cache = MakeRows(keys);
        ours = std::min(ours, Seconds([&] {
                          if (text) cache.SortRange(0, cache.Count() - 1, ftString, kTextBytes, kTextOffset, true);
                          else cache.SortRange(0, cache.Count() - 1, ftInteger, 4, kIntOffset, true);
                        }));
        TKeys copy = keys;
        baseline = std::min(baseline, Seconds([&] {
                              if (text)
                                std::stable_sort(copy.Texts.begin(), copy.Texts.end(),
                                                 [](const std::string& a, const std::string& b) {
                                                   return kalvora::text::CompareCollated(a, b) < 0;
                                                 });
                              else std::stable_sort(copy.Integers.begin(), copy.Integers.end());
                            }));
      }
      std::printf("%-8s %-8s %10.1f ms %10.1f ms %7.2f\n", order.c_str(), text ? "text" : "integer", ours * 1e3,
                  baseline * 1e3, ours / baseline);
    }
  }
  return 0;
}
