// The object model under the settings tree and the object containers.
//
// A TXObject has an owner link and an integer ID, and publishes its state as properties.
// Each class lists its published properties once, in a small table of its class info:
//
//   const TClassInfo& TWebSettings::StaticClass() {
//     static const TClassInfo info = TClassInfo::Define<TWebSettings, TXObject>(
//         "TWebSettings", Prop("Port", &TWebSettings::Port), Prop("RootPath", &TWebSettings::RootPath));
//     return info;
//   }
//
// Prop() takes a data member (read and written directly) or a getter with an optional
// setter, and derives the kind from the C++ type: int, std::int64_t, double, bool,
// std::string, a list of names (std::vector<std::string>) or a pointer to a TXObject class
// (object-valued). The generic operations below work over these tables: copying from an
// object of any class (AssignFrom), comparing (Equals), cloning, reading and writing
// properties as text, and freeing owned sub-objects.
//
// Ownership follows the owner links: an object owns the TXObject values of its
// object-valued properties whose owner is the object (or that have no owner), and a
// container owns the items whose owner is the container. TXObjects are made with
// NewObject<T>(owner) (or their class info's Create) and released with Free(); an XPtr
// does that for the objects that a caller owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text/exception.h"
#include "reportservice/core/observer.h"

namespace kalvora::core {

class TXObject;
class TClassInfo;

// Text that a numeric or Boolean property cannot take.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An object of the wrong class for an object-valued property.
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

enum class TPropKind { Integer, Int64, Float, Boolean, String, StringList, Object };

// The two kind sets that the generic operations list: simple values and object values.
enum class TKindSet { Simple, Class };
constexpr bool InKindSet(TPropKind kind, TKindSet set) {
  return (kind == TPropKind::Object) == (set == TKindSet::Class);
}

// One published property of a class.
class TPropInfo {
 public:
  // declaredClass: for object-valued properties, the StaticClass function of the declared
  // class (asked for lazily, so that a class may have a property of its own type).
  using ClassGetter = const TClassInfo& (*)();
  TPropInfo(std::string name, TPropKind kind, std::string typeName, bool hasSetter, ClassGetter declaredClass = nullptr)
      : FName(std::move(name)), FTypeName(std::move(typeName)), FKind(kind), FHasSetter(hasSetter),
        FDeclaredClass(declaredClass) {}
  TPropInfo(const TPropInfo&) = delete;
  TPropInfo& operator=(const TPropInfo&) = delete;
  virtual ~TPropInfo() = default;

  const std::string& Name() const { return FName; }
  TPropKind Kind() const { return FKind; }
  // "Integer", "Int64", "Double", "Boolean", "string", "TStrings", or the declared class.
  const std::string& TypeName() const;
  bool HasSetter() const { return FHasSetter; }
  // The declared class of an object-valued property; nullptr for the other kinds.
  const TClassInfo* DeclaredClass() const { return FDeclaredClass ? &FDeclaredClass() : nullptr; }
  // The same property type and a name that equals without regard to case.
  bool SameAs(const TPropInfo& other) const;

  // The value as text: integers in decimal, floating point in general form with up to 15
  // significant digits and the decimal separator in force (dataset::DecimalSeparator(),
  // a comma by default; either separator is read back), Booleans as "False"/"True", names
  // as comma text, objects as their class name or "nil".
  virtual std::string GetText(const TXObject& instance) const = 0;
  // Writes the value of the text (numbers and Booleans trimmed first; EConvertError when
  // it does not parse). Object-valued properties take no text. std::logic_error without a
  // setter.
  virtual void SetText(TXObject& instance, std::string_view text) const = 0;
  // Object-valued properties: the object held, and storing one (EInvalidCast when it is not
  // of the declared class). The reference is stored; nothing is copied or freed.
  virtual TXObject* GetObject(const TXObject&) const { return nullptr; }
  virtual void SetObject(TXObject&, TXObject*) const {}

 protected:
  void RequireSetter() const;

 private:
  std::string FName;
  std::string FTypeName;
  TPropKind FKind;
  bool FHasSetter;
  ClassGetter FDeclaredClass;
};

// Frees a TXObject through TXObject::Free.
struct TXObjectDeleter {
  void operator()(TXObject* object) const noexcept;
};
// A TXObject that the holder owns.
template <class T>
using XPtr = std::unique_ptr<T, TXObjectDeleter>;

// A class of the object model: its name, its parent, its virtual constructor and its
// published properties (its own and the inherited ones).
class TClassInfo {
 public:
  using Factory = TXObject* (*)(TXObject* owner);

  // The class info of C (derived from Parent; void for the root) with the given
  // properties (made with Prop()).
  template <class C, class Parent, class... Props>
  static TClassInfo Define(std::string name, Props... props);

  TClassInfo(TClassInfo&&) = default;

  const std::string& Name() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  // This class or one derived from it.
  bool InheritsFrom(const TClassInfo& ancestor) const;
  // Every published property, the inherited ones included, sorted by name.
  const std::vector<const TPropInfo*>& Properties() const { return FSorted; }
  // Those of one kind set, sorted by name.
  std::vector<const TPropInfo*> Properties(TKindSet set) const;
  // The property of that name (without regard to case), or nullptr.
  const TPropInfo* FindProperty(std::string_view name) const;
  // The virtual constructor: a new object of this class; its creation is announced.
  XPtr<TXObject> Create(TXObject* owner) const;

 private:
  TClassInfo(std::string name, const TClassInfo* parent, Factory factory, std::vector<std::unique_ptr<TPropInfo>> own);

  std::string FName;
  const TClassInfo* FParent;
  Factory FFactory;
  std::vector<std::unique_ptr<TPropInfo>> FOwn;
  std::vector<const TPropInfo*> FSorted;
};

class TXObject {
 public:
  explicit TXObject(TXObject* owner = nullptr) : FOwner(owner) {}
  TXObject(const TXObject&) = delete;
  TXObject& operator=(const TXObject&) = delete;

  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassInfo() const { return StaticClass(); }
  const std::string& ClassName() const { return ClassInfo().Name(); }

  TXObject* GetOwner() const { return FOwner; }
  // The top of the owner chain (an object that owns itself is its own root).
  const TXObject* GetRoot() const;
  // The object's ID; 0: none.
  virtual int GetID() const { return FID; }
  virtual void SetID(int id) { FID = id; }
  // Changes the owner. Owning itself makes the object private. Leaving a container takes
  // a public object out of it; a new container owner lists the object.
  virtual void SetOwner(TXObject* owner);
  // Private: the owner chain ends in an object that owns itself (a clone). Public
  // otherwise.
  bool IsPrivate() const;
  bool IsPublic() const { return !IsPrivate(); }

  // Copies the published state of source, which may be of another class: the simple
  // properties that both declare with the same name and type, and the object-valued ones,
  // whose values are copied into own objects (created when missing). Source's ID only
  // when the class is the same and this object has none. Nothing for nullptr.
  virtual void AssignFrom(const TXObject* source);
  // Same class, same ID, same simple properties as text, equal object values.
  virtual bool Equals(const TXObject* other) const;
  // Display text: the class name.
  virtual std::string GetText() const { return ClassName(); }

  // Announces the destruction, frees what the object owns and deletes it. Only the owner
  // of an object frees it.
  void Free() noexcept;

 protected:
  virtual ~TXObject() = default;
  // A further equality test of descendants (after the properties).
  virtual bool EqualsExtra(const TXObject&) const { return true; }
  // Frees what the object owns before it is deleted: here the TXObject values of its
  // object-valued properties that it owns or that have no owner (values that another
  // object owns are left alone); every such property is set to nullptr. An override
  // releases its own first and then calls this.
  virtual void ReleaseOwned();

 private:
  friend class TXObjectContainer;
  // Copies simple and object-valued properties; true when anything changed.
  bool AssignProperties(const TXObject& source);

  int FID = 0;
  TXObject* FOwner = nullptr;
};

// A cursor on one property of one instance: reads and writes the value as text or as an
// object, and reports a change through OnChange. Without an instance it reads "" (or
// nullptr) and writes nothing.
class TPropertyInfo {
 public:
  TPropertyInfo() = default;
  explicit TPropertyInfo(const TPropInfo* prop) : FProp(prop) {}
  TPropertyInfo(TXObject* instance, const TPropInfo* prop) : FProp(prop), FInstance(instance) {}

  // Called with the cursor after SetAsString or SetAsObject changed the value.
  std::function<void(TPropertyInfo&)> OnChange;

  // Moves the cursor.
  void Bind(TXObject* instance, const TPropInfo* prop) {
    FInstance = instance;
    FProp = prop;
  }
  const TPropInfo* Prop() const { return FProp; }
  TXObject* Instance() const { return FInstance; }
  // Name, kind and write accessor of the property (std::logic_error without one).
  const std::string& Name() const;
  TPropKind GetKind() const;
  bool HasSetter() const;

  std::string GetAsString() const;
  // Writes the text when it differs (with case) from the value's text now; then OnChange.
  void SetAsString(std::string_view text);
  // The object held by an object-valued property; nullptr for other kinds.
  TXObject* GetAsObject() const;
  // Stores another object in an object-valued property (EInvalidCast for an object not of
  // the declared class); then OnChange. Nothing is copied or freed.
  void SetAsObject(TXObject* object);

 private:
  const TPropInfo& Required() const;
  void Changed();

  const TPropInfo* FProp = nullptr;
  TXObject* FInstance = nullptr;
};

// The published properties of one class in one kind set, sorted by name, optionally bound
// to an instance, with filters that take entries out. One cursor serves GetProperty, so a
// list serves one thread at a time.
//
//   TObjectInfo mine(&object, TKindSet::Simple);
//   mine.Intersect(TObjectInfo(&other, TKindSet::Simple));   // what both declare
//   for (int i = 0; i < mine.Count(); ++i) mine.GetProperty(i).SetAsString("...");
class TObjectInfo {
 public:
  // No class listed yet.
  explicit TObjectInfo(TKindSet kinds, bool option = false);
  // The class of the object, bound to it (a null object: no class, as above).
  TObjectInfo(TXObject* object, TKindSet kinds, bool option = false);
  // A class without an instance.
  TObjectInfo(const TClassInfo& type, TKindSet kinds, bool option = false);
  TObjectInfo(const TObjectInfo&) = delete;
  TObjectInfo& operator=(const TObjectInfo&) = delete;

  // Binds the list to an object. nullptr unbinds and keeps the list. An object of another
  // class rebuilds the list for that class; one of the same class keeps the list as it is
  // (entries the filters removed stay removed).
  void SetObject(TXObject* object);
  // Lists a class without an instance; rebuilds when the class differs.
  void SetTypeInfo(const TClassInfo* type);
  // Empties the list and fills it with the class's properties of the kind set.
  void BuildPropList();
  void ClearPropList();

  const TClassInfo* TypeInfo() const { return FTypeInfo; }
  TXObject* Instance() const { return FInstance; }
  TKindSet Kinds() const { return FKinds; }
  int Count() const { return static_cast<int>(FPropList.size()); }
  bool IsEmpty() const { return FPropList.empty(); }
  // The entry at index (std::out_of_range outside 0..Count-1).
  const TPropInfo* PropAt(int index) const;
  // The one cursor, moved to (the bound instance, the entry at index).
  TPropertyInfo& GetProperty(int index);

  // An entry of the same property type whose name equals without regard to case.
  bool HasProperty(const TPropInfo& prop) const;
  // Removes, last to first, every entry that other has no counterpart of.
  void Intersect(const TObjectInfo& other);
  // Remove, last to first, the object-valued entries whose declared class does not
  // descend from type (Keep) or does (Remove); other entries stay.
  void KeepClassProps(const TClassInfo& type);
  void RemoveClassProps(const TClassInfo& type);
  // Removes the entry at index (std::out_of_range outside 0..Count-1).
  void Delete(int index);

 private:
  std::size_t CheckedIndex(int index) const;
  void FilterClassProps(const TClassInfo& type, bool keepDescendants);

  std::vector<const TPropInfo*> FPropList;
  const TClassInfo* FTypeInfo = nullptr;
  TXObject* FInstance = nullptr;
  TKindSet FKinds;
  bool FOption;  // stored for the callers that pass it
  TPropertyInfo FCursor;
};

// A new T with the given owner; its creation is announced. The caller owns it unless an
// owner takes it (a container owner lists it through SetOwner; other owners free the values
// of their properties).
template <class T>
XPtr<T> NewObject(TXObject* owner = nullptr) {
  static_assert(std::is_base_of_v<TXObject, T>);
  XPtr<T> object(new T(owner));
  Broadcast<TObjectCreate>(object.get());
  return object;
}

// A private copy (it owns itself) of the object, of the same class; the caller owns it.
XPtr<TXObject> CloneObject(const TXObject& object);
template <class T>
XPtr<T> Clone(const T& object) {
  return XPtr<T>(static_cast<T*>(CloneObject(object).release()));
}

// Property functions over the tables. Nothing (or "") for a null instance or property.
std::string GetPropAsString(const TXObject* instance, const TPropInfo* prop);
void SetPropFromString(TXObject* instance, const TPropInfo* prop, std::string_view text);

// Floating-point text from either habit: the first "." (or, without one, the first ",")
// becomes the decimal separator; then blanks are trimmed.
std::string NormalizeFloatText(std::string_view text, char decimalSeparator = '.');

// ---- The property table: value traits and Prop() ----

template <class V>
struct TPropTraits;

template <>
struct TPropTraits<int> {
  static constexpr TPropKind Kind = TPropKind::Integer;
  static constexpr const char* TypeName = "Integer";
  static std::string ToText(int value);
  static int FromText(std::string_view text);
};
template <>
struct TPropTraits<std::int64_t> {
  static constexpr TPropKind Kind = TPropKind::Int64;
  static constexpr const char* TypeName = "Int64";
  static std::string ToText(std::int64_t value);
  static std::int64_t FromText(std::string_view text);
};
template <>
struct TPropTraits<double> {
  static constexpr TPropKind Kind = TPropKind::Float;
  static constexpr const char* TypeName = "Double";
  static std::string ToText(double value);
  static double FromText(std::string_view text);
};
template <>
struct TPropTraits<bool> {
  static constexpr TPropKind Kind = TPropKind::Boolean;
  static constexpr const char* TypeName = "Boolean";
  static std::string ToText(bool value);
  static bool FromText(std::string_view text);
};
template <>
struct TPropTraits<std::string> {
  static constexpr TPropKind Kind = TPropKind::String;
  static constexpr const char* TypeName = "string";
  static std::string ToText(const std::string& value) { return value; }
  static std::string FromText(std::string_view text) { return std::string(text); }
};
template <>
struct TPropTraits<std::vector<std::string>> {
  static constexpr TPropKind Kind = TPropKind::StringList;
  static constexpr const char* TypeName = "TStrings";
  static std::string ToText(const std::vector<std::string>& value);
  static std::vector<std::string> FromText(std::string_view text);
};

template <class C, class V>
class TValueProp final : public TPropInfo {
 public:
  using Getter = std::function<V(const C&)>;
  using Setter = std::function<void(C&, const V&)>;
  TValueProp(std::string name, Getter get, Setter set)
      : TPropInfo(std::move(name), TPropTraits<V>::Kind, TPropTraits<V>::TypeName, static_cast<bool>(set)),
        FGet(std::move(get)), FSet(std::move(set)) {}
  std::string GetText(const TXObject& instance) const override {
    return TPropTraits<V>::ToText(FGet(static_cast<const C&>(instance)));
  }
  void SetText(TXObject& instance, std::string_view text) const override {
    RequireSetter();
    FSet(static_cast<C&>(instance), TPropTraits<V>::FromText(text));
  }

 private:
  Getter FGet;
  Setter FSet;
};

template <class C, class T>
class TObjectProp final : public TPropInfo {
 public:
  TObjectProp(std::string name, T* C::*field)
      : TPropInfo(std::move(name), TPropKind::Object, std::string(), true, &T::StaticClass), FField(field) {}
  std::string GetText(const TXObject& instance) const override {
    const TXObject* value = GetObject(instance);
    return value ? value->ClassName() : "nil";
  }
  void SetText(TXObject&, std::string_view) const override {}
  TXObject* GetObject(const TXObject& instance) const override { return static_cast<const C&>(instance).*FField; }
  void SetObject(TXObject& instance, TXObject* value) const override {
    T* typed = dynamic_cast<T*>(value);
    if (value != nullptr && typed == nullptr) {
      throw EInvalidCast("Invalid class typecast: " + value->ClassName() + " for property " + Name());
    }
    static_cast<C&>(instance).*FField = typed;
  }

 private:
  T* C::*FField;
};

// A property that stands for a data member: a value, or a pointer to a TXObject class.
template <class C, class V>
requires(!std::is_function_v<V>) std::unique_ptr<TPropInfo> Prop(std::string name, V C::*field) {
  if constexpr (std::is_pointer_v<V>) {
    static_assert(std::is_base_of_v<TXObject, std::remove_pointer_t<V>>, "object properties hold TXObjects");
    return std::make_unique<TObjectProp<C, std::remove_pointer_t<V>>>(std::move(name), field);
  } else {
    return std::make_unique<TValueProp<C, V>>(
        std::move(name), [field](const C& object) { return object.*field; },
        [field](C& object, const V& value) { object.*field = value; });
  }
}

// A value property read through a getter and written through an optional setter
// (nullptr: read-only).
template <class C, class V, class S = std::nullptr_t>
std::unique_ptr<TPropInfo> Prop(std::string name, V (C::*getter)() const, S setter = nullptr) {
  using Value = std::remove_cvref_t<V>;
  typename TValueProp<C, Value>::Setter set;
  if constexpr (!std::is_null_pointer_v<S>) {
    set = [setter](C& object, const Value& value) { (object.*setter)(value); };
  }
  return std::make_unique<TValueProp<C, Value>>(
      std::move(name), [getter](const C& object) { return (object.*getter)(); }, std::move(set));
}

template <class C, class Parent, class... Props>
TClassInfo TClassInfo::Define(std::string name, Props... props) {
  const TClassInfo* parent = nullptr;
  if constexpr (!std::is_void_v<Parent>) {
    static_assert(std::is_base_of_v<Parent, C>);
    parent = &Parent::StaticClass();
  }
  std::vector<std::unique_ptr<TPropInfo>> own;
  (own.push_back(std::move(props)), ...);
  return TClassInfo(
      std::move(name), parent, [](TXObject* owner) -> TXObject* { return new C(owner); }, std::move(own));
}

}  // namespace kalvora::core
