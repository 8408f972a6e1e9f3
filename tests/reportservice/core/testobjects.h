// Small object-model classes, a message recorder and the fixture around them, shared by the
// tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reportservice/core/containers.h"

namespace kalvora::core::testing {

// A leaf whose live instances are counted, to see what a release frees.
class TPart : public TXObject {
 public:
  explicit TPart(TXObject* owner = nullptr) : TXObject(owner) { ++Live; }
  static const TClassInfo& StaticClass() {
    static const TClassInfo info =
        TClassInfo::Define<TPart, TXObject>("TPart", Prop("Name", &TPart::Name), Prop("Size", &TPart::Size));
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  std::string Name;
  int Size = 0;
  static inline int Live = 0;

 protected:
  ~TPart() override { --Live; }
};

// A TPart of a class of its own (a subclass is not the item class of a TPart container).
class TSpecialPart : public TPart {
 public:
  explicit TSpecialPart(TXObject* owner = nullptr) : TPart(owner) {}
  static const TClassInfo& StaticClass() {
    static const TClassInfo info = TClassInfo::Define<TSpecialPart, TPart>("TSpecialPart");
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClass(); }
};

// One property of every kind, a read-only one and two object-valued ones.
class TWhole : public TXObject {
 public:
  explicit TWhole(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass() {
    static const TClassInfo info = TClassInfo::Define<TWhole, TXObject>(
        "TWhole", Prop("Title", &TWhole::Title), Prop("count", &TWhole::Count), Prop("Big", &TWhole::Big),
        Prop("Ratio", &TWhole::Ratio), Prop("Flag", &TWhole::Flag), Prop("Names", &TWhole::Names),
        Prop("Part", &TWhole::Part), Prop("Spare", &TWhole::Spare), Prop("Twice", &TWhole::Twice));
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClass(); }
  int Twice() const { return Count * 2; }

  std::string Title;
  int Count = 0;
  std::int64_t Big = 0;
  double Ratio = 0;
  bool Flag = false;
  std::vector<std::string> Names;
  TPart* Part = nullptr;
  TPart* Spare = nullptr;
};

// Shares "Title" and "Count" (other case) with TWhole; its "Flag" is text, not a Boolean.
class TOther : public TXObject {
 public:
  explicit TOther(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass() {
    static const TClassInfo info =
        TClassInfo::Define<TOther, TXObject>("TOther", Prop("TITLE", &TOther::Title), Prop("Count", &TOther::Count),
                                             Prop("Flag", &TOther::Flag), Prop("Extra", &TOther::Extra));
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  std::string Title;
  int Count = 0;
  std::string Flag;
  std::string Extra;
};

// A class with a property of its own type: a chain of nodes.
class TNode : public TXObject {
 public:
  explicit TNode(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass() {
    static const TClassInfo info =
        TClassInfo::Define<TNode, TXObject>("TNode", Prop("Name", &TNode::Name), Prop("Next", &TNode::Next));
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClass(); }
  std::string Name;
  TNode* Next = nullptr;
};

// Records the messages of the observer list while it exists.
class TRecorder : public IMessageObserver {
 public:
  TRecorder() { ObserverListInstance().Add(this); }
  int HandleMessage(TObjectMessage& message) override {
    Log.push_back({Name(message), message.Subject});
    return 0;
  }
  static std::string Name(TObjectMessage& m) {
    if (dynamic_cast<TObjectCreate*>(&m)) return "Create";
    if (dynamic_cast<TObjectDestroy*>(&m)) return "Destroy";
    if (dynamic_cast<TObjectModified*>(&m)) return "Modified";
    if (dynamic_cast<TObjectDeleted*>(&m)) return "Deleted";
    if (dynamic_cast<TObjectAllDeleted*>(&m)) return "AllDeleted";
    if (dynamic_cast<TObjectSetDeleted*>(&m)) return "SetDeleted";
    if (dynamic_cast<TLoadObject*>(&m)) return "Load";
    if (dynamic_cast<TStartTransaction*>(&m)) return "Start";
    if (dynamic_cast<TCommitTransaction*>(&m)) return "Commit";
    if (dynamic_cast<TRollbackTransaction*>(&m)) return "Rollback";
    if (auto* p = dynamic_cast<TPersistObject*>(&m)) return "Persist" + std::to_string(p->Value);
    return "?";
  }
  std::vector<std::string> Names(const TXObject* subject) const {
    std::vector<std::string> out;
    for (const auto& [name, s] : Log) {
      if (s == subject) out.push_back(name);
    }
    return out;
  }
  struct Entry {
    std::string Name;
    const TXObject* Subject;
  };
  std::vector<Entry> Log;
};

// A test with a fresh singleton registry (its observer list with a recorder on it) and no
// live parts; the singletons are freed again after it, so no test sees another's.
class TRecorderTest : public ::testing::Test {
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

}  // namespace kalvora::core::testing
