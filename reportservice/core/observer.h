// Change notification of the object model: the message classes and the process-wide
// observer list to which every message is broadcast.
//
// Every TXObject announces its creation and destruction, every container its changes.
// No observer is registered in the programs today, so each broadcast is built, offered to
// an empty list and freed; the mechanism is kept so that a cache or a store can listen.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "reportservice/core/singleton.h"

namespace kalvora::core {

class TXObject;

// What happened to Subject. A message owns nothing.
class TObjectMessage {
 public:
  explicit TObjectMessage(TXObject* subject) : Subject(subject) {}
  virtual ~TObjectMessage() = default;
  TXObject* Subject;
};

class TObjectCreate final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};  // constructed
class TObjectDestroy final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};  // about to be destroyed
class TObjectModified final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};  // changed
class TObjectDeleted final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};  // left a container
class TObjectAllDeleted final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};
class TObjectSetDeleted final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};
class TLoadObject final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};  // fill me
class TStartTransaction final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};
class TCommitTransaction final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};
class TRollbackTransaction final : public TObjectMessage {
  using TObjectMessage::TObjectMessage;
};

// Value 1: store the subject (it joined a public container or took a private copy's
// state); 0: remove it (purged from a public container).
class TPersistObject final : public TObjectMessage {
 public:
  TPersistObject(TXObject* subject, int value) : TObjectMessage(subject), Value(value) {}
  int Value;
};

class IMessageObserver {
 public:
  // A HandleMessage result that ends the broadcast.
  static constexpr int StopBroadcast = 2;
  virtual int HandleMessage(TObjectMessage& message) = 0;

 protected:
  ~IMessageObserver() = default;
};

class TObserverList final : public TSafeSingleton {
 public:
  // Appends an observer (not owned); nullptr is ignored. No duplicate test.
  void Add(IMessageObserver* observer);
  // Offers the message to every observer in order of registration until one answers
  // StopBroadcast, then frees it. After Done nothing is delivered. An observer's exception
  // ends the broadcast and reaches the sender.
  void Notify(std::unique_ptr<TObjectMessage> message);
  int Count() const;

 protected:
  void Init() override;
  void Done() override;

 private:
  TObserverList() = default;
  friend TObserverList& SingletonInstance<TObserverList>();

  mutable std::mutex FLock;
  std::optional<std::vector<IMessageObserver*>> FObservers;  // absent after Done
};

// The one observer list.
TObserverList& ObserverListInstance();

// Builds a message of type M about subject and offers it to the observer list when one
// exists. (Observers can only be added to a list that exists, so a list made on demand
// would be empty; not making one also keeps broadcasts at program end harmless.)
template <class M, class... Args>
void Broadcast(TXObject* subject, Args&&... args) {
  auto message = std::make_unique<M>(subject, std::forward<Args>(args)...);
  if (TObserverList* list = ExistingSingleton<TObserverList>()) list->Notify(std::move(message));
}

}  // namespace kalvora::core
