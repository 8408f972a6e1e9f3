/*
 * Draws a form's controls as HTML and takes back the values and events the browser posts for them.
 * A drawing starts at Render, which answers a hidden placeholder for an invisible control and
 * otherwise calls the control's RenderElement; Events lists the handlers that are set, and both
 * the data-wf attribute and Fire work from that list. SetPostedValue takes a posted value over
 * into the control, and answers false when it refuses one. Fingerprint condenses the drawing into
 * a hash, so that two states can be compared without keeping their HTML. The grid adds a stored
 * hash of its rows, and finds a clicked row again by its key before the handler runs.
 */
#include "platform/webforms/controls.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/text/characters.h"
#include "platform/text/escape.h"
#include "platform/webforms/form.h"

namespace kalvora::webforms {

using text::HtmlEscape;

// The lowest byte of a colour is red and the third is blue, the reverse of CSS, so the bytes are
// written from the low end: 0x0080FF has red 0xFF, green 0x80 and blue 0x00 and gives "#FF8000".
// An empty result means that no colour is to be set, and callers test for it.
std::string ColorToCss(TColor color) {
  switch (color) {
    case clNone: return {};
    case clBtnFace: return "ButtonFace";
    case clWindowText: return "WindowText";
    default: break;
  }
  // Other negative values and those above 24 bits have no CSS form here. The check also keeps the
  // text at seven characters, which with the closing zero fill the buffer exactly.
  if (color < 0 || color > 0xFFFFFF) return {};
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(color & 0xFF),
                static_cast<unsigned>((color >> 8) & 0xFF), static_cast<unsigned>((color >> 16) & 0xFF));
  return text;
}

namespace {

// Names are put unescaped into id and name attributes and into CSS selectors such as "#Name td",
// so only ASCII letters, digits and underscores pass, with no digit in first place. The prefix
// "wf_" is refused whatever follows it.
bool ValidName(std::string_view name) {
  if (name.empty() || name.rfind("wf_", 0) == 0) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A property that is not set is left out rather than written with a default, so the browser's
// inherited value applies.
void AppendFont(std::string& style, const TFont& font) {
  if (!font.Name.empty()) style += "font-family:" + font.Name + ";";
  if (font.Size > 0) style += "font-size:" + std::to_string(font.Size) + "pt;";
  if (font.Bold) style += "font-weight:bold;";
  if (const std::string color = ColorToCss(font.Color); !color.empty()) style += "color:" + color + ";";
}

const char* AlignCss(TAlignment alignment) {
  switch (alignment) {
    case TAlignment::Center: return "center";
    case TAlignment::Right: return "right";
    default: return "left";
  }
}

// The slot points at the handler inside the control instead of copying it, so a list of slots must
// not outlive its control. Leaving out empty handlers keeps such events out of the page and makes
// Fire answer false for them.
void AddSlot(std::vector<TEventSlot>& slots, const char* kind, bool async, const TEventHandler& handler) {
  if (handler) slots.push_back({kind, async, &handler});
}

// Digits only, within int range.
std::optional<int> StrictIndex(const std::string& text) {
  // Nine digits at most, so the largest value is 999999999 and the sum below cannot overflow a
  // 32-bit int. Signs and spaces are refused too, which means that a value returned is never
  // negative and callers check only the upper bound.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// ---- TControl ------------------------------------------------------------------------

TControl::TControl(TForm& form, std::string name) : FForm(&form), FName(std::move(name)) {
  if (!ValidName(FName)) throw std::invalid_argument("Invalid control name '" + FName + "'");
}

void TControl::SetBounds(int left, int top, int width, int height) {
  Left = left;
  Top = top;
  Width = width;
  Height = height;
}

// A width or height of 0 or less is left out, and the browser then sizes the element by its
// content.
std::string TControl::StyleText() const {
  std::string style = "position:absolute;left:" + std::to_string(Left) + "px;top:" + std::to_string(Top) + "px;";
  if (Width > 0) style += "width:" + std::to_string(Width) + "px;";
  if (Height > 0) style += "height:" + std::to_string(Height) + "px;";
  if (const std::string color = ColorToCss(Color); !color.empty()) style += "background-color:" + color + ";";
  AppendFont(style, Font);
  return style;
}

// The name needs no escaping because the constructor has checked it. The style is escaped as a
// whole, since a font name may hold quotes that would end the attribute.
std::string TControl::CommonAttributes() const {
  std::string out = " id=\"" + FName + "\"";
  if (!CssClass.empty()) out += " class=\"" + HtmlEscape(CssClass) + "\"";
  out += " style=\"" + HtmlEscape(StyleText()) + "\"";
  if (!Hint.empty()) out += " title=\"" + HtmlEscape(Hint) + "\"";
  std::string events;
  for (const TEventSlot& slot : Events()) {
    if (!events.empty()) events += ' ';
    // The suffix tells a full event from an asynchronous one: a button with both click handlers
    // and an enter handler gets "click:f click:a enter:a".
    events += slot.Kind + (slot.Async ? ":a" : ":f");
  }
  if (!events.empty()) out += " data-wf=\"" + events + "\"";
  if (!Enabled) out += " disabled";
  return out;
}

// Hashes the complete drawing, so whatever changes the HTML changes the input of the hash. A
// control whose script-side state should not count has to override this, as the grid does.
std::size_t TControl::Fingerprint() const { return std::hash<std::string>{}(Render()); }

std::string TControl::Render() const {
  // The placeholder keeps the control's id in the page while it is hidden, so there is still an
  // element to replace when it becomes visible again.
  if (!Visible) return "<span id=\"" + FName + "\" style=\"display:none\"></span>";
  std::string out;
  RenderElement(out);
  return out;
}

// Kind and mode must both match a slot: a control with only a full click handler answers false to
// an asynchronous click. False also covers a hidden or disabled control and a refusal by
// PrepareEvent; in none of these cases has a handler run.
bool TControl::Fire(TEventArgs& args, bool async) {
  for (const TEventSlot& slot : Events()) {
    if (slot.Kind != args.Kind || slot.Async != async) continue;
    // Checked here again because a request can name a control whatever the page shows.
    // PrepareEvent comes last, as it may change state: the grid moves its data set in it.
    if (!Visible || !Enabled || !PrepareEvent(args)) return false;
    // Assigning to a std::function destroys the callable it held, so without the copy a handler
    // that sets its own slot would lose its captures while still running.
    const TEventHandler handler = *slot.Handler;  // a handler may replace itself
    handler(args);
    return true;
  }
  return false;
}

// ---- simple controls -------------------------------------------------------------------

std::vector<TEventSlot> TLabel::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "click", true, OnAsyncClick);
  return slots;
}

void TLabel::RenderElement(std::string& out) const {
  out += "<span" + CommonAttributes() + ">";
  if (Alignment != TAlignment::Left)
    out += std::string("<span style=\"display:block;text-align:") + AlignCss(Alignment) + "\">";
  // With RawText the caption goes out as markup, so whoever sets it has to escape any data within
  // it.
  out += RawText ? Caption : HtmlEscape(Caption);
  if (Alignment != TAlignment::Left) out += "</span>";
  out += "</span>";
}

std::vector<TEventSlot> TButton::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "click", false, OnClick);
  AddSlot(slots, "click", true, OnAsyncClick);
  AddSlot(slots, "enter", true, OnAsyncEnter);
  return slots;
}

void TButton::RenderElement(std::string& out) const {
  // The type matters: a button element without one submits its form in the browser, beside the
  // event sent for data-wf.
  out += "<button type=\"button\"" + CommonAttributes() + ">" + HtmlEscape(Caption) + "</button>";
}

std::vector<TEventSlot> TLink::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "click", false, OnClick);
  AddSlot(slots, "click", true, OnAsyncClick);
  return slots;
}

void TLink::RenderElement(std::string& out) const {
  out += "<a href=\"#\"" + CommonAttributes() + ">" + HtmlEscape(Caption) + "</a>";
}

std::vector<TEventSlot> TEdit::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "keypress", true, OnAsyncKeyPress);
  AddSlot(slots, "keydown", true, OnAsyncKeyDown);
  AddSlot(slots, "enter", true, OnAsyncEnter);
  AddSlot(slots, "exit", true, OnAsyncExit);
  AddSlot(slots, "change", true, OnAsyncChange);
  return slots;
}

bool TEdit::SetPostedValue(const std::string& value, bool posted) {
  // A value that was not posted leaves the text alone. The length is cut here as well because the
  // maxlength attribute binds only the browser; without a MaxLength, kMaxFieldChars is the bound.
  if (posted) Text = text::CharSlice(value, 0, MaxLength > 0 ? static_cast<std::size_t>(MaxLength) : kMaxFieldChars);
  return true;
}

void TEdit::RenderElement(std::string& out) const {
  // A password is drawn with an empty value, so the text held on the server is not written into
  // the page.
  out += std::string("<input type=\"") + (Password ? "password" : "text") + "\" name=\"" + Name() + "\"" +
         CommonAttributes() + " value=\"" + (Password ? std::string() : HtmlEscape(Text)) + "\"";
  if (MaxLength > 0) out += " maxlength=\"" + std::to_string(MaxLength) + "\"";
  out += " autocomplete=\"off\">";
}

bool TMemo::SetPostedValue(const std::string& value, bool posted) {
  if (posted) Text = text::CharSlice(value, 0, kMaxFieldChars);
  return true;
}

void TMemo::RenderElement(std::string& out) const {
  out += "<textarea name=\"" + Name() + "\"" + CommonAttributes() + ">" + HtmlEscape(Text) + "</textarea>";
}

std::vector<TEventSlot> TCheckBox::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "click", true, OnAsyncClick);
  AddSlot(slots, "enter", true, OnAsyncEnter);
  return slots;
}

bool TCheckBox::SetPostedValue(const std::string& value, bool posted) {
  // Browsers post nothing for an unchecked box, so a missing value means unchecked here, where the
  // text fields take it as no change. A call with posted false therefore clears the box.
  Checked = posted && value == "1";
  return true;
}

void TCheckBox::RenderElement(std::string& out) const {
  // The outer span carries the control's id, style and events, so the input needs an id of its own
  // for the label to refer to. The disabled attribute is repeated on the input because it has no
  // effect on a span.
  out += "<span" + CommonAttributes() + "><input type=\"checkbox\" id=\"" + Name() + "_box\" name=\"" + Name() +
         "\" value=\"1\"" + (Checked ? " checked" : "") + (Enabled ? "" : " disabled") + "><label for=\"" + Name() +
         "_box\">" + HtmlEscape(Caption) + "</label></span>";
}

std::vector<TEventSlot> TComboBox::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "change", true, OnAsyncChange);
  AddSlot(slots, "enter", true, OnAsyncEnter);
  AddSlot(slots, "exit", true, OnAsyncExit);
  return slots;
}

bool TComboBox::SetPostedValue(const std::string& value, bool posted) {
  // A missing value keeps the choice, while a posted empty one clears it.
  if (!posted) return true;
  if (value == "-1" || value.empty()) {  // "": a list box with nothing chosen
    ItemIndex = -1;
    return true;
  }
  // An index the list does not have is refused: the choice stays as it was.
  const std::optional<int> index = StrictIndex(value);
  // With three items "2" chooses the last one and "3" is refused; text that is not a plain number
  // is refused as well.
  if (!index || *index >= static_cast<int>(Items.size())) return false;
  ItemIndex = *index;
  return true;
}

void TComboBox::RenderElement(std::string& out) const {
  out += "<select name=\"" + Name() + "\"" + CommonAttributes();
  if (Rows > 1) out += " size=\"" + std::to_string(Rows) + "\"";
  out += ">";
  // A drop-down with nothing chosen needs this entry even without a text, because the browser
  // would otherwise show the first item as chosen while ItemIndex is -1. A list box can show no
  // choice by itself and gets the entry only when it has a text. Its value "-1" is what
  // SetPostedValue reads as no choice.
  if (!NoSelectionText.empty() || (Rows <= 1 && ItemIndex < 0))
    out += std::string("<option value=\"-1\"") + (ItemIndex < 0 ? " selected" : "") + ">" +
           HtmlEscape(NoSelectionText) + "</option>";
  for (std::size_t i = 0; i < Items.size(); ++i)
    out += "<option value=\"" + std::to_string(i) + "\"" + (static_cast<int>(i) == ItemIndex ? " selected" : "") + ">" +
           HtmlEscape(Items[i]) + "</option>";
  out += "</select>";
}

std::vector<TEventSlot> TTimer::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "timer", false, OnTimer);
  return slots;
}

void TTimer::RenderElement(std::string& out) const {
  out += "<span id=\"" + Name() + "\" style=\"display:none\"";
  // Without the handler or when disabled, the element stays in the page but carries no event and
  // no interval.
  if (Enabled && OnTimer) out += " data-wf=\"timer:f\" data-wf-timer=\"" + std::to_string(Interval) + "\"";
  out += "></span>";
}

void TRegion::RenderElement(std::string& out) const {
  out += "<div" + CommonAttributes() + ">";
  // Children are drawn through Render rather than RenderElement, so that hidden ones leave their
  // placeholders. The pointers are not checked and must be valid for as long as the region is
  // drawn.
  for (const TControl* child : Children) out += child->Render();
  out += "</div>";
}

// Takes the index from the hidden input that RenderElement writes under the control's name. An
// index with no page is refused and the active page stays, so a post cannot move ActivePage out of
// range.
bool TTabControl::SetPostedValue(const std::string& value, bool posted) {
  if (!posted) return true;
  const std::optional<int> index = StrictIndex(value);
  if (!index || *index >= static_cast<int>(Pages.size())) return false;
  ActivePage = *index;
  return true;
}

// The tabs' looks are rules of the control's own style element (the fonts and colours are
// the form's constants), so that the page's script highlights a tab by its class.
void TTabControl::RenderElement(std::string& out) const {
  std::string inactive = "display:inline-block;padding:2px 8px;cursor:pointer;";
  AppendFont(inactive, InactiveFont);
  std::string active = "background-color:" + ColorToCss(ActiveColor) + ";";
  AppendFont(active, ActiveFont);
  // The style rules are bound to the control's id, so two tab controls on one page can have
  // different looks.
  out += "<div" + CommonAttributes() + " data-wf-tabs=\"1\"><input type=\"hidden\" name=\"" + Name() + "\" value=\"" +
         std::to_string(ActivePage) + "\"><style>#" + Name() + " .wf-tab{" + inactive + "}#" + Name() +
         " .wf-tab.wf-tab-on{" + active + "}</style><div class=\"wf-tabs\">";
  for (std::size_t i = 0; i < Pages.size(); ++i) {
    const bool on = static_cast<int>(i) == ActivePage;
    out += std::string("<span class=\"wf-tab") + (on ? " wf-tab-on" : "") + "\" data-wf-tab=\"" + std::to_string(i) +
           "\">" + HtmlEscape(Pages[i].Title) + "</span>";
  }
  out += "</div>";
  for (std::size_t i = 0; i < Pages.size(); ++i) {
    // All pages are drawn, the inactive ones hidden, so that their controls stay in the page and a
    // change of tab needs no new HTML.
    std::string page = Pages[i].Region->Render();
    // The first style attribute is that of the region's own element, as its id and class come
    // before it and quotes in the class are escaped. The 7 is the length of the searched text, so
    // the rule lands just inside the quotes. StyleText sets no display that could override it.
    if (static_cast<int>(i) != ActivePage) page.insert(page.find("style=\"") + 7, "display:none;");
    // The region is positioned absolutely; the relative position here makes its left and top count
    // from the page area instead of from some outer element.
    out += "<div class=\"wf-page\" style=\"position:relative\">" + page + "</div>";
  }
  out += "</div>";
}

// ---- TDataGrid ------------------------------------------------------------------------

TDataGrid::TColumn& TDataGrid::AddColumn(std::string fieldName, std::string title, std::string clickField) {
  TColumn column;
  column.FieldName = std::move(fieldName);
  column.Title = std::move(title);
  column.ClickField = std::move(clickField);
  Columns.push_back(std::move(column));
  return Columns.back();
}

std::vector<TEventSlot> TDataGrid::Events() const {
  std::vector<TEventSlot> slots;
  AddSlot(slots, "rowclick", false, OnRowClick);
  AddSlot(slots, "rowclick", true, OnAsyncRowClick);
  return slots;
}

// The positions in this list are the column numbers of the page: they are written as data-c and
// come back as the "col" of a click. Hiding a column thus renumbers those after it. The pointers
// refer into Columns, so the list must not be kept across a change to it.
std::vector<const TDataGrid::TColumn*> TDataGrid::VisibleColumns() const {
  std::vector<const TColumn*> columns;
  for (const TColumn& column : Columns)
    if (column.Visible) columns.push_back(&column);
  return columns;
}

// The rows are identified by the ClickField of the first visible column that has one. When none
// has, the result is empty, the rows get no key and PrepareEvent refuses clicks.
std::string TDataGrid::KeyField(const std::vector<const TColumn*>& columns) const {
  for (const TColumn* column : columns)
    if (!column->ClickField.empty()) return column->ClickField;
  return {};
}

// The grid's own rules: alternate, hovered and selected rows, cells on one line, padded
// titles that stay at the top of the frame while the rows scroll under them.
void TDataGrid::RenderStyle(std::string& out) const {
  const std::string id = "#" + Name();
  out += "<style>" + id + " td," + id + " th{white-space:nowrap;padding:2px 6px}" + id +
         " th{position:sticky;top:0;z-index:1;padding:3px 8px}";
  if (const std::string alt = ColorToCss(AlternateColor); !alt.empty())
    out += id + " tr.wf-alt{background-color:" + alt + "}";
  if (const std::string hover = ColorToCss(HoverColor); !hover.empty())
    out += id + " tr.wf-row:hover{background-color:" + hover + "}";
  // This rule has the same specificity as the hover rule, so its later place decides: a selected
  // row keeps its colour under the pointer. Both outrank the alternate colour, which has one class
  // less.
  if (const std::string selected = ColorToCss(SelectedColor); !selected.empty())
    out += id + " tr.wf-row[data-sel]{background-color:" + selected + "}";
  out += "</style>";
}

// The result runs parallel to the columns, one entry for each. A null entry is allowed and draws
// as a blank cell.
std::vector<dataset::TField*> TDataGrid::FieldsOf(const std::vector<const TColumn*>& columns) const {
  std::vector<dataset::TField*> fields;
  const bool active = DataSet != nullptr && DataSet->Active();
  for (const TColumn* column : columns) fields.push_back(active ? DataSet->FindField(column->FieldName) : nullptr);
  return fields;
}

// Everything of the grid before its rows.
void TDataGrid::RenderHead(std::string& out, const std::vector<const TColumn*>& columns) const {
  std::string style = "position:absolute;left:" + std::to_string(Left) + "px;top:" + std::to_string(Top) + "px;";
  // The outer element gets only the position; width, height and background go to the frame inside
  // it, which is the part that scrolls.
  out += "<div id=\"" + Name() + "\"" + (CssClass.empty() ? "" : " class=\"" + HtmlEscape(CssClass) + "\"") +
         " style=\"" + style + "\"";
  std::string events;
  for (const TEventSlot& slot : Events())
    events += (events.empty() ? "" : " ") + slot.Kind + (slot.Async ? ":a" : ":f");
  if (!events.empty()) out += " data-wf=\"" + events + "\"";
  out += ">";
  RenderStyle(out);
  if (!Caption.empty()) out += "<div class=\"wf-caption\">" + HtmlEscape(Caption) + "</div>";
  std::string frame = "overflow:auto;";
  if (FitColumns) frame += "width:max-content;";
  // For a Width of 400, FitColumns gives "width:max-content;min-width:400px;", a frame that grows
  // with its columns, and otherwise the frame is fixed at "width:400px;" and scrolls.
  if (Width > 0) frame += (FitColumns ? "min-width:" : "width:") + std::to_string(Width) + "px;";
  if (Height > 0) frame += "height:" + std::to_string(Height) + "px;";
  if (const std::string bg = ColorToCss(BackgroundColor); !bg.empty()) frame += "background-color:" + bg + ";";
  out += "<div class=\"wf-frame\" style=\"" + frame + "\"><table class=\"wf-grid\" cellspacing=\"0\"";
  std::string tableStyle = "border-collapse:collapse;";
  AppendFont(tableStyle, CellFont);
  out += " style=\"" + HtmlEscape(tableStyle) + "\"><thead><tr>";
  std::string titleStyle = "text-align:left;";
  if (const std::string bg = ColorToCss(TitleColor); !bg.empty()) titleStyle += "background-color:" + bg + ";";
  AppendFont(titleStyle, TitleFont);
  for (const TColumn* column : columns) {
    out += "<th style=\"" + HtmlEscape(titleStyle) + "\"";
    if (column->Width > 0) out += " width=\"" + std::to_string(column->Width) + "\"";
    if (!column->TitleCssClass.empty()) out += " class=\"" + HtmlEscape(column->TitleCssClass) + "\"";
    // Unlike the caption, a title goes out as markup, so it may hold tags, and plain text in it
    // must already be escaped.
    out += ">" + column->Title + "</th>";
  }
  out += "</tr></thead><tbody>";
}

// An inactive or absent data set still gives the head and an empty table body.
void TDataGrid::RenderElement(std::string& out) const {
  const std::vector<const TColumn*> columns = VisibleColumns();
  RenderHead(out, columns);
  if (DataSet != nullptr && DataSet->Active()) RenderRows(out, columns, FieldsOf(columns));
  out += "</tbody></table></div></div>";
}

// Leaves out the marks of the current and the selected row, so moving either one alone does not
// count as a change of the grid. Changed data, columns or looks do.
std::size_t TDataGrid::Fingerprint() const {
  if (!Visible) return TControl::Fingerprint();
  const std::vector<const TColumn*> columns = VisibleColumns();
  std::string head;
  RenderHead(head, columns);
  std::size_t hash = std::hash<std::string>{}(head);
  // The multiplication comes before the exclusive or, so the two hashes are not interchangeable;
  // unsigned overflow simply wraps.
  if (DataSet != nullptr && DataSet->Active()) hash = hash * 1000003u ^ RowsHash(columns, FieldsOf(columns));
  return hash;
}

namespace {
// The marks of the current and the selected row: the page's script sets both itself when
// the user clicks a row. Cell texts are escaped, so the quoted marks occur nowhere else.
constexpr std::string_view kCurrentMark = " data-current=\"1\"";
// The selector "tr.wf-row[data-sel]" in RenderStyle depends on this attribute name. The leading
// space is needed because the mark is inserted right behind another attribute.
constexpr std::string_view kSelectedMark = " data-sel=\"1\"";

// Puts a mark into the <tr> of a row (after its attributes); false when no row has the
// index (or, with a key, none of that index has the key).
bool MarkRow(std::string& rows, int row, std::string_view mark, const std::string* key = nullptr) {
  if (row < 0) return false;
  std::string attribute = " data-r=\"" + std::to_string(row) + "\"";
  if (key != nullptr) attribute += " data-k=\"" + HtmlEscape(*key) + "\"";
  const std::size_t at = rows.find(attribute);
  if (at == std::string::npos) return false;
  rows.insert(rows.find('>', at), mark);  // values are escaped: the first '>' ends the tag
  return true;
}

}  // namespace

// Describes everything besides the data that shapes the rows: limit, key field, and for each
// column its field, alignment and display format. Whatever else comes to influence a row's HTML
// must be added here, or RowsHash would keep answering the old hash. The field's address shows
// when a column is served by another field object.
std::string TDataGrid::RowsSource(const std::vector<const TColumn*>& columns,
                                  const std::vector<dataset::TField*>& fields) const {
  std::string source = std::to_string(RowLimit) + "|" + (Events().empty() ? "" : KeyField(columns));
  char address[32];
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(fields[c]));
    source += "|" + columns[c]->FieldName + ":" + AlignCss(columns[c]->Alignment) + ":" + address + ":" +
              (fields[c] != nullptr ? fields[c]->DisplayFormat() : std::string());
  }
  return source;
}

// Draws the rows by walking the data set from its first record, then puts it back on the record it
// was on. It also stores the hash of the result, so every drawing renews what RowsHash compares
// against.
std::string TDataGrid::UnmarkedRows(const std::vector<const TColumn*>& columns,
                                    const std::vector<dataset::TField*>& fields) const {
  const std::string keyName = Events().empty() ? std::string() : KeyField(columns);
  dataset::TField* keyField = keyName.empty() ? nullptr : DataSet->FindField(keyName);
  std::string out;
  const int current = DataSet->RecNo();
  DataSet->First();
  // A RowLimit of 0 or less draws all rows.
  for (int row = 0; !DataSet->Eof() && (RowLimit <= 0 || row < RowLimit); DataSet->Next(), ++row) {
    out += "<tr class=\"wf-row";
    if (row % 2 == 1) out += " wf-alt";
    // Only a key field that was found makes rows clickable, so the class and the data-k attribute
    // appear together.
    if (keyField != nullptr) out += " wf-click";
    out += "\" data-r=\"" + std::to_string(row) + "\"";
    if (keyField != nullptr) out += " data-k=\"" + HtmlEscape(keyField->AsString()) + "\"";
    out += ">";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      out += std::string("<td style=\"text-align:") + AlignCss(columns[c]->Alignment) + "\" data-c=\"" +
             std::to_string(c) + "\">";
      const std::string text = fields[c] != nullptr ? fields[c]->DisplayText() : std::string();
      out += text.empty() ? "&nbsp;" : HtmlEscape(text);
      out += "</td>";
    }
    out += "</tr>";
  }
  // RecNo counts from 1, so record 5 is reached from the first by moving 4. Without a current
  // record there is nothing to go back to.
  if (current > 0) {
    DataSet->First();
    DataSet->MoveBy(current - 1);
  }
  // Read after the walk: moving through the rows may have re-read them.
  FRows = TRowsDrawing{DataSet, DataSet->ChangeCount(), RowsSource(columns, fields), std::hash<std::string>{}(out)};
  return out;
}

std::size_t TDataGrid::RowsHash(const std::vector<const TColumn*>& columns,
                                const std::vector<dataset::TField*>& fields) const {
  // The stored hash holds only for the same data set, the same change count and the same source
  // text. If one differs, the rows are drawn anew just for their hash, which costs a full walk.
  if (FRows.DataSet != DataSet || FRows.Changes != DataSet->ChangeCount() ||
      FRows.Source != RowsSource(columns, fields))
    UnmarkedRows(columns, fields);
  return FRows.Hash;
}

void TDataGrid::RenderRows(std::string& out, const std::vector<const TColumn*>& columns,
                           const std::vector<dataset::TField*>& fields) const {
  std::string rows = UnmarkedRows(columns, fields);
  // Index and key must both match, so when other data has put a different record at that index, it
  // is not shown as selected.
  MarkRow(rows, FSelectedRow, kSelectedMark, &FSelectedKey);
  // Read after UnmarkedRows has restored the position. RecNo 5 is the row with data-r 4; a record
  // beyond RowLimit was not drawn, and MarkRow then changes nothing.
  const int current = DataSet->RecNo();
  if (current > 0) MarkRow(rows, current - 1, kCurrentMark);
  out += rows;
}

// Tries the posted index first and accepts it only if the key there agrees. If rows have shifted
// since the page was drawn, say key "17" from row 4 to row 5, the search from the top finds it and
// answers 5. With duplicate keys the posted index wins if it fits, otherwise the first match.
std::optional<int> TDataGrid::MoveToRow(int index, const std::string& keyField, const std::string& key) {
  DataSet->First();
  if (DataSet->MoveBy(index) == index && !DataSet->Eof() && DataSet->FieldByName(keyField).AsString() == key)
    return index;
  DataSet->First();
  dataset::TField& field = DataSet->FieldByName(keyField);
  // The search ends at the same limit as the drawing, so a row that could not be on the page is
  // not found.
  for (int row = 0; !DataSet->Eof() && (RowLimit <= 0 || row < RowLimit); DataSet->Next(), ++row)
    if (field.AsString() == key) return row;
  return std::nullopt;
}

// Leaves the data set on the clicked row, so that the handler can read the whole record, and puts
// the clicked column's value into args.Value.
bool TDataGrid::PrepareEvent(TEventArgs& args) {
  if (DataSet == nullptr || !DataSet->Active()) return false;
  const std::optional<int> row = StrictIndex(args.Param("row"));
  const std::optional<int> col = StrictIndex(args.Param("col"));
  const std::vector<const TColumn*> columns = VisibleColumns();
  const std::string keyField = KeyField(columns);
  if (!row || !col || *col >= static_cast<int>(columns.size()) || keyField.empty()) return false;
  if (RowLimit > 0 && *row >= RowLimit) return false;
  // A column without a ClickField gives the key field's value: with NAME having none and CODE
  // being the first one given, a click on NAME delivers CODE.
  const std::string clickField = columns[*col]->ClickField.empty() ? keyField : columns[*col]->ClickField;
  const std::optional<std::string> key = args.Params.Find("key");
  // A click without a key is refused, since an index alone cannot show that the row is still the
  // one the user saw.
  const std::optional<int> found = key ? MoveToRow(*row, keyField, *key) : std::nullopt;
  if (!found) return false;
  args.Value = DataSet->FieldByName(clickField).AsString();
  // Stored only once the row is found, so a refused click keeps the former selection. The found
  // index is taken, not the posted one, because RenderRows looks for this index together with the
  // key.
  FSelectedRow = *found;
  FSelectedKey = *key;
  return true;
}

}  // namespace kalvora::webforms
