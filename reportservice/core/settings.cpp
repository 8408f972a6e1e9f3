/*
 * Turns an ini profile into a tree of settings objects and hands finished trees to concurrent
 * readers. The StaticClass tables tie property names to members. LoadFromIni fills a tree group by
 * group, swapping in new sub-objects through ReplaceOwned and new logins through Replace, so it
 * must run on a tree that nobody else reads. TSettingsHolder starts with a tree of defaults;
 * Reload clones the current tree, loads the file into the clone and swaps the shared pointer under
 * a lock. Readers that took the earlier tree keep it alive through their own shared pointer.
 */
#include "reportservice/core/settings.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/text/encoding.h"

namespace kalvora::core {

// ---- property tables ----

const TClassInfo& TServerSetting::StaticClass() {
  // The table is a function-local static: it is built on the first call, and concurrent first
  // calls wait until it is complete. Each Prop pairs a name with a pointer to a member, so a
  // renamed or added field needs its entry changed here too.
  static const TClassInfo info = TClassInfo::Define<TServerSetting, TXObject>(
      "TServerSetting", Prop("DriverParams", &TServerSetting::DriverParams),
      Prop("Password", &TServerSetting::Password), Prop("Username", &TServerSetting::Username),
      Prop("DriverName", &TServerSetting::DriverName), Prop("AliasName", &TServerSetting::AliasName),
      Prop("DatabaseName", &TServerSetting::DatabaseName));
  return info;
}

const TClassInfo& TServerSettings::StaticClass() {
  // No properties of its own: the logins are items of the container, not members of this class.
  static const TClassInfo info = TClassInfo::Define<TServerSettings, TXObjectContainer>("TServerSettings");
  return info;
}

const TClassInfo& TWebSettings::StaticClass() {
  static const TClassInfo info = TClassInfo::Define<TWebSettings, TXObject>(
      "TWebSettings", Prop("Port", &TWebSettings::Port), Prop("CompanyNo", &TWebSettings::CompanyNo),
      Prop("PageFrame", &TWebSettings::PageFrame), Prop("RootPath", &TWebSettings::RootPath),
      Prop("MenuFrame", &TWebSettings::MenuFrame), Prop("StyleSheet", &TWebSettings::StyleSheet),
      Prop("DefaultDocument", &TWebSettings::DefaultDocument), Prop("CompanyTo", &TWebSettings::CompanyTo),
      Prop("CompanyFrom", &TWebSettings::CompanyFrom));
  return info;
}

const TClassInfo& TPASettings::StaticClass() {
  static const TClassInfo info = TClassInfo::Define<TPASettings, TXObject>(
      "TPASettings", Prop("SlagTom", &TPASettings::SlagTom), Prop("SlagFrom", &TPASettings::SlagFrom),
      Prop("SlagKontodel", &TPASettings::SlagKontodel), Prop("AdminUserNames", &TPASettings::AdminUserNames),
      Prop("AnsvarKontodel", &TPASettings::AnsvarKontodel));
  return info;
}

const TClassInfo& TAnlSettings::StaticClass() {
  static const TClassInfo info = TClassInfo::Define<TAnlSettings, TXObject>(
      "TAnlSettings", Prop("KKSTTom", &TAnlSettings::KKSTTom), Prop("KKSTFrom", &TAnlSettings::KKSTFrom),
      Prop("SlagKontodel", &TAnlSettings::SlagKontodel), Prop("AvskrTom", &TAnlSettings::AvskrTom),
      Prop("AvskrFrom", &TAnlSettings::AvskrFrom));
  return info;
}

const TClassInfo& TKundSettings::StaticClass() {
  static const TClassInfo info = TClassInfo::Define<TKundSettings, TXObject>(
      "TKundSettings", Prop("SlagFrom", &TKundSettings::SlagFrom), Prop("SlagKontodel", &TKundSettings::SlagKontodel),
      Prop("SlagTom", &TKundSettings::SlagTom), Prop("Prefix", &TKundSettings::Prefix),
      Prop("EjFrom", &TKundSettings::EjFrom), Prop("EjTom", &TKundSettings::EjTom));
  return info;
}

const TClassInfo& TSettings::StaticClass() {
  // The sub-objects are listed beside the plain values, as pointer members. Three of them are null
  // before a first load and PASettings may stay null after it, so whoever walks this table meets
  // null pointers.
  static const TClassInfo info = TClassInfo::Define<TSettings, TXObject>(
      "TSettings", Prop("ServerSettings", &TSettings::ServerSettings), Prop("WebSettings", &TSettings::WebSettings),
      Prop("PASettings", &TSettings::PASettings), Prop("FakturaServer", &TSettings::FakturaServer),
      Prop("FakturaDB", &TSettings::FakturaDB), Prop("FakturaUser", &TSettings::FakturaUser),
      Prop("FakturaPassword", &TSettings::FakturaPassword), Prop("AnlSettings", &TSettings::AnlSettings),
      Prop("KundSettings", &TSettings::KundSettings), Prop("LDAPServer", &TSettings::LDAPServer),
      Prop("Domain", &TSettings::Domain), Prop("Administrator", &TSettings::Administrator),
      Prop("OstrikAddress", &TSettings::OstrikAddress), Prop("UsePIN", &TSettings::UsePIN));
  return info;
}

// ---- TServerSettings ----

const TServerSetting* TServerSettings::Item(int index) const {
  return static_cast<const TServerSetting*>(GetItem(index));
}

// The pointer belongs to the list; a later Replace of the same alias removes the item it points
// to.
const TServerSetting* TServerSettings::FindAlias(std::string_view alias) const {
  // Every entry is compared and the last match wins, so the newest setting of an alias
  // counts even in a list that holds several.
  const TServerSetting* found = nullptr;
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    const TServerSetting* setting = Item(i);
    if (setting != nullptr && text::SameText(setting->AliasName, alias)) found = setting;
  }
  return found;
}

// Removes every entry of the alias, then appends a new one, so positions are not stable. A list
// QS36F, PADB becomes PADB, QS36F after Replace("QS36F"); find logins by alias, not by index. The
// alias is read again after the deletions, so it must not be a view of text held by an item of
// this list.
TServerSetting& TServerSettings::Replace(std::string_view alias) {
  // Counting down keeps the indexes still to be visited valid when an entry is deleted.
  for (int i = GetCount() - 1; i >= 0; --i) {
    const TServerSetting* setting = Item(i);
    if (setting != nullptr && text::SameText(setting->AliasName, alias)) Delete(i);
  }
  // The cast relies on the container creating items of the class given to its constructor,
  // TServerSetting.
  auto& setting = static_cast<TServerSetting&>(*GetItem(Add()));
  setting.AliasName = std::string(alias);
  return setting;
}

// ---- TPASettings ----

bool TPASettings::IsAdminUser(std::string_view name) const {
  // With an empty list nobody is an administrator. The default name "Admin" comes from
  // LoadFromIni, not from this class.
  for (const std::string& admin : AdminUserNames) {
    if (text::SameText(admin, name)) return true;
  }
  return false;
}

// ---- TSettings ----

TSettings::TSettings(TXObject* owner) : TXObject(owner) { ServerSettings = NewObject<TServerSettings>(this).release(); }

template <class T>
T& TSettings::ReplaceOwned(T*& field) {
  // The new object is stored before the old one is freed, so the field does not point at a freed
  // object, and if creation throws the old one stays in place. An old object that belongs to
  // another owner is left to that owner.
  T* old = field;
  field = NewObject<T>(this).release();
  if (old != nullptr && (old->GetOwner() == this || old->GetOwner() == nullptr)) old->Free();
  return *field;
}

void TSettings::LoadFromFile(const std::filesystem::path& fileName, const std::filesystem::path& programFolder) {
  LoadFromIni(text::TIniFile(fileName), programFolder);
}

void TSettings::LoadFromFile(const std::filesystem::path& fileName) { LoadFromFile(fileName, ProgramFolder()); }

// The groups are replaced one after another with no rollback: an exception halfway leaves a
// mixture of new and earlier values. That is why Reload works on a clone and publishes only after
// this returns.
void TSettings::LoadFromIni(const text::TIniFile& ini, const std::filesystem::path& programFolder) {
  // Trailing slashes are cut so that paths can be appended with their own: "/srv/app/" becomes
  // "/srv/app". The size test keeps a lone "/" from becoming empty.
  std::string root = programFolder.string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  TWebSettings& web = ReplaceOwned(WebSettings);
  web.Port = ini.ReadInteger("Settings", "Port", 80);
  web.DefaultDocument = ini.ReadString("Settings", "Default Document", "index.htm");
  web.RootPath = ini.ReadString("Settings", "Root", root);
  web.StyleSheet = ini.ReadString("Saldo", "StyleSheet", "/saldo/frames.css");
  web.MenuFrame = ini.ReadString("Saldo", "MenyFrame", "meny");
  web.PageFrame = ini.ReadString("Saldo", "RapportFrame", "rapport");
  web.CompanyNo = ini.ReadInteger("Saldo", "StartFtg", 1);
  web.CompanyFrom = ini.ReadInteger("Saldo", "FtgFrom", 1);
  web.CompanyTo = ini.ReadInteger("Saldo", "FtgTom", 999);
  FakturaServer = ini.ReadString("Saldo", "FakturaServer", "");
  FakturaDB = ini.ReadString("Saldo", "FakturaDB", "kelbo");
  LDAPServer = ini.ReadString("Settings", "LDAPServer", "");
  UsePIN = ini.ReadBool("Settings", "UsePIN", false);
  Domain = ini.ReadString("Settings", "Domain", "");
  Administrator = ini.ReadString("Settings", "Administrator", "");
  OstrikAddress = ini.ReadString("Settings", "Ostrik", "");

  // The host login. "DatabaseName" is both the library part of the connection line and
  // the stored database name; only the defaults differ.
  TServerSetting& host = ServerSettings->Replace("QS36F");
  host.Username = ini.ReadString("Settings", "User", "");
  host.Password = ini.ReadString("Settings", "Password", "");
  // With System=HOST1 and no database name in the file, the line becomes
  // "System=HOST1;DBQ=QS36F;SORTTYPE=2;LANGUAGEID=SVE", while DatabaseName below is just "QS36F".
  // The default thus carries extra driver options behind the library, and a name given in the file
  // replaces those options as well.
  host.DriverParams = "System=" + ini.ReadString("Settings", "System", "") +
                      ";DBQ=" + ini.ReadString("Settings", "DatabaseName", "QS36F;SORTTYPE=2;LANGUAGEID=SVE");
  host.DatabaseName = ini.ReadString("Settings", "Databasename", "QS36F");

  // The personnel module, only when a personnel server is named; otherwise what an earlier
  // load set up stays.
  const std::string personnelServer = ini.ReadString("Pervala", "Server", "");
  // On a tree that has never had a personnel server, skipping this block leaves PASettings null
  // and no "PADB" login, so users of either must test for null.
  if (!personnelServer.empty()) {
    TServerSetting& pa = ServerSettings->Replace("PADB");
    pa.Username = ini.ReadString("Pervala", "UserName", "");
    pa.Password = ini.ReadString("Pervala", "Password", "");
    // Server=PA1 without a database name gives "Server=PA1;Database=PADB".
    pa.DriverParams = "Server=" + personnelServer + ";Database=" + ini.ReadString("Pervala", "DatabaseName", "PADB");
    pa.DatabaseName = ini.ReadString("Pervala", "Databasename", "PADB");

    TPASettings& personnel = ReplaceOwned(PASettings);
    personnel.AnsvarKontodel = ini.ReadString("Pervala", "AnsvarKontodel", "A");
    personnel.SlagKontodel = ini.ReadString("Pervala", "SlagKontodel", "B");
    personnel.SlagFrom = ini.ReadString("Pervala", "SlagFrom", "5000");
    personnel.SlagTom = ini.ReadString("Pervala", "SlagTom", "5999");
    personnel.AdminUserNames = ini.ReadNameList("Pervala", "Administratör", "Admin");
  }

  // Created even when the profile has no "Anl" section, so AnlSettings is not null after a load;
  // the same goes for KundSettings below.
  TAnlSettings& assets = ReplaceOwned(AnlSettings);
  assets.SlagKontodel = ini.ReadString("Anl", "SlagKontodel", "");
  assets.AvskrFrom = ini.ReadString("Anl", "AvskrFrom", "86");
  assets.AvskrTom = ini.ReadString("Anl", "AvskrTom", "86");
  assets.KKSTFrom = ini.ReadString("Anl", "KKSTFrom", "96");
  assets.KKSTTom = ini.ReadString("Anl", "KKSTTom", "96");

  TKundSettings& customers = ReplaceOwned(KundSettings);
  customers.SlagKontodel = ini.ReadString("Kund", "SlagKontodel", "");
  customers.SlagFrom = ini.ReadString("Kund", "SlagFrom", "31");
  customers.SlagTom = ini.ReadString("Kund", "SlagTom", "32");
  customers.Prefix = ini.ReadString("Kund", "Prefix", "D.");
  customers.EjFrom = ini.ReadString("Kund", "EjFrom", "");
  customers.EjTom = ini.ReadString("Kund", "EjTom", "");

  FakturaUser = ini.ReadString("Saldo", "FakturaUser", "");
  FakturaPassword = ini.ReadString("Saldo", "FakturaPassword", "");
}

// The result lives inside this tree. A caller that got the tree from TSettingsHolder must keep the
// shared pointer for as long as it uses the login.
const TServerSetting* TSettings::FindServerSetting(std::string_view alias) const {
  return ServerSettings != nullptr ? ServerSettings->FindAlias(alias) : nullptr;
}

std::filesystem::path ProgramFolder() {
  // The error_code overloads report a failed lookup through ec instead of throwing, so an
  // unreadable link falls back to the working directory. For a program at /opt/rs/bin/report the
  // normal result is /opt/rs/bin.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);  // empty when even that fails
  return exe.parent_path();
}

// ---- TSettingsHolder ----

namespace {

// Ownership passes from the unique to the shared pointer. Should allocating the shared count fail,
// the shared_ptr constructor applies the deleter itself, so the released tree is not lost.
std::shared_ptr<const TSettings> Share(XPtr<TSettings> settings) {
  // The deleter frees the tree through the object model, on whichever thread lets go last.
  return std::shared_ptr<const TSettings>(settings.release(), TXObjectDeleter{});
}

}  // namespace

TSettingsHolder::TSettingsHolder(const std::filesystem::path& programFolder) {
  // An empty profile makes every read return its default, so Current() has a complete tree before
  // any file is loaded.
  XPtr<TSettings> defaults = NewObject<TSettings>(nullptr);
  defaults->LoadFromIni(text::TIniFile(), programFolder);
  FCurrent = Share(std::move(defaults));
}

// The copy is made under the lock, so the count is raised before a publisher can drop the tree.
// Two calls may return different trees; take one and use it throughout a piece of work.
std::shared_ptr<const TSettings> TSettingsHolder::Current() const {
  std::lock_guard lock(FLock);
  return FCurrent;
}

void TSettingsHolder::Publish(std::shared_ptr<const TSettings> settings) {
  // Refusing null here keeps the promise that Current() never returns null.
  if (!settings) throw std::invalid_argument("TSettingsHolder::Publish: no settings");
  std::shared_ptr<const TSettings> previous;
  {
    std::lock_guard lock(FLock);
    previous = std::exchange(FCurrent, std::move(settings));
  }
  // previous is released here, outside the lock (freeing a tree takes a while).
}

void TSettingsHolder::Publish(XPtr<TSettings> settings) {
  // Tested before Share, which would otherwise build a shared count and a deleter call around a
  // null pointer.
  if (!settings) throw std::invalid_argument("TSettingsHolder::Publish: no settings");
  Publish(Share(std::move(settings)));
}

std::shared_ptr<const TSettings> TSettingsHolder::Reload(const std::filesystem::path& fileName,
                                                         const std::filesystem::path& programFolder) {
  // Held from the copy to the publishing, so that a second reload starts from the first one's
  // result and keeps what it carried over, such as the "PADB" login. FLock is taken only briefly
  // inside Current and Publish, so readers do not wait for the file; take the two locks in this
  // order.
  std::lock_guard load(FLoadLock);
  const std::shared_ptr<const TSettings> current = Current();
  XPtr<TSettings> next = Clone(*current);
  next->SetOwner(nullptr);  // a root of its own, like the first tree
  next->LoadFromFile(fileName, programFolder);
  std::shared_ptr<const TSettings> published = Share(std::move(next));
  // Publish receives a copy of the pointer, so the caller gets the tree of this very load even if
  // another is published right after.
  Publish(published);
  return published;
}

std::shared_ptr<const TSettings> TSettingsHolder::Reload(const std::filesystem::path& fileName) {
  return Reload(fileName, ProgramFolder());
}

}  // namespace kalvora::core
