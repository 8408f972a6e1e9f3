/*
 * Checks how an object container grows, reports bad arguments, owns its items and combines with
 * other containers. The cases build TPart containers through one helper and read them back as name
 * lists, so order and duplicates show in a plain vector comparison. TPart::Live tells when an item
 * was freed, and the recorder lists the events of an object. The live counts are absolute, so one
 * part left over in a test upsets its expected numbers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "reportservice/core/containers.h"
#include "testobjects.h"

using namespace kalvora::core;
using namespace kalvora::core::testing;

namespace {

class Containers : public TRecorderTest {
 protected:
  // A container of TPart items named by the texts.
  static XPtr<TXObjectContainer> Parts(std::initializer_list<const char*> names) {
    // The item class must be set before the loop: Add without an argument creates an item of that
    // class and is refused on a container that has none.
    XPtr<TXObjectContainer> c = NewObject<TXObjectContainer>();
    c->SetItemClass(&TPart::StaticClass());
    for (const char* name : names) static_cast<TPart*>(c->GetItem(c->Add()))->Name = name;
    return c;
  }
  static std::vector<std::string> NamesOf(const TXObjectContainer& c) {
    // The casts are unchecked and each entry is dereferenced, so a container with the empty
    // entries that SetCount leaves must not come here.
    std::vector<std::string> out;
    for (int i = 0; i < c.GetCount(); ++i) out.push_back(static_cast<TPart*>(c.GetItem(i))->Name);
    return out;
  }
};

// Only EListError becomes text; any other exception passes through and fails the test.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST_F(Containers, GrowthSequence) {
  XPtr<TXObjectContainer> c = NewObject<TXObjectContainer>();
  std::vector<int> capacities;
  for (int i = 0; i < 100; ++i) {
    const int before = c->Capacity();
    c->Add(NewObject<TPart>().release());  // no owner: the container adopts it
    if (c->Capacity() != before) capacities.push_back(c->Capacity());
  }
  // Steps of 4 up to a capacity of 8, of 16 up to 64, then of a quarter: 8 + 4 = 12, 60 + 16 = 76,
  // 76 + 19 = 95, and 95 + 23 = 118, the quarter rounded down.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  EXPECT_EQ(TPart::Live, 100);
  c.reset();
  EXPECT_EQ(TPart::Live, 0);
}

TEST_F(Containers, ListErrors) {
  XPtr<TXObjectContainer> typed = Parts({"a", "b"});
  XPtr<TXObjectContainer> mixed = NewObject<TXObjectContainer>();
  for (int i = 0; i < 3; ++i) mixed->Add(NewObject<TPart>().release());
  // TSpecialPart descends from TPart and is refused all the same: the item class has to match
  // exactly.
  XPtr<TSpecialPart> special = NewObject<TSpecialPart>();

  struct Case {
    std::function<void()> action;
    const char* text;
  };
  // The actions run in order on the same two containers, so one that changed anything before
  // throwing would upset the later ones. A capacity of 1 is refused because typed already holds
  // two items.
  const Case cases[] = {
      {[&] { typed->Add(special.get()); }, "Unknown container item class (-1)"},
      {[&] { mixed->Add(); }, "\"Add\" without a parameter not allowed on heterogeneous containers (3)"},
      {[&] { typed->GetItem(2); }, "Container index out of bounds (2)"},
      {[&] { typed->GetItem(-1); }, "Container index out of bounds (-1)"},
      {[&] { typed->Delete(5); }, "Container index out of bounds (5)"},
      {[&] { typed->Purge(2); }, "Container index out of bounds (2)"},
      {[&] { typed->SetCapacity(1); }, "Container capacity out of bounds (1)"},
      {[&] { typed->SetCapacity(134217728); }, "Container capacity out of bounds (134217728)"},
      {[&] { typed->SetCount(-1); }, "Container count out of bounds (-1)"},
      {[&] { typed->SetCount(134217728); }, "Container count out of bounds (134217728)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.action), c.text);
  EXPECT_EQ(typed->GetCount(), 2);
  EXPECT_EQ(special->GetOwner(), nullptr);  // refused: still the caller's

  EXPECT_EQ(typed->Add(nullptr), -1);
  EXPECT_EQ(typed->GetCount(), 2);
}

TEST_F(Containers, OwnershipOnDeleteAndExtract) {
  XPtr<TXObjectContainer> c = Parts({"own"});
  XPtr<TWhole> otherOwner = NewObject<TWhole>();
  XPtr<TPart> foreign = NewObject<TPart>(otherOwner.get());
  EXPECT_EQ(c->Add(foreign.get()), 1);
  EXPECT_EQ(foreign->GetOwner(), otherOwner.get());  // only listed
  EXPECT_EQ(TPart::Live, 2);
  c->Delete(1);
  EXPECT_EQ(TPart::Live, 2);  // not the container's to free
  c->Delete(0);
  EXPECT_EQ(TPart::Live, 1);

  // Extract hands an owned item back without owner and, from a public container, ID 0.
  c->Add();
  auto* item = c->GetItem(0);
  item->SetID(12);
  EXPECT_EQ(item->GetOwner(), c.get());
  EXPECT_EQ(c->Extract(item), item);
  // Extract gave the item up, so it would leak unless held here; the second Extract no longer
  // finds it listed and returns null.
  XPtr<TXObject> extracted(item);
  EXPECT_EQ(item->GetOwner(), nullptr);
  EXPECT_EQ(item->GetID(), 0);
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(c->Extract(item), nullptr);

  // SetOwner moves an item between containers.
  XPtr<TXObjectContainer> d = Parts({});
  c->Add(extracted.release());
  item->SetOwner(d.get());
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(d->IndexOf(item), 0);
  EXPECT_EQ(item->GetOwner(), d.get());

  // SetCount: empty entries, then deletions from the end.
  d->SetCount(3);
  // Entry 0 is still the moved item, 1 and 2 are null. SetCount(0) then frees the item, which
  // leaves one part alive.
  EXPECT_EQ(d->GetItem(2), nullptr);
  EXPECT_GE(d->Capacity(), 3);
  d->SetCount(0);
  EXPECT_EQ(TPart::Live, 1);  // foreign
}

TEST_F(Containers, IdentityComesFromOwner) {
  XPtr<TWhole> owner = NewObject<TWhole>();
  owner->SetID(7);
  XPtr<TXObjectContainer> c = NewObject<TXObjectContainer>(owner.get());
  // With no ID of its own a container answers with its owner's, until SetID gives it one.
  EXPECT_EQ(c->GetID(), 7);
  c->SetID(3);
  EXPECT_EQ(c->GetID(), 3);
  XPtr<TXObjectContainer> alone = NewObject<TXObjectContainer>();
  EXPECT_EQ(alone->GetID(), 0);
  // Owning itself is what makes an object private; a container inside it does not borrow the 7.
  owner->SetOwner(owner.get());  // private: its own ID
  XPtr<TXObjectContainer> inPrivate = NewObject<TXObjectContainer>(owner.get());
  EXPECT_EQ(inPrivate->GetID(), 0);
}

TEST_F(Containers, AsksOnceToBeFilled) {
  XPtr<TXObjectContainer> c = NewObject<TXObjectContainer>();
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_TRUE(Recorder().Names(c.get()).size() == 1);  // Create only: no ID, no request
  c->SetID(4);
  // The first count with an ID set triggers the Load; the second must not, although the container
  // is still empty.
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(Recorder().Names(c.get()), (std::vector<std::string>{"Create", "Load"}));
  EXPECT_TRUE(c->Loaded());
}

TEST_F(Containers, MergeAndSetOperations) {
  XPtr<TXObjectContainer> source = Parts({"a", "b", "a"});
  XPtr<TXObjectContainer> empty = Parts({});
  empty->Merge(*source);
  EXPECT_EQ(NamesOf(*empty), (std::vector<std::string>{"a", "b", "a"}));  // duplicates too
  EXPECT_NE(empty->GetItem(0), source->GetItem(0));

  XPtr<TXObjectContainer> x = Parts({"a", "b", "c"});
  XPtr<TXObjectContainer> y = Parts({"b", "d"});
  // Difference yields the argument's items that x lacks, not the reverse: "d" from y, while "a"
  // and "c" do not appear.
  XPtr<TXObjectContainer> diff = x->Difference(*y);
  EXPECT_EQ(NamesOf(*diff), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(diff->IsPrivate());
  EXPECT_EQ(diff->ItemClass(), nullptr);
  EXPECT_EQ(NamesOf(*x->Intersection(*y)), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(x->IsDisjoint(*y));
  EXPECT_TRUE(x->IsDisjoint(*Parts({"q"})));

  x->DeleteSet(*Parts({"c", "a"}));
  EXPECT_EQ(NamesOf(*x), (std::vector<std::string>{"b"}));
  x->Merge(*y);  // "b" matched and copied, "d" added
  EXPECT_EQ(NamesOf(*x), (std::vector<std::string>{"b", "d"}));
}

TEST_F(Containers, AssignFromAndEquals) {
  XPtr<TXObjectContainer> source = Parts({"a", "b"});
  XPtr<TXObjectContainer> target = Parts({"b", "z"});
  target->AssignFrom(source.get());
  // "z" went, "b" was matched and kept its place, "a" was added; Equals compares by
  // position, so the two are not equal although they hold equal items.
  EXPECT_EQ(NamesOf(*target), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(target->Equals(source.get()));
  EXPECT_TRUE(target->Contains(source->GetItem(0)) && target->Contains(source->GetItem(1)));

  XPtr<TXObjectContainer> disjoint = Parts({"x"});
  disjoint->AssignFrom(source.get());
  EXPECT_EQ(NamesOf(*disjoint), (std::vector<std::string>{"a", "b"}));

  XPtr<TXObjectContainer> clone = Clone(*source);
  EXPECT_TRUE(clone->Equals(source.get()));
  EXPECT_EQ(clone->ItemClass(), &TPart::StaticClass());
  static_cast<TPart*>(clone->GetItem(1))->Name = "c";
  EXPECT_FALSE(clone->Equals(source.get()));

  XPtr<TXObjectContainer> emptySource = Parts({});
  target->AssignFrom(emptySource.get());
  EXPECT_EQ(target->GetCount(), 0);

  // Taken after the other containers have settled, so the drop of 2 can only come from the parts
  // in source.
  const int live = TPart::Live;
  source->DeleteAll();
  EXPECT_EQ(TPart::Live, live - 2);
  EXPECT_EQ(Recorder().Names(source.get()).back(), "Commit");
}
