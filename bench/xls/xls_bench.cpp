// Writes a 100,000-row x 10-column workbook (five text and five number
// columns) and prints its speed in MB/s and rows/s. A BIFF8 sheet holds
// 65,536 rows, so the rows fill a first sheet and continue on a second.
//
// Baseline, run side by side: the same cells written as CSV text into a
// std::string (no styles, no shared strings, no container), the least work
// that serialising these cells can take. The ratio shows what the workbook
// format costs on top of it.
//
//   xls_bench [rows] [repetitions] [file]
// With a file name, the last workbook is also saved there for inspection.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xls/workbook.h"

namespace {

using Clock = std::chrono::steady_clock;
using kalvora::xls::TCellFormat;

constexpr int kColumns = 10;

struct Row {
  std::string account;   // one of a few hundred: shared strings repeat
  std::string name;      // one of a few thousand
  std::string invoice;   // unique
  std::string text;      // unique, with Swedish letters
  std::string currency;  // "SEK" or "€"
  double year;
  double period;
  double verification;
  double amount;  // two decimals
  double rate;    // no short form
};

std::vector<Row> makeRows(int count) {
  std::vector<Row> rows;
  rows.reserve(count);
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < count; ++i) {
    Row row;
    row.account = "30" + std::to_string(10 + next() % 400) + " Försäljning";
    row.name = "Leverantör " + std::to_string(next() % 5000);
    row.invoice = "F" + std::to_string(1000000 + i);
    row.text = "Rad " + std::to_string(i) + " åäö avser period " + std::to_string(1 + i % 12);
    row.currency = i % 7 ? "SEK" : "€";
    row.year = 2000 + i % 25;
    row.period = 1 + i % 13;
    row.verification = 1000000 + i;
    row.amount = static_cast<double>(static_cast<std::int64_t>(next() % 100000000) - 50000000) / 100.0;
    row.rate = 1.0 / (1 + next() % 1000);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string writeWorkbook(const std::vector<Row>& rows) {
  kalvora::xls::TWorkbook book;
  const auto heading = book.AddStyle(TCellFormat().WithBold().WithFill(kalvora::xls::colour::kSilver));
  const auto amount = book.AddStyle(TCellFormat().WithNumberFormat("### ### ### ### ###.00"));
  const auto period = book.AddStyle(TCellFormat().WithNumberFormat("00"));
  const char* names[kColumns] = {"Konto", "Namn",   "Faktura", "Text",   "Valuta",
                                 "År",    "Period", "Vernr",   "Belopp", "Kurs"};
  kalvora::xls::TSheet* sheet = nullptr;
  std::uint32_t r = 0;
  for (const Row& row : rows) {
    if (!sheet || r == kalvora::xls::kMaxRows) {
      sheet = &book.AddSheet();
      for (std::uint32_t c = 0; c < kColumns; ++c) {
        sheet->SetText(0, c, names[c], heading);
        sheet->AutoFitColumn(c);
      }
      r = 1;
    }
    sheet->SetText(r, 0, row.account);
    sheet->SetText(r, 1, row.name);
    sheet->SetText(r, 2, row.invoice);
    sheet->SetText(r, 3, row.text);
    sheet->SetText(r, 4, row.currency);
    sheet->SetNumber(r, 5, row.year);
    sheet->SetNumber(r, 6, row.period, period);
    sheet->SetNumber(r, 7, row.verification);
    sheet->SetNumber(r, 8, row.amount, amount);
    sheet->SetNumber(r, 9, row.rate);
    ++r;
  }
  return book.SaveToString();
}

std::string writeCsv(const std::vector<Row>& rows) {
  std::string out;
  char buffer[64];
  auto number = [&](double value) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  };
  for (const Row& row : rows) {
    out += row.account, out += ',', out += row.name, out += ',', out += row.invoice, out += ',';
    out += row.text, out += ',', out += row.currency, out += ',';
    number(row.year), out += ',', number(row.period), out += ',', number(row.verification), out += ',';
    number(row.amount), out += ',', number(row.rate), out += '\n';
  }
  return out;
}

template <typename F>
double medianSeconds(int repetitions, std::size_t& bytes, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    const std::string result = run();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    bytes = result.size();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rowCount = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  if (rowCount <= 0 || repetitions <= 0) {
    std::fprintf(stderr, "usage: xls_bench [rows] [repetitions] [file]\n");
    return 2;
  }
  const std::vector<Row> rows = makeRows(rowCount);

  std::size_t xlsBytes = 0, csvBytes = 0;
  const double xls = medianSeconds(repetitions, xlsBytes, [&] { return writeWorkbook(rows); });
  const double csv = medianSeconds(repetitions, csvBytes, [&] { return writeCsv(rows); });

  std::printf("rows: %d x %d columns, median of %d runs\n", rowCount, kColumns, repetitions);
  std::printf("workbook: %8.1f ms  %7.2f MB  %7.1f MB/s  %10.0f rows/s\n", xls * 1e3, xlsBytes / 1e6,
              xlsBytes / 1e6 / xls, rowCount / xls);
  std::printf("CSV baseline: %4.1f ms  %7.2f MB  %7.1f MB/s  %10.0f rows/s\n", csv * 1e3, csvBytes / 1e6,
              csvBytes / 1e6 / csv, rowCount / csv);
  std::printf("workbook time / CSV time: %.2f\n", xls / csv);
  if (argc > 3) {
    const std::string file = writeWorkbook(rows);
    std::ofstream(argv[3], std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  return 0;
}
