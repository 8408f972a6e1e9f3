#include "reportservice/pages/saldoreport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/errors.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "reportservice/core/global.h"

namespace kalvora::pages {

namespace {

using text::HtmlEscape;
using text::UrlEncode;

constexpr const char* kPercentMask = "### ### ### ### ###.;;#";
constexpr const char* kPercentFieldMask = "### ### ### ### ###.\"%\";;#\"%\"";

std::string_view StripBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsBlank(std::string_view text) { return StripBlanks(text).empty(); }

// Length in characters (account values may hold å, ä, ö).
std::size_t CharCount(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++count) text::NextCodePoint(utf8, pos);
  return count;
}

// The first count characters of a UTF-8 text.
std::string CutChars(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < utf8.size(); ++taken) text::NextCodePoint(utf8, pos);
  return std::string(utf8.substr(0, pos));
}

// A value against a range of text bounds: each comparison cuts the value to that bound's
// length; a shorter value is compared as it is.
bool InRange(std::string_view value, std::string_view from, std::string_view to) {
  return CutChars(value, CharCount(from)) >= from && CutChars(value, CharCount(to)) <= to;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y%m%d", &local);
  return buffer;
}

// A row's amount; 0 for a column the statement does not have.
double Amount(const dataset::TField* field) { return field != nullptr ? field->AsFloat() : 0; }

std::string Slice(std::string_view text, std::size_t start, std::size_t count) {
  return start < text.size() ? std::string(text.substr(start, count)) : std::string();
}

}  // namespace

TSaldoReport::TSaldoReport(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  SetSeparators(',', '.');
  FSpecQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetReportName("???");
  FHtml = FParams.Value("excel") != "yes" && !(FParams.Value("graph") > " ");
  BuildReport();
}

TSaldoReport::~TSaldoReport() = default;

dataset::TDataSet* TSaldoReport::GetDataset() { return &FQuery; }

std::string TSaldoReport::Markup(std::string_view text) const {
  return FHtml ? HtmlEscape(text) : std::string(text);
}

std::string TSaldoReport::KParam(int level) const { return FParams.Value("k" + std::to_string(level)); }

void TSaldoReport::SetParam(const std::string& name, std::string value) { FParams.SetValue(name, std::move(value)); }

void TSaldoReport::RemoveParam(const std::string& name) {
  if (!FParams.Has(name)) return;
  text::TNameValueList kept;
  for (const auto& [key, value] : FParams)
    if (!text::SameText(key, name)) kept.Add(key, value);
  FParams = std::move(kept);
}

void TSaldoReport::BuildReport() {
  // 1. The request.
  FCompany = Param("ftg");
  FReportId = Param("id");
  const std::string del = Param("del");
  const std::string k[3] = {Param("k1"), Param("k2"), Param("k3")};
  FColumn3Formula.clear();
  FColumn4Formula.clear();
  FLevel = saldo::ParseLevel(del);  // an index into the level letters: 1 to 8 or the error page
  FCompanyNumber = saldo::ParseInteger(FCompany);

  // 2. The specification record.
  FSpecQuery.SetSQL(saldo::SpecStatement());
  FSpecQuery.ParamByName("ftg").SetAsInteger(FCompanyNumber);
  FSpecQuery.ParamByName("id").SetAsString(FReportId);
  FSpecQuery.Open();
  FSpec = saldo::ReadSpec(FSpecQuery);
  FSpecQuery.Close();

  // 3-4. Levels.
  FLevelLetters = FSpec.KDELAR + "    ";
  // A trimmed KDELAR still gives a letter (a blank) for every level 1 to 8.
  if (FLevelLetters.size() < 8) FLevelLetters.resize(8, ' ');
  FLevelLetter = FLevelLetters.substr(static_cast<std::size_t>(FLevel - 1), 1);
  const std::string* masks[4] = {&FSpec.FR1, &FSpec.FR2, &FSpec.FR3, &FSpec.FR4};
  for (int n = 0; n < 4; ++n) FLevelWidths[static_cast<std::size_t>(n)] = saldo::ReadLevelWidth(*masks[n]);
  FLevelCount = static_cast<int>(StripBlanks(FSpec.KDELAR).size());

  // 5. Headings, scale, formulas, dates.
  // Headings and captions are host text; "<br>" joins them as markup below.
  std::string brub[4] = {Markup(FSpec.BRUB1), Markup(FSpec.BRUB2), Markup(FSpec.BRUB3), Markup(FSpec.BRUB4)};
  const char ber = FSpec.BER.empty() ? ' ' : FSpec.BER.front();
  const std::string tkr = FSpec.TKR.empty() ? std::string() : FSpec.TKR.substr(0, 1);
  const std::string rp(StripBlanks(FSpec.RP));
  FColumn4Formula = std::string(StripBlanks(FSpec.FORMEL4));
  FSignReversed = FSpec.STKNV1 == "X";
  SetReportName(Markup(FSpec.SBEN));
  FUpdateDate = FSpec.SDAT;
  saldo::ParseInteger(Slice(FUpdateDate, 0, 4));  // the reference year and month must be numbers
  saldo::ParseInteger(Slice(FUpdateDate, 4, 2));
  FUpdateTime = FSpec.STID;

  // 6. The period of the transaction links, and the filters passed on to the linked pages.
  FTransFrom = FSpec.STRFR;
  FTransTo = FSpec.STRTO;
  if (!IsBlank(FTransFrom) && !IsBlank(FTransTo)) {
    FTransFrom = saldo::ResolvePeriodCode(FTransFrom, FUpdateDate);
    FTransTo = saldo::ResolvePeriodCode(FTransTo, FUpdateDate);
  }
  FEjDel1 = StripBlanks(FSpec.EJDEL1);
  FEjFr1 = StripBlanks(FSpec.EJFR1);
  FEjTo1 = StripBlanks(FSpec.EJTO1);
  FEjDel2 = StripBlanks(FSpec.EJDEL2);
  FEjFr2 = StripBlanks(FSpec.EJFR2);
  FEjTo2 = StripBlanks(FSpec.EJTO2);
  FKoSyn = StripBlanks(FSpec.KOSYN);
  FKoFr = FSpec.KOFR;
  FKoTo = FSpec.KOTO;

  // 7-9. The base column, its period and the period end.
  int base = 0;
  if (!IsBlank(FSpec.STRKOL)) {
    const std::string column(StripBlanks(FSpec.STRKOL));
    base = column == "1" ? 1 : column == "2" ? 2 : column == "3" ? 3 : 0;
  } else if (!IsBlank(FSpec.SRK1F)) {
    base = 1;
  } else if (!IsBlank(FSpec.SRK2F)) {
    base = 2;
  } else if (!IsBlank(FSpec.SRK3F)) {
    base = 3;
  } else {
    base = 1;
  }
  const std::string* starts[3] = {&FSpec.SRK1F, &FSpec.SRK2F, &FSpec.SRK3F};
  const std::string* ends[3] = {&FSpec.SRK1T, &FSpec.SRK2T, &FSpec.SRK3T};
  if (base >= 1) {
    FPeriodEnd = saldo::PeriodEndFromCode(*ends[base - 1], FUpdateDate);
    FPeriodFrom = saldo::ResolvePeriodCode(*starts[base - 1], FUpdateDate);
    FPeriodTo = saldo::ResolvePeriodCode(*ends[base - 1], FUpdateDate);
  } else {
    FPeriodEnd = Today();
  }

  // 10. The accounts chosen on the levels above.
  for (int n = 1; n < FLevel && n <= 3; ++n) {
    const std::string letter = FLevelLetters.substr(static_cast<std::size_t>(n - 1), 1);
    const std::string& value = k[n - 1];
    Criteria().Add(FGlobal.GetAccountPartName(FCompany, letter),
                   value + " " + FGlobal.GetAccountText(FCompany, letter, value, FPeriodEnd));
  }

  // 11. Period captions.
  const std::string captions[3] = {Markup(FSpec.P1), Markup(FSpec.P2), Markup(FSpec.P3)};
  const bool withCaption[3] = {true, true, !IsBlank(FSpec.P3)};
  if (FSpec.RUBPER == "F" || FSpec.RUBPER == "E") {
    for (int c = 0; c < 3; ++c) {
      if (!withCaption[c]) continue;
      brub[c] = FSpec.RUBPER == "F" ? captions[c] + "<br>" + brub[c] : brub[c] + "<br>" + captions[c];
    }
  }

  // 12. Target template and the account column's heading.
  const std::string template_(StripBlanks(FSpec.SRPMA));
  FTargetTemplate = template_ > "000" ? saldo::ParseInteger(template_) : 0;
  const std::string accountHeading = FGlobal.GetAccountPartName(FCompany, FLevelLetter);

  // 13. Amount scale.
  const saldo::TAmountScale scale = saldo::AmountScale(tkr);
  FDivisor = scale.Divisor;
  SetNumberFormat(scale.NumberFormat);
  std::string above = scale.Text;

  // 14. The target value.
  int months = 0;
  {
    const std::string monthText = Slice(FPeriodEnd, 4, 2);
    months = saldo::ParseInteger(monthText);
    if (months > 12) months = 12;
  }
  double target = 0;
  if (FTargetTemplate == 0) {
    target = months * 100.0 / 12;
    FTarget = !rp.empty() ? static_cast<float>(target) : 100.0f;
  } else {
    FTarget = GetTarget(FCompanyNumber, FTargetTemplate, months);
    target = FTarget;
  }
  if (!rp.empty()) above += ", Riktvärde " + dataset::FormatFloat(NumberFormat(), target) + "%";
  SetTextAbove(above);

  // 15. Top links.
  const std::string suffix = ParamSuffix();
  TopLinks().Add("Excel", "/saldo.dll/show?excel=yes" + suffix);
  TopLinks().Add("Skriv ut", "javascript:window.print()");
  TopLinks().Add("Visa graf", PopupHref("popup2", "/saldo.dll/show?graph=0" + suffix));

  // 16. The report statement.
  saldo::TStatementShape shape;
  shape.Level = FLevel;
  shape.Divisor = FDivisor;
  if (brub[2] > " ") {
    FColumn3Formula = saldo::Column3Formula(ber);
    shape.Column3Formula = !FColumn3Formula.empty();
    shape.HostColumn3 = FColumn3Formula.empty();  // a blank BER, or one that names no formula
  }
  shape.Column4 = !FColumn4Formula.empty();
  FStatement = saldo::ReportStatement(shape);
  FQuery.SetSQL(FStatement);
  FQuery.ParamByName("id").SetAsString(FReportId);
  FQuery.ParamByName("ftg").SetAsInteger(FCompanyNumber);
  for (int n = 1; n < FLevel && n <= 3; ++n) FQuery.ParamByName("k" + std::to_string(n)).SetAsString(k[n - 1]);

  // 17. Open, with the display handlers installed once the fields exist.
  FQuery.AfterOpen = [this](dataset::TDataSet&) { ReportAfterOpen(); };
  FQuery.Open();

  // 18. The largest amount of column 1, and the totals of the formulas' Summa operands.
  FMaxAmount1 = 0;
  for (; !FQuery.Eof(); FQuery.Next()) {
    const double v1 = Amount(FRbel1);
    FMaxAmount1 = std::max(FMaxAmount1, std::fabs(v1));
    FTotal1 += v1;
    FTotal2 += Amount(FRbel2);
    if (FColumn3Formula.empty()) FTotal3 += Amount(FRbel3);
  }
  FQuery.First();

  // 19. Labels, visibility, masks and the summed and charted columns.
  FQuery.Fields()[0].SetDisplayLabel(Markup(accountHeading));
  if (dataset::TField* trans = FQuery.FindField("TRANS")) trans->SetDisplayLabel(" ");
  const auto amountColumn = [&](const char* name, const std::string& heading) {
    dataset::TField* field = FQuery.FindField(name);
    if (field == nullptr) return;
    if (!IsBlank(heading)) {
      field->SetDisplayLabel(heading);
      field->SetVisible(true);
      field->SetDisplayFormat(NumberFormat());
      SumFields().Add(name);
      PieChartFields().Add(name);
    } else {
      field->SetVisible(false);
    }
  };
  amountColumn("RBEL1", brub[0]);
  amountColumn("RBEL2", brub[1]);
  if (dataset::TField* field = FQuery.FindField("RBEL3")) {
    field->SetDisplayLabel(brub[2]);
    SumFields().Add("RBEL3");
    if (ber == ' ') PieChartFields().Add("RBEL3");
    else BarChartFields().Add("RBEL3");
    field->SetDisplayFormat(saldo::IsPercentFormula(FColumn3Formula) ? kPercentFieldMask : NumberFormat());
  }
  if (dataset::TField* field = FQuery.FindField("GRAF3")) field->SetDisplayLabel("   ");
  if (dataset::TField* field = FQuery.FindField("RBEL4")) {
    field->SetDisplayLabel(brub[3]);
    SumFields().Add("RBEL4");
    BarChartFields().Add("RBEL4");
    field->SetDisplayFormat(saldo::IsPercentFormula(FColumn4Formula) ? kPercentFieldMask : NumberFormat());
  }
  if (dataset::TField* field = FQuery.FindField("GRAF4")) field->SetDisplayLabel("   ");

  // 20-21. Sums and the text below the table.
  SetOnSums([this](TSums& sums) { CalcSums(sums); });
  SetTextBelow("Organisation: " + HtmlEscape(FGlobal.GetCompanyName(FCompany)) +
               "&nbsp;&nbsp;&nbsp;<font size=\"1\">Rapporten uppdaterad " + HtmlEscape(Slice(FUpdateDate, 0, 4)) +
               "-" + HtmlEscape(Slice(FUpdateDate, 4, 2)) + "-" + HtmlEscape(Slice(FUpdateDate, 6, 2)) + " kl. " +
               HtmlEscape(Slice(FUpdateTime, 0, 2)) + ":" + HtmlEscape(Slice(FUpdateTime, 2, 2)));
}

void TSaldoReport::ReportAfterOpen() {
  FRbel1 = FQuery.FindField("RBEL1");
  FRbel2 = FQuery.FindField("RBEL2");
  FRbel3 = FQuery.FindField("RBEL3");
  const auto handler = [this](void (TSaldoReport::*method)(dataset::TField&, std::string&)) {
    return [this, method](dataset::TField& sender, std::string& text, bool) { (this->*method)(sender, text); };
  };
  FQuery.Fields()[0].OnGetText = handler(&TSaldoReport::AccountGetText);
  if (!FColumn3Formula.empty()) {
    if (auto* field = FQuery.FindField("RBEL3")) field->OnGetText = handler(&TSaldoReport::Column3GetText);
    if (auto* field = FQuery.FindField("GRAF3")) field->OnGetText = handler(&TSaldoReport::Indicator3GetText);
  }
  if (!FColumn4Formula.empty()) {
    if (auto* field = FQuery.FindField("RBEL4")) field->OnGetText = handler(&TSaldoReport::Column4GetText);
    if (auto* field = FQuery.FindField("GRAF4")) field->OnGetText = handler(&TSaldoReport::Indicator4GetText);
  }
  if (auto* trans = FQuery.FindField("TRANS")) {
    if (FParams.Value("excel") == "yes") trans->SetVisible(false);
    else trans->OnGetText = handler(&TSaldoReport::TransGetText);
  }
}

float TSaldoReport::GetTarget(int company, int templateNumber, int months) {
  if (months < 1) return 0;
  std::string sum;
  for (int m = 1; m <= months; ++m) {
    if (m > 1) sum += "+";
    sum += "int(substr(MDATA," + std::to_string(5 * m - 4) + ",5))";
  }
  dataaccess::TcsQuery query;
  query.SetDataBaseName(core::TGlobal::LookupDatabase);
  query.SetSQL("select " + sum + " \"MALL\" from \"R.MALL\" where MFTG=:ftg and MMALL=" +
               std::to_string(templateNumber));
  query.ParamByName("ftg").SetAsInteger(company);
  query.Open();
  if (query.Eof() || query.Fields()[0].IsNull()) return 0;
  return static_cast<float>(query.Fields()[0].AsFloat() / 1000000);
}

// ---- per row ------------------------------------------------------------------------------

void TSaldoReport::AccountGetText(dataset::TField& sender, std::string& text) {
  const std::string value = sender.AsString();
  const bool blank = IsBlank(value);
  text = blank ? "(blank)" : value + " " + FGlobal.GetAccountText(FCompany, FLevelLetter, value, FPeriodEnd);
  text = Markup(text);
  if (!(FLevel < FLevelCount && FParams.Value("excel").empty() && FParams.Value("graph").empty())) return;

  const std::string level = std::to_string(FLevel);
  SetParam("K" + level, blank ? "*" : value);
  if (CharCount(value) < static_cast<std::size_t>(FLevelWidths[static_cast<std::size_t>(FLevel - 1)]))
    SetParam("x" + level, "j");
  else
    RemoveParam("x" + level);

  std::string href = ScriptPath() + "/show?ftg=" + UrlEncode(FParams.Value("ftg")) +
                     "&id=" + UrlEncode(FParams.Value("id")) + "&del=" + std::to_string(FLevel + 1);
  for (const char* prefix : {"k", "x"})
    for (int n = 1; n <= 4; ++n) {
      const std::string name = prefix + std::to_string(n);
      const std::string parameter = FParams.Value(name);
      if (!parameter.empty()) href += "&" + name + "=" + UrlEncode(parameter);
    }
  text = "<a class=\"meny\" href=\"" + href + "\">" + text + "</a>";
}

double TSaldoReport::RowColumn3() const {
  if (FRbel3 == nullptr) return 0;
  if (FColumn3Formula.empty()) return FRbel3->AsFloat();
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  if (v1 == 0 && v2 == 0) return 0;  // the row shows no column 3
  return saldo::EvalFormula(FColumn3Formula, v1, v2, 0);
}

void TSaldoReport::Column3GetText(dataset::TField& sender, std::string& text) {
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  text.clear();
  if (v1 == 0 && v2 == 0) return;
  const double v = saldo::EvalFormula(FColumn3Formula, v1, v2, 0);
  if (saldo::IsPercentFormula(FColumn3Formula)) {
    text = dataset::FormatFloat(kPercentMask, v);
    if (!IsBlank(text)) text += "%";
  } else {
    text = dataset::FormatFloat(sender.DisplayFormat(), v);
  }
}

void TSaldoReport::Column4GetText(dataset::TField& sender, std::string& text) {
  const double v = saldo::EvalFormula(FColumn4Formula, Amount(FRbel1), Amount(FRbel2), RowColumn3());
  if (saldo::IsPercentFormula(FColumn4Formula)) {
    text = dataset::FormatFloat(kPercentMask, v);
    if (!IsBlank(text)) text += "%";
  } else {
    text = dataset::FormatFloat(sender.DisplayFormat(), v);
  }
}

void TSaldoReport::Indicator3GetText(dataset::TField&, std::string& text) {
  text.clear();
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  if ((v1 == 0 && v2 == 0) || !saldo::IsPercentFormula(FColumn3Formula)) return;
  const double size = FMaxAmount1 > 0 ? std::fabs(v2) / FMaxAmount1 : 1;
  const double v = saldo::EvalFormula(FColumn3Formula, v1, v2, 0);
  if (v == 0) return;
  const bool higherIsBetter = (v1 < 0 && !FSignReversed) || (v1 > 0 && FSignReversed);
  text = saldo::TargetIndicator(higherIsBetter, FTarget, v, size);
}

void TSaldoReport::Indicator4GetText(dataset::TField&, std::string& text) {
  text.clear();
  if (!saldo::IsPercentFormula(FColumn4Formula)) return;
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  const double v3 = RowColumn3();
  double size = 1;
  if (FMaxAmount1 != 0) size = v3 > 0 ? std::fabs(v3) / FMaxAmount1 : std::fabs(v2) / FMaxAmount1;
  const double v = saldo::EvalFormula(FColumn4Formula, v1, v2, v3);
  if (v == 0) return;
  const bool higherIsBetter = (v1 < 0 && !FSignReversed) || (v1 > 0 && FSignReversed);
  text = saldo::TargetIndicator(higherIsBetter, FTarget, v, size);
}

void TSaldoReport::CalcSums(TSums& sums) {
  const dataset::TField* rbel3 = FRbel3;
  const dataset::TField* rbel4 = FQuery.FindField("RBEL4");
  double s3 = 0;
  if (rbel3 != nullptr) {
    s3 = FColumn3Formula.empty() ? FTotal3 : saldo::EvalFormula(FColumn3Formula, FTotal1, FTotal2, 0);
    if (!FColumn3Formula.empty()) sums[static_cast<std::size_t>(rbel3->Index())] = s3;
  }
  if (rbel4 != nullptr && !FColumn4Formula.empty())
    sums[static_cast<std::size_t>(rbel4->Index())] = saldo::EvalFormula(FColumn4Formula, FTotal1, FTotal2, s3);
}

// ---- the links of the last column -----------------------------------------------------------

void TSaldoReport::ApplyDuplicateLetterRule() {
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 4; ++j) {
      if (FLevelLetters[i] != FLevelLetters[j]) continue;
      const std::size_t lengthI = CharCount(KParam(static_cast<int>(i) + 1));
      const std::size_t lengthJ = CharCount(KParam(static_cast<int>(j) + 1));
      FLevelLetters[lengthJ < lengthI ? j : i] = ' ';
    }
}

std::string TSaldoReport::AddFilterParams() {
  std::string tail;
  for (int n = 1; n <= 4; ++n) {
    const char letter = FLevelLetters[static_cast<std::size_t>(n - 1)];
    const std::string value = KParam(n);
    const std::string x = "x" + std::to_string(n);
    if (letter == ' ' || !(value > " ")) continue;
    const std::string encodedLetter = UrlEncode(std::string(1, letter));
    tail += "&k" + encodedLetter + "=" + UrlEncode(value);
    if (CharCount(value) < static_cast<std::size_t>(FLevelWidths[static_cast<std::size_t>(n - 1)])) {
      tail += "&x" + encodedLetter + "=j";
      SetParam(x, "j");
    } else {
      RemoveParam(x);
    }
  }
  if (!FEjDel1.empty())
    tail += "&ejdel1=" + UrlEncode(FEjDel1) + "&ejfr1=" + UrlEncode(FEjFr1) + "&ejto1=" + UrlEncode(FEjTo1);
  if (!FEjDel2.empty())
    tail += "&ejdel2=" + UrlEncode(FEjDel2) + "&ejfr2=" + UrlEncode(FEjFr2) + "&ejto2=" + UrlEncode(FEjTo2);
  if (!FKoSyn.empty())
    tail += "&kosyn=" + UrlEncode(FKoSyn) + "&KOFR=" + UrlEncode(FKoFr) + "&KOTO=" + UrlEncode(FKoTo);
  return tail;
}

void TSaldoReport::TransGetText(dataset::TField& sender, std::string& text) {
  text.clear();
  dataset::TDataSet& row = sender.DataSet();
  const std::string account = row.Fields()[0].AsString();
  const std::string level = std::to_string(FLevel);
  SetParam("K" + level, IsBlank(account) ? "*" : account);

  const auto settings = FGlobal.Settings();
  const std::string ftg = UrlEncode(FParams.Value("ftg"));
  const std::string periods = "&periodfr=" + UrlEncode(FPeriodFrom) + "&periodto=" + UrlEncode(FPeriodTo);
  const auto image = [&](const char* alt, const char* source) {
    return "<img alt=\"" + std::string(alt) + "\" border=\"0\" src=\"" + ScriptPath() + "/image?src=" + source +
           "\"></a>";
  };
  const auto letterAt = [&](int n) { return std::string(1, FLevelLetters[static_cast<std::size_t>(n - 1)]); };

  // Personnel figures: a responsibility part and a pay type in range among the levels.
  if (FGlobal.PAInstalled() && settings->PASettings != nullptr) {
    const core::TPASettings& pa = *settings->PASettings;
    bool responsibility = false;
    bool payType = false;
    const std::size_t cut = CharCount(pa.SlagFrom);
    for (int n = 1; n <= 4; ++n) {
      const std::string letter = letterAt(n);
      if (text::SameText(letter, pa.AnsvarKontodel)) responsibility = true;
      if (text::SameText(letter, pa.SlagKontodel) && InRange(CutChars(KParam(n), cut), pa.SlagFrom, pa.SlagTom))
        payType = true;
    }
    if (!FKoSyn.empty() && text::SameText(FKoSyn, pa.AnsvarKontodel)) responsibility = true;
    if (!FKoSyn.empty() && text::SameText(FKoSyn, pa.SlagKontodel) &&
        InRange(CutChars(FKoFr, cut), pa.SlagFrom, pa.SlagTom) && InRange(CutChars(FKoTo, cut), pa.SlagFrom, pa.SlagTom))
      payType = true;
    if (responsibility && payType) {
      ApplyDuplicateLetterRule();
      text += "&nbsp<a href=\"/person.dll?typ=" + std::string(FTransFrom == FTransTo ? "3&ftg=" : "7&ftg=") + ftg +
              periods + AddFilterParams() + "\">" + image("Till personaluppgifter", "pers");
    }
  }

  // Fixed assets: an asset or capital-cost account on some level.
  if (settings->AnlSettings != nullptr && !settings->AnlSettings->SlagKontodel.empty()) {
    const core::TAnlSettings& anl = *settings->AnlSettings;
    bool inRange = false;
    for (int n = 1; n <= 4; ++n) {
      if (letterAt(n) != anl.SlagKontodel) continue;
      const std::string value = CutChars(KParam(n), CharCount(anl.AvskrFrom));
      if (InRange(value, anl.AvskrFrom, anl.AvskrTom) || InRange(value, anl.KKSTFrom, anl.KKSTTom)) inRange = true;
    }
    if (inRange) {
      ApplyDuplicateLetterRule();
      text += "&nbsp<a href=\"/objlist.dll?&ftg=" + ftg + periods + AddFilterParams() + "\">" +
              image("Till kapitalkostnadsspec", "info");
    }
  }

  // Customer invoices: a sales account on some level.
  if (settings->KundSettings != nullptr && !settings->KundSettings->SlagKontodel.empty()) {
    const core::TKundSettings& kund = *settings->KundSettings;
    bool inRange = false;
    for (int n = 1; n <= 4; ++n) {
      if (letterAt(n) != kund.SlagKontodel) continue;
      if (InRange(CutChars(KParam(n), CharCount(kund.SlagFrom)), kund.SlagFrom, kund.SlagTom)) inRange = true;
    }
    if (inRange) {
      ApplyDuplicateLetterRule();
      text += "&nbsp<a href=\"/reslist.dll?&ftg=" + ftg + periods + AddFilterParams() + "\">" +
              image("Till kundfakturor", "info");
    }
  }

  // The transactions behind the row, on the last level.
  if (FLevel == FLevelCount && !IsBlank(FTransFrom)) {
    SetParam("K" + level, account);
    ApplyDuplicateLetterRule();
    text += "<a href=\"/trans.dll?timglas=yes&ftg=" + ftg + "&periodfr=" + UrlEncode(FTransFrom) +
            "&periodto=" + UrlEncode(FTransTo) + AddFilterParams() + "\">" +
            image("Till bokföringstransaktioner", "trans");
  }
}

}  // namespace kalvora::pages
