// The approval inbox and the attest form of one invoice.
#include "platform/dataset/displaymask.h"
#include "platform/dataset/field.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/webforms/session.h"
#include "supplierweb/forms.h"
#include "supplierweb/servercontroller.h"

namespace kalvora::supplierweb {

using namespace webforms;

namespace {

// The width of the header band and of the tab control.
constexpr int kPageWidth = 700;

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

TLabel& Text(TControl& parent, std::string name, std::string caption, int left, int top, bool bold = false) {
  TLabel& label = parent.Form().Add<TLabel>(std::move(name));
  label.Caption = std::move(caption);
  label.Font.Bold = bold;
  label.SetBounds(left, top, 0, 0);
  if (auto* region = dynamic_cast<TRegion*>(&parent)) region->Adopt(label);
  return label;
}

// The display text of a field of the current invoice: the inbox's current record, on which
// the inbox's row click has located the form's invoice (and where the session puts it back
// after reading its rows again); nothing when that invoice has gone from the inbox.
std::string Shown(const char* field) {
  TIWUserSession& user = UserSession();
  dataaccess::TcsQuery& inbox = user.AttestExterna;
  if (!inbox.Active() || inbox.Eof() || user.RecordGone(inbox)) return {};
  dataset::TField* found = inbox.FindField(field);
  return found != nullptr ? found->DisplayText() : std::string();
}

}  // namespace

// ---- the inbox -----------------------------------------------------------------------------

TInkorgExternaForm::TInkorgExternaForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Kontering/attest av fakturor");
  TLabel& heading = look::Heading(*this, "IWLabel1", "Kontering/attest av fakturor", 16);
  IWDBGrid1 = &look::Grid(*this, "IWDBGrid1", 20, 55, 640, 480);
  IWDBGrid1->DataSet = &UserSession().AttestExterna;
  IWDBGrid1->Caption = "Leverantörsfakturor";
  IWDBGrid1->RowLimit = 2000;
  auto column = [this](const char* field, const char* title, int width, TAlignment alignment) -> TDataGrid::TColumn& {
    TDataGrid::TColumn& c = IWDBGrid1->AddColumn(field, title, "RVERNR");
    c.Width = width;
    c.Alignment = alignment;
    return c;
  };
  column("RFFDAG", "Förfallodag", 80, TAlignment::Center);
  column("RVERNR", "Vernr", 70, TAlignment::Center);
  column("LNAMN", "Leverantör", 0, TAlignment::Left);
  column("RBEL", "Belopp", 80, TAlignment::Right);
  column("STATUS", "Status", 100, TAlignment::Left).TitleCssClass = "reportheader";
  column("RANKDA", "Ankom", 80, TAlignment::Center);
  IWDBGrid1->OnRowClick = [this](TEventArgs& args) { IWDBGrid1Columns0Click(args.Value); };
  const std::string signature = text::UpperCase(IWServerController().AttestSignature());
  heading.Caption = "Kontering/attest av fakturor : " + signature;
  UserSession().OpenAttestInbox(signature);
}

void TInkorgExternaForm::IWDBGrid1Columns0Click(const std::string& verNr) {
  dataaccess::TcsQuery& inbox = UserSession().AttestExterna;
  const std::optional<std::int64_t> number = dataset::TryStrToInt64(verNr);
  if (!number || !inbox.Locate("RVERNR", dataset::TValue(*number))) {
    Session().Alert(UserSession().RecordGoneText(inbox));
    return;
  }
  Session().CreateForm<TExternAttestForm>(this).Show();
}

// ---- the attest form -------------------------------------------------------------------------

TExternAttestForm::TExternAttestForm(TSession& session, TForm* owner) : TForm(session, owner) {
  look::Form(*this, "Leverantörsfaktura");
  look::Heading(*this, "IWLabel1", "Leverantörsfaktura", 16);
  look::Button(*this, "IWButton1", "Tillbaka", 20, 50, 90).OnClick = [this](TEventArgs&) { Release(); };
  // The window opens in the answer to the click itself, so that popup blockers let it through.
  look::Button(*this, "IWButton3", "Visa faktura", 120, 50, 120).OnAsyncClick = [this](TEventArgs&) {
    IWButton3Click();
  };

  // 700 wide: a supplier name of 30 characters and the looked-up user names fit on one
  // line at the browser's default font.
  TRegion& band = Add<TRegion>("HeaderBand");
  band.SetBounds(20, 85, kPageWidth, 48);
  band.Color = clNavy;
  band.Font.Color = clWhite;
  const char* captions[] = {"Leverantör", "Namn", "Fakturabelopp", "Förfallodag"};
  const char* fields[] = {"RLEVNR", "LNAMN", "RBEL", "RFFDAG"};
  const int lefts[] = {8, 130, 430, 580};
  for (int i = 0; i < 4; ++i) {
    Text(band, std::string("BandCaption") + std::to_string(i), captions[i], lefts[i], 4, true);
    Text(band, std::string("Band") + fields[i], Shown(fields[i]), lefts[i], 24);
  }

  TTabControl& tabs = Add<TTabControl>("IWTabControl1");
  tabs.SetBounds(20, 145, kPageWidth, 450);
  tabs.ActiveFont = {.Name = "", .Size = 10, .Bold = true, .Color = clWhite};
  tabs.InactiveFont = {.Name = "", .Size = 0, .Bold = false, .Color = clBlack};
  tabs.ActiveColor = clSilver;
  TRegion& attest = Add<TRegion>("AttestPage");
  attest.SetBounds(0, 0, kPageWidth, 420);
  TRegion& kontering = Add<TRegion>("KonteringPage");
  TRegion& facts = Add<TRegion>("FakturaPage");
  tabs.AddPage("Attest", attest);
  tabs.AddPage("Kontering", kontering);
  tabs.AddPage("Fakturauppgifter", facts);

  AddLevels(attest);
  AddFlow(attest);
  tabs.ActivePage = 0;

  look::Button(*this, "IWButton4", "Spara", 20, 610, 90).OnAsyncClick = [this](TEventArgs&) { RefreshNames(); };
  look::Button(*this, "IWButton5", "Stäng", 120, 610, 90).OnClick = [this](TEventArgs&) { Release(); };
  look::Button(*this, "IWButton2", "Tillbaka", 220, 610, 90).OnClick = [this](TEventArgs&) { Release(); };
  RefreshNames();
}

void TExternAttestForm::AddLevels(TRegion& attest) {
  TIWUserSession& user = UserSession();
  user.OpenApprovalLevels();
  Text(attest, "IWLabel10", "Attest av hel faktura:", 8, 8, true);
  for (int i = 1; i <= 6; ++i) {
    const std::string level = user.REDPARattest.Eof()
                                  ? std::string()
                                  : Trim(user.REDPARattest.FieldByName("STXT" + std::to_string(i)).AsString());
    const int top = 8 + i * 24;
    Text(attest, "STXT" + std::to_string(i), level, 8, top + 2);
    TEdit& pin = Add<TEdit>("PIN" + std::to_string(i));
    pin.Password = true;
    pin.MaxLength = 4;
    pin.SetBounds(250, top, 60, 0);
    pin.Visible = i == 1 || !level.empty();
    attest.Adopt(pin);
  }
}

// The flow below the levels, over the page's whole width: the captions (up to about 200
// pixels at the browser's default font), the user ids and fields after them, and the
// looked-up user names (30 characters) after the ids.
void TExternAttestForm::AddFlow(TRegion& attest) {
  constexpr int kTop = 192, kValueLeft = 240, kNameLeft = 360;
  Text(attest, "IWLabel11", "Fakturaflöde:", 8, kTop, true);
  Text(attest, "IWLabel12", "Kommer från:", 8, kTop + 26);
  Text(attest, "RAVSA", Shown("RAVSA"), kValueLeft, kTop + 26);
  NamnFrom = &Text(attest, "NamnFrom", "", kNameLeft, kTop + 26);
  ErsCaption = &Text(attest, "IWLabel13", "Du är ersättare för:", 8, kTop + 50);
  Text(attest, "RSORG", Shown("RSORG"), kValueLeft, kTop + 50);
  NamnErs = &Text(attest, "NamnErs", "", kNameLeft, kTop + 50);
  Text(attest, "IWLabel14", "Skicka till mottagare:", 8, kTop + 76);
  SendTo = &Add<TEdit>("SendTo");
  SendTo->SetBounds(kValueLeft, kTop + 74, 100, 0);
  SendTo->OnAsyncKeyPress = [this](TEventArgs& args) { EnterKey(args); };
  attest.Adopt(*SendTo);
  NamnTo = &Text(attest, "NamnTo", "", kNameLeft, kTop + 76);
  Text(attest, "IWLabel15", "Meddelande:", 8, kTop + 106);
  TMemo& message = Add<TMemo>("Meddelande");
  message.SetBounds(kValueLeft, kTop + 104, 300, 80);
  attest.Adopt(message);
  Text(attest, "IWLabel16", "Egen statusinformation:", 8, kTop + 198);
  Status = &Add<TEdit>("Status");
  Status->SetBounds(kValueLeft, kTop + 196, 140, 0);
  Status->Text = Trim(Shown("RSTAT"));
  Status->OnAsyncKeyPress = [this](TEventArgs& args) { EnterKey(args); };
  attest.Adopt(*Status);
}

// The names of the invoice's flow and of the recipient; when the invoice has gone from the
// inbox, the user is told so and the names stay as they were.
void TExternAttestForm::RefreshNames() {
  TIWUserSession& user = UserSession();
  if (user.TellIfRecordGone(user.AttestExterna)) return;
  NamnFrom->Caption = user.LookupUserName(Shown("RAVSA"));
  NamnErs->Caption = user.LookupUserName(Shown("RSORG"));
  ErsCaption->Visible = !Trim(NamnErs->Caption).empty();
  NamnTo->Caption = user.LookupUserName(SendTo->Text);
}

void TExternAttestForm::EnterKey(TEventArgs& args) {
  if (args.Param("which") == "13") RefreshNames();
}

// The form's invoice, never another: when it has gone from the inbox, the user is told so
// and no window opens.
void TExternAttestForm::IWButton3Click() {
  TIWUserSession& user = UserSession();
  if (user.TellIfRecordGone(user.AttestExterna)) return;
  Session().NewWindow(
      IWServerController().GetTessaroURL() + "faktura.dll?ftg=" + text::UrlEncode(user.Company()) +
          "&vernr=" + text::UrlEncode(std::to_string(user.AttestExterna.FieldByName("RVERNR").AsLargeInt())),
      "Faktura", "width=600,height=800,status=yes,scrollbars=yes,resizable=yes");
}

}  // namespace kalvora::supplierweb
