/*
 * Builds the pages that lead from a start command to a supplier's invoices, plus the styling
 * helpers they share. The start form stores the company in the user session, and its timer then
 * opens the page for the command. The supplier page runs searches through the session and passes
 * the clicked row's link text to the invoice page, which takes the supplier's keys from it and
 * loads the invoices. The grids show datasets owned by the user session, so a query run there
 * changes what a page displays.
 */
#include "supplierweb/forms.h"

#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"
#include "platform/webforms/session.h"
#include "supplierweb/servercontroller.h"
#include "supplierweb/usersession.h"

namespace kalvora::supplierweb {

using namespace webforms;

// ---- the shared look ----------------------------------------------------------------------

namespace look {

void Form(TForm& form, std::string title) {
  form.Title = std::move(title);
  form.Color = PageColor;
  form.Font.Name = CellFontName;
  form.StyleSheet = IWServerController().StyleSheetURL();
}

TLabel& Heading(TForm& form, std::string name, std::string caption, int size) {
  TLabel& label = form.Add<TLabel>(std::move(name));
  label.Caption = std::move(caption);
  label.CssClass = "pagename";
  label.Font.Size = size;
  label.SetBounds(20, 12, 0, 0);
  return label;
}

TButton& Button(TForm& form, std::string name, std::string caption, int left, int top, int width) {
  TButton& button = form.Add<TButton>(std::move(name));
  button.Caption = std::move(caption);
  button.Color = clBtnFace;
  button.Font.Size = 10;
  button.SetBounds(left, top, width, 0);
  return button;
}

TDataGrid& Grid(TForm& form, std::string name, int left, int top, int width, int height) {
  TDataGrid& grid = form.Add<TDataGrid>(std::move(name));
  grid.SetBounds(left, top, width, height);
  grid.BackgroundColor = clWhite;
  grid.AlternateColor = AlternateRow;
  grid.HoverColor = HoverRow;
  grid.SelectedColor = SelectedRow;
  grid.TitleColor = TitleBackground;
  grid.TitleFont = {.Name = CellFontName, .Size = 10, .Bold = true, .Color = clWhite};
  // Bold and Color are not named here, so they keep the font type's own defaults, unlike in the
  // title font above.
  grid.CellFont = {.Name = CellFontName, .Size = 9};
  return grid;
}

}  // namespace look

// ---- the start form ---------------------------------------------------------------------

TOstrikForm::TOstrikForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Leverantörsfakturor");
  look::Heading(*this, "IWLabel1", "Kommer strax ...", 13);
  IWTimer1 = &Add<TTimer>("IWTimer1");
  IWTimer1->Interval = 10;
  IWTimer1->OnTimer = [this](TEventArgs&) { IWTimer1Timer(); };
  // IWAppFormCreate
  UserSession().SetCompany(session.RunParam("Company"));
  // Only stored here; the command is acted on when the timer fires, after the constructor has
  // finished.
  SetCommand(session.RunParam("Command"));
}

void TOstrikForm::IWTimer1Timer() {
  // Switched off before anything else, so that a further tick cannot open the next form a second
  // time.
  IWTimer1->Enabled = false;
  // Case is ignored, so "levreg" works as well. The supplier list is opened before the form that
  // displays it is created.
  if (text::SameText(FCommand, "LEVREG")) {
    UserSession().OpenSupplierList();
    Session().CreateForm<TREGForm>(this).Show();
  }
  if (text::SameText(FCommand, "KONTO")) Session().CreateForm<TKontoForm>(this).Show();
  if (text::SameText(FCommand, "ATTEST")) Session().CreateForm<TInkorgExternaForm>(this).Show();
  // Any other command leaves the waiting page as it is.
}

// ---- the supplier search --------------------------------------------------------------------

TREGForm::TREGForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Sök leverantörsfaktura");
  look::Heading(*this, "IWLabel1", "Sök leverantörsfaktura", 16);
  TLabel& label = Add<TLabel>("IWLabel2");
  label.Caption = "Leverantör:";
  label.SetBounds(20, 58, 0, 0);
  // Beside each other with room for the captions at the browser's default font.
  Supplier = &Add<TEdit>("Supplier");
  Supplier->SetBounds(130, 55, 220, 0);
  // A supplier's name (LNAMN) has 30 characters: a longer text finds nothing, and a very
  // long one would make the statement's pattern longer than the database takes.
  Supplier->MaxLength = 30;
  Supplier->OnAsyncKeyPress = [this](TEventArgs& args) { SupplierAsyncKeyPress(args); };
  look::Button(*this, "IWButton2", "Sök", 360, 53, 60).OnClick = [this](TEventArgs&) { IWButton2Click(); };
  Aktiva = &Add<TCheckBox>("Aktiva");
  Aktiva->Caption = "Endast aktiva leverantörer";
  Aktiva->Checked = true;
  Aktiva->SetBounds(435, 56, 0, 0);
  Aktiva->OnAsyncClick = [this](TEventArgs&) { AktivaAsyncClick(); };
  int left = 20;
  // The links stand 22 pixels apart: IWLink1 at 20, IWLink2 at 42, IWLink3 at 64.
  for (std::size_t i = 0; i < std::size(Letters); ++i, left += 22) {
    TLink& link = Add<TLink>("IWLink" + std::to_string(i + 1));
    link.Caption = Letters[i];
    link.SetBounds(left, 90, 0, 0);
    link.Font.Size = 10;
    link.Font.Bold = true;
    // The click handler runs long after this loop has ended, so it captures its own copy of the
    // letter.
    const std::string letter = Letters[i];
    link.OnClick = [this, letter](TEventArgs&) { IWLink1Click(letter); };
  }
  IWDBGrid1 = &look::Grid(*this, "IWDBGrid1", 20, 120, 640, 440);
  IWDBGrid1->DataSet = &UserSession().SuppNames;
  IWDBGrid1->Caption =
      "Listan är ej fullständig på grund av för många poster, ange sökvillkor för att minska antalet poster.";
  // This limit and the caption above go with the opening list; both kinds of search replace the
  // two together.
  IWDBGrid1->RowLimit = 500;
  // The "Link" field supplies the text a row click delivers; TSKUForm::SetSupplier splits it at
  // its semicolons.
  IWDBGrid1->AddColumn("LNAMN", "Leverantörsnamn", "Link");
  IWDBGrid1->AddColumn("LLEVNR", "Gironr");
  IWDBGrid1->AddColumn("LUSÄTT", "BG/PG").Alignment = TAlignment::Center;
  IWDBGrid1->OnRowClick = [this](TEventArgs& args) { IWDBGrid1Columns0Click(args.Value); };
  FocusControl = "Supplier";
}

// Shared by the search button, the Enter key and the check box. The caption shows the text without
// its surrounding blanks, while the session gets it as typed.
void TREGForm::SearchByName() {
  IWDBGrid1->RowLimit = 0;
  IWDBGrid1->Caption = "Leverantörer som innehåller \"" + std::string(text::TrimBlanks(Supplier->Text)) + "\" i namnet";
  UserSession().FindSuppliersByName(Supplier->Text, Aktiva->Checked);
}

void TREGForm::IWButton2Click() { SearchByName(); }

void TREGForm::SupplierAsyncKeyPress(TEventArgs& args) {
  // 13 is the key code of Enter, compared as text because the event's parameters are strings;
  // other keys start no search.
  if (args.Param("which") == "13") SearchByName();
}

void TREGForm::AktivaAsyncClick() { SearchByName(); }

// Leaves the text in the Supplier field alone, but the check box for active suppliers applies here
// too.
void TREGForm::IWLink1Click(std::string_view letter) {
  IWDBGrid1->RowLimit = 0;
  IWDBGrid1->Caption = "Leverantörer vars namn börjar på bokstaven " + std::string(letter);
  UserSession().FindSuppliersByLetter(letter, Aktiva->Checked);
}

// SetSupplier must come before LoadInvoices, which queries with the two keys that SetSupplier
// stores in the form.
void TREGForm::IWDBGrid1Columns0Click(const std::string& link) {
  TSKUForm& form = Session().CreateForm<TSKUForm>(this);
  form.SetSupplier(link);
  form.Show();
  form.LoadInvoices();
}

// ---- the invoice list ---------------------------------------------------------------------

TSKUForm::TSKUForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Leverantörsfakturor");
  Heading = &look::Heading(*this, "IWLabel1", "Fakturor från:", 16);
  look::Button(*this, "IWButton1", "Tillbaka", 20, 50, 90).OnClick = [this](TEventArgs&) { IWButton1Click(); };
  look::Button(*this, "IWButton3", "Exportera till Excel", 120, 50, 170).OnClick = [this](TEventArgs&) {
    IWButton3Click();
  };
  TLabel& hint = Add<TLabel>("IWLabel2");
  hint.Caption = "Klicka på en faktura för att visa den";
  hint.SetBounds(310, 54, 0, 0);
  IWDBGrid1 = &look::Grid(*this, "IWDBGrid1", 20, 85, 700, 460);
  IWDBGrid1->DataSet = &UserSession().Invoices;
  IWDBGrid1->Caption = "Leverantörsfakturor (max 4000 visas)";
  IWDBGrid1->RowLimit = 4000;
  // All five columns name RVERNR as their click value, so the handler gets the invoice number
  // whichever cell is clicked.
  IWDBGrid1->AddColumn("RFFDAG", "Förfallodag", "RVERNR").Width = 80;
  auto& amount = IWDBGrid1->AddColumn("RBEL", "Belopp", "RVERNR");
  amount.Width = 100;
  amount.Alignment = TAlignment::Right;
  IWDBGrid1->AddColumn("RVERNR", " Vernr", "RVERNR").Width = 20;
  IWDBGrid1->AddColumn("CalcNR", " Fakturanr/OCR", "RVERNR").Width = 120;
  IWDBGrid1->AddColumn("CalcAnm", "Anmärkning", "RVERNR");
  // The window opens in the answer to the click itself, so that popup blockers let it through.
  IWDBGrid1->OnAsyncRowClick = [this](TEventArgs& args) { IWDBGrid1Columns0Click(args.Value); };
  look::Button(*this, "IWButton4", "Tillbaka", 20, 580, 90).OnClick = [this](TEventArgs&) { IWButton1Click(); };
}

// Splits "number;type;name" at the first two semicolons: "123;BG;Alfa AB" gives FLevNr "123",
// FUsatt "BG" and the name "Alfa AB". With one semicolon, "123;Alfa AB" leaves FUsatt empty; with
// none, the whole text is the name and both keys stay empty. Further semicolons remain part of the
// name.
void TSKUForm::SetSupplier(std::string_view link) {
  std::string rest(link);
  std::string name = rest;
  FLevNr.clear();
  FUsatt.clear();
  if (const std::size_t first = rest.find(';'); first != std::string::npos) {
    FLevNr = rest.substr(0, first);
    // Removes the number together with its semicolon, so the next search finds the second
    // separator and not the first again.
    rest.erase(0, first + 1);
    const std::size_t second = rest.find(';');
    FUsatt = second == std::string::npos ? std::string() : rest.substr(0, second);
    name = second == std::string::npos ? rest : rest.substr(second + 1);
  }
  Heading->Caption = "Fakturor från: " + name;
}

void TSKUForm::LoadInvoices() { UserSession().OpenInvoices(FLevNr, FUsatt); }

// The export walks the session's dataset to its end, so neither the grid's row limit nor its
// choice of columns applies. Afterwards the dataset stands after its last record.
void TSKUForm::IWButton3Click() {
  Session().SendDownload(UserSession().DatasetToExcel(UserSession().Invoices), "Fakturor.xls", "application/ms-excel");
}

// Works from the clicked value alone and does not depend on the dataset's current record, which an
// export moves. Both values are URL-encoded, so that a character such as "&" in the company cannot
// begin a new parameter.
void TSKUForm::IWDBGrid1Columns0Click(const std::string& verNr) {
  Session().NewWindow(IWServerController().GetTessaroURL() + "faktura.dll?ftg=" +
                          text::UrlEncode(UserSession().Company()) + "&vernr=" + text::UrlEncode(verNr),
                      "Faktura", "width=720,height=1000,status=yes,scrollbars=yes,resizable=yes");
}

}  // namespace kalvora::supplierweb
