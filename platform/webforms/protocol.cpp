// The only source file that includes nlohmann/json (it is slow to compile).
#include "platform/webforms/protocol.h"

#include <nlohmann/json.hpp>

namespace kalvora::webforms {

using nlohmann::json;

namespace {

// A JSON value as text: strings as they are, numbers and booleans in their JSON form.
std::optional<std::string> ScalarText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return std::nullopt;
}

bool ReadPairs(const json& object, text::TNameValueList& list) {
  if (object.is_null()) return true;
  if (!object.is_object()) return false;
  for (const auto& [name, value] : object.items()) {
    const std::optional<std::string> text = ScalarText(value);
    if (!text) return false;
    list.Add(name, *text);
  }
  return true;
}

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
    object["window"] = {{"url", effects.Window->Url}, {"name", effects.Window->Name}, {"features", effects.Window->Features}};
  if (!effects.DownloadAddress.empty()) object["download"] = effects.DownloadAddress;
  return object;
}

}  // namespace

std::optional<TAsyncEvent> ParseAsyncEvent(std::string_view text, std::string& error) {
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    error = std::string("The event is not valid JSON: ") + e.what();
    return std::nullopt;
  }
  if (!root.is_object()) {
    error = "The event is not a JSON object";
    return std::nullopt;
  }
  TAsyncEvent event;
  const auto text_of = [&](const char* name, std::string& out) {
    const auto it = root.find(name);
    if (it == root.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_of("session", event.Session) || !text_of("control", event.Control) || !text_of("kind", event.Kind)) {
    error = "The event lacks its session, control or kind";
    return std::nullopt;
  }
  const auto form = root.find("form");
  if (form == root.end() || !form->is_number_integer()) {
    error = "The event lacks its form";
    return std::nullopt;
  }
  event.Form = form->get<int>();
  if (!ReadPairs(root.value("params", json()), event.Params) || !ReadPairs(root.value("values", json()), event.Values)) {
    error = "The event's params or values are not objects of texts";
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
