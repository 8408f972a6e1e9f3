/*
 * Gives objects run-time access to their properties, as text or as object values, and builds
 * generic copying, comparing, cloning and releasing on it. A class description holds inherited and
 * own properties sorted by name; TObjectInfo takes a filtered copy of that list, and its cursor
 * reads or sets one property on the bound instance. The owner pointer of a TXObject carries state:
 * a chain that ends in null is a live object, one that ends in an object owning itself is a
 * private copy. A private copy assigned back to a live object changes it in place, while
 * broadcasts tell observers to open a transaction, store, and commit or roll back.
 */
#include "reportservice/core/objectmodel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/dataset/displaymask.h"
#include "platform/text/encoding.h"
#include "platform/text/inifile.h"
#include "platform/text/trim.h"
#include "reportservice/core/containers.h"

namespace kalvora::core {
namespace {

using PropList = std::vector<const TPropInfo*>;

// The properties of one kind set that both classes declare, paired by position.
std::pair<PropList, PropList> SharedProperties(const TXObject& a, const TXObject& b, TKindSet set) {
  // Pairing by position relies on both lists coming from the name-sorted class lists. Each side
  // drops what the other lacks, so with A, B, D against B, C, D both end as B, D, and index 0
  // means B on either side.
  TObjectInfo mine(a.ClassInfo(), set);
  TObjectInfo theirs(b.ClassInfo(), set);
  mine.Intersect(theirs);
  theirs.Intersect(mine);
  PropList pairs[2];
  for (int i = 0; i < mine.Count(); ++i) pairs[0].push_back(mine.PropAt(i));
  for (int i = 0; i < theirs.Count(); ++i) pairs[1].push_back(theirs.PropAt(i));
  return {std::move(pairs[0]), std::move(pairs[1])};
}

// Reads the whole text as one integer. Blanks around it are dropped; an empty text, trailing
// characters ("12x") and a value too large for Int all raise EConvertError.
template <class Int>
Int ParseInteger(std::string_view text) {
  const std::string_view t = text::TrimControls(text);
  std::string_view digits = t;
  // from_chars takes a minus but no plus, so a leading plus is removed here. The test below then
  // refuses a minus that follows it, as in "+-5".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Int value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (digits.data() != t.data() && digits.front() == '-')) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

}  // namespace

// ---- TPropInfo ----

const std::string& TPropInfo::TypeName() const { return FDeclaredClass ? FDeclaredClass().Name() : FTypeName; }

// Compares type names rather than addresses, so properties declared in two different classes can
// match. Whether a setter exists plays no part; AssignProperties tests that itself for simple
// values.
bool TPropInfo::SameAs(const TPropInfo& other) const {
  return FKind == other.FKind && TypeName() == other.TypeName() && text::SameText(FName, other.FName);
}

void TPropInfo::RequireSetter() const {
  if (!FHasSetter) throw std::logic_error("property " + FName + " is read-only");
}

// ---- value traits ----

std::string TPropTraits<int>::ToText(int value) { return std::to_string(value); }
int TPropTraits<int>::FromText(std::string_view text) { return ParseInteger<int>(text); }
std::string TPropTraits<std::int64_t>::ToText(std::int64_t value) { return std::to_string(value); }
std::int64_t TPropTraits<std::int64_t>::FromText(std::string_view text) { return ParseInteger<std::int64_t>(text); }

// Keeps 15 significant digits, so 0.1 + 0.2 gives "0.3" before the separator is put in, and
// doubles that differ only beyond the 15th digit share one text.
std::string TPropTraits<double>::ToText(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  // The general form of the system: "1,5" (the decimal separator in force), "1E20", "1E-5".
  std::string out = buffer;
  if (const auto point = out.find('.'); point != std::string::npos) out[point] = dataset::DecimalSeparator();
  if (const auto e = out.find('E'); e != std::string::npos) {
    std::string exponent = out.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      if (exponent[0] == '-') sign = "-";
      exponent.erase(0, 1);
    }
    // Strips leading zeros of the exponent but leaves at least one digit: "05" becomes "5". For
    // all zeros the search gives npos, and the minimum then keeps the last one.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    out = out.substr(0, e + 1) + sign + exponent;
  }
  return out;
}

// Accepts either a point or a comma as the decimal separator, whatever the system uses: "1,5" and
// "1.5" both give 1.5. Thousands separators are refused, since "1.234,5" leaves the comma unread.
double TPropTraits<double>::FromText(std::string_view text) {
  const std::string t = NormalizeFloatText(text, '.');
  std::string_view number = t;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars also reads words such as "inf" and "nan"; the isfinite test refuses them.
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}

std::string TPropTraits<bool>::ToText(bool value) { return value ? "True" : "False"; }
// Case does not matter, but other spellings, "1" and the empty text included, raise.
bool TPropTraits<bool>::FromText(std::string_view text) {
  const std::string_view t = text::TrimControls(text);
  if (text::SameText(t, "True")) return true;
  if (text::SameText(t, "False")) return false;
  throw EConvertError("Invalid property element: " + std::string(text));
}

std::string TPropTraits<std::vector<std::string>>::ToText(const std::vector<std::string>& value) {
  return text::JoinCommaText(value);
}
std::vector<std::string> TPropTraits<std::vector<std::string>>::FromText(std::string_view text) {
  return text::SplitCommaText(text);
}

// Replaces one separator at most: the first point, or the first comma when there is no point.
std::string NormalizeFloatText(std::string_view text, char decimalSeparator) {
  std::string out(text);
  std::size_t pos = out.find('.');
  if (pos == std::string::npos) pos = out.find(',');
  if (pos != std::string::npos) out[pos] = decimalSeparator;
  return std::string(text::TrimControls(out));
}

std::string GetPropAsString(const TXObject* instance, const TPropInfo* prop) {
  if (instance == nullptr || prop == nullptr) return {};
  return prop->GetText(*instance);
}

void SetPropFromString(TXObject* instance, const TPropInfo* prop, std::string_view text) {
  if (instance == nullptr || prop == nullptr) return;
  prop->SetText(*instance, text);
}

// ---- TClassInfo ----

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent, Factory factory,
                       std::vector<std::unique_ptr<TPropInfo>> own)
    : FName(std::move(name)), FParent(parent), FFactory(factory), FOwn(std::move(own)) {
  // The parent's sorted list is copied when this class is built, so the parent must be complete by
  // then and must outlive it. The stable sort leaves an inherited property ahead of an own one of
  // the same name, and FindProperty returns the first it meets.
  if (FParent != nullptr) FSorted = FParent->FSorted;
  for (const auto& p : FOwn) FSorted.push_back(p.get());
  std::stable_sort(FSorted.begin(), FSorted.end(),
                   [](const TPropInfo* a, const TPropInfo* b) { return text::CompareText(a->Name(), b->Name()) < 0; });
}

// A class counts as its own ancestor. Descriptions are compared by address, so each class needs a
// single TClassInfo.
bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent) {
    if (c == &ancestor) return true;
  }
  return false;
}

std::vector<const TPropInfo*> TClassInfo::Properties(TKindSet set) const {
  PropList out;
  for (const TPropInfo* p : FSorted) {
    if (InKindSet(p->Kind(), set)) out.push_back(p);
  }
  return out;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : FSorted) {
    if (text::SameText(p->Name(), name)) return p;
  }
  return nullptr;
}

XPtr<TXObject> TClassInfo::Create(TXObject* owner) const {
  XPtr<TXObject> object(FFactory(owner));
  // Sent once the object is fully constructed and already held by the pointer, so it is not leaked
  // if an observer throws.
  Broadcast<TObjectCreate>(object.get());
  return object;
}

// ---- TPropertyInfo ----

const TPropInfo& TPropertyInfo::Required() const {
  // Name, kind and setter queries on an unbound cursor raise, whereas the text and object
  // accessors quietly return empty or do nothing.
  if (FProp == nullptr) throw std::logic_error("The property cursor points at no property");
  return *FProp;
}

const std::string& TPropertyInfo::Name() const { return Required().Name(); }
TPropKind TPropertyInfo::GetKind() const { return Required().Kind(); }
bool TPropertyInfo::HasSetter() const { return Required().HasSetter(); }

std::string TPropertyInfo::GetAsString() const { return GetPropAsString(FInstance, FProp); }

void TPropertyInfo::SetAsString(std::string_view text) {
  if (FInstance == nullptr || FProp == nullptr) return;
  // An unchanged value fires no OnChange. Texts are compared, not values: "+5" over a stored "5"
  // is still set and reported.
  if (FProp->GetText(*FInstance) == text) return;
  SetPropFromString(FInstance, FProp, text);
  Changed();
}

TXObject* TPropertyInfo::GetAsObject() const {
  if (FInstance == nullptr || FProp == nullptr || FProp->Kind() != TPropKind::Object) return nullptr;
  return FProp->GetObject(*FInstance);
}

void TPropertyInfo::SetAsObject(TXObject* object) {
  if (FInstance == nullptr || FProp == nullptr || FProp->Kind() != TPropKind::Object) return;
  if (FProp->GetObject(*FInstance) == object) return;
  FProp->SetObject(*FInstance, object);
  Changed();
}

void TPropertyInfo::Changed() {
  if (OnChange) OnChange(*this);
}

// ---- TObjectInfo ----

TObjectInfo::TObjectInfo(TKindSet kinds, bool option) : FKinds(kinds), FOption(option) {}

TObjectInfo::TObjectInfo(TXObject* object, TKindSet kinds, bool option) : FKinds(kinds), FOption(option) {
  SetObject(object);
}

TObjectInfo::TObjectInfo(const TClassInfo& type, TKindSet kinds, bool option) : FKinds(kinds), FOption(option) {
  SetTypeInfo(&type);
}

void TObjectInfo::SetObject(TXObject* object) {
  FInstance = object;
  // A null object keeps the previous type and list, so the properties can still be listed while
  // their texts read as empty.
  if (object != nullptr) SetTypeInfo(&object->ClassInfo());
}

void TObjectInfo::SetTypeInfo(const TClassInfo* type) {
  // The same type does not rebuild the list, so properties removed by Intersect, Delete or the
  // class filters stay removed when another object of that class is set.
  if (type == FTypeInfo) return;
  FTypeInfo = type;
  BuildPropList();
}

void TObjectInfo::BuildPropList() {
  ClearPropList();
  if (FTypeInfo != nullptr) FPropList = FTypeInfo->Properties(FKinds);
}

void TObjectInfo::ClearPropList() { FPropList.clear(); }

std::size_t TObjectInfo::CheckedIndex(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("Property index " + std::to_string(index) + " out of range 0 to " +
                            std::to_string(Count() - 1));
  return static_cast<std::size_t>(index);
}

const TPropInfo* TObjectInfo::PropAt(int index) const { return FPropList[CheckedIndex(index)]; }

TPropertyInfo& TObjectInfo::GetProperty(int index) {
  // There is one cursor per TObjectInfo: a reference from an earlier call moves to the new
  // property too.
  FCursor.Bind(FInstance, PropAt(index));
  return FCursor;
}

bool TObjectInfo::HasProperty(const TPropInfo& prop) const {
  return std::any_of(FPropList.begin(), FPropList.end(), [&](const TPropInfo* p) { return p->SameAs(prop); });
}

void TObjectInfo::Intersect(const TObjectInfo& other) {
  // Runs backwards so that a deletion does not shift entries still to be visited.
  for (int i = Count() - 1; i >= 0; --i)
    if (!other.HasProperty(*FPropList[static_cast<std::size_t>(i)])) Delete(i);
}

void TObjectInfo::FilterClassProps(const TClassInfo& type, bool keepDescendants) {
  for (int i = Count() - 1; i >= 0; --i) {
    const TClassInfo* declared = FPropList[static_cast<std::size_t>(i)]->DeclaredClass();
    if (declared == nullptr) continue;  // not object-valued
    // With keepDescendants the properties outside the given class go, without it those inside; the
    // class itself counts as inside.
    if (declared->InheritsFrom(type) != keepDescendants) Delete(i);
  }
}

void TObjectInfo::KeepClassProps(const TClassInfo& type) { FilterClassProps(type, true); }
void TObjectInfo::RemoveClassProps(const TClassInfo& type) { FilterClassProps(type, false); }

void TObjectInfo::Delete(int index) {
  FPropList.erase(FPropList.begin() + static_cast<std::ptrdiff_t>(CheckedIndex(index)));
}

// ---- TXObject ----

void TXObjectDeleter::operator()(TXObject* object) const noexcept {
  // Goes through Free instead of delete, so observers hear of the release and owned values are
  // released as well.
  if (object != nullptr) object->Free();
}

const TClassInfo& TXObject::StaticClass() {
  static const TClassInfo info = TClassInfo::Define<TXObject, void>("TXObject");
  return info;
}

const TXObject* TXObject::GetRoot() const {
  const TXObject* o = this;
  while (o->FOwner != nullptr && o->FOwner != o) o = o->FOwner;
  return o;
}

// Follows the owners to the end of the chain; an object that owns itself makes everything below it
// private.
bool TXObject::IsPrivate() const {
  for (const TXObject* o = this;; o = o->FOwner) {
    if (o->FOwner == nullptr) return false;
    if (o->FOwner == o) return true;
  }
}

void TXObject::SetOwner(TXObject* owner) {
  if (owner == FOwner) return;
  if (owner == this) {
    FOwner = this;
    return;
  }
  // Must run before FOwner changes, because both the old container and the public state are read
  // from the old owner chain.
  if (auto* container = dynamic_cast<TXObjectContainer*>(FOwner); container != nullptr && IsPublic()) {
    container->Extract(this);
  }
  FOwner = owner;
  // FOwner is already set here, so a call back into SetOwner with the same owner returns at once.
  if (auto* container = dynamic_cast<TXObjectContainer*>(owner); container != nullptr && !container->Includes(this)) {
    container->Add(this);
  }
}

void TXObject::Free() noexcept {
  // Observers cannot stop a release: what they throw here is dropped.
  try {
    // Observers are told first, while the property values are still in place.
    Broadcast<TObjectDestroy>(this);
  } catch (...) {}
  try {
    ReleaseOwned();
  } catch (...) {}
  // The object must come from new, and no pointer to it may be used after this call.
  delete this;
}

void TXObject::ReleaseOwned() {
  const TClassInfo& info = ClassInfo();
  for (const TPropInfo* p : info.Properties(TKindSet::Class)) {
    TXObject* value = p->GetObject(*this);
    // Frees values that this object owns or that nobody owns; a value with another owner is only
    // unlinked.
    if (value != nullptr && (value->FOwner == this || value->FOwner == nullptr)) value->Free();
    p->SetObject(*this, nullptr);
  }
}

void TXObject::AssignFrom(const TXObject* source) {
  if (source == nullptr) return;
  // Only a private copy going back into a live object is bracketed. Object values are assigned
  // through this method too, so brackets can nest.
  const bool bracket = IsPublic() && source->IsPrivate();
  if (bracket) Broadcast<TStartTransaction>(this);
  try {
    AssignProperties(*source);
  } catch (...) {
    if (bracket) Broadcast<TRollbackTransaction>(this);
    throw;
  }
  if (bracket) Broadcast<TCommitTransaction>(this);
}

bool TXObject::AssignProperties(const TXObject& source) {
  // A private copy copied back into a live object: observers are asked to store it.
  const bool storeMessage = FOwner != nullptr && IsPublic() && source.IsPrivate();
  // An object without an ID takes over that of its source, provided the class names agree; an
  // existing ID is kept.
  if (ClassName() == source.ClassName() && GetID() == 0) SetID(source.GetID());

  // Simple values, as text.
  bool changed = false;
  {
    const auto [mine, theirs] = SharedProperties(*this, source, TKindSet::Simple);
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (!mine[i]->HasSetter()) continue;
      std::string value = theirs[i]->GetText(source);
      if (value == mine[i]->GetText(*this)) continue;
      mine[i]->SetText(*this, value);
      changed = true;
    }
  }
  // An object whose ID is still 0 is announced before its object values are copied, and again at
  // the end because changed stays true.
  if (changed && GetID() == 0) {
    if (storeMessage) Broadcast<TPersistObject>(this, 1);
    Broadcast<TObjectModified>(this);
  }

  // Object values: copied into own objects.
  bool objectsChanged = false;
  const auto [mine, theirs] = SharedProperties(*this, source, TKindSet::Class);
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const TXObject* s = theirs[i]->GetObject(source);
    TXObject* o = mine[i]->GetObject(*this);
    if (s != nullptr) {
      // Holds a newly created value until the property refers to it, so an exception during the
      // copy releases it.
      XPtr<TXObject> created;
      if (o == nullptr) {
        created = s->ClassInfo().Create(nullptr);
        o = created.get();
      } else if (o->Equals(s)) {
        continue;
      }
      objectsChanged = true;
      o->AssignFrom(s);
      // Ownership is mirrored: what the source owns, this object owns. Otherwise the owner stays
      // as it was, and a new value without one is still freed by ReleaseOwned.
      if (s->FOwner == &source) o->SetOwner(this);
      mine[i]->SetObject(*this, o);
      created.release();  // now referred to by the property
    } else {
      if (o != nullptr) {
        if (o->FOwner == this) {
          if (o->IsPublic()) Broadcast<TPersistObject>(o, 0);
          // Cleared before the value is freed, so the property does not refer to a dying object
          // while its destruction is broadcast.
          mine[i]->SetObject(*this, nullptr);
          o->Free();
        }
        objectsChanged = true;
      }
      mine[i]->SetObject(*this, nullptr);
    }
  }
  changed = changed || objectsChanged;
  if (changed) {
    if (storeMessage) Broadcast<TPersistObject>(this, 1);
    Broadcast<TObjectModified>(this);
  }
  return changed;
}

// Cheap tests come first, then simple values as texts, then object values recursively, which
// requires that they form no cycle. Two null values count as equal, one null does not.
bool TXObject::Equals(const TXObject* other) const {
  if (other == nullptr || ClassName() != other->ClassName() || GetID() != other->GetID()) return false;
  if (&ClassInfo() != &other->ClassInfo()) return false;  // two classes of one name
  const TClassInfo& info = ClassInfo();
  for (const TPropInfo* p : info.Properties(TKindSet::Simple)) {
    if (p->GetText(*this) != p->GetText(*other)) return false;
  }
  for (const TPropInfo* p : info.Properties(TKindSet::Class)) {
    const TXObject* a = p->GetObject(*this);
    const TXObject* b = p->GetObject(*other);
    if (a == nullptr && b == nullptr) continue;
    if (a == nullptr || b == nullptr || !a->Equals(b)) return false;
  }
  return EqualsExtra(*other);
}

XPtr<TXObject> CloneObject(const TXObject& object) {
  XPtr<TXObject> clone = object.ClassInfo().Create(nullptr);
  // Made private before the copy, so filling the clone itself opens no transaction and asks for no
  // storing, even when the original is private.
  clone->SetOwner(clone.get());
  clone->AssignFrom(&object);
  return clone;
}

}  // namespace kalvora::core
