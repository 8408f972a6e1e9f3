/*
 * Keeps the list of message observers and passes each broadcast message to them in the order they
 * were added, until one stops it; without a list, before Init or after Done, additions and
 * messages are dropped.
 */
#include "reportservice/core/observer.h"

namespace kalvora::core {

void TObserverList::Init() {
  TSafeSingleton::Init();
  std::lock_guard lock(FLock);
  FObservers.emplace();
}

void TObserverList::Done() {
  {
    std::lock_guard lock(FLock);
    FObservers.reset();
  }
  TSafeSingleton::Done();
}

void TObserverList::Add(IMessageObserver* observer) {
  if (observer == nullptr) return;
  std::lock_guard lock(FLock);
  // Duplicates are kept: an observer added twice is called twice per message.
  if (FObservers) FObservers->push_back(observer);
}

int TObserverList::Count() const {
  std::lock_guard lock(FLock);
  return FObservers ? static_cast<int>(FObservers->size()) : 0;
}

void TObserverList::Notify(std::unique_ptr<TObjectMessage> message) {
  // A copy of the list, so that observers run without the lock (they may broadcast too).
  std::vector<IMessageObserver*> observers;
  {
    std::lock_guard lock(FLock);
    if (!FObservers || FObservers->empty()) return;
    observers = *FObservers;
  }
  // Observers added during this loop see only later messages; those copied must stay alive until
  // their turn ends.
  for (IMessageObserver* observer : observers) {
    if (observer->HandleMessage(*message) == IMessageObserver::StopBroadcast) break;
  }
}

TObserverList& ObserverListInstance() { return SingletonInstance<TObserverList>(); }

}  // namespace kalvora::core
