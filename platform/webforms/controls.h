// Controls of a web form: each one renders itself to HTML (with its position, caption,
// colours, font, visibility and style class, every text escaped for its place), takes the
// value the browser posts for it, and carries the handlers of its events.
//
//   TButton& search = form.Add<TButton>("SearchButton");
//   search.Caption = "Sök";
//   search.SetBounds(300, 60, 80, 24);
//   search.OnClick = [&](TEventArgs&) { SearchByName(); };      // a full post
//   TEdit& supplier = form.Add<TEdit>("Supplier");
//   supplier.OnAsyncKeyPress = [&](TEventArgs& e) { if (e.Param("which") == "13") ... };
//
// Events come in two kinds: full events post the page (the answer is the whole page of
// the session's current form, or a download), asynchronous ones ("OnAsync...") are sent by
// the script and answered with the controls whose HTML changed. A control only sends the
// events that have a handler; any other event posted for it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/namevalue.h"

namespace kalvora::dataset {
class TDataSet;
class TField;
}  // namespace kalvora::dataset

namespace kalvora::webforms {

class TForm;

// A colour as the forms write it: 0x00BBGGRR (255 is red, 15658734 the grey EEEEEE), or
// one of the named values below.
using TColor = std::int64_t;
inline constexpr TColor clNone = -1;     // not set: the page's default
inline constexpr TColor clBtnFace = -2;  // the system's button face colour
inline constexpr TColor clWindowText = -3;
inline constexpr TColor clRed = 255;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlack = 0;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clSilver = 0xC0C0C0;
// "#RRGGBB" or a CSS system colour; "" for clNone.
std::string ColorToCss(TColor color);

struct TFont {
  std::string Name;  // "" inherits
  int Size = 0;      // points; 0 inherits
  bool Bold = false;
  TColor Color = clNone;
};

enum class TAlignment { Left, Center, Right };

// What an event handler receives: the event's kind ("click", "keypress", "change",
// "timer", "rowclick", ...), the parameters the browser sent with it ("which" for key
// events) and, for row clicks, the clicked row's value.
struct TEventArgs {
  std::string Kind;
  text::TNameValueList Params;
  std::string Value;
  std::string Param(std::string_view name) const { return Params.Value(name); }
};
using TEventHandler = std::function<void(TEventArgs&)>;

// The event kinds a control can send, and whether it sends each one asynchronously.
struct TEventSlot {
  std::string Kind;
  bool Async;
  const TEventHandler* Handler;
};

class TControl {
 public:
  TControl(TForm& form, std::string name);
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TForm& Form() const { return *FForm; }
  // The name is the control's id in the page and in posted events: a letter or "_", then
  // letters, digits and "_" (std::invalid_argument otherwise); "wf_" names are reserved.
  const std::string& Name() const { return FName; }
  // The region or tab control that renders this control inside it (null: the form).
  TControl* Parent = nullptr;

  int Left = 0, Top = 0, Width = 0, Height = 0;  // pixels; 0 width or height: natural size
  bool Visible = true;
  bool Enabled = true;
  std::string CssClass;
  TColor Color = clNone;  // background
  TFont Font;
  int Tag = 0;
  std::string Hint;
  void SetBounds(int left, int top, int width, int height);

  // The control's HTML: one element whose id is the name (an invisible control renders a
  // hidden placeholder, so that an asynchronous answer can show it again).
  std::string Render() const;
  // A hash of what the browser shows of the control: its HTML, less what the page's script
  // changes by itself (a grid's clicked row). An answer carries a control only when this
  // changed.
  virtual std::size_t Fingerprint() const;
  // The events with a handler (what the page tells the script to send).
  virtual std::vector<TEventSlot> Events() const { return {}; }
  // Takes the value the browser posted for the control; posted is false when the field was
  // absent (an unchecked check box). False refuses a value the control cannot hold (a list
  // index it does not have), which then changes nothing.
  virtual bool TakesValue() const { return false; }
  virtual bool SetPostedValue(const std::string& /*value*/, bool /*posted*/) { return true; }
  // Runs the handler of an event kind; false when the control has none of that kind and
  // that asynchronousness (the event is then refused).
  bool Fire(TEventArgs& args, bool async);

 protected:
  // The inline style: position, size, colours, font, display.
  std::string StyleText() const;
  // id, class, style, title and the event list, as attributes.
  std::string CommonAttributes() const;
  virtual void RenderElement(std::string& out) const = 0;
  // Prepares the arguments of an event before its handler runs (a grid fills the row's
  // value); false refuses the event.
  virtual bool PrepareEvent(TEventArgs& /*args*/) { return true; }

 private:
  TForm* FForm;
  std::string FName;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
  std::string Caption;
  bool RawText = false;  // the caption is markup the form built (never typed text)
  TAlignment Alignment = TAlignment::Left;
  TEventHandler OnAsyncClick;
  std::vector<TEventSlot> Events() const override;

 protected:
  void RenderElement(std::string& out) const override;
};

class TButton : public TControl {
 public:
  using TControl::TControl;
  std::string Caption;
  TEventHandler OnClick, OnAsyncClick, OnAsyncEnter;
  std::vector<TEventSlot> Events() const override;

 protected:
  void RenderElement(std::string& out) const override;
};

class TLink : public TControl {
 public:
  using TControl::TControl;
  std::string Caption;
  TEventHandler OnClick, OnAsyncClick;
  std::vector<TEventSlot> Events() const override;

 protected:
  void RenderElement(std::string& out) const override;
};

// What a field without a length of its own holds (an edit without MaxLength, a memo): a
// posted value is cut to this many characters.
inline constexpr std::size_t kMaxFieldChars = 32 * 1024;

// A posted value is cut to MaxLength characters (kMaxFieldChars without one), as the
// browser's field would have held it.
class TEdit : public TControl {
 public:
  using TControl::TControl;
  std::string Text;
  int MaxLength = 0;
  bool Password = false;
  TEventHandler OnAsyncKeyPress, OnAsyncKeyDown, OnAsyncEnter, OnAsyncExit, OnAsyncChange;
  std::vector<TEventSlot> Events() const override;
  bool TakesValue() const override { return true; }
  bool SetPostedValue(const std::string& value, bool posted) override;

 protected:
  void RenderElement(std::string& out) const override;
};

// A posted value is cut to kMaxFieldChars characters.
class TMemo : public TControl {
 public:
  using TControl::TControl;
  std::string Text;
  bool TakesValue() const override { return true; }
  bool SetPostedValue(const std::string& value, bool posted) override;

 protected:
  void RenderElement(std::string& out) const override;
};

class TCheckBox : public TControl {
 public:
  using TControl::TControl;
  std::string Caption;
  bool Checked = false;
  TEventHandler OnAsyncClick, OnAsyncEnter;
  std::vector<TEventSlot> Events() const override;
  bool TakesValue() const override { return true; }
  bool SetPostedValue(const std::string& value, bool posted) override;

 protected:
  void RenderElement(std::string& out) const override;
};

// A drop-down (combo box) or, with Rows above 1, a list box. The posted value is the
// chosen item's index; -1 is no choice (the NoSelectionText item, when there is one).
class TComboBox : public TControl {
 public:
  using TControl::TControl;
  std::vector<std::string> Items;
  int ItemIndex = -1;
  std::string NoSelectionText;
  int Rows = 1;
  TEventHandler OnAsyncChange, OnAsyncEnter, OnAsyncExit;
  std::vector<TEventSlot> Events() const override;
  bool TakesValue() const override { return true; }
  bool SetPostedValue(const std::string& value, bool posted) override;

 protected:
  void RenderElement(std::string& out) const override;
};

class TListBox : public TComboBox {
 public:
  TListBox(TForm& form, std::string name) : TComboBox(form, std::move(name)) { Rows = 8; }
};

// Fires once, Interval milliseconds after the page has loaded, while Enabled (a full post).
class TTimer : public TControl {
 public:
  using TControl::TControl;
  int Interval = 1000;
  TEventHandler OnTimer;
  std::vector<TEventSlot> Events() const override;

 protected:
  void RenderElement(std::string& out) const override;
};

// A rectangle that holds other controls of its form (a band, or one page of tabs).
class TRegion : public TControl {
 public:
  using TControl::TControl;
  std::vector<TControl*> Children;  // rendered inside, positioned relative to the region
  void Adopt(TControl& child) {
    child.Parent = this;
    Children.push_back(&child);
  }

 protected:
  void RenderElement(std::string& out) const override;
};

// Tabs over pages (regions); a click on a tab shows its page and highlights the tab (in
// the browser, no post). The chosen page is posted with every event, so a redraw keeps it.
class TTabControl : public TControl {
 public:
  using TControl::TControl;
  bool TakesValue() const override { return true; }
  bool SetPostedValue(const std::string& value, bool posted) override;
  struct TPage {
    std::string Title;
    TRegion* Region;
  };
  std::vector<TPage> Pages;
  void AddPage(std::string title, TRegion& region) {
    region.Parent = this;
    Pages.push_back({std::move(title), &region});
  }
  int ActivePage = 0;
  TFont ActiveFont, InactiveFont;
  TColor ActiveColor = clSilver;

 protected:
  void RenderElement(std::string& out) const override;
};

// A grid over a dataset: a caption above, a title row (titles are markup the form built)
// that stays in view while the rows scroll, up to RowLimit rows (0: all) from the first,
// every other row in AlternateColor, the row under the mouse in HoverColor and the clicked
// row in SelectedColor, inside a scrolling frame of the control's size that scrolls to the
// dataset's current row. Cells keep their text on one line. A click on a row delivers the
// click field of the clicked column (or of the first column that has one) as the event's
// Value. Each row carries the value of its key (the first column's click field): a click
// is taken for the row with the key the page showed, so a page drawn before the rows
// changed never delivers another row's value; a key the grid no longer shows refuses the
// event.
class TDataGrid : public TControl {
 public:
  struct TColumn {
    std::string FieldName;
    std::string Title;       // markup
    std::string ClickField;  // "" : the column delivers no value of its own
    int Width = 0;           // 0: free
    TAlignment Alignment = TAlignment::Left;
    bool Visible = true;
    std::string TitleCssClass;
  };
  using TControl::TControl;
  dataset::TDataSet* DataSet = nullptr;
  std::vector<TColumn> Columns;
  std::string Caption;
  int RowLimit = 0;
  // The frame as wide as the columns (at least Width): no column is cut at its right edge,
  // and a window narrower than the grid scrolls the page. Otherwise the frame is Width wide
  // and scrolls what does not fit.
  bool FitColumns = false;
  TColor BackgroundColor = clWhite;
  TColor AlternateColor = clNone;
  TColor HoverColor = clNone;
  TColor SelectedColor = clNone;
  TFont TitleFont;
  TColor TitleColor = clNone;
  TFont CellFont;
  TEventHandler OnRowClick, OnAsyncRowClick;
  TColumn& AddColumn(std::string fieldName, std::string title, std::string clickField = {});
  std::vector<TEventSlot> Events() const override;
  std::size_t Fingerprint() const override;

 protected:
  void RenderElement(std::string& out) const override;
  bool PrepareEvent(TEventArgs& args) override;

 private:
  std::vector<const TColumn*> VisibleColumns() const;
  std::vector<dataset::TField*> FieldsOf(const std::vector<const TColumn*>& columns) const;
  // The click field that identifies a row ("" when no visible column has one).
  std::string KeyField(const std::vector<const TColumn*>& columns) const;
  void RenderStyle(std::string& out) const;
  void RenderHead(std::string& out, const std::vector<const TColumn*>& columns) const;
  // The rows, with the marks of the dataset's current row and of the clicked row.
  void RenderRows(std::string& out, const std::vector<const TColumn*>& columns,
                  const std::vector<dataset::TField*>& fields) const;
  // The rows without those marks; the drawing's hash is kept.
  std::string UnmarkedRows(const std::vector<const TColumn*>& columns,
                           const std::vector<dataset::TField*>& fields) const;
  // The hash of the unmarked rows, drawn again only when the dataset or what the rows show
  // changed since the last drawing (a long list is then not drawn for every event).
  std::size_t RowsHash(const std::vector<const TColumn*>& columns, const std::vector<dataset::TField*>& fields) const;
  // What the rows are drawn from besides the dataset's rows.
  std::string RowsSource(const std::vector<const TColumn*>& columns, const std::vector<dataset::TField*>& fields) const;
  // Moves the dataset to the shown row of the index when it has the key, else to the first
  // shown row that has it, and answers that row's index; nothing when no shown row has it.
  std::optional<int> MoveToRow(int index, const std::string& keyField, const std::string& key);
  // The row the user clicked last (its index and key), shown selected.
  int FSelectedRow = -1;
  std::string FSelectedKey;
  // The hash of the last drawing of UnmarkedRows and what it was drawn from (the drawing
  // itself is not kept: an idle session holds no copy of its lists' HTML).
  struct TRowsDrawing {
    const dataset::TDataSet* DataSet = nullptr;
    std::uint64_t Changes = 0;
    std::string Source;
    std::size_t Hash = 0;
  };
  mutable TRowsDrawing FRows;
};

}  // namespace kalvora::webforms
