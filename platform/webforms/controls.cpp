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

std::string ColorToCss(TColor color) {
  switch (color) {
    case clNone: return {};
    case clBtnFace: return "ButtonFace";
    case clWindowText: return "WindowText";
    default: break;
  }
  if (color < 0 || color > 0xFFFFFF) return {};
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(color & 0xFF),
                static_cast<unsigned>((color >> 8) & 0xFF), static_cast<unsigned>((color >> 16) & 0xFF));
  return text;
}

namespace {

bool ValidName(std::string_view name) {
  if (name.empty() || name.rfind("wf_", 0) == 0) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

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

void AddSlot(std::vector<TEventSlot>& slots, const char* kind, bool async, const TEventHandler& handler) {
  if (handler) slots.push_back({kind, async, &handler});
}

// Digits only, within int range.
std::optional<int> StrictIndex(const std::string& text) {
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

std::string TControl::StyleText() const {
  std::string style = "position:absolute;left:" + std::to_string(Left) + "px;top:" + std::to_string(Top) + "px;";
  if (Width > 0) style += "width:" + std::to_string(Width) + "px;";
  if (Height > 0) style += "height:" + std::to_string(Height) + "px;";
  if (const std::string color = ColorToCss(Color); !color.empty()) style += "background-color:" + color + ";";
  AppendFont(style, Font);
  return style;
}

std::string TControl::CommonAttributes() const {
  std::string out = " id=\"" + FName + "\"";
  if (!CssClass.empty()) out += " class=\"" + HtmlEscape(CssClass) + "\"";
  out += " style=\"" + HtmlEscape(StyleText()) + "\"";
  if (!Hint.empty()) out += " title=\"" + HtmlEscape(Hint) + "\"";
  std::string events;
  for (const TEventSlot& slot : Events()) {
    if (!events.empty()) events += ' ';
    events += slot.Kind + (slot.Async ? ":a" : ":f");
  }
  if (!events.empty()) out += " data-wf=\"" + events + "\"";
  if (!Enabled) out += " disabled";
  return out;
}

std::string TControl::Render() const {
  if (!Visible) return "<span id=\"" + FName + "\" style=\"display:none\"></span>";
  std::string out;
  RenderElement(out);
  return out;
}

bool TControl::Fire(TEventArgs& args, bool async) {
  for (const TEventSlot& slot : Events()) {
    if (slot.Kind != args.Kind || slot.Async != async) continue;
    if (!Visible || !Enabled || !PrepareEvent(args)) return false;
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
  if (Alignment != TAlignment::Left) out += std::string("<span style=\"display:block;text-align:") + AlignCss(Alignment) + "\">";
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
  if (posted) Text = text::CharSlice(value, 0, MaxLength > 0 ? static_cast<std::size_t>(MaxLength) : kMaxFieldChars);
  return true;
}

void TEdit::RenderElement(std::string& out) const {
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
  Checked = posted && value == "1";
  return true;
}

void TCheckBox::RenderElement(std::string& out) const {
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
  if (!posted) return true;
  if (value == "-1" || value.empty()) {  // "": a list box with nothing chosen
    ItemIndex = -1;
    return true;
  }
  // An index the list does not have is refused: the choice stays as it was.
  const std::optional<int> index = StrictIndex(value);
  if (!index || *index >= static_cast<int>(Items.size())) return false;
  ItemIndex = *index;
  return true;
}

void TComboBox::RenderElement(std::string& out) const {
  out += "<select name=\"" + Name() + "\"" + CommonAttributes();
  if (Rows > 1) out += " size=\"" + std::to_string(Rows) + "\"";
  out += ">";
  if (!NoSelectionText.empty() || (Rows <= 1 && ItemIndex < 0))
    out += std::string("<option value=\"-1\"") + (ItemIndex < 0 ? " selected" : "") + ">" + HtmlEscape(NoSelectionText) +
           "</option>";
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
  if (Enabled && OnTimer) out += " data-wf=\"timer:f\" data-wf-timer=\"" + std::to_string(Interval) + "\"";
  out += "></span>";
}

void TRegion::RenderElement(std::string& out) const {
  out += "<div" + CommonAttributes() + ">";
  for (const TControl* child : Children) out += child->Render();
  out += "</div>";
}

void TTabControl::RenderElement(std::string& out) const {
  out += "<div" + CommonAttributes() + " data-wf-tabs=\"1\"><div class=\"wf-tabs\">";
  for (std::size_t i = 0; i < Pages.size(); ++i) {
    const bool active = static_cast<int>(i) == ActivePage;
    std::string style = "display:inline-block;padding:2px 8px;cursor:pointer;";
    if (active) {
      style += "background-color:" + ColorToCss(ActiveColor) + ";";
      AppendFont(style, ActiveFont);
    } else {
      AppendFont(style, InactiveFont);
    }
    out += "<span class=\"wf-tab\" data-wf-tab=\"" + std::to_string(i) + "\" style=\"" + HtmlEscape(style) + "\">" +
           HtmlEscape(Pages[i].Title) + "</span>";
  }
  out += "</div>";
  for (std::size_t i = 0; i < Pages.size(); ++i) {
    std::string page = Pages[i].Region->Render();
    if (static_cast<int>(i) != ActivePage) page.insert(page.find("style=\"") + 7, "display:none;");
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

void TDataGrid::RenderElement(std::string& out) const {
  std::vector<const TColumn*> columns;
  std::vector<dataset::TField*> fields;
  const bool active = DataSet != nullptr && DataSet->Active();
  for (const TColumn& column : Columns) {
    if (!column.Visible) continue;
    columns.push_back(&column);
    fields.push_back(active ? DataSet->FindField(column.FieldName) : nullptr);
  }
  std::string style = "position:absolute;left:" + std::to_string(Left) + "px;top:" + std::to_string(Top) + "px;";
  out += "<div id=\"" + Name() + "\"" + (CssClass.empty() ? "" : " class=\"" + HtmlEscape(CssClass) + "\"") +
         " style=\"" + style + "\"";
  std::string events;
  for (const TEventSlot& slot : Events()) events += (events.empty() ? "" : " ") + slot.Kind + (slot.Async ? ":a" : ":f");
  if (!events.empty()) out += " data-wf=\"" + events + "\"";
  out += "><style>";
  if (const std::string alt = ColorToCss(AlternateColor); !alt.empty())
    out += "#" + Name() + " tr.wf-alt{background-color:" + alt + "}";
  if (const std::string hover = ColorToCss(HoverColor); !hover.empty())
    out += "#" + Name() + " tr.wf-row:hover{background-color:" + hover + "}";
  out += "</style>";
  if (!Caption.empty()) out += "<div class=\"wf-caption\">" + HtmlEscape(Caption) + "</div>";
  std::string frame = "overflow:auto;";
  if (Width > 0) frame += "width:" + std::to_string(Width) + "px;";
  if (Height > 0) frame += "height:" + std::to_string(Height) + "px;";
  if (const std::string bg = ColorToCss(BackgroundColor); !bg.empty()) frame += "background-color:" + bg + ";";
  out += "<div class=\"wf-frame\" style=\"" + frame + "\"><table class=\"wf-grid\" cellspacing=\"0\" cellpadding=\"2\"";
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
    out += ">" + column->Title + "</th>";
  }
  out += "</tr></thead><tbody>";
  if (active) RenderRows(out, columns, fields);
  out += "</tbody></table></div></div>";
}

void TDataGrid::RenderRows(std::string& out, const std::vector<const TColumn*>& columns,
                           const std::vector<dataset::TField*>& fields) const {
  bool clickable = !Events().empty();
  if (clickable) {
    clickable = false;
    for (const TColumn* column : columns) clickable = clickable || !column->ClickField.empty();
  }
  const int current = DataSet->RecNo();
  DataSet->First();
  int row = 0;
  for (; !DataSet->Eof() && (RowLimit <= 0 || row < RowLimit); DataSet->Next(), ++row) {
    out += "<tr class=\"wf-row";
    if (row % 2 == 1) out += " wf-alt";
    if (clickable) out += " wf-click";
    out += "\" data-r=\"" + std::to_string(row) + "\"";
    if (row + 1 == current) out += " data-current=\"1\"";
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
  if (current > 0) {
    DataSet->First();
    DataSet->MoveBy(current - 1);
  }
}

bool TDataGrid::PrepareEvent(TEventArgs& args) {
  if (DataSet == nullptr || !DataSet->Active()) return false;
  const std::optional<int> row = StrictIndex(args.Param("row"));
  const std::optional<int> col = StrictIndex(args.Param("col"));
  std::vector<const TColumn*> columns;
  for (const TColumn& column : Columns)
    if (column.Visible) columns.push_back(&column);
  if (!row || !col || *col >= static_cast<int>(columns.size())) return false;
  if (RowLimit > 0 && *row >= RowLimit) return false;
  std::string clickField = columns[*col]->ClickField;
  for (const TColumn* column : columns)
    if (clickField.empty()) clickField = column->ClickField;
  if (clickField.empty()) return false;
  DataSet->First();
  if (DataSet->Eof() || DataSet->MoveBy(*row) != *row || DataSet->Eof()) return false;
  args.Value = DataSet->FieldByName(clickField).AsString();
  return true;
}

}  // namespace kalvora::webforms
