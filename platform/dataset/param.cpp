/*
 * Rewrites a statement's colon-prefixed names to positional markers and keeps the values to bind
 * in the same order. ParseSQL produces the text and, on request, rebuilds the list; callers then
 * fill the parameters by name or index. AssignValues carries values between lists by name, for
 * instance into a list that was just rebuilt. Rebuilding or copying over a list destroys its
 * former parameters, so references to them end there.
 */
#include "platform/dataset/param.h"

#include <limits>

#include "platform/dataset/errors.h"
#include "platform/text/encoding.h"

namespace kalvora::dataset {

void TParam::Assign(TValue value, TFieldType type) {
  FValue = std::move(value);
  FDataType = type;
  FBound = true;
}

void TParam::SetValue(const TValue& value) {
  switch (value.GetKind()) {
    case TValue::Kind::Null: Clear(); return;
    case TValue::Kind::Boolean: Assign(value, ftBoolean); return;
    case TValue::Kind::Integer: {
      const std::int64_t v = value.AsLargeInt();
      // 2147483647 still gives ftInteger and 2147483648 gives ftLargeint; the stored value is the
      // same 64-bit integer either way.
      const bool fits = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
      Assign(value, fits ? ftInteger : ftLargeint);
      return;
    }
    case TValue::Kind::Float: Assign(value, ftFloat); return;
    case TValue::Kind::String: Assign(value, ftString); return;
    case TValue::Kind::DateTime: Assign(value, ftDateTime); return;
  }
}

void TParam::Clear() {
  FValue = TValue();
  FBound = true;
}

void TParam::AssignField(const TField& field) { AssignFieldValue(field, field.Value()); }

void TParam::AssignFieldValue(const TField& field, const TValue& value) {
  // The field decides the type here, even when value is NULL; SetValue would derive it from the
  // value.
  FDataType = field.DataType();
  FValue = value;
  FBound = true;
}

TParam& TParams::CreateParam(TFieldType type, std::string name, TParamType paramType) {
  FItems.push_back(std::make_unique<TParam>(std::move(name), type, paramType));
  return *FItems.back();
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& param : FItems)
    if (text::SameText(param->Name(), name)) return param.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  if (TParam* param = FindParam(name)) return *param;
  throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

void TParams::Assign(const TParams& other) {
  // The copies are complete before the list is replaced, so an exception while copying leaves the
  // old parameters in place.
  std::vector<std::unique_ptr<TParam>> items;
  items.reserve(other.FItems.size());
  for (const auto& param : other.FItems) items.push_back(std::make_unique<TParam>(*param));
  FItems = std::move(items);
}

void TParams::AssignValues(const TParams& other) {
  for (const auto& source : other.FItems) {
    // Only the first parameter of each name in other counts.
    if (other.FindParam(source->Name()) != source.get()) continue;
    if (TParam* target = FindParam(source->Name())) {
      // Copying the whole parameter also overwrites its name and parameter type, so both are saved
      // by value first and put back afterwards.
      const std::string name = target->Name();
      const TParamType paramType = target->ParamType();
      *target = *source;
      target->SetName(name);
      target->SetParamType(paramType);
    }
  }
}

std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  auto isNameEnd = [](char c) { return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n'; };
  auto isQuote = [](char c) { return c == '\'' || c == '"' || c == '`'; };

  std::string out;
  out.reserve(sql.size());
  std::vector<std::string> names;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      // A doubled quote needs no case of its own: in 'it''s :x' the second quote closes the text,
      // the third reopens it, and :x stays quoted.
      if (c == quote) quote = 0;
      out.push_back(c);
      continue;
    }
    if (isQuote(c)) {
      quote = c;
      out.push_back(c);
      continue;
    }
    if (c != ':') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      out.push_back(':');
      ++i;
      continue;
    }
    std::string name;
    std::size_t next = i + 1;
    if (next < sql.size() && isQuote(sql[next])) {
      const char q = sql[next];
      const auto close = sql.find(q, next + 1);
      // Without a closing quote the name takes the rest of the statement.
      const auto stop = close == std::string_view::npos ? sql.size() : close;
      name.assign(sql.substr(next + 1, stop - next - 1));
      next = close == std::string_view::npos ? sql.size() : close + 1;
    } else {
      while (next < sql.size() && !isNameEnd(sql[next])) name.push_back(sql[next++]);
    }
    // i still stands on the colon, so what follows is scanned normally: for :'' the colon is kept
    // and the empty quotes are copied as quoted text.
    if (name.empty()) {
      out.push_back(':');
      continue;
    }
    names.push_back(std::move(name));
    out.push_back('?');
    // The loop adds one, so scanning resumes at the character after the name: in x=:id,1 next is
    // 5, i becomes 4, and the comma is copied next.
    i = next - 1;
  }
  if (doCreate) {
    Clear();
    for (auto& name : names) CreateParam(ftUnknown, std::move(name), ptInput);
  }
  return out;
}

}  // namespace kalvora::dataset
