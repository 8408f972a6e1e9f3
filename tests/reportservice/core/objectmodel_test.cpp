#include <gtest/gtest.h>

#include <memory>

#include "reportservice/core/objectmodel.h"
#include "reportservice/core/settings.h"
#include "testobjects.h"

using namespace kalvora::core;
using namespace kalvora::core::testing;

namespace {

// Every test gets a fresh observer list with a recorder on it.
class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeAllSingletons();
    FRecorder = std::make_unique<TRecorder>();
    TPart::Live = 0;
  }
  void TearDown() override {
    FreeAllSingletons();
    FRecorder.reset();
  }
  TRecorder& Recorder() { return *FRecorder; }
  std::unique_ptr<TRecorder> FRecorder;
};

std::vector<std::string> Names(const TClassInfo& info) {
  std::vector<std::string> out;
  for (const TPropInfo* p : info.Properties()) out.push_back(p->Name());
  return out;
}

}  // namespace

TEST_F(ObjectModel, PropertyTableIsSortedAndInherited) {
  EXPECT_EQ(Names(TWhole::StaticClass()),
            (std::vector<std::string>{"Big", "count", "Flag", "Names", "Part", "Ratio", "Spare", "Title", "Twice"}));
  EXPECT_EQ(Names(TSpecialPart::StaticClass()), (std::vector<std::string>{"Name", "Size"}));
  EXPECT_TRUE(TSpecialPart::StaticClass().InheritsFrom(TPart::StaticClass()));
  EXPECT_FALSE(TPart::StaticClass().InheritsFrom(TSpecialPart::StaticClass()));

  struct Case { const char* name; TPropKind kind; const char* type; bool setter; };
  const Case cases[] = {
      {"COUNT", TPropKind::Integer, "Integer", true},   {"big", TPropKind::Int64, "Int64", true},
      {"Ratio", TPropKind::Float, "Double", true},      {"Flag", TPropKind::Boolean, "Boolean", true},
      {"Title", TPropKind::String, "string", true},     {"Names", TPropKind::StringList, "TStrings", true},
      {"Part", TPropKind::Object, "TPart", true},       {"Twice", TPropKind::Integer, "Integer", false},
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
  EXPECT_EQ(TWhole::StaticClass().Properties(TKindSet::Class).size(), 2u);
  EXPECT_EQ(TWhole::StaticClass().Properties(TKindSet::Simple).size(), 7u);
}

TEST_F(ObjectModel, TextConversions) {
  XPtr<TWhole> w = NewObject<TWhole>();
  const TClassInfo& info = w->ClassInfo();
  struct Case { const char* prop; const char* text; const char* readBack; };
  const Case cases[] = {
      {"Count", " 42 ", "42"},          {"Count", "-7", "-7"},
      {"Big", "9000000000", "9000000000"},
      {"Ratio", "1.5", "1.5"},          {"Ratio", " 1,5 ", "1.5"},   {"Ratio", "1E20", "1E20"},
      {"Ratio", "0.00001", "1E-5"},     {"Ratio", "0.1", "0.1"},
      {"Flag", "true", "True"},         {"Flag", " FALSE ", "False"},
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

  const Case bad[] = {{"Count", "abc", ""}, {"Count", "", ""}, {"Count", "1.5", ""}, {"Count", "99999999999", ""},
                      {"Big", "1x", ""},    {"Ratio", "x", ""},  {"Ratio", "inf", ""}, {"Flag", "yes", ""}};
  for (const auto& c : bad) {
    EXPECT_THROW(SetPropFromString(w.get(), info.FindProperty(c.prop), c.text), EConvertError) << c.prop << c.text;
  }
  EXPECT_THROW(SetPropFromString(w.get(), info.FindProperty("Twice"), "1"), std::logic_error);

  // Object values: the class name or "nil"; text is not taken.
  const TPropInfo* part = info.FindProperty("Part");
  EXPECT_EQ(GetPropAsString(w.get(), part), "nil");
  w->Part = NewObject<TSpecialPart>(w.get()).release();
  EXPECT_EQ(GetPropAsString(w.get(), part), "TSpecialPart");
  SetPropFromString(w.get(), part, "nil");
  EXPECT_NE(w->Part, nullptr);
  XPtr<TOther> other = NewObject<TOther>();
  EXPECT_THROW(part->SetObject(*w, other.get()), EInvalidCast);

  // No instance or no property: nothing.
  EXPECT_EQ(GetPropAsString(nullptr, part), "");
  EXPECT_EQ(GetPropAsString(w.get(), nullptr), "");
  EXPECT_NO_THROW(SetPropFromString(nullptr, part, "x"));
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
  w->Names = {"Anna Berg", "", "x\"y"};
  w->Part = NewObject<TPart>(w.get()).release();
  w->Part->Name = "hjul";
  w->Part->Size = 4;

  XPtr<TWhole> c = Clone(*w);
  EXPECT_EQ(&c->ClassInfo(), &TWhole::StaticClass());
  EXPECT_TRUE(c->IsPrivate());
  EXPECT_EQ(c->GetOwner(), c.get());
  EXPECT_EQ(c->GetID(), 5);
  EXPECT_EQ(c->Names, w->Names);
  ASSERT_NE(c->Part, nullptr);
  EXPECT_NE(c->Part, w->Part);          // a copy of its own
  EXPECT_EQ(c->Part->GetOwner(), c.get());
  EXPECT_EQ(c->Spare, nullptr);
  EXPECT_TRUE(w->Equals(c.get()));
  EXPECT_TRUE(c->Equals(w.get()));

  // Any difference, nested ones included, makes them unequal.
  c->Part->Size = 5;
  EXPECT_FALSE(w->Equals(c.get()));
  c->Part->Size = 4;
  c->Names.pop_back();
  EXPECT_FALSE(w->Equals(c.get()));
  EXPECT_FALSE(w->Equals(nullptr));
  XPtr<TOther> other = NewObject<TOther>();
  EXPECT_FALSE(w->Equals(other.get()));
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

  o->AssignFrom(w.get());
  EXPECT_EQ(o->Title, "Titel");  // names compared without regard to case
  EXPECT_EQ(o->Count, 12);
  EXPECT_EQ(o->Flag, "keep");    // same name, other type: not copied
  EXPECT_EQ(o->Extra, "keep");
  EXPECT_EQ(o->GetID(), 3);      // classes differ: the ID stays

  // Back the other way; the same class takes the ID only when it has none.
  o->Count = 1;
  w->AssignFrom(o.get());
  EXPECT_EQ(w->Count, 1);
  EXPECT_TRUE(w->Flag);
  XPtr<TWhole> empty = NewObject<TWhole>();
  empty->AssignFrom(w.get());
  EXPECT_EQ(empty->GetID(), 9);
  XPtr<TWhole> withId = NewObject<TWhole>();
  withId->SetID(1);
  withId->AssignFrom(w.get());
  EXPECT_EQ(withId->GetID(), 1);
  EXPECT_NO_THROW(w->AssignFrom(nullptr));
}

TEST_F(ObjectModel, AssignFromObjectValues) {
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
  EXPECT_NE(target->Spare, foreign);                 // copied into the own object
  EXPECT_EQ(TPart::Live, 4);

  // A nil value frees an owned one.
  source->Part->Free();
  source->Part = nullptr;
  target->AssignFrom(source.get());
  EXPECT_EQ(target->Part, nullptr);
  EXPECT_EQ(TPart::Live, 2);

  // A private copy copied into a live object is bracketed as one change.
  XPtr<TOther> text = NewObject<TOther>();
  XPtr<TOther> clone = Clone(*text);
  clone->Count = 5;
  XPtr<TWhole> live = NewObject<TWhole>();
  Recorder().Log.clear();
  live->AssignFrom(clone.get());
  EXPECT_EQ(Recorder().Names(live.get()), (std::vector<std::string>{"Start", "Modified", "Modified", "Commit"}));
}

TEST_F(ObjectModel, ReleaseFreesOwnedValuesOnly) {
  XPtr<TPart> keeper = NewObject<TPart>();
  XPtr<TWhole> thirdOwner = NewObject<TWhole>();
  {
    XPtr<TWhole> w = NewObject<TWhole>();
    w->Part = NewObject<TPart>(w.get()).release();          // owned by w
    w->Spare = NewObject<TPart>(thirdOwner.get()).release(); // owned by another object
    thirdOwner->Part = w->Spare;
    EXPECT_EQ(TPart::Live, 3);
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
