// The account statement form, its result form and the verification form.
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/field.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/webforms/session.h"
#include "supplierweb/forms.h"
#include "supplierweb/kontostatement.h"
#include "supplierweb/servercontroller.h"

namespace kalvora::supplierweb {

using namespace webforms;

namespace {

// Mask of the four figures that LoadStatement computes itself. BUDTOT is shown through its field's
// own DisplayText instead.
constexpr const char* kBalanceMask = "### ### ### ###.00;;0";
constexpr int kRowTop = 150, kRowHeight = 28;
// The columns of the form: the captions at the left, the lists and edits after them with
// room for the captions at the browser's default font.
constexpr int kFieldLeft = 150;

// Strips blanks only, not tabs, from both ends; text of nothing but blanks gives an empty string.
// For " 12 " the first non-blank is at 1 and the last at 2, so two characters are taken from
// position 1.
std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Returns the new label so that a caller can keep hold of it: AddRow stores the labels of a row in
// order to show and hide them with it.
TLabel& Caption(TForm& form, std::string name, std::string caption, int left, int top) {
  TLabel& label = form.Add<TLabel>(std::move(name));
  label.Caption = std::move(caption);
  label.SetBounds(left, top, 0, 0);
  return label;
}

// A period entry: four digits YYMM that are not all zero.
bool ValidPeriod(std::string_view text) {
  // "2501" passes, while "250", "25A1" and "0000" do not. The check is on the trimmed text, so
  // AccountRequest has to trim the same way before the period is cut into year and month by
  // position.
  const std::string trimmed = Trim(text);
  return trimmed.size() == 4 && trimmed.find_first_not_of("0123456789") == std::string::npos && trimmed != "0000";
}

// 3 becomes "03" and 12 stays "12", which keeps the period entries at four digits.
std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// The part columns of a grid, titled with the names of the parts they hold (between
// blanks); the parts without a name are hidden.
void TitlePartColumns(TDataGrid& grid, std::size_t first) {
  TIWUserSession& session = UserSession();
  // All ten columns are hidden first, then the named parts are switched on, so the outcome does
  // not depend on how the columns stood before. With first = 8 and part indexes 0 and 2, columns 8
  // and 10 end up visible. The names and the indexes are parallel lists: entry i of one belongs to
  // entry i of the other.
  for (std::size_t part = 0; part < 10; ++part) grid.Columns[first + part].Visible = false;
  for (std::size_t i = 0; i < session.FAccountPartNames().size(); ++i) {
    const int part = session.FAccountPartIndexes()[i];
    TDataGrid::TColumn& column = grid.Columns[first + static_cast<std::size_t>(part)];
    column.Title = " " + text::HtmlEscape(session.FAccountPartNames()[i]) + " ";
    column.Visible = true;
  }
}

}  // namespace

// ---- the account statement form ------------------------------------------------------------

TKontoForm::TKontoForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Kontoutdrag");
  // Behind every control: a click beside them closes the suggestion list.
  TLabel& back = Add<TLabel>("IWLabel25");
  back.SetBounds(0, 0, 900, 520);
  back.OnAsyncClick = [this](TEventArgs&) { CloseDropDown(); };
  look::Heading(*this, "IWLabel1", "Kontoutdrag", 16);
  TIWUserSession& user = UserSession();
  // A company that is no number, or one too large for one, refuses with the conversion
  // error (the form does not open), rather than reading the parts of a cut-off number.
  const int company = dataset::StrToInt(user.Company());
  // The two lists live in the user session, so they are emptied before the load fills them again.
  // This has to come before Combo1 and the filter rows are built, because both copy their items
  // from the names.
  user.FAccountPartNames().clear();
  user.FAccountPartIndexes().clear();
  IWServerController().LoadAccountPartNames(company, user.FAccountPartNames(), &user.FAccountPartIndexes());
  // AddRow appends "Transtyp" after the part names, so its item index equals the number of names:
  // with four names they take items 0 to 3 and "Transtyp" is item 4.
  FTranstypIndex = static_cast<int>(user.FAccountPartNames().size());

  Caption(*this, "IWLabel2", "Period fr o m:", 20, 58);
  From = &Add<TEdit>("From");
  From->SetBounds(kFieldLeft, 55, 50, 0);
  From->MaxLength = 4;
  // Entering a control without suggestions closes a list that another edit left open. The handlers
  // read Srch1 through this when they run, which is why the list box can be created further down.
  From->OnAsyncEnter = [this](TEventArgs&) { CloseDropDown(); };
  Caption(*this, "IWLabel3", "t o m:", 212, 58);
  Tom = &Add<TEdit>("Tom");
  Tom->SetBounds(275, 55, 50, 0);
  Tom->MaxLength = 4;
  Tom->OnAsyncEnter = [this](TEventArgs&) { CloseDropDown(); };
  Caption(*this, "IWLabel4", "Visa:", 20, 92);
  Combo1 = &Add<TComboBox>("Combo1");
  Combo1->SetBounds(kFieldLeft, 89, 130, 0);
  Combo1->NoSelectionText = "-- Välj --";
  // Only the part names, without "Transtyp": the shown part has to be a column that both
  // statements can filter on.
  Combo1->Items = user.FAccountPartNames();
  Combo1->OnAsyncChange = [this](TEventArgs&) { Combo1AsyncChange(); };
  Combo1->OnAsyncEnter = [this](TEventArgs&) { CloseDropDown(); };
  Urval1 = &Add<TEdit>("Urval1");
  Urval1->SetBounds(290, 89, 110, 0);
  Urval1->OnAsyncEnter = [this](TEventArgs&) { FromEnter(*Urval1); };
  Urval1->OnAsyncKeyDown = [this](TEventArgs& args) { UrvalAsyncKeydown(*Urval1, &args); };
  Summera = &Add<TCheckBox>("Summera");
  Summera->Caption = "Summeringsnivå";
  Summera->SetBounds(415, 91, 0, 0);
  Summera->OnAsyncClick = [this](TEventArgs&) { CloseDropDown(); };
  Summera->OnAsyncEnter = [this](TEventArgs&) { CloseDropDown(); };
  TButton& search = look::Button(*this, "SearchButton", "Sök", 590, 87, 60);
  search.OnClick = [this](TEventArgs&) { DoSearch(); };
  search.OnAsyncEnter = [this](TEventArgs&) { CloseDropDown(); };
  Caption(*this, "IWLabel5", "Fler urval:", 20, 125);
  // All ten rows are created here and later only shown or hidden. Row n stands at 150 + (n - 2) *
  // 28, so row 2 is at 150 and row 11 at 402.
  for (int n = FirstRow; n <= LastRow; ++n) AddRow(n, kRowTop + (n - FirstRow) * kRowHeight);

  Srch1 = &Add<TListBox>("Srch1");
  Srch1->Visible = false;
  // Only the width matters here; UrvalAsyncKeydown moves the list under the edit it serves each
  // time it fills it.
  Srch1->SetBounds(0, 0, 300, 0);
  Srch1->OnAsyncChange = [this](TEventArgs& args) { Srch1AsyncChange(args); };
  Srch1->OnAsyncExit = [this](TEventArgs&) { CloseDropDown(); };

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The proposed period runs from January of the current year to the current month. tm_year counts
  // from 1900 and tm_mon from 0, so March 2025 (125 and 2) gives "2501" and "2503".
  From->Text = TwoDigits(local.tm_year + 1900 - 2000) + "01";
  Tom->Text = TwoDigits(local.tm_year + 1900 - 2000) + TwoDigits(local.tm_mon + 1);
  FocusControl = "Combo1";
}

// Rows must be added in rising order from FirstRow, since the handlers find row n at FRows[n -
// FirstRow]. The lambdas capture n or a control pointer, never the address of a TRow, so they stay
// valid when the vector grows and moves its elements.
void TKontoForm::AddRow(int n, int top) {
  const std::string number = std::to_string(n);
  TRow row{};
  row.Opt = &Add<TComboBox>("opt" + number);
  // The order of the items matters: AccountRequest reads index 1 as exclude.
  row.Opt->Items = {"Inkludera", "Exkludera"};
  row.Opt->ItemIndex = 0;
  row.Opt->SetBounds(20, top, 90, 0);
  row.Opt->OnAsyncEnter = [this](TEventArgs&) { CloseDropDown(); };
  row.Kdel = &Add<TComboBox>("kdel" + number);
  row.Kdel->NoSelectionText = "-- Välj --";
  row.Kdel->Items = UserSession().FAccountPartNames();
  // Must stay the last item, because PartOfItem recognises it by FTranstypIndex, the number of
  // part names.
  row.Kdel->Items.push_back("Transtyp");
  row.Kdel->SetBounds(kFieldLeft, top, 130, 0);
  row.Kdel->OnAsyncChange = [this, n](TEventArgs&) { KdelAsyncChange(n); };
  row.Kdel->OnAsyncEnter = [this](TEventArgs&) { CloseDropDown(); };
  row.FromLabel = &Caption(*this, "IWLabelFrom" + number, "Fr o m", 292, top + 3);
  row.From = &Add<TEdit>("from" + number);
  row.From->SetBounds(355, top, 110, 0);
  row.TomLabel = &Caption(*this, "IWLabelTom" + number, "t o m", 477, top + 3);
  row.Tom = &Add<TEdit>((n == FirstRow ? "Tom" : "tom") + number);
  row.Tom->SetBounds(540, top, 110, 0);
  for (TEdit* edit : {row.From, row.Tom}) {
    edit->OnAsyncEnter = [this, edit](TEventArgs&) { FromEnter(*edit); };
    edit->OnAsyncKeyDown = [this, edit](TEventArgs& args) { UrvalAsyncKeydown(*edit, &args); };
  }
  row.Remove = &look::Button(*this, "Remove" + number, "X", 660, top, 30);
  row.Remove->OnAsyncClick = [this, n](TEventArgs&) { RemoveAsyncClick(n); };
  row.Remove->Visible = false;
  FRows.push_back(row);
  // Only the first row starts out visible; choosing a part in one row reveals the next.
  ShowRow(FRows.back(), n == FirstRow);
}

// Remove is left out on purpose of the list: its visibility follows whether a part has been chosen
// in the row, which KdelAsyncChange and RemoveAsyncClick control.
void TKontoForm::ShowRow(TRow& row, bool visible) {
  for (TControl* control :
       std::initializer_list<TControl*>{row.Opt, row.Kdel, row.FromLabel, row.From, row.TomLabel, row.Tom})
    control->Visible = visible;
}

// List positions and part numbers differ when a company does not name all its parts. With names
// for parts 0, 2 and 5, item 1 is part 2, item 3 is TranstypPart, and -1 (nothing chosen) stays
// -1. Anything that needs a column must go through here rather than use the item index.
int TKontoForm::PartOfItem(int itemIndex) const {
  const std::vector<int>& parts = UserSession().FAccountPartIndexes();
  if (itemIndex >= 0 && itemIndex < static_cast<int>(parts.size())) return parts[static_cast<std::size_t>(itemIndex)];
  if (itemIndex == FTranstypIndex) return TranstypPart;
  return -1;
}

void TKontoForm::Combo1AsyncChange() {
  // The edit carries the chosen item index in its Tag, from which UrvalAsyncKeydown finds the
  // part. It is set before the focus moves, since entering the edit lists the suggestions for that
  // Tag.
  Urval1->Tag = Combo1->ItemIndex;
  SetFocus(*Urval1);
}

// Choosing a part opens the next row, so that there is a free one until row 11, which has none
// after it. Choosing in row 2 works on FRows[0] and shows FRows[1]. Both edits of the row get the
// item index as their Tag, because each looks up its own suggestions.
void TKontoForm::KdelAsyncChange(int n) {
  TRow& row = FRows[static_cast<std::size_t>(n - FirstRow)];
  if (n < LastRow) ShowRow(FRows[static_cast<std::size_t>(n + 1 - FirstRow)], true);
  row.From->Tag = row.Kdel->ItemIndex;
  row.Tom->Tag = row.Kdel->ItemIndex;
  row.Remove->Visible = true;
}

// The row stays on the page, but without a chosen part it no longer counts: ValidateInput skips
// it, and PartOfItem gives -1, for which FilterClause adds no condition.
void TKontoForm::RemoveAsyncClick(int n) {
  TRow& row = FRows[static_cast<std::size_t>(n - FirstRow)];
  row.Kdel->ItemIndex = -1;
  row.From->Text.clear();
  row.Tom->Text.clear();
  row.Remove->Visible = false;
}

void TKontoForm::FromEnter(TEdit& edit) {
  CloseDropDown();
  // Null arguments stand for "no key": which stays empty, so neither the Tab nor the Enter branch
  // is taken and the list is filled from the text already in the edit.
  UrvalAsyncKeydown(edit, nullptr);
}

// Tab closes the suggestions, Enter searches; any other key (or entering the edit) lists
// the accounts of the edit's part that begin with its text. A transaction-type row has
// no suggestions.
void TKontoForm::UrvalAsyncKeydown(TEdit& edit, const TEventArgs* args) {
  // A negative Tag means that no item is chosen in the list belonging to this edit, so there is no
  // part to take suggestions from.
  if (edit.Tag < 0) return;
  const std::string which = args != nullptr ? args->Param("which") : std::string();
  if (which == "9") {
    CloseDropDown();
    return;
  }
  if (which == "13") {
    CloseDropDown();
    DoSearch();
    return;
  }
  const int part = PartOfItem(edit.Tag);
  std::vector<std::string> items;
  // The date is built from the start period as the first of its month: "2501" becomes "20250101".
  // TranstypPart (10) and -1 fall outside the range and leave items empty, which hides the list
  // below.
  if (part >= 0 && part <= 9) UserSession().FillAccountList(part, edit.Text, "20" + From->Text + "01", items);
  Srch1->Items = std::move(items);
  // The selection is cleared so that a choice in the old list does not carry over to the new
  // items.
  Srch1->ItemIndex = -1;
  Srch1->SetBounds(edit.Left, edit.Top + 22, Srch1->Width, Srch1->Height);
  Srch1->Visible = !Srch1->Items.empty();
  // Srch1AsyncChange writes the picked account into this edit. All the edits share one list box,
  // so the target has to be renewed each time the list is filled.
  FSrchEdit = &edit;
}

void TKontoForm::Srch1AsyncChange(TEventArgs&) {
  const int index = Srch1->ItemIndex;
  if (FSrchEdit != nullptr && index >= 0 && index < static_cast<int>(Srch1->Items.size())) {
    const std::string& item = Srch1->Items[static_cast<std::size_t>(index)];
    // An item starts with the account value, and the text after the first blank is dropped: "5010
    // Hyra" gives "5010". Without a blank, find returns npos and the whole item is taken.
    FSrchEdit->Text = item.substr(0, item.find(' '));
  }
  Srch1->Visible = false;
}

void TKontoForm::CloseDropDown() { Srch1->Visible = false; }

// Returns false so that a check can mark the control, alert and leave in one return statement. The
// red colour stays until a later check of the same control passes and resets it.
bool TKontoForm::Fail(TControl& control, const char* message) {
  control.Color = clRed;
  Session().Alert(message);
  return false;
}

// Accepts a whole number other than zero that fits in 32 bits: "5010" passes, while "0", "12A" and
// "2147483648" are refused. Reading it as 64 bits first lets the range be tested on the real
// value. An empty entry gets its own message.
bool TKontoForm::CheckAccountValue(TEdit& edit) {
  const std::string value = Trim(edit.Text);
  if (value.empty()) return Fail(edit, "Du måste ange ett kontovärde.");
  const std::optional<std::int64_t> number = dataset::TryStrToInt64(value);
  if (!number || *number == 0 || *number > std::numeric_limits<std::int32_t>::max() ||
      *number < std::numeric_limits<std::int32_t>::min())
    return Fail(edit, "Kontovärdet måste vara numeriskt.");
  edit.Color = clNone;
  return true;
}

// Stops at the first failing entry, so one attempt raises at most one alert. When it returns true,
// Combo1 has a chosen item and the periods are four digits, which DoSearch and the statement
// builders count on.
bool TKontoForm::ValidateInput() {
  if (!ValidPeriod(From->Text)) return Fail(*From, "Från-period måste anges med 4 siffror på formatet ÅÅÅMM.");
  From->Color = clNone;
  if (!ValidPeriod(Tom->Text)) return Fail(*Tom, "T o m-period måste anges med 4 siffror på formatet ÅÅÅMM.");
  Tom->Color = clNone;
  if (Combo1->ItemIndex < 0) return Fail(*Combo1, "Du måste välja vilken kontodel sökningen skall göras på.");
  Combo1->Color = clNone;
  if (!CheckAccountValue(*Urval1)) return false;
  // Only rows with a chosen part are checked. Their upper end may be left blank, since
  // FilterClause then puts in 9999999999.
  for (TRow& row : FRows)
    if (row.Kdel->ItemIndex >= 0 && !CheckAccountValue(*row.From)) return false;
  return true;
}

TAccountRequest TKontoForm::AccountRequest() const {
  TAccountRequest request;
  request.Company = UserSession().Company();
  // PeriodClause cuts the year and the month out by position, so a leading blank must be gone by
  // now.
  request.From = Trim(From->Text);
  request.Tom = Trim(Tom->Text);
  request.ShownPart = PartOfItem(Combo1->ItemIndex);
  request.Value = Urval1->Text;
  request.Summera = Summera->Checked;
  // All ten rows are passed on, hidden and unused ones too. Those have part -1 and add nothing to
  // the statements, so no separate test is needed here.
  for (const TRow& row : FRows)
    request.Rows.push_back({PartOfItem(row.Kdel->ItemIndex), row.From->Text, row.Tom->Text, row.Opt->ItemIndex == 1});
  return request;
}

// The namespace is spelled out because inside the class the plain name finds this member, which
// hides the free function that takes a request.
TStatement TKontoForm::BuildTransSQL() const { return supplierweb::BuildTransSQL(AccountRequest()); }

TStatement TKontoForm::BuildSaldonSQL() const { return supplierweb::BuildSaldonSQL(AccountRequest()); }

void TKontoForm::DoSearch() {
  CloseDropDown();
  if (!ValidateInput()) return;
  TKontoSearchForm& form = Session().CreateForm<TKontoSearchForm>(this);
  // Indexing with ItemIndex relies on ValidateInput having refused an empty choice in Combo1.
  form.SetHeading(Combo1->Items[static_cast<std::size_t>(Combo1->ItemIndex)] + " " + Urval1->Text + " Period " +
                  From->Text + "-" + Tom->Text);
  bool transtyp = false;
  // One transaction-type row is enough for the note: such a row narrows the transactions but not
  // the balances, so the two parts of the result then cover different selections.
  for (const TRow& row : FRows) transtyp = transtyp || PartOfItem(row.Kdel->ItemIndex) == TranstypPart;
  form.SetTranstypNote(transtyp);
  SetFocus(*Combo1);
  // Shown first: when the database fails, the alert comes over the result form with its
  // empty labels and grid.
  form.Show();
  form.LoadStatement(BuildSaldonSQL(), BuildTransSQL());
}

// ---- the result form ---------------------------------------------------------------------

TKontoSearchForm::TKontoSearchForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Kontoutdrag");
  Heading = &look::Heading(*this, "IWLabel1", "Verifikationer för:", 16);
  look::Button(*this, "IWButton1", "Tillbaka", 20, 50, 90).OnClick = [this](TEventArgs&) { Release(); };
  look::Button(*this, "IWButton3", "Exportera till Excel", 120, 50, 170).OnClick = [this](TEventArgs&) {
    IWButton3Click();
  };
  // Each entry pairs a caption with the address of the member that will point to its value label;
  // the loop below fills the member through it. The entries must keep the same order as names.
  const std::pair<const char*, TLabel**> balances[] = {{"Ingående saldo:", &IB},
                                                       {"Perioden:", &REDPER},
                                                       {"Utgående saldo:", &UB},
                                                       {"Årsbudget:", &BUDTOT},
                                                       {"Periodbudget:", &BUDPER}};
  const char* names[] = {"IB", "REDPER", "UB", "BUDTOT", "BUDPER"};
  // Two columns of captions and values; the values are wide enough for an amount in the
  // hundreds of millions at the browser's default font.
  for (int i = 0; i < 5; ++i) {
    // The first three go in the left column at tops 85, 107 and 129, the last two in the right
    // column at 85 and 107, since i % 3 starts again at i = 3.
    const int top = 85 + (i % 3) * 22, left = i < 3 ? 20 : 370, valueLeft = i < 3 ? 170 : 500;
    Caption(*this, std::string("Caption") + names[i], balances[i].first, left, top + 2);
    TLabel& value = Add<TLabel>(names[i]);
    value.SetBounds(valueLeft, top, 180, 0);
    value.Alignment = TAlignment::Right;
    value.Color = clWhite;
    value.CssClass = "Saldon";
    *balances[i].second = &value;
  }
  Note = &Caption(*this, "TranstypNote", "Saldona gäller utan urvalet på transtyp.", 20, 150);
  Note->Visible = false;
  IWDBGrid1 = &look::Grid(*this, "IWDBGrid1", 20, 172, 860, 400);
  // Up to twelve columns of codes and texts: the grid takes the width they need, so that no
  // code is cut at its edge into another code.
  IWDBGrid1->FitColumns = true;
  // The query belongs to the user session, not to this form, so opening another statement in the
  // same session changes the rows behind this grid too.
  IWDBGrid1->DataSet = &UserSession().KontoSearch;
  IWDBGrid1->Caption = "Kontoutdrag";
  IWDBGrid1->RowLimit = 4000;
  IWDBGrid1->AddColumn("Link", "Link").Visible = false;
  IWDBGrid1->AddColumn("År", "År", "Link");
  IWDBGrid1->AddColumn("Period", "Period", "Link").Alignment = TAlignment::Center;
  auto& date = IWDBGrid1->AddColumn("BOKFDAT", "Bokf.dat", "Link");
  date.Alignment = TAlignment::Center;
  date.Width = 90;
  auto& number = IWDBGrid1->AddColumn("Vernr", "Vernr", "Link");
  number.Alignment = TAlignment::Center;
  number.Width = 70;
  IWDBGrid1->AddColumn("Belopp", "Belopp", "Link").Alignment = TAlignment::Right;
  IWDBGrid1->AddColumn("Transtyp", "Transtyp", "Link").Alignment = TAlignment::Center;
  IWDBGrid1->AddColumn("Text", "Text", "Link");
  for (const char* column : TransPartColumns) IWDBGrid1->AddColumn(column, column, "Link");
  // Eight columns come before the parts: Link, År, Period, BOKFDAT, Vernr, Belopp, Transtyp and
  // Text. Adding or removing one of them means changing this number, or the titles land on the
  // wrong columns.
  TitlePartColumns(*IWDBGrid1, 8);
  IWDBGrid1->OnRowClick = [this](TEventArgs& args) { RowClick(args.Value); };
  look::Button(*this, "IWButton2", "Tillbaka", 20, 605, 90).OnClick = [this](TEventArgs&) { Release(); };
}

void TKontoSearchForm::SetHeading(const std::string& text) { Heading->Caption = "Kontoutdrag för " + text; }

void TKontoSearchForm::SetTranstypNote(bool shown) { Note->Visible = shown; }

void TKontoSearchForm::LoadStatement(const TStatement& balances, const TStatement& transactions) {
  // Cleared before the queries open, so that a failure or an empty result leaves blank labels
  // rather than the figures of an earlier statement.
  for (TLabel* label : {IB, REDPER, UB, BUDTOT, BUDPER}) label->Caption.clear();
  TIWUserSession& session = UserSession();
  session.OpenAccountStatement(balances, transactions);
  // The grid shows the first RowLimit rows: the caption says so when the statement has more,
  // as the invoice list's does (the export holds them all).
  dataaccess::TcsQuery& rows = session.KontoSearch;
  rows.First();
  // From the first row, a move of 4000 steps succeeds in full only if a row 4001 exists. With
  // exactly 4000 rows the move falls short and the plain caption is kept.
  const bool more = !rows.Eof() && rows.MoveBy(IWDBGrid1->RowLimit) == IWDBGrid1->RowLimit;
  rows.First();
  IWDBGrid1->Caption = more ? "Kontoutdrag (max " + std::to_string(IWDBGrid1->RowLimit) + " visas)" : "Kontoutdrag";
  dataaccess::TcsQuery& saldon = session.KontoSaldon;
  saldon.First();
  if (saldon.Eof()) return;
  // The first row is the earliest period, as BuildSaldonSQL orders by year and period, and must be
  // read before the loop moves on. With IB 1000, PERIB 200 and REDPER 50 and 30 in two periods,
  // the opening balance is 1200, the movement 80 and the closing balance 1280.
  const double opening = saldon.FieldByName("IB").AsFloat() + saldon.FieldByName("PERIB").AsFloat();
  BUDTOT->Caption = saldon.FieldByName("BUDTOT").DisplayText();
  double movement = 0, budget = 0;
  for (; !saldon.Eof(); saldon.Next()) {
    movement += saldon.FieldByName("REDPER").AsFloat();
    budget += saldon.FieldByName("BUDPER").AsFloat();
  }
  IB->Caption = dataset::FormatFloat(kBalanceMask, opening);
  REDPER->Caption = dataset::FormatFloat(kBalanceMask, movement);
  BUDPER->Caption = dataset::FormatFloat(kBalanceMask, budget);
  UB->Caption = dataset::FormatFloat(kBalanceMask, opening + movement);
}

void TKontoSearchForm::IWButton3Click() {
  TIWUserSession& session = UserSession();
  // The field is hidden on the query itself, since the query and not the grid is handed to
  // DatasetToExcel.
  session.KontoSearch.FieldByName("Link").SetVisible(false);
  Session().SendDownload(session.DatasetToExcel(session.KontoSearch), "Kontoutdrag.xls", "application/ms-excel");
}

void TKontoSearchForm::RowClick(const std::string& link) {
  TKontoVerForm& form = Session().CreateForm<TKontoVerForm>(this);
  form.Show();
  form.LoadVerification(link);
  dataaccess::TcsQuery& lines = UserSession().KontoVer;
  // The first line decides for the whole verification whether the button is shown. With no lines
  // the button stays hidden, as the constructor left it.
  lines.First();
  if (!lines.Eof()) {
    const std::int64_t type = lines.FieldByName("TTYP").AsLargeInt();
    form.VerButton->Visible = type == 816 || type == 922;
  }
}

// ---- the verification form ---------------------------------------------------------------

TKontoVerForm::TKontoVerForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Verifikation");
  Heading = &look::Heading(*this, "IWLabel1", "Verifikation:", 16);
  look::Button(*this, "IWButton1", "Tillbaka", 20, 50, 90).OnClick = [this](TEventArgs&) { Release(); };
  // This handler captures nothing, so it reaches the session through CurrentSession() instead of
  // the form's Session().
  look::Button(*this, "IWButton3", "Exportera till Excel", 120, 50, 170).OnClick = [](TEventArgs&) {
    TIWUserSession& user = UserSession();
    CurrentSession()->SendDownload(user.DatasetToExcel(user.KontoVer), "Verifikation.xls", "application/ms-excel");
  };
  VerButton = &look::Button(*this, "VerButton", "Visa verifikation", 300, 50, 150);
  VerButton->Visible = false;
  // The window opens in the answer to the click itself, so that popup blockers let it through.
  VerButton->OnAsyncClick = [this](TEventArgs&) { VerButtonClick(); };
  IWDBGrid1 = &look::Grid(*this, "IWDBGrid1", 20, 85, 860, 400);
  IWDBGrid1->FitColumns = true;
  IWDBGrid1->DataSet = &UserSession().KontoVer;
  IWDBGrid1->Caption = "Verifikationer";
  IWDBGrid1->RowLimit = 2000;
  for (const char* column : TransPartColumns) IWDBGrid1->AddColumn(column, column);
  // Here the part columns come first in the grid, hence offset 0 and not the 8 of the result form.
  TitlePartColumns(*IWDBGrid1, 0);
  auto& date = IWDBGrid1->AddColumn("BOKFDAT", "Bokf.dat");
  date.Alignment = TAlignment::Center;
  date.Width = 90;
  IWDBGrid1->AddColumn("Belopp", "Belopp").Alignment = TAlignment::Right;
  IWDBGrid1->AddColumn("Text", "Text");
  look::Button(*this, "IWButton2", "Tillbaka", 20, 520, 90).OnClick = [this](TEventArgs&) { Release(); };
}

void TKontoVerForm::LoadVerification(const std::string& link) {
  // "1234;2025" gives number "1234" and year "2025". Without a semicolon the whole text becomes
  // the number and the year is empty. The number is kept in FVerNr because VerButtonClick needs it
  // later.
  const std::size_t semi = link.find(';');
  FVerNr = link.substr(0, semi);
  FYear = semi == std::string::npos ? std::string() : link.substr(semi + 1);
  Heading->Caption = "Vernr " + FVerNr + " År " + FYear;
  UserSession().OpenVerification(FVerNr, FYear);
}

void TKontoVerForm::VerButtonClick() {
  Session().NewWindow(IWServerController().GetTessaroURL() + "faktura.dll?ftg=" +
                          text::UrlEncode(UserSession().Company()) + "&vernr=" + text::UrlEncode(FVerNr),
                      "Faktura", "width=600,height=800,status=yes,scrollbars=yes,resizable=yes");
}

}  // namespace kalvora::supplierweb
