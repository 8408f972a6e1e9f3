/*
 * Keeps an ordered list of object pointers, frees the entries it owns and broadcasts its changes
 * to observers. Reads pass through EnsureLoaded, which lets observers fill an empty container that
 * has an ID; Delete, Purge and SetCount work on the list as it stands. Additions and removals
 * change FItems first and then call Notify, which settles ownership and tells observers. The set
 * operations build on Find: Difference and Intersection return clones, DeleteSet and Merge change
 * this container, and AssignFrom combines them to make it match another one.
 */
#include "reportservice/core/containers.h"

#include <algorithm>

namespace kalvora::core {
namespace {

// A clone (or other item that owns itself) handed to the container: on success the
// container owns it; when Add fails before listing it, the XPtr still frees it.
void AddOwned(TXObjectContainer& container, XPtr<TXObject> item, const std::vector<TXObject*>& items) {
  TXObject* raw = item.get();
  try {
    container.Add(raw);
  } catch (...) {
    // Add can fail after listing the item, when an observer throws inside Notify. The container
    // then already owns it, so the XPtr must let go or the item would be freed twice.
    if (std::find(items.begin(), items.end(), raw) != items.end()) item.release();
    throw;
  }
  item.release();
}

// Runs change bracketed by TStartTransaction and TCommitTransaction for subject when
// bracket is set; a failure announces TRollbackTransaction and is raised again.
template <class F>
void Bracketed(TXObject* subject, bool bracket, F&& change) {
  if (bracket) Broadcast<TStartTransaction>(subject);
  try {
    change();
  } catch (...) {
    Broadcast<TRollbackTransaction>(subject);
    throw;
  }
  if (bracket) Broadcast<TCommitTransaction>(subject);
}

XPtr<TXObjectContainer> NewPrivateContainer() {
  XPtr<TXObjectContainer> result = NewObject<TXObjectContainer>(nullptr);
  result->SetOwner(result.get());
  return result;
}

}  // namespace

// Add compares class infos by address, so a class must answer with this one static object every
// time.
const TClassInfo& TXObjectContainer::StaticClass() {
  static const TClassInfo info = TClassInfo::Define<TXObjectContainer, TXObject>("TXObjectContainer");
  return info;
}

void TXObjectContainer::Error(const char* message, int data) {
  std::string text = message;
  if (const auto pos = text.find("%d"); pos != std::string::npos) text.replace(pos, 2, std::to_string(data));
  throw EListError(text);
}

void TXObjectContainer::SetItemClass(const TClassInfo* itemClass) {
  if (itemClass == FItemClass) return;
  Clear();
  FItemClass = itemClass;
}

void TXObjectContainer::EnsureLoaded() const {
  // FLoading stops recursion: an observer that reads the container while filling it would
  // otherwise start another load.
  if (!FItems.empty() || FLoaded || FLoading || GetID() == 0) return;
  FLoading = true;
  try {
    Broadcast<TLoadObject>(const_cast<TXObjectContainer*>(this));
  } catch (...) {
    // FLoaded stays false after a failure, so the next read asks the observers again.
    FLoading = false;
    throw;
  }
  // Set even when the observers added nothing, so a container that is really empty is not asked
  // for again at each read.
  FLoaded = true;
  FLoading = false;
}

int TXObjectContainer::GetCount() const {
  EnsureLoaded();
  return static_cast<int>(FItems.size());
}

TXObject* TXObjectContainer::GetItem(int index) const {
  EnsureLoaded();
  if (index < 0 || index >= static_cast<int>(FItems.size())) Error("Container index out of bounds (%d)", index);
  return FItems[static_cast<std::size_t>(index)];
}

int TXObjectContainer::IndexOf(const TXObject* item) const {
  EnsureLoaded();
  const auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TXObject* TXObjectContainer::Find(const TXObject* item) const {
  EnsureLoaded();
  if (item == nullptr) return nullptr;
  for (TXObject* candidate : FItems) {
    if (candidate == nullptr) continue;  // an empty entry matches nothing
    // Two IDs of 0 do not count as a match; such items are compared by Equals alone. IDs 7 and 0
    // differ, but Equals may still match them.
    const bool withId = candidate->GetID() != 0 || item->GetID() != 0;
    if ((withId && candidate->GetID() == item->GetID()) || candidate->Equals(item)) return candidate;
  }
  return nullptr;
}

int TXObjectContainer::GetID() const {
  // The base class is called by name because a plain GetID would come back here. An ID taken from
  // the owner also makes EnsureLoaded ask for a fill.
  if (GetOwner() != nullptr && TXObject::GetID() == 0 && IsPublic()) return GetOwner()->GetID();
  return TXObject::GetID();
}

void TXObjectContainer::Grow() {
  const int c = FCapacity;
  // From empty the capacity runs 4, 8, 12, 28, 44, 60, 76, then 95 (76 + 76 / 4).
  const int delta = c > 64 ? c / 4 : (c < 9 ? 4 : 16);
  SetCapacity(std::min(c + delta, MaxListSize));
}

int TXObjectContainer::Add(TXObject* item) {
  if (item == nullptr) return -1;
  // The class must be the very same one, so a derived class is refused too. The test comes before
  // the list changes, so a refused item leaves no trace.
  if (FItemClass != nullptr && &item->ClassInfo() != FItemClass) Error("Unknown container item class (%d)", -1);
  if (static_cast<int>(FItems.size()) == FCapacity) Grow();
  FItems.push_back(item);
  if (item->FOwner == item) item->FOwner = this;
  Notify(item, TAction::Added);
  return static_cast<int>(FItems.size()) - 1;
}

int TXObjectContainer::Add() {
  if (FItemClass == nullptr) {
    Error("\"Add\" without a parameter not allowed on heterogeneous containers (%d)", static_cast<int>(FItems.size()));
  }
  XPtr<TXObject> item = FItemClass->Create(nullptr);
  // Owning itself marks the item as free to take: Add then makes the container its owner.
  item->FOwner = item.get();
  AddOwned(*this, std::move(item), FItems);
  return static_cast<int>(FItems.size()) - 1;
}

int TXObjectContainer::Delete(int index) {
  if (index < 0 || index >= static_cast<int>(FItems.size())) Error("Container index out of bounds (%d)", index);
  TXObject* item = FItems[static_cast<std::size_t>(index)];
  // The entry leaves the list before Notify runs, so observers no longer find it. Empty entries go
  // without an announcement.
  FItems.erase(FItems.begin() + index);
  if (item != nullptr) Notify(item, TAction::Deleted);
  return index;
}

void TXObjectContainer::Purge(int index) {
  if (index < 0 || index >= static_cast<int>(FItems.size())) Error("Container index out of bounds (%d)", index);
  TXObject* item = FItems[static_cast<std::size_t>(index)];
  FItems.erase(FItems.begin() + index);
  if (item != nullptr) Notify(item, TAction::Purged);
}

TXObject* TXObjectContainer::Extract(TXObject* item) {
  const int index = item == nullptr ? -1 : IndexOf(item);
  if (index < 0) return nullptr;
  FItems.erase(FItems.begin() + index);
  Notify(item, TAction::Extracted);
  return item;
}

void TXObjectContainer::Notify(TXObject* item, TAction action) {
  // Read before the switch, because the item may be freed below and its owner could not be asked
  // afterwards.
  const bool owned = item->FOwner == this;
  switch (action) {
    case TAction::Added: {
      const bool hadOwner = item->FOwner != nullptr;
      if (!hadOwner) item->FOwner = this;
      // Items without an ID are persisted at once. One that came with an ID and an owner, such as
      // a clone that owned itself, is persisted only once FLoaded is set, so items that observers
      // add during a load are not written back.
      if (IsPublic() && (item->GetID() == 0 || (hadOwner && FLoaded))) Broadcast<TPersistObject>(item, 1);
      Broadcast<TObjectModified>(this);
      break;
    }
    case TAction::Extracted:
      if (owned) {
        if (IsPublic()) {
          // Announced before the ID is cleared, so observers can still tell which object left.
          Broadcast<TObjectDeleted>(item);
          item->SetID(0);
        }
        item->FOwner = nullptr;
      }
      Broadcast<TObjectDeleted>(this);
      break;
    case TAction::Deleted:
      if (owned) item->Free();
      Broadcast<TObjectDeleted>(this);
      break;
    case TAction::Purged:
      if (owned) {
        // The request to the observers must precede Free, since they receive the item itself.
        if (IsPublic()) Broadcast<TPersistObject>(item, 0);
        item->Free();
      }
      Broadcast<TObjectDeleted>(this);
      break;
  }
}

void TXObjectContainer::DeleteAll() {
  if (FItems.empty()) return;
  Bracketed(this, true, [&] {
    Broadcast<TObjectAllDeleted>(this);
    Clear();
  });
}

void TXObjectContainer::SetCapacity(int capacity) {
  if (capacity < static_cast<int>(FItems.size()) || capacity > MaxListSize) {
    Error("Container capacity out of bounds (%d)", capacity);
  }
  if (capacity == FCapacity) return;
  FCapacity = capacity;
  // FCapacity is the figure that Add tests; the vector follows it only upwards or to zero. Going
  // from 60 to 20 changes the figure and keeps the memory.
  if (static_cast<std::size_t>(capacity) > FItems.capacity()) {
    FItems.reserve(static_cast<std::size_t>(capacity));
  } else if (capacity == 0) {
    FItems.shrink_to_fit();
  }
}

void TXObjectContainer::SetCount(int count) {
  if (count < 0 || count > MaxListSize) Error("Container count out of bounds (%d)", count);
  if (count > FCapacity) SetCapacity(count);
  if (count > static_cast<int>(FItems.size())) {
    FItems.resize(static_cast<std::size_t>(count), nullptr);
    return;
  }
  // Going from the end keeps the lower indexes valid while entries are erased.
  for (int i = static_cast<int>(FItems.size()) - 1; i >= count; --i) Delete(i);
}

void TXObjectContainer::Clear() {
  for (int i = static_cast<int>(FItems.size()) - 1; i >= 0; --i) Delete(i);
  // Comes after the deletions, since a capacity below the count is an error.
  SetCapacity(0);
  // A container with an ID is therefore filled again by observers at its next read.
  FLoaded = false;
}

void TXObjectContainer::ReleaseOwned() {
  Clear();
  TXObject::ReleaseOwned();
}

XPtr<TXObjectContainer> TXObjectContainer::Difference(const TXObjectContainer& other) const {
  XPtr<TXObjectContainer> result = NewPrivateContainer();
  // GetCount also loads other, which makes the direct access to its FItems valid. With IDs 1, 2
  // here and 2, 3 in other, and no items that are otherwise equal, the result holds a clone of 3.
  for (int i = 0; i < other.GetCount(); ++i) {
    const TXObject* item = other.FItems[static_cast<std::size_t>(i)];
    if (item != nullptr && !Contains(item)) AddOwned(*result, CloneObject(*item), result->FItems);
  }
  return result;
}

XPtr<TXObjectContainer> TXObjectContainer::Intersection(const TXObjectContainer& other) const {
  XPtr<TXObjectContainer> result = NewPrivateContainer();
  for (int i = 0; i < GetCount(); ++i) {
    const TXObject* item = FItems[static_cast<std::size_t>(i)];
    if (item != nullptr && other.Contains(item)) AddOwned(*result, CloneObject(*item), result->FItems);
  }
  return result;
}

bool TXObjectContainer::IsDisjoint(const TXObjectContainer& other) const {
  for (int i = 0; i < other.GetCount(); ++i) {
    const TXObject* item = other.FItems[static_cast<std::size_t>(i)];
    if (item != nullptr && Contains(item)) return false;
  }
  return true;
}

void TXObjectContainer::DeleteSet(const TXObjectContainer& set) {
  Bracketed(this, true, [&] {
    const XPtr<TXObjectContainer> doomed = Intersection(set);
    // Leaves only the lambda, so the commit is still broadcast.
    if (doomed->IsEmpty()) return;
    Broadcast<TObjectSetDeleted>(doomed.get());
    for (int i = static_cast<int>(FItems.size()) - 1; i >= 0; --i) {
      if (i >= static_cast<int>(FItems.size())) continue;  // an observer took items away
      TXObject* item = FItems[static_cast<std::size_t>(i)];
      if (item == nullptr || !doomed->Contains(item)) continue;
      if (item->IsPrivate()) {
        Delete(i);
      } else {
        Purge(i);
      }
    }
  });
}

void TXObjectContainer::DeleteMissing(const TXObjectContainer& other) {
  // Called on other, Difference yields the items here that other lacks: 1, 2, 3 here against 2, 3,
  // 4 there gives 1.
  const XPtr<TXObjectContainer> missing = other.Difference(*this);
  DeleteSet(*missing);
}

void TXObjectContainer::Merge(const TXObjectContainer& other) {
  Bracketed(this, true, [&] {
    // Taken once before the loop. A container that starts empty gets a clone of each item without
    // any search, duplicates included; otherwise Find also sees clones added earlier in the loop.
    const bool hadItems = !IsEmpty();
    const int count = other.GetCount();  // merging a container into itself adds nothing twice
    for (int i = 0; i < count; ++i) {
      const TXObject* item = other.FItems[static_cast<std::size_t>(i)];
      if (item == nullptr) continue;
      TXObject* match = hadItems ? Find(item) : nullptr;
      if (match != nullptr) {
        match->AssignFrom(item);
      } else {
        AddOwned(*this, CloneObject(*item), FItems);
      }
    }
  });
}

void TXObjectContainer::AssignFrom(const TXObject* source) {
  if (source == nullptr) return;
  const auto* other = dynamic_cast<const TXObjectContainer*>(source);
  // The item class has to be taken over before Merge, because Add refuses clones of another class.
  Bracketed(this, IsPublic() && source->IsPrivate(), [&] {
    // The item class comes along with the ID when the classes are the same.
    if (other != nullptr && ClassName() == other->ClassName()) FItemClass = other->FItemClass;
    TXObject::AssignFrom(source);
    if (other != nullptr) {
      if (other->IsEmpty()) {
        DeleteAll();
      } else {
        if (IsDisjoint(*other)) {
          DeleteAll();
        } else {
          DeleteMissing(*other);
        }
        // DeleteAll may have cleared the flag, and the emptiness test in Merge would then ask
        // observers to fill the container. The flag also lets Notify persist clones that carry an
        // ID.
        FLoaded = true;
        Merge(*other);
      }
      FLoaded = other->FLoaded;
    }
    Broadcast<TObjectModified>(this);
  });
}

bool TXObjectContainer::Equals(const TXObject* other) const {
  if (!TXObject::Equals(other)) return false;
  const auto* container = dynamic_cast<const TXObjectContainer*>(other);
  // Counting loads both containers, so the loop can index both lists directly. Order matters: the
  // same items in another order are not equal.
  if (container == nullptr || container->GetCount() != GetCount()) return false;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    const TXObject* a = FItems[i];
    const TXObject* b = container->FItems[i];
    if (a == nullptr && b == nullptr) continue;
    if (a == nullptr || b == nullptr || !a->Equals(b)) return false;
  }
  return true;
}

}  // namespace kalvora::core
