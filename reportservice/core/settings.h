// The settings tree of the report service, filled from "Tessaro.ini" beside the program,
// and the holder that publishes it to the request threads.
//
// A load builds a complete tree aside and TSettingsHolder publishes it in one step;
// readers take the current tree with Current() and keep it for as long as they use it, so
// they never see a tree that is being filled. A published tree is never changed again.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/inifile.h"
#include "reportservice/core/containers.h"

namespace kalvora::core {

// One database login, by alias ("QS36F", "PADB").
class TServerSetting : public TXObject {
 public:
  explicit TServerSetting(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  // The connection-string line added to the database's parameters:
  // "System=…;DBQ=…" for "QS36F", "Server=…;Database=…" for "PADB".
  std::string DriverParams;
  std::string Password;
  std::string Username;    // an empty "QS36F" user: no cache reload, no invoice database login
  std::string DriverName;  // never set
  std::string AliasName;
  std::string DatabaseName;  // from the file; read by nothing
};

// The server settings: items of exactly TServerSetting, one per alias.
class TServerSettings : public TXObjectContainer {
 public:
  explicit TServerSettings(TXObject* owner = nullptr) : TXObjectContainer(&TServerSetting::StaticClass(), owner) {}
  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  // The item at index (nullptr for an empty entry); EListError outside the list.
  const TServerSetting* Item(int index) const;
  // The setting of the alias (without regard to case), or nullptr.
  const TServerSetting* FindAlias(std::string_view alias) const;
  // The setting of the alias, replacing any earlier one of that alias: a fresh, owned item
  // at the end of the list with AliasName set.
  TServerSetting& Replace(std::string_view alias);
};

// Web server and menu.
class TWebSettings : public TXObject {
 public:
  explicit TWebSettings(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  int Port = 80;                                 // listening port
  int CompanyNo = 1;                             // company preselected by the menu
  std::string PageFrame = "rapport";             // target frame of report links
  std::string RootPath;                          // document root
  std::string MenuFrame = "meny";                // name of the menu frame
  std::string StyleSheet = "/saldo/frames.css";  // style sheet of pages without their own
  std::string DefaultDocument = "index.htm";     // file served for a folder
  int CompanyTo = 999;                           // highest company the menu offers
  int CompanyFrom = 1;                           // lowest company the menu offers
};

// The personnel module ("Pervala").
class TPASettings : public TXObject {
 public:
  explicit TPASettings(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  // Whether name is one of AdminUserNames (without regard to case).
  bool IsAdminUser(std::string_view name) const;

  std::string SlagTom;                      // upper bound of the pay-type account range
  std::string SlagFrom;                     // lower bound of the pay-type account range
  std::string SlagKontodel;                 // account part that holds the pay type
  std::vector<std::string> AdminUserNames;  // users who administer the personnel module
  std::string AnsvarKontodel;               // account part of the responsibility dimension
};

// The fixed-asset module ("Tornas"); an empty SlagKontodel turns the asset links off.
class TAnlSettings : public TXObject {
 public:
  explicit TAnlSettings(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  std::string KKSTTom;
  std::string KKSTFrom;
  std::string SlagKontodel;
  std::string AvskrTom;
  std::string AvskrFrom;
};

// The customer-invoice module ("Delvik"); an empty SlagKontodel turns its links off.
class TKundSettings : public TXObject {
 public:
  explicit TKundSettings(TXObject* owner = nullptr) : TXObject(owner) {}
  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  std::string SlagFrom;
  std::string SlagKontodel;
  std::string SlagTom;
  std::string Prefix;  // library prefix of the customer-invoice tables
  std::string EjFrom;  // an account range left out of the customer-invoice list
  std::string EjTom;
};

// The root of the tree. It owns ServerSettings and the sub-objects that a load creates.
// WebSettings, AnlSettings and KundSettings are nullptr until the first load; PASettings
// until a load finds a personnel server.
class TSettings : public TXObject {
 public:
  static constexpr const char* FileName = "Tessaro.ini";

  explicit TSettings(TXObject* owner = nullptr);
  static const TClassInfo& StaticClass();
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  // Reads the settings file into this tree. The default document root is programFolder
  // (without a trailing "/"). A missing or unreadable file gives every default. A repeated
  // load replaces the web, asset and customer settings and the "QS36F" login; the
  // personnel module and the "PADB" login are replaced only by a load that names a
  // personnel server. Load a tree that nobody reads (see TSettingsHolder::Reload).
  void LoadFromFile(const std::filesystem::path& fileName, const std::filesystem::path& programFolder);
  // The same with the folder of the running program.
  void LoadFromFile(const std::filesystem::path& fileName);
  // The same from a profile already read.
  void LoadFromIni(const text::TIniFile& ini, const std::filesystem::path& programFolder);

  // The server setting of the alias (without regard to case), or nullptr.
  const TServerSetting* FindServerSetting(std::string_view alias) const;

  TServerSettings* ServerSettings = nullptr;
  TWebSettings* WebSettings = nullptr;
  TPASettings* PASettings = nullptr;
  std::string FakturaServer;  // invoice links only when not empty
  std::string FakturaDB;
  std::string FakturaUser;
  std::string FakturaPassword;
  TAnlSettings* AnlSettings = nullptr;
  TKundSettings* KundSettings = nullptr;
  std::string LDAPServer;
  std::string Domain;
  std::string Administrator;  // administrators' names, separated by commas
  std::string OstrikAddress;
  bool UsePIN = false;

 private:
  // Stores fresh in field (owned by this tree) and frees the object it replaces.
  template <class T>
  T& ReplaceOwned(T*& field);
};

// The folder of the running program (of /proc/self/exe).
std::filesystem::path ProgramFolder();

// The published settings. Current() gives the tree that requests read; a reload builds the
// next tree aside (from a copy of the current one and the file) and publishes it in one
// step. Trees that readers still hold stay alive until the last reader lets go.
//
// Every tree the holder gives out is complete: WebSettings, AnlSettings, KundSettings and a
// "QS36F" setting are present. Until the first load (or when it failed) that is the tree
// of defaults, the same as a load without a settings file.
class TSettingsHolder {
 public:
  // Holds the tree of defaults, with programFolder as the document root.
  explicit TSettingsHolder(const std::filesystem::path& programFolder = ProgramFolder());

  // The current tree; never null.
  std::shared_ptr<const TSettings> Current() const;
  // Publishes a tree (std::invalid_argument for null). Publish complete trees only.
  void Publish(std::shared_ptr<const TSettings> settings);
  void Publish(XPtr<TSettings> settings);

  // Loads the file into a copy of the current tree and publishes it; returns it. Loads run
  // one at a time. When the load fails the current tree stays and the error is raised.
  std::shared_ptr<const TSettings> Reload(const std::filesystem::path& fileName,
                                          const std::filesystem::path& programFolder);
  std::shared_ptr<const TSettings> Reload(const std::filesystem::path& fileName);

 private:
  mutable std::mutex FLock;  // guards FCurrent
  std::mutex FLoadLock;      // one load at a time
  std::shared_ptr<const TSettings> FCurrent;
};

}  // namespace kalvora::core
