// Process-wide singletons.
//
// A class derived from TSafeSingleton exists at most once in the process. The first
// SingletonInstance<T>() on any thread creates it and runs its Init; every later call
// returns the same instance. Creation runs under one process-wide re-entrant lock, so an
// Init may itself ask for another singleton (which is then registered first). An Init that
// throws leaves nothing registered and the next request tries again.
//
// At program end FreeAllSingletons() (or a TSingletonFinisher at the end of main) runs
// Done on every instance in registration order, and only then destroys them, again in
// registration order. A singleton releases what it holds in Done; its destructor must not
// use other singletons. Done runs under the registry lock: it must not wait for another
// thread that asks for a singleton (or makes or frees TXObjects, which look up the
// observer list).
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>

namespace kalvora::core {

class TSafeSingleton {
 public:
  TSafeSingleton(const TSafeSingleton&) = delete;
  TSafeSingleton& operator=(const TSafeSingleton&) = delete;
  virtual ~TSafeSingleton() = default;

 protected:
  TSafeSingleton() = default;
  // Runs once, right after the instance has been made; an override calls the inherited
  // Init first.
  virtual void Init() {}
  // Runs once at program end, before any singleton is destroyed; an override calls the
  // inherited Done last.
  virtual void Done() {}

 private:
  friend class TSingletonRegistry;
};

// The registry behind SingletonInstance (not used directly).
class TSingletonRegistry {
 public:
  using Factory = std::unique_ptr<TSafeSingleton> (*)();
  // The instance of the class, made by factory and registered when it is missing.
  static TSafeSingleton& Instance(std::type_index type, Factory factory);
  // The instance when it exists, otherwise nullptr; creates nothing.
  static TSafeSingleton* Existing(std::type_index type);
  static void FreeAll() noexcept;
};

// The one instance of T (created on first use, on any thread).
template <class T>
T& SingletonInstance() {
  static_assert(std::is_base_of_v<TSafeSingleton, T>);
  return static_cast<T&>(TSingletonRegistry::Instance(
      typeid(T), []() -> std::unique_ptr<TSafeSingleton> { return std::unique_ptr<T>(new T()); }));
}

// The instance of T when it has been created, otherwise nullptr.
template <class T>
T* ExistingSingleton() {
  static_assert(std::is_base_of_v<TSafeSingleton, T>);
  return static_cast<T*>(TSingletonRegistry::Existing(typeid(T)));
}

// Program end: Done on every singleton in registration order, then their destruction in
// registration order. Singletons asked for later are made anew.
void FreeAllSingletons() noexcept;

// Runs FreeAllSingletons when it goes out of scope: one at the top of main.
struct TSingletonFinisher {
  TSingletonFinisher() = default;
  TSingletonFinisher(const TSingletonFinisher&) = delete;
  TSingletonFinisher& operator=(const TSingletonFinisher&) = delete;
  ~TSingletonFinisher() { FreeAllSingletons(); }
};

}  // namespace kalvora::core
