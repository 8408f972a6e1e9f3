// The forms of brimvall: the start form, the supplier search and the invoice list, and the
// look they share.
#pragma once

#include <string>
#include <string_view>

#include "platform/webforms/form.h"

namespace kalvora::supplierweb {

// The shared look: page colour, headings, buttons and grids.
namespace look {
inline constexpr webforms::TColor PageColor = 15658734;       // EEEEEE
inline constexpr webforms::TColor AlternateRow = 16250871;    // F7F7F7
inline constexpr webforms::TColor HoverRow = 16772313;        // D9ECFF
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
  static constexpr const char* Letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                                            "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
                                            "U", "W", "V", "X", "Y", "Z", "Å", "Ä", "Ö"};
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
