// The asynchronous protocol between the page script and the server: JSON in UTF-8 both
// ways (kept in one source file, protocol.cpp).
//
// An event, posted by the script:
//   {"session": "<32 hex>", "form": 3, "control": "Supplier", "kind": "keypress",
//    "params": {"which": "13"}, "values": {"Supplier": "ab", "Aktiva": "1"}}
// The answer:
//   {"controls": [{"id": "IWDBGrid1", "html": "..."}], "alerts": ["..."],
//    "window": {"url": "...", "name": "Faktura", "features": "..."}, "focus": "Combo1",
//    "form": 7, "reload": false, "ended": "/start?..."}
// ("form": the number of the form's page from now on, which the page's next events carry.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/namevalue.h"
#include "platform/webforms/session.h"

namespace kalvora::webforms {

struct TAsyncEvent {
  std::string Session;
  int Form = 0;
  std::string Control;
  std::string Kind;
  text::TNameValueList Params;
  text::TNameValueList Values;
};

// The largest event text taken: an event carries the values of one form's fields, each cut
// to what its field holds (see TControl::MaxValueChars).
inline constexpr std::size_t kMaxEventBytes = 2 * 1024 * 1024;
// How deep an event nests: the event object, then its params and values objects.
inline constexpr int kMaxEventDepth = 2;

// Parses an event; nothing (and error names the damage) when the text is not valid UTF-8
// JSON of that shape, is longer than kMaxEventBytes, nests deeper than kMaxEventDepth, or
// its form number lies outside the range of form numbers. The text is read in one pass
// without building a tree, so no input can exhaust the stack. Numbers in params and
// values come through as their exact decimal text; a fraction is refused.
std::optional<TAsyncEvent> ParseAsyncEvent(std::string_view json, std::string& error);

struct TAsyncAnswer {
  std::vector<std::pair<std::string, std::string>> Controls;  // id, HTML
  TEffects Effects;
  std::string Focus;
  int Form = 0;  // the page's number from now on; 0: none
  bool Reload = false;
  std::string Ended;  // the address of a new start when the session has ended
};
std::string AsyncAnswerJson(const TAsyncAnswer& answer);

// The effects of a full page as JSON in ASCII, safe inside a <script> element.
std::string EffectsJson(const TEffects& effects, std::string_view focus);

}  // namespace kalvora::webforms
