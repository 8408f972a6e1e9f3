// Object containers: an ordered list of TXObject items, homogeneous (every item of exactly
// one item class) or heterogeneous.
//
// The container owns the items whose owner is the container: an item joins as owned when
// it is added while it owns itself (a clone, a fresh item of the parameterless Add) or has
// no owner; an item that another object owns is only listed. Owned items are freed when
// they are deleted and when the container is freed. Every change is announced to the
// observer list; a container with an ID asks observers once to fill it when it is first
// read while empty.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/exception.h"
#include "reportservice/core/objectmodel.h"

namespace kalvora::core {

// A bounds or class error of a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

class TXObjectContainer : public TXObject {
 public:
  static constexpr int MaxListSize = 134217727;

  // Empty and heterogeneous.
  explicit TXObjectContainer(TXObject* owner = nullptr) : TXObject(owner) {}
  // Empty, for items of exactly itemClass (nullptr: heterogeneous), optionally named.
  TXObjectContainer(const TClassInfo* itemClass, TXObject* owner, std::string name = {})
      : TXObject(owner), FItemClass(itemClass), FName(std::move(name)) {}

  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  const TClassInfo* ItemClass() const { return FItemClass; }
  // Another item class clears the container.
  void SetItemClass(const TClassInfo* itemClass);
  const std::string& Name() const { return FName; }
  bool Loaded() const { return FLoaded; }
  int Capacity() const { return FCapacity; }

  // Reading (each asks to be filled first, see EnsureLoaded).
  int GetCount() const;
  // The item at index (nullptr for an empty entry); EListError outside 0..count-1.
  TXObject* GetItem(int index) const;
  // Position of that very object, or -1.
  int IndexOf(const TXObject* item) const;
  bool Includes(const TXObject* item) const { return IndexOf(item) != -1; }
  bool IsEmpty() const { return GetCount() == 0; }
  // Some item matches: equal IDs when either has an ID, or Equals.
  bool Contains(const TXObject* item) const { return Find(item) != nullptr; }
  // The first matching item, or nullptr.
  TXObject* Find(const TXObject* item) const;

  // The owner's ID while the container is public and has none of its own.
  int GetID() const override;

  // Appends an item and returns its index; nullptr gives -1. An item that owns itself or
  // has no owner becomes owned by the container. EListError when the class is not exactly
  // the item class.
  int Add(TXObject* item);
  // Appends a new item of the item class, owned by the container; returns its index.
  // EListError for a heterogeneous container.
  int Add();
  // Removes the entry at index (later ones move down); an owned item is freed.
  int Delete(int index);
  // The same, but a public container first asks observers to remove the item from store.
  void Purge(int index);
  // Takes that very object out without freeing it (nullptr when it is not listed). An
  // owned item leaves with no owner (and, from a public container, with ID 0); the caller
  // then owns it.
  TXObject* Extract(TXObject* item);
  // Deletes every item, announced as one change.
  void DeleteAll();
  // EListError outside count..MaxListSize.
  void SetCapacity(int capacity);
  // EListError outside 0..MaxListSize; a larger count appends empty entries, a smaller one
  // deletes from the last item down.
  void SetCount(int count);
  // Deletes every item (last first); capacity 0; not loaded.
  void Clear();

  // Set operations. The results are new private, heterogeneous containers of clones that
  // the caller owns.
  // Clones of the items of other that this container does not contain, in other's order.
  XPtr<TXObjectContainer> Difference(const TXObjectContainer& other) const;
  // Clones of the items of this container that other contains, in this order.
  XPtr<TXObjectContainer> Intersection(const TXObjectContainer& other) const;
  // No item of other is contained here.
  bool IsDisjoint(const TXObjectContainer& other) const;
  // Removes the items that the set contains (public items purged, private ones deleted).
  void DeleteSet(const TXObjectContainer& set);
  // Removes the items that other does not contain.
  void DeleteMissing(const TXObjectContainer& other);
  // Copies every item of other into its match here, or adds a clone of it.
  void Merge(const TXObjectContainer& other);

  // The object's own properties, then the items: afterwards this container holds items
  // equal to those of other.
  void AssignFrom(const TXObject* source) override;
  // Equal as objects, same count, items pairwise equal.
  bool Equals(const TXObject* other) const override;

 protected:
  enum class TAction { Added, Extracted, Deleted, Purged };
  // Growth of the item array: +4 below 9, +16 up to 64, +25% above.
  virtual void Grow();
  // Ownership and announcements after each change.
  virtual void Notify(TXObject* item, TAction action);
  // An empty, never loaded container with an ID asks observers (TLoadObject) to fill it.
  void EnsureLoaded() const;
  [[noreturn]] static void Error(const char* message, int data);
  void ReleaseOwned() override;

 private:
  std::vector<TXObject*> FItems;  // FItems.size() is the count
  int FCapacity = 0;
  const TClassInfo* FItemClass = nullptr;
  mutable bool FLoaded = false;
  mutable bool FLoading = false;
  std::string FName;
};

}  // namespace kalvora::core
