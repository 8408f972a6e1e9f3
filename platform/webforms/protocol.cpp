// The only source file that includes nlohmann/json (it is slow to compile).
#include "platform/webforms/protocol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace kalvora::webforms {

using nlohmann::json;

namespace {

// Reads an event in one pass of the JSON reader (no tree, no recursion): the texts of the
// event object, its form number, and the pairs of its params and values objects. Any
// other key of the event is skipped; nesting deeper than kMaxEventDepth stops the read.
class TEventReader {
 public:
  TEventReader(TAsyncEvent& event, std::string& error) : FEvent(event), FError(error) {}

  bool start_object(std::size_t) {
    if (!Enter()) return false;
    if (FDepth == 1) return true;
    if (IsOneOf(FKey, {"session", "control", "kind", "form"})) return Shape();
    if (FDepth == 2) FList = FKey == "params" ? &FEvent.Params : FKey == "values" ? &FEvent.Values : nullptr;
    return true;
  }
  bool end_object() {
    if (--FDepth == 1) FList = nullptr;
    return true;
  }
  bool start_array(std::size_t) {
    if (!Enter()) return false;
    if (FDepth == 1) return Fail("The event is not a JSON object");
    if (IsOneOf(FKey, {"session", "control", "kind", "form", "params", "values"})) return Shape();
    return true;
  }
  bool end_array() {
    --FDepth;
    return true;
  }
  bool key(std::string& name) {
    (FDepth == 1 ? FKey : FItem) = name;
    return true;
  }
  bool string(std::string& value) { return Scalar(std::move(value), true); }
  bool boolean(bool value) { return Scalar(value ? "1" : "0", false); }
  bool number_integer(std::int64_t value) {
    return Number(value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt, value);
  }
  bool number_unsigned(std::uint64_t value) { return Number(value, 0); }
  bool number_float(double, const std::string&) { return Other(); }
  bool null() { return Other(); }
  bool binary(json::binary_t&) { return Other(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    return Fail(std::string("The event is not valid JSON: ") + e.what());
  }

  // After the read: whether the event has every part it needs; the event gets them.
  bool Complete() {
    if (!FSession || !FControl || !FKind) return Fail("The event lacks its session, control or kind");
    if (!FForm) return Fail("The event lacks its form");
    FEvent.Session = std::move(*FSession);
    FEvent.Control = std::move(*FControl);
    FEvent.Kind = std::move(*FKind);
    FEvent.Form = *FForm;
    return true;
  }

 private:
  static bool IsOneOf(const std::string& key, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names)
      if (key == name) return true;
    return false;
  }
  bool Fail(std::string text) {
    if (FError.empty()) FError = std::move(text);
    return false;
  }
  bool Shape() { return Fail("The event's " + FKey + " has the wrong shape"); }
  bool Enter() {
    if (++FDepth > kMaxEventDepth)
      return Fail("The event nests deeper than " + std::to_string(kMaxEventDepth) + " levels");
    return true;
  }
  // A value (isText: a JSON string): a text of the event at the first level, a pair of
  // params or values below.
  bool Scalar(std::string value, bool isText) {
    if (FDepth == 0) return Fail("The event is not a JSON object");
    if (FDepth == 1) {
      if (FKey == "form") return Fail("The event lacks its form");
      if (FKey == "params" || FKey == "values") return Shape();
      if (!isText && IsOneOf(FKey, {"session", "control", "kind"})) return Shape();
      if (FKey == "session") FSession = std::move(value);
      else if (FKey == "control") FControl = std::move(value);
      else if (FKey == "kind") FKind = std::move(value);
      return true;
    }
    if (FList != nullptr && FDepth == 2) FList->Add(FItem, std::move(value));
    return true;
  }
  // A whole number: the form number (inside the range of form numbers, which count from 1),
  // or a value as its exact decimal text.
  bool Number(std::optional<std::uint64_t> unsignedValue, std::int64_t signedValue) {
    if (FDepth == 1 && FKey == "form") {
      const bool inRange = unsignedValue && *unsignedValue >= 1 &&
                           *unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
      if (!inRange) return Fail("The event's form number is out of range");
      FForm = static_cast<int>(*unsignedValue);
      return true;
    }
    return Scalar(unsignedValue ? std::to_string(*unsignedValue) : std::to_string(signedValue), false);
  }
  // null, a fraction or binary data: refused in params, values and the event's own keys.
  bool Other() {
    if (FDepth == 0) return Fail("The event is not a JSON object");
    if (FDepth == 1 && (FKey == "params" || FKey == "values") && FList == nullptr) return true;  // null: none
    if (FDepth == 1 && IsOneOf(FKey, {"session", "control", "kind", "form"})) return Shape();
    if (FList != nullptr) return Fail("The event's params or values are not objects of texts");
    return true;
  }

  TAsyncEvent& FEvent;
  std::string& FError;
  int FDepth = 0;
  std::string FKey, FItem;
  text::TNameValueList* FList = nullptr;
  std::optional<std::string> FSession, FControl, FKind;
  std::optional<int> FForm;
};

// JSON for a script element: "<", ">" and "&" only occur inside strings, where \u
// escapes mean the same.
std::string ScriptSafe(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (const char c : dumped) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

json EffectsObject(const TEffects& effects) {
  json object = json::object();
  if (!effects.Alerts.empty()) object["alerts"] = effects.Alerts;
  if (effects.Window)
    object["window"] = {
        {"url", effects.Window->Url}, {"name", effects.Window->Name}, {"features", effects.Window->Features}};
  if (!effects.DownloadAddress.empty()) object["download"] = effects.DownloadAddress;
  return object;
}

}  // namespace

std::optional<TAsyncEvent> ParseAsyncEvent(std::string_view text, std::string& error) {
  error.clear();
  if (text.size() > kMaxEventBytes) {
    error = "The event is larger than " + std::to_string(kMaxEventBytes) + " bytes";
    return std::nullopt;
  }
  TAsyncEvent event;
  TEventReader reader(event, error);
  bool read = false;
  try {
    read = json::sax_parse(text.begin(), text.end(), &reader) && reader.Complete();
  } catch (const json::exception& e) {
    if (error.empty()) error = std::string("The event is not valid JSON: ") + e.what();
  }
  if (!read) {
    if (error.empty()) error = "The event is not valid JSON";
    return std::nullopt;
  }
  return event;
}

std::string AsyncAnswerJson(const TAsyncAnswer& answer) {
  json object = EffectsObject(answer.Effects);
  json controls = json::array();
  for (const auto& [id, html] : answer.Controls) controls.push_back({{"id", id}, {"html", html}});
  object["controls"] = std::move(controls);
  if (!answer.Focus.empty()) object["focus"] = answer.Focus;
  if (answer.Form > 0) object["form"] = answer.Form;
  if (answer.Reload) object["reload"] = true;
  if (!answer.Ended.empty()) object["ended"] = answer.Ended;
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string EffectsJson(const TEffects& effects, std::string_view focus) {
  json object = EffectsObject(effects);
  if (!focus.empty()) object["focus"] = std::string(focus);
  return ScriptSafe(object.dump(-1, ' ', true, json::error_handler_t::replace));
}

}  // namespace kalvora::webforms
