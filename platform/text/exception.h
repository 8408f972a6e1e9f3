// The one base of the project's exceptions, so that a handler catches every error of the
// project with one type, and the class name that error pages and log entries print.
//
//   class EPDFError : public kalvora::Exception {
//    public:
//     using Exception::Exception;
//   };
//   ...
//   catch (const kalvora::Exception& error) { log(error.ClassName(), error.Message()); }
//
// The class name is the C++ class name without its namespaces ("EcsSQLError" for
// kalvora::dataaccess::EcsSQLError): pages and log entries print it ("EDatabaseError: Field
// 'X' not found"), so a class is named as its error is to be called.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace kalvora {

namespace text {

// The name of a type without its namespaces; namespaces inside template arguments stay.
// The text lives as long as the program.
inline const char* ShortTypeName(const std::type_info& type) noexcept {
  static std::mutex mutex;
  // Never freed, so that exceptions of static destructors can still be named.
  static auto* names = new std::map<std::type_index, std::string>();
  try {
    std::lock_guard lock(mutex);
    auto found = names->find(type);
    if (found != names->end()) return found->second.c_str();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    const std::size_t angle = name.find('<');
    const std::size_t colons = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
    if (colons != std::string::npos) name.erase(0, colons + 2);
    return names->emplace(type, std::move(name)).first->second.c_str();
  } catch (...) {
    return type.name();
  }
}

}  // namespace text

// The message is the text of what().
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // The class name of the object thrown, without namespaces.
  virtual const char* ClassName() const noexcept { return text::ShortTypeName(typeid(*this)); }
  std::string Message() const { return what(); }
};

}  // namespace kalvora
