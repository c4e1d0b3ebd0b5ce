/*
 * Works out what the catalog should record about a module's classes, from the type library inside
 * the module and from the registry; it does not write to the catalog itself. ModuleLibrary opens
 * the library and insists that it is registered before a class is looked at. add_class then turns
 * one class description into a component and its queueable interfaces. module_installation does so
 * for the named classes or for the whole library, event_class_installation for a single class,
 * whose published interface it adds. An unfit module or class ends the work, so no partial
 * Installation is returned.
 */
#include <innkeep/internal/module_installation.h>

#include <innkeep/case_fold.h>
#include <innkeep/codepage.h>
#include <innkeep/hresult.h>
#include <innkeep/registry_key.h>
#include <innkeep/win32_error.h>

#include <sys/stat.h>

#include <array>
#include <optional>
#include <utility>

#include "catalog_store.h"
#include "type_info_reading.h"

namespace innkeep::catalog {
namespace {

// The size is written out, so it has to change with the entries: a larger size than entries would
// leave a null GUID pointer, which transaction_of dereferences.
constexpr std::array<std::pair<const GUID*, TransactionSetting>, 4> kTransactionAttributes{{
    {&kTransactionRequired, TransactionSetting::required},
    {&kTransactionNotSupported, TransactionSetting::not_supported},
    {&kTransactionRequiresNew, TransactionSetting::requires_new},
    {&kTransactionSupported, TransactionSetting::supported},
}};

// A class without an attribute takes part in no transaction.
TransactionSetting transaction_of(ITypeInfo* info, const std::string& shown) {
  // The search goes on after a match so that a second attribute is noticed. A class carrying both
  // Required and Supported is refused with both words in the message, instead of the table's order
  // deciding.
  std::optional<TransactionSetting> found;
  for (const auto& [guid, setting] : kTransactionAttributes) {
    if (!carries(info, *guid)) continue;
    if (found)
      refuse(E_INVALIDARG, "the class " + shown + " carries two transaction settings (" + std::string(word_of(*found)) +
                               " and " + std::string(word_of(setting)) + ")");
    found = setting;
  }
  return found.value_or(TransactionSetting::not_supported);
}

// The one file both paths name, whatever way each names it.
bool same_file(const std::string& a, const std::string& b) {
  // Device and inode identify the file, and stat follows symbolic links, so a link and its target
  // count as the same. A path that cannot be examined matches nothing, not even itself.
  struct stat first {
  }, second{};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The module's library, loaded from the module itself.
class ModuleLibrary {
 public:
  explicit ModuleLibrary(const std::string& module) : module_(module) {
    struct stat file {};
    if (stat(module.c_str(), &file) != 0)
      refuse(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "there is no module " + module);
    // REGKIND_NONE loads the library without registering it, so reading a module leaves the
    // registry as it was.
    HRESULT hr = LoadTypeLibEx(to_utf16(module).c_str(), REGKIND_NONE, &library_);
    if (hr == TYPE_E_CANTLOADLIBRARY) refuse(hr, module + " has no type library");
    check_read(hr, "read the type library of " + module);
    TLIBATTR* attr = nullptr;
    check_read(library_->GetLibAttr(&attr), "read the type library of " + module);
    // Copied out, since the attribute block belongs to the library and is handed back just below.
    libid_ = attr->guid;
    major_ = attr->wMajorVerNum;
    minor_ = attr->wMinorVerNum;
    library_->ReleaseTLibAttr(attr);
    // The services load it by identity when they make the class's objects.
    BSTR path = nullptr;
    // Only the presence of a registration for this identity and version is asked for; the path is
    // freed unread.
    if (FAILED(QueryPathOfRegTypeLib(libid_, major_, minor_, 0, &path)))
      refuse(TYPE_E_LIBNOTREGISTERED, "the type library " + version_shown() + " of " + module +
                                          " is not registered (regsvr registers the module)");
    SysFreeString(path);
  }

  // Every class of the library, in its order.
  std::vector<ComPtr<ITypeInfo>> classes() const {
    std::vector<ComPtr<ITypeInfo>> found;
    for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
      TYPEKIND kind{};
      check_read(library_->GetTypeInfoType(i, &kind), "read the type library of " + module_);
      // Interfaces, enumerations and other descriptions are passed over, so `i` counts library
      // entries, not classes: an interface followed by a class gives one result, from i = 1.
      if (kind != TKIND_COCLASS) continue;
      ComPtr<ITypeInfo> info;
      check_read(library_->GetTypeInfo(i, &info), "read the type library of " + module_);
      found.push_back(std::move(info));
    }
    return found;
  }

  // The class `name` refers to: its identity or its name.
  ComPtr<ITypeInfo> class_named(const std::string& name) const {
    // Text that parses as a GUID is compared with class identities only, other text with class
    // names only. The first match in library order is taken.
    std::optional<GUID> clsid = guid_from_string(name);
    for (ComPtr<ITypeInfo>& info : classes()) {
      if (clsid ? TypeAttributes(info.Get())->guid == *clsid : equal_ignoring_case(type_name(info.Get()), name))
        return info;
    }
    refuse(TYPE_E_ELEMENTNOTFOUND, "the type library of " + module_ + " describes no class " + name);
  }

  Component component(ITypeInfo* info, const std::string& application) const {
    Component component;
    component.clsid = TypeAttributes(info)->guid;
    component.name = type_name(info);
    const std::string shown = component.name + " " + guid_to_string(component.clsid);
    // Activation follows the registry, so the registered server has to be this very file.
    // Otherwise the catalog would describe one module's classes while another module's code ran.
    std::optional<std::string> server =
        registry_text(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(component.clsid) + "\\InprocServer32");
    if (!server || !same_file(*server, module_))
      refuse(REGDB_E_CLASSNOTREG, "the class " + shown + " is not registered as an in-process server of " + module_ +
                                      (server ? " (its server is " + *server + ")" : " (regsvr registers the module)"));
    component.application = application;
    // Identity and version are recorded rather than a path; an event class's interface is later
    // loaded by them.
    component.type_library = libid_;
    component.library_major = major_;
    component.library_minor = minor_;
    component.settings.transaction = transaction_of(info, shown);
    return component;
  }

  // The queueable interfaces among those the class implements.
  std::vector<QueueableInterface> queueable(ITypeInfo* info, REFCLSID clsid) const {
    std::vector<QueueableInterface> found;
    for (UINT i = 0; i < TypeAttributes(info)->cImplTypes; ++i) {
      ComPtr<ITypeInfo> implemented = implemented_interface(info, i);
      // The attribute is looked for on the interface, not on the class, so each class that
      // implements a marked interface gets its own entry for it.
      if (carries(implemented.Get(), kQueueable))
        found.push_back({clsid, TypeAttributes(implemented.Get())->guid, type_name(implemented.Get())});
    }
    return found;
  }

  // The interface a class publishes as an event class: its default one.
  EventClass event_interface(ITypeInfo* info, REFCLSID clsid) const {
    for (UINT i = 0; i < TypeAttributes(info)->cImplTypes; ++i) {
      INT flags = 0;
      check_read(info->GetImplTypeFlags(i, &flags), "read the interfaces of " + type_name(info));
      // A class can have two defaults, one it implements and one it only calls as an event source.
      // Flags of 1 (default) are accepted, while 3 (default and source) and 0 are passed over.
      if ((flags & IMPLTYPEFLAG_FDEFAULT) == 0 || (flags & IMPLTYPEFLAG_FSOURCE) != 0) continue;
      ComPtr<ITypeInfo> implemented = implemented_interface(info, i);
      return {clsid, TypeAttributes(implemented.Get())->guid, type_name(implemented.Get())};
    }
    refuse(E_NOINTERFACE, "the class " + type_name(info) + " has no default interface to publish");
  }

  std::string version_shown() const {
    return guid_to_string(libid_) + " " + std::to_string(major_) + "." + std::to_string(minor_);
  }

 private:
  std::string module_;
  ComPtr<ITypeLib> library_;
  GUID libid_{};
  WORD major_ = 0;
  WORD minor_ = 0;
};

void add_class(const ModuleLibrary& library, ITypeInfo* info, const std::string& application,
               Installation& installation) {
  Component component = library.component(info, application);
  // The same class can be named once by identity and once by name. The second time it is dropped
  // before its queueable interfaces are added, so neither list gets duplicates.
  for (const Component& added : installation.components)
    if (added.clsid == component.clsid) return;  // named twice
  for (QueueableInterface& queueable : library.queueable(info, component.clsid))
    installation.queueable_interfaces.push_back(std::move(queueable));
  installation.components.push_back(std::move(component));
}

}  // namespace

Installation module_installation(const std::string& module, const std::string& application,
                                 const std::vector<std::string>& classes) {
  ModuleLibrary library(module);
  Installation installation;
  // An empty list stands for the whole library, and the loop over names then does nothing. Named
  // classes need no check for an empty result, because class_named refuses a name it cannot find.
  if (classes.empty()) {
    for (ComPtr<ITypeInfo>& info : library.classes()) add_class(library, info.Get(), application, installation);
    if (installation.components.empty())
      refuse(TYPE_E_ELEMENTNOTFOUND, "the type library of " + module + " describes no class");
  }
  for (const std::string& name : classes)
    add_class(library, library.class_named(name).Get(), application, installation);
  return installation;
}

Installation event_class_installation(const std::string& module, const std::string& application,
                                      const std::string& name) {
  ModuleLibrary library(module);
  ComPtr<ITypeInfo> info;
  if (!name.empty()) {
    info = library.class_named(name);
  } else {
    std::vector<ComPtr<ITypeInfo>> classes = library.classes();
    // Without a name the choice must be unambiguous: a library with exactly one class is accepted,
    // while none or two are refused with the number in the message.
    if (classes.size() != 1)
      refuse(E_INVALIDARG, "the type library of " + module + " describes " + std::to_string(classes.size()) +
                               " classes: name the event class");
    info = classes[0];
  }
  Installation installation;
  add_class(library, info.Get(), application, installation);
  // The installation was empty before add_class, so the class is not taken for a duplicate and
  // components[0] is the one just added.
  installation.event_classes.push_back(library.event_interface(info.Get(), installation.components[0].clsid));
  return installation;
}

}  // namespace innkeep::catalog
