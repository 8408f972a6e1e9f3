// The forms of brimvall: the start form, the supplier search and the invoice list, and the
// look they share.
#pragma once

#include <string>
#include <string_view>

#include "platform/webforms/form.h"
#include "supplierweb/usersession.h"

namespace kalvora::supplierweb {

// The shared look: page colour, headings, buttons and grids.
namespace look {
inline constexpr webforms::TColor PageColor = 15658734;        // EEEEEE
inline constexpr webforms::TColor AlternateRow = 16250871;     // F7F7F7
inline constexpr webforms::TColor HoverRow = 16772313;         // D9ECFF
inline constexpr webforms::TColor SelectedRow = 0xF0CFA8;      // A8CFF0, the clicked row
inline constexpr webforms::TColor TitleBackground = 0x9C6531;  // 31659C
inline constexpr const char* CellFontName = "Verdana, Helvetica, Sans-Serif";
void Form(webforms::TForm& form, std::string title);
webforms::TLabel& Heading(webforms::TForm& form, std::string name, std::string caption, int size);
webforms::TButton& Button(webforms::TForm& form, std::string name, std::string caption, int left, int top, int width);
webforms::TDataGrid& Grid(webforms::TForm& form, std::string name, int left, int top, int width, int height);
}  // namespace look

// The start form: takes company and command from the start address and, 10 ms after its
// page has loaded, opens the form the command names.
class TOstrikForm : public webforms::TForm {
 public:
  TOstrikForm(webforms::TSession& session, webforms::TForm* owner);
  void SetCommand(std::string command) { FCommand = std::move(command); }
  void IWTimer1Timer();

 private:
  std::string FCommand;
  webforms::TTimer* IWTimer1;
};

// The supplier search.
class TREGForm : public webforms::TForm {
 public:
  static constexpr const char* Letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
                                            "P", "Q", "R", "S", "T", "U", "W", "V", "X", "Y", "Z", "Å", "Ä", "Ö"};
  TREGForm(webforms::TSession& session, webforms::TForm* owner);
  void SearchByName();

 private:
  void IWButton2Click();
  void SupplierAsyncKeyPress(webforms::TEventArgs& args);
  void AktivaAsyncClick();
  void IWLink1Click(std::string_view letter);
  void IWDBGrid1Columns0Click(const std::string& link);

  webforms::TEdit* Supplier;
  webforms::TCheckBox* Aktiva;
  webforms::TDataGrid* IWDBGrid1;
};

// The invoices of one supplier.
class TSKUForm : public webforms::TForm {
 public:
  TSKUForm(webforms::TSession& session, webforms::TForm* owner);
  void SetSupplier(std::string_view link);
  void LoadInvoices();
  const std::string& LevNr() const { return FLevNr; }
  const std::string& Usatt() const { return FUsatt; }

 private:
  void IWButton1Click() { Release(); }
  void IWButton3Click();
  void IWDBGrid1Columns0Click(const std::string& verNr);

  std::string FLevNr, FUsatt;
  webforms::TLabel* Heading;
  webforms::TDataGrid* IWDBGrid1;
};

}  // namespace kalvora::supplierweb

namespace kalvora::supplierweb {

struct TAccountRequest;

// The account statement: a period, the shown part and its value, and up to ten filter
// rows (rows 2 to 11) that include or exclude ranges of other parts or of the
// transaction type.
class TKontoForm : public webforms::TForm {
 public:
  static constexpr int FirstRow = 2, LastRow = 11;
  TKontoForm(webforms::TSession& session, webforms::TForm* owner);  // IWAppFormCreate
  bool ValidateInput();
  void DoSearch();

 private:
  struct TRow {
    webforms::TComboBox *Opt, *Kdel;
    webforms::TEdit *From, *Tom;
    webforms::TLabel *FromLabel, *TomLabel;
    webforms::TButton* Remove;
  };
  void AddRow(int n, int top);
  void ShowRow(TRow& row, bool visible);
  void Combo1AsyncChange();
  void KdelAsyncChange(int n);
  void RemoveAsyncClick(int n);
  void UrvalAsyncKeydown(webforms::TEdit& edit, const webforms::TEventArgs* args);
  void FromEnter(webforms::TEdit& edit);
  void Srch1AsyncChange(webforms::TEventArgs& args);
  void CloseDropDown();
  bool CheckAccountValue(webforms::TEdit& edit);
  bool Fail(webforms::TControl& control, const char* message);
  // The part index (0 for A) of a list item, TranstypPart for "Transtyp", -1 for none.
  int PartOfItem(int itemIndex) const;
  // The page's choices: the period, the shown part and its value, the filter rows.
  TAccountRequest AccountRequest() const;
  TStatement BuildTransSQL() const;
  TStatement BuildSaldonSQL() const;

  int FTranstypIndex = 0;
  webforms::TEdit *From, *Tom, *Urval1;
  webforms::TComboBox* Combo1;
  webforms::TCheckBox* Summera;
  webforms::TListBox* Srch1;
  webforms::TEdit* FSrchEdit = nullptr;  // the edit the suggestion list serves
  std::vector<TRow> FRows;               // rows 2 to 11
};

// The result of an account statement: the balances and the transactions.
class TKontoSearchForm : public webforms::TForm {
 public:
  TKontoSearchForm(webforms::TSession& session, webforms::TForm* owner);
  void SetHeading(const std::string& text);
  void SetTranstypNote(bool shown);
  void LoadStatement(const TStatement& balances, const TStatement& transactions);

 private:
  void IWButton3Click();
  void RowClick(const std::string& link);
  webforms::TLabel *Heading, *Note;
  webforms::TLabel *IB, *REDPER, *UB, *BUDTOT, *BUDPER;
  webforms::TDataGrid* IWDBGrid1;
};

// All lines of one verification.
class TKontoVerForm : public webforms::TForm {
 public:
  TKontoVerForm(webforms::TSession& session, webforms::TForm* owner);
  // "Vernr;År"
  void LoadVerification(const std::string& link);
  webforms::TButton* VerButton;

 private:
  void VerButtonClick();
  std::string FVerNr, FYear;
  webforms::TLabel* Heading;
  webforms::TDataGrid* IWDBGrid1;
};

// The approval inbox: the unpaid invoices assigned to the configured signature.
class TInkorgExternaForm : public webforms::TForm {
 public:
  TInkorgExternaForm(webforms::TSession& session, webforms::TForm* owner);

 private:
  void IWDBGrid1Columns0Click(const std::string& verNr);
  webforms::TDataGrid* IWDBGrid1;
};

// One invoice of the inbox: its levels with PIN fields, its flow and its status.
class TExternAttestForm : public webforms::TForm {
 public:
  TExternAttestForm(webforms::TSession& session, webforms::TForm* owner);
  void RefreshNames();

 private:
  void IWButton3Click();
  void EnterKey(webforms::TEventArgs& args);
  // The two halves of the "Attest" page: the levels with their PIN fields, and the flow.
  void AddLevels(webforms::TRegion& attest);
  void AddFlow(webforms::TRegion& attest);
  webforms::TLabel *NamnFrom, *NamnErs, *NamnTo, *ErsCaption;
  webforms::TEdit *SendTo, *Status;
};

}  // namespace kalvora::supplierweb
