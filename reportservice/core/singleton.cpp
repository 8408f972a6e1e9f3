#include "reportservice/core/singleton.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kalvora::core {
namespace {

struct TRegistryState {
  std::recursive_mutex Lock;
  // Registration order is the order of finishing.
  std::vector<std::pair<std::type_index, std::unique_ptr<TSafeSingleton>>> Instances;
  std::unordered_map<std::type_index, TSafeSingleton*> ByType;
  // Classes whose Init is running (on the thread that holds the lock).
  std::unordered_set<std::type_index> Initializing;
};

// Never destroyed: singletons may be asked for (and broadcasts made) while static objects
// are being destroyed at exit.
TRegistryState& State() {
  static TRegistryState* state = new TRegistryState;
  return *state;
}

}  // namespace

TSafeSingleton& TSingletonRegistry::Instance(std::type_index type, Factory factory) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  if (const auto it = s.ByType.find(type); it != s.ByType.end()) return *it->second;
  // Asking for the class from inside its own Init would make a second instance.
  if (!s.Initializing.insert(type).second) {
    throw std::logic_error(std::string("singleton ") + type.name() + " asked for during its own Init");
  }
  std::unique_ptr<TSafeSingleton> instance;
  try {
    instance = factory();
    instance->Init();
  } catch (...) {
    s.Initializing.erase(type);
    throw;  // not registered; the next request tries again
  }
  s.Initializing.erase(type);
  TSafeSingleton& result = *instance;
  s.ByType.emplace(type, &result);
  s.Instances.emplace_back(type, std::move(instance));
  return result;
}

TSafeSingleton* TSingletonRegistry::Existing(std::type_index type) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  const auto it = s.ByType.find(type);
  return it == s.ByType.end() ? nullptr : it->second;
}

void TSingletonRegistry::FreeAll() noexcept {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  // Pass 1: every Done while all instances still exist (a Done may reach the others).
  // Index loop: a Done may register a further singleton, which is then finished too.
  for (std::size_t i = 0; i < s.Instances.size(); ++i) {
    try {
      s.Instances[i].second->Done();
    } catch (...) {
      // Program end: a failing Done must not keep the others from finishing.
    }
  }
  // Pass 2: out of the registry first, so that nothing finds a destroyed instance.
  auto instances = std::move(s.Instances);
  s.Instances.clear();
  s.ByType.clear();
  for (auto& entry : instances) entry.second.reset();
}

void FreeAllSingletons() noexcept { TSingletonRegistry::FreeAll(); }

}  // namespace kalvora::core
