/*
 * Checks the object model's run-time property system: the tables describing each class, the
 * conversion of values to and from text, and what is built on them, namely cloning, comparison,
 * assignment between classes and the lists and cursor that walk an object's properties. Many cases
 * go through TWhole, which has nine properties, among them two object-valued slots, Part and
 * Spare. An object's owner bears on who frees it and whether it is private, so many expectations
 * pair a pointer with its owner. The recorder's log and TPart::Live expose change brackets and
 * frees that property values cannot show.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/dataset/displaymask.h"
#include "reportservice/core/objectmodel.h"
#include "reportservice/core/settings.h"
#include "testobjects.h"

using namespace kalvora::core;
using namespace kalvora::core::testing;

namespace {

// Every test gets a fresh observer list with a recorder on it.
class ObjectModel : public TRecorderTest {};

// Keeps the order in which the table lists its entries, since the callers check the sorting as
// well.
std::vector<std::string> Names(const TClassInfo& info) {
  std::vector<std::string> out;
  for (const TPropInfo* p : info.Properties()) out.push_back(p->Name());
  return out;
}

}  // namespace

TEST_F(ObjectModel, PropertyTableIsSortedAndInherited) {
  // The order ignores case: "count" stands between "Big" and "Flag", where a plain character
  // comparison would put it last.
  EXPECT_EQ(Names(TWhole::StaticClass()),
            (std::vector<std::string>{"Big", "count", "Flag", "Names", "Part", "Ratio", "Spare", "Title", "Twice"}));
  EXPECT_EQ(Names(TSpecialPart::StaticClass()), (std::vector<std::string>{"Name", "Size"}));
  EXPECT_TRUE(TSpecialPart::StaticClass().InheritsFrom(TPart::StaticClass()));
  EXPECT_FALSE(TPart::StaticClass().InheritsFrom(TSpecialPart::StaticClass()));

  struct Case {
    const char* name;
    TPropKind kind;
    const char* type;
    bool setter;
  };
  // The lookups for "COUNT" and "big" succeed although the table says "count" and "Big". Twice has
  // no setter and so is read-only.
  const Case cases[] = {
      {"COUNT", TPropKind::Integer, "Integer", true}, {"big", TPropKind::Int64, "Int64", true},
      {"Ratio", TPropKind::Float, "Double", true},    {"Flag", TPropKind::Boolean, "Boolean", true},
      {"Title", TPropKind::String, "string", true},   {"Names", TPropKind::StringList, "TStrings", true},
      {"Part", TPropKind::Object, "TPart", true},     {"Twice", TPropKind::Integer, "Integer", false},
  };
  for (const auto& c : cases) {
    const TPropInfo* p = TWhole::StaticClass().FindProperty(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Kind(), c.kind) << c.name;
    EXPECT_EQ(p->TypeName(), c.type) << c.name;
    EXPECT_EQ(p->HasSetter(), c.setter) << c.name;
  }
  EXPECT_EQ(TWhole::StaticClass().FindProperty("Part")->DeclaredClass(), &TPart::StaticClass());
  EXPECT_EQ(TWhole::StaticClass().FindProperty("Missing"), nullptr);
  // The two kind sets split the table without overlap: 2 object slots and 7 others, the string
  // list included, make up the 9.
  EXPECT_EQ(TWhole::StaticClass().Properties(TKindSet::Class).size(), 2u);
  EXPECT_EQ(TWhole::StaticClass().Properties(TKindSet::Simple).size(), 7u);
}

TEST_F(ObjectModel, TextConversions) {
  XPtr<TWhole> w = NewObject<TWhole>();
  const TClassInfo& info = w->ClassInfo();
  struct Case {
    const char* prop;
    const char* text;
    const char* readBack;
  };
  // Numbers and Booleans are trimmed before parsing, while text keeps its blanks. Floats accept
  // either separator and come back with the comma, very small ones in exponent form. In the name
  // list the empty entry between two commas comes back as "", so it still counts as an entry.
  const Case cases[] = {
      {"Count", " 42 ", "42"},
      {"Count", "-7", "-7"},
      {"Big", "9000000000", "9000000000"},
      {"Ratio", "1.5", "1,5"},
      {"Ratio", " 1,5 ", "1,5"},
      {"Ratio", "1E20", "1E20"},
      {"Ratio", "0.00001", "1E-5"},
      {"Ratio", "0.1", "0,1"},
      {"Ratio", "-2.5E-7", "-2,5E-7"},
      {"Flag", "true", "True"},
      {"Flag", " FALSE ", "False"},
      {"Title", "  kept as is ", "  kept as is "},
      {"Names", "Anna,\"Bo Ek\",,Åsa", "Anna,\"Bo Ek\",\"\",Åsa"},
  };
  for (const auto& c : cases) {
    SetPropFromString(w.get(), info.FindProperty(c.prop), c.text);
    EXPECT_EQ(GetPropAsString(w.get(), info.FindProperty(c.prop)), c.readBack) << c.prop << " " << c.text;
  }
  EXPECT_EQ(w->Names, (std::vector<std::string>{"Anna", "Bo Ek", "", "Åsa"}));
  w->Count = 21;
  EXPECT_EQ(GetPropAsString(w.get(), info.FindProperty("Twice")), "42");

  // Each text must be refused as a whole: "1.5" is no integer, "1x" is not cut down to 1, and
  // 99999999999 exceeds what Count can hold.
  const Case bad[] = {{"Count", "abc", ""}, {"Count", "", ""},  {"Count", "1.5", ""}, {"Count", "99999999999", ""},
                      {"Big", "1x", ""},    {"Ratio", "x", ""}, {"Ratio", "inf", ""}, {"Flag", "yes", ""}};
  for (const auto& c : bad) {
    EXPECT_THROW(SetPropFromString(w.get(), info.FindProperty(c.prop), c.text), EConvertError) << c.prop << c.text;
  }
  // A missing setter is a programming error, not a conversion error, hence the other exception
  // type.
  EXPECT_THROW(SetPropFromString(w.get(), info.FindProperty("Twice"), "1"), std::logic_error);

  // Object values: the class name or "nil"; text is not taken.
  const TPropInfo* part = info.FindProperty("Part");
  EXPECT_EQ(GetPropAsString(w.get(), part), "nil");
  w->Part = NewObject<TSpecialPart>(w.get()).release();
  // The text names the class of the object held, not the declared TPart.
  EXPECT_EQ(GetPropAsString(w.get(), part), "TSpecialPart");
  // Writing text to an object slot has no effect and does not throw; even "nil" leaves the part in
  // place.
  SetPropFromString(w.get(), part, "nil");
  EXPECT_NE(w->Part, nullptr);
  XPtr<TOther> other = NewObject<TOther>();
  EXPECT_THROW(part->SetObject(*w, other.get()), EInvalidCast);

  // No instance or no property: nothing.
  EXPECT_EQ(GetPropAsString(nullptr, part), "");
  EXPECT_EQ(GetPropAsString(w.get(), nullptr), "");
  EXPECT_NO_THROW(SetPropFromString(nullptr, part, "x"));
}

// Floating-point text carries the decimal separator in force (the process's comma unless a
// scope sets another), and either separator reads back to the same value.
TEST_F(ObjectModel, FloatTextUsesTheDecimalSeparatorInForce) {
  XPtr<TWhole> w = NewObject<TWhole>();
  const TPropInfo* ratio = w->ClassInfo().FindProperty("Ratio");
  const struct {
    char Separator;
    const char* Shown;
  } cases[] = {{',', "1234,5"}, {'.', "1234.5"}};
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each case runs under its own separator.
    kalvora::dataset::TFormatScope scope({.DecimalSeparator = c.Separator, .ThousandSeparator = ' '});
    w->Ratio = 1234.5;
    EXPECT_EQ(GetPropAsString(w.get(), ratio), c.Shown);
    for (const char* text : {"0,25", "0.25", c.Shown}) {
      SetPropFromString(w.get(), ratio, text);
      // The string_view makes this a comparison of text; two const char* would compare addresses.
      // Exact equality of the doubles holds because 0.25 and 1234.5 have exact binary forms.
      EXPECT_EQ(w->Ratio, std::string_view(text) == c.Shown ? 1234.5 : 0.25) << text;
      SetPropFromString(w.get(), ratio, GetPropAsString(w.get(), ratio));  // its own text reads back
      EXPECT_EQ(w->Ratio, std::string_view(text) == c.Shown ? 1234.5 : 0.25) << text;
    }
  }
}

TEST_F(ObjectModel, NormalizeFloatText) {
  EXPECT_EQ(NormalizeFloatText("1.5"), NormalizeFloatText("1,5"));
  EXPECT_EQ(NormalizeFloatText(" 1.5 ", ','), "1,5");
  EXPECT_EQ(NormalizeFloatText("1,5", ','), "1,5");
  EXPECT_EQ(NormalizeFloatText("1,000.5"), "1,000.5");  // only the first "." when there is one
}

TEST_F(ObjectModel, CloneEqualsOriginal) {
  XPtr<TWhole> w = NewObject<TWhole>();
  w->SetID(5);
  w->Title = "Rapport";
  w->Count = 3;
  w->Big = -12;
  w->Ratio = 0.25;
  w->Flag = true;
  // A space, an empty entry and a quote are what a delimited text form has to escape; here they
  // must survive the copy unchanged.
  w->Names = {"Anna Berg", "", "x\"y"};
  w->Part = NewObject<TPart>(w.get()).release();
  w->Part->Name = "hjul";
  w->Part->Size = 4;

  XPtr<TWhole> c = Clone(*w);
  EXPECT_EQ(&c->ClassInfo(), &TWhole::StaticClass());
  EXPECT_TRUE(c->IsPrivate());
  // A clone owns itself, which is what makes it private, and the nested copy belongs to the clone
  // instead of to w.
  EXPECT_EQ(c->GetOwner(), c.get());
  EXPECT_EQ(c->GetID(), 5);
  EXPECT_EQ(c->Names, w->Names);
  ASSERT_NE(c->Part, nullptr);
  EXPECT_NE(c->Part, w->Part);  // a copy of its own
  EXPECT_EQ(c->Part->GetOwner(), c.get());
  EXPECT_EQ(c->Spare, nullptr);
  EXPECT_TRUE(w->Equals(c.get()));
  EXPECT_TRUE(c->Equals(w.get()));

  // Any difference, nested ones included, makes them unequal.
  c->Part->Size = 5;
  EXPECT_FALSE(w->Equals(c.get()));
  // Restored first, so that the shortened name list is the only difference left for the next
  // check.
  c->Part->Size = 4;
  c->Names.pop_back();
  EXPECT_FALSE(w->Equals(c.get()));
  EXPECT_FALSE(w->Equals(nullptr));
  XPtr<TOther> other = NewObject<TOther>();
  EXPECT_FALSE(w->Equals(other.get()));
  // One part belongs to w and one to the clone; resetting the clone frees only its own.
  EXPECT_EQ(TPart::Live, 2);
  c.reset();
  EXPECT_EQ(TPart::Live, 1);
}

TEST_F(ObjectModel, SettingsClones) {
  XPtr<TWebSettings> web = NewObject<TWebSettings>();
  web->Port = 8080;
  web->RootPath = "/srv/www";
  XPtr<TWebSettings> webClone = Clone(*web);
  EXPECT_TRUE(webClone->IsPrivate());
  EXPECT_TRUE(web->Equals(webClone.get()));
  EXPECT_EQ(webClone->Port, 8080);
  EXPECT_EQ(webClone->RootPath, "/srv/www");

  // The personnel settings' name list is copied and compared by value.
  XPtr<TPASettings> pa = NewObject<TPASettings>();
  pa->AdminUserNames = {"Anna", "Örjan Berg"};
  XPtr<TPASettings> paClone = Clone(*pa);
  EXPECT_EQ(paClone->AdminUserNames, pa->AdminUserNames);
  EXPECT_TRUE(pa->Equals(paClone.get()));
  // Growing the clone's list must not reach the original, which still has 2 names.
  paClone->AdminUserNames.push_back("Bo");
  EXPECT_EQ(pa->AdminUserNames.size(), 2u);
  EXPECT_FALSE(pa->Equals(paClone.get()));
}

TEST_F(ObjectModel, AssignFromAcrossClasses) {
  XPtr<TWhole> w = NewObject<TWhole>();
  w->SetID(9);
  w->Title = "Titel";
  w->Count = 12;
  w->Flag = true;
  XPtr<TOther> o = NewObject<TOther>();
  o->SetID(3);
  o->Flag = "keep";
  o->Extra = "keep";

  // A property is copied when both classes have one of the same name and type. TWhole's Flag is
  // Boolean and TOther's is text, so that one stays.
  o->AssignFrom(w.get());
  EXPECT_EQ(o->Title, "Titel");  // names compared without regard to case
  EXPECT_EQ(o->Count, 12);
  EXPECT_EQ(o->Flag, "keep");  // same name, other type: not copied
  EXPECT_EQ(o->Extra, "keep");
  EXPECT_EQ(o->GetID(), 3);  // classes differ: the ID stays

  // Back the other way; the same class takes the ID only when it has none.
  o->Count = 1;
  w->AssignFrom(o.get());
  EXPECT_EQ(w->Count, 1);
  EXPECT_TRUE(w->Flag);
  XPtr<TWhole> empty = NewObject<TWhole>();
  // An ID of 0 counts as none: empty takes the 9, while withId keeps its 1.
  empty->AssignFrom(w.get());
  EXPECT_EQ(empty->GetID(), 9);
  XPtr<TWhole> withId = NewObject<TWhole>();
  withId->SetID(1);
  withId->AssignFrom(w.get());
  EXPECT_EQ(withId->GetID(), 1);
  EXPECT_NO_THROW(w->AssignFrom(nullptr));
}

TEST_F(ObjectModel, AssignFromObjectValues) {
  // Declared before source and so destroyed after it, since source's Spare points at a part that
  // third owns.
  XPtr<TWhole> third = NewObject<TWhole>();
  XPtr<TWhole> source = NewObject<TWhole>();
  source->Part = NewObject<TPart>(source.get()).release();
  source->Part->Name = "a";
  TPart* foreign = NewObject<TPart>(third.get()).release();  // owned by a third object
  third->Part = foreign;
  source->Spare = foreign;

  XPtr<TWhole> target = NewObject<TWhole>();
  target->Spare = NewObject<TPart>(target.get()).release();
  target->AssignFrom(source.get());
  ASSERT_NE(target->Part, nullptr);
  EXPECT_EQ(target->Part->Name, "a");
  EXPECT_EQ(target->Part->GetOwner(), target.get());  // the source owned its value
  EXPECT_NE(target->Spare, foreign);                  // copied into the own object
  // The four are source's Part, the foreign part, and target's own Part and Spare.
  EXPECT_EQ(TPart::Live, 4);

  // A nil value frees an owned one.
  source->Part->Free();
  // Free leaves the pointer dangling; it is cleared here so that AssignFrom reads null and not a
  // freed part.
  source->Part = nullptr;
  target->AssignFrom(source.get());
  EXPECT_EQ(target->Part, nullptr);
  EXPECT_EQ(TPart::Live, 2);

  // A private copy copied into a live object is bracketed as one change.
  XPtr<TOther> text = NewObject<TOther>();
  XPtr<TOther> clone = Clone(*text);
  clone->Count = 5;
  XPtr<TWhole> live = NewObject<TWhole>();
  // Drops the events of creating the objects. TOther and TWhole share two properties by name and
  // type, count and Title, and two Modified entries are expected inside the bracket.
  Recorder().Log.clear();
  live->AssignFrom(clone.get());
  EXPECT_EQ(Recorder().Names(live.get()), (std::vector<std::string>{"Start", "Modified", "Modified", "Commit"}));
}

TEST_F(ObjectModel, ReleaseFreesOwnedValuesOnly) {
  XPtr<TPart> keeper = NewObject<TPart>();
  XPtr<TWhole> thirdOwner = NewObject<TWhole>();
  {
    XPtr<TWhole> w = NewObject<TWhole>();
    w->Part = NewObject<TPart>(w.get()).release();            // owned by w
    w->Spare = NewObject<TPart>(thirdOwner.get()).release();  // owned by another object
    // Gives the part a second reference that outlives w, so its survival can be checked after w is
    // gone.
    thirdOwner->Part = w->Spare;
    EXPECT_EQ(TPart::Live, 3);
    // Only the address is needed once reset has emptied w: the log is looked up by it.
    TXObject* destroyed = w.get();
    Recorder().Log.clear();
    w.reset();
    EXPECT_EQ(Recorder().Names(destroyed), (std::vector<std::string>{"Destroy"}));
  }
  EXPECT_EQ(TPart::Live, 2);
  EXPECT_EQ(thirdOwner->Part->GetOwner(), thirdOwner.get());
  {
    XPtr<TWhole> w = NewObject<TWhole>();
    w->Part = NewObject<TPart>().release();  // nobody's: freed with w
  }
  EXPECT_EQ(TPart::Live, 2);
}

TEST_F(ObjectModel, OwnersAndPrivacy) {
  XPtr<TWhole> root = NewObject<TWhole>();
  XPtr<TWhole> child = NewObject<TWhole>(root.get());
  XPtr<TWhole> grandChild = NewObject<TWhole>(child.get());
  EXPECT_FALSE(grandChild->IsPrivate());
  EXPECT_EQ(grandChild->GetRoot(), root.get());
  // Owning itself makes root private, and the objects below it too. GetRoot has to stop at such an
  // object instead of following the owner round in a circle.
  root->SetOwner(root.get());
  EXPECT_TRUE(grandChild->IsPrivate());
  EXPECT_EQ(grandChild->GetRoot(), root.get());
  EXPECT_EQ(root->GetRoot(), root.get());
  grandChild->SetOwner(nullptr);
  EXPECT_FALSE(grandChild->IsPrivate());
  EXPECT_EQ(Recorder().Names(root.get()).front(), "Create");
}

TEST_F(ObjectModel, ClassWithAPropertyOfItsOwnType) {
  XPtr<TNode> head = NewObject<TNode>();
  head->Name = "a";
  // Each node owns the next; the copy and the comparison follow Next until it is null.
  head->Next = NewObject<TNode>(head.get()).release();
  head->Next->Name = "b";
  EXPECT_EQ(TNode::StaticClass().FindProperty("Next")->DeclaredClass(), &TNode::StaticClass());
  XPtr<TNode> copy = Clone(*head);
  ASSERT_NE(copy->Next, nullptr);
  EXPECT_EQ(copy->Next->Name, "b");
  EXPECT_EQ(copy->Next->Next, nullptr);
  EXPECT_TRUE(copy->Equals(head.get()));
  copy->Next->Name = "c";
  EXPECT_FALSE(copy->Equals(head.get()));
}

namespace {

std::vector<std::string> EntryNames(const TObjectInfo& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.PropAt(i)->Name());
  return out;
}

}  // namespace

TEST_F(ObjectModel, ObjectInfoListsOneKindSetSortedByName) {
  using Names = std::vector<std::string>;
  // The local alias hides the function Names above, and Names{} stands for an empty expected list.
  const struct {
    const TClassInfo* Type;
    TKindSet Kinds;
    Names Expected;
  } cases[] = {
      {&TWhole::StaticClass(), TKindSet::Simple, Names{"Big", "count", "Flag", "Names", "Ratio", "Title", "Twice"}},
      {&TWhole::StaticClass(), TKindSet::Class, Names{"Part", "Spare"}},
      {&TOther::StaticClass(), TKindSet::Simple, Names{"Count", "Extra", "Flag", "TITLE"}},
      {&TOther::StaticClass(), TKindSet::Class, Names{}},
      {&TSpecialPart::StaticClass(), TKindSet::Simple, Names{"Name", "Size"}},  // inherited
      {&TNode::StaticClass(), TKindSet::Class, Names{"Next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type->Name());
    const TObjectInfo list(*c.Type, c.Kinds);
    EXPECT_EQ(EntryNames(list), c.Expected);
    EXPECT_EQ(list.IsEmpty(), c.Expected.empty());
    EXPECT_EQ(list.Instance(), nullptr);
  }
  // Without a class the list knows its kind set only: it has no entries, so even index 0 is out of
  // range.
  TObjectInfo none(TKindSet::Simple);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.TypeInfo(), nullptr);
  EXPECT_THROW(none.GetProperty(0), std::out_of_range);
}

TEST_F(ObjectModel, ObjectInfoIntersectAndClassFilters) {
  // Intersect keeps the entries of the same type and name (without regard to case).
  TObjectInfo whole(TWhole::StaticClass(), TKindSet::Simple);
  TObjectInfo other(TOther::StaticClass(), TKindSet::Simple);
  // This second call sees whole already reduced, which gives the same two matches. Each list keeps
  // its own class's spelling.
  whole.Intersect(other);
  other.Intersect(whole);
  EXPECT_EQ(EntryNames(whole), (std::vector<std::string>{"count", "Title"}));
  EXPECT_EQ(EntryNames(other), (std::vector<std::string>{"Count", "TITLE"}));  // "Flag" is text there
  EXPECT_TRUE(whole.HasProperty(*TOther::StaticClass().FindProperty("title")));
  EXPECT_FALSE(whole.HasProperty(*TOther::StaticClass().FindProperty("Flag")));

  // The class filters touch object-valued entries only.
  const struct {
    const TClassInfo* Type;
    bool Keep;
    std::vector<std::string> Expected;
  } filters[] = {
      {&TPart::StaticClass(), true, {"Part", "Spare"}},
      {&TXObject::StaticClass(), true, {"Part", "Spare"}},
      {&TSpecialPart::StaticClass(), true, {}},  // TPart does not descend from TSpecialPart
      {&TNode::StaticClass(), true, {}},
      {&TPart::StaticClass(), false, {}},
      {&TNode::StaticClass(), false, {"Part", "Spare"}},
  };
  // A slot is judged by its declared class, as no object is bound here: TPart matches the filter
  // TPart and its base TXObject, but neither TSpecialPart nor TNode.
  for (const auto& f : filters) {
    SCOPED_TRACE(f.Type->Name() + (f.Keep ? " kept" : " removed"));
    TObjectInfo objects(TWhole::StaticClass(), TKindSet::Class);
    f.Keep ? objects.KeepClassProps(*f.Type) : objects.RemoveClassProps(*f.Type);
    EXPECT_EQ(EntryNames(objects), f.Expected);
    TObjectInfo simple(TWhole::StaticClass(), TKindSet::Simple);
    f.Keep ? simple.KeepClassProps(*f.Type) : simple.RemoveClassProps(*f.Type);
    EXPECT_EQ(simple.Count(), 7);
  }

  TObjectInfo list(TWhole::StaticClass(), TKindSet::Simple);
  list.Delete(0);
  // The count is read after the first deletion: 7 entries became 6, so this drops index 5, Twice.
  // Five remain, and 5 is then one past the end.
  list.Delete(list.Count() - 1);
  EXPECT_EQ(EntryNames(list), (std::vector<std::string>{"count", "Flag", "Names", "Ratio", "Title"}));
  EXPECT_THROW(list.Delete(5), std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
}

TEST_F(ObjectModel, ObjectInfoSetObjectKeepsOrRebuildsTheList) {
  XPtr<TWhole> a = NewObject<TWhole>();
  XPtr<TWhole> b = NewObject<TWhole>();
  XPtr<TOther> other = NewObject<TOther>();
  a->Title = "a";
  b->Title = "b";
  TObjectInfo list(a.get(), TKindSet::Simple);
  list.Delete(0);  // "Big" goes
  const int filtered = list.Count();
  list.SetObject(b.get());  // the same class: the filtered list stays
  EXPECT_EQ(list.Count(), filtered);
  EXPECT_EQ(list.Instance(), b.get());
  list.SetObject(nullptr);  // unbound: the list stays, values read empty
  EXPECT_EQ(list.Count(), filtered);
  // Without Big the six entries are count, Flag, Names, Ratio, Title and Twice, so index 4 is
  // Title.
  EXPECT_EQ(list.GetProperty(list.Count() - 2).Name(), "Title");
  EXPECT_EQ(list.GetProperty(list.Count() - 2).GetAsString(), "");
  list.SetObject(other.get());  // another class: rebuilt
  EXPECT_EQ(EntryNames(list), (std::vector<std::string>{"Count", "Extra", "Flag", "TITLE"}));
  // Naming the class rebuilds the full list, Big included; SetObject with an object of that class
  // then only binds it.
  list.SetTypeInfo(&TWhole::StaticClass());
  EXPECT_EQ(list.Count(), 7);
  list.SetObject(a.get());                            // TWhole again: the list as it is
  EXPECT_EQ(list.GetProperty(6).GetAsString(), "0");  // Twice
}

TEST_F(ObjectModel, PropertyCursorReadsWritesAndReportsChanges) {
  XPtr<TWhole> whole = NewObject<TWhole>();
  XPtr<TPart> part = NewObject<TPart>();
  TObjectInfo list(whole.get(), TKindSet::Simple);
  std::vector<std::string> changes;
  TPropertyInfo& cursor = list.GetProperty(0);
  // Set once for the whole loop: GetProperty moves the one cursor to another entry, and the
  // handler stays on it.
  cursor.OnChange = [&](TPropertyInfo& p) { changes.push_back(p.Name() + "=" + p.GetAsString()); };

  // The rows build on each other, as whole keeps what was written. A change is judged by the
  // value, so " 12 " followed by "12" reports once; for Title the case counts, so "Ab" to "ab" is
  // a change.
  const struct {
    const char* Name;
    const char* Text;
    const char* Read;
    bool Changes;
  } writes[] = {
      {"count", " 12 ", "12", true},  {"count", "12", "12", false},    {"Title", "Ab", "Ab", true},
      {"Title", "ab", "ab", true},    {"Title", "ab", "ab", false},    {"Ratio", "1,5", "1,5", true},
      {"Flag", "true", "True", true}, {"Flag", "True", "True", false}, {"Names", "x,y", "x,y", true},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(std::string(w.Name) + " <- " + w.Text);
    const std::size_t before = changes.size();
    // The search has no end check and compares case-sensitively, so each name in the table must be
    // spelled exactly as in the class.
    int index = 0;
    while (list.PropAt(index)->Name() != w.Name) ++index;
    TPropertyInfo& p = list.GetProperty(index);
    EXPECT_EQ(&p, &cursor);  // one cursor, moved
    p.SetAsString(w.Text);
    EXPECT_EQ(p.GetAsString(), w.Read);
    EXPECT_EQ(changes.size(), before + (w.Changes ? 1 : 0));
  }
  EXPECT_EQ(whole->Count, 12);
  EXPECT_EQ(whole->Title, "ab");
  EXPECT_THROW(list.GetProperty(0).SetAsString("x"), EConvertError);  // Big
  EXPECT_FALSE(list.GetProperty(6).HasSetter());                      // Twice
  EXPECT_THROW(list.GetProperty(6).SetAsString("3"), std::logic_error);
  EXPECT_EQ(list.GetProperty(0).GetKind(), TPropKind::Int64);

  // Object values: stored by reference, a change reported once, a wrong class refused.
  TObjectInfo objects(whole.get(), TKindSet::Class);
  TPropertyInfo& slot = objects.GetProperty(0);  // Part
  int objectChanges = 0;
  slot.OnChange = [&](TPropertyInfo&) { ++objectChanges; };
  EXPECT_EQ(slot.GetAsObject(), nullptr);
  EXPECT_EQ(slot.GetAsString(), "nil");
  slot.SetAsObject(part.get());
  slot.SetAsObject(part.get());
  EXPECT_EQ(objectChanges, 1);
  EXPECT_EQ(whole->Part, part.get());
  EXPECT_EQ(slot.GetAsString(), "TPart");
  XPtr<TNode> node = NewObject<TNode>();
  EXPECT_THROW(slot.SetAsObject(node.get()), EInvalidCast);
  // Also needed for the cleanup: part has no owner, and an ownerless value is freed with the
  // object holding it, yet the local pointer frees it too.
  slot.SetAsObject(nullptr);
  EXPECT_EQ(objectChanges, 2);
  EXPECT_EQ(list.GetProperty(0).GetAsObject(), nullptr);  // a simple property holds no object

  // Without an instance: nothing read, nothing written.
  TPropertyInfo loose(TWhole::StaticClass().FindProperty("Title"));
  loose.OnChange = [&](TPropertyInfo&) { ADD_FAILURE() << "no change without an instance"; };
  loose.SetAsString("x");
  EXPECT_EQ(loose.GetAsString(), "");
  TPropertyInfo bound(whole.get(), TWhole::StaticClass().FindProperty("Title"));
  EXPECT_EQ(bound.GetAsString(), "ab");
}
