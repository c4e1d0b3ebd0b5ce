// Building the type library of a definition file's library block.
#include "library_builder.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "innkeep/codepage.h"

namespace idl {

using namespace innkeep::typelib;
namespace fs = std::filesystem;

namespace {

// Maps the type names that definition files may use to automation type codes. Two spellings may
// share a code, such as "long" and "LONG", both VT_I4. A name missing here is taken by type_of as
// the name of an interface, so a new plain type needs a row before it can be used by value. The
// two-word names match only with exactly one space between the words.
const TypeMapping kTypes[] = {
    {"HRESULT", "HRESULT", VT_HRESULT},
    {"void", "void", VT_VOID},
    {"BSTR", "BSTR", VT_BSTR},
    {"long", "LONG", VT_I4},
    {"LONG", "LONG", VT_I4},
    {"int", "INT", VT_INT},
    {"short", "SHORT", VT_I2},
    {"unsigned long", "ULONG", VT_UI4},
    {"ULONG", "ULONG", VT_UI4},
    {"unsigned short", "USHORT", VT_UI2},
    {"unsigned char", "BYTE", VT_UI1},
    {"BYTE", "BYTE", VT_UI1},
    {"double", "double", VT_R8},
    {"float", "float", VT_R4},
    {"DATE", "DATE", VT_DATE},
    {"VARIANT_BOOL", "VARIANT_BOOL", VT_BOOL},
    {"VARIANT", "VARIANT", VT_VARIANT},
    {"SCODE", "SCODE", VT_ERROR},
    {"IUnknown", "IUnknown", VT_UNKNOWN},
    {"IDispatch", "IDispatch", VT_DISPATCH},
};

// Members without an id are numbered 0x6000xxxx by inheritance depth: IUnknown's 0x6000xxxx,
// IDispatch's 0x6001xxxx, those of an interface deriving from IDispatch 0x6002xxxx.
constexpr MEMBERID kDefaultMemids = 0x60000000;

std::u16string wide(const std::string& text) { return innkeep::to_utf16(text); }

// Checks only the first argument; further ones are ignored. The returned reference points into the
// parsed attribute, so it stays valid only as long as the declaration does. The error carries the
// attribute's place, with `what` completing the sentence "needs ...".
const Argument& first_arg(const Attribute& attr, Argument::Kind kind, const char* what) {
  if (attr.args.empty() || attr.args[0].kind != kind)
    throw Error(attr.at, std::string("attribute '") + attr.name + "' needs " + what);
  return attr.args[0];
}

// A missing helpstring gives an empty text and is no error, while a helpstring whose argument is
// not a string is.
std::u16string help_of(const Attributes& attrs) {
  const Attribute* help = attrs.find("helpstring");
  return help ? wide(first_arg(*help, Argument::kString, "a text").text) : std::u16string();
}

GUID uuid_of(const Attributes& attrs, const Location& at, const std::string& what) {
  const Attribute* uuid = attrs.find("uuid");
  // With no attribute to point at, the error is placed at the declaration itself; a uuid that is
  // present but malformed is reported at the attribute by first_arg.
  if (!uuid) throw Error(at, what + " needs a uuid attribute");
  return first_arg(*uuid, Argument::kGuid, "a GUID").guid;
}

// Walks the whole list instead of using find, because find stops at the first match and a
// declaration may carry several custom attributes. Their order is kept.
std::vector<Custom> customs_of(const Attributes& attrs) {
  std::vector<Custom> out;
  for (const auto& attr : attrs.list) {
    if (attr.name != "custom") continue;
    Custom c;
    c.guid = attr.args.at(0).guid;
    const Argument& value = attr.args.at(1);
    if (value.kind == Argument::kString) {
      c.vt = VT_BSTR;
      c.text = wide(value.text);
    } else {
      // Both signed and unsigned 32-bit spellings are accepted, and the bits are then stored as a
      // signed VT_I4: 4294967295 is kept as -1, while 4294967296 is refused.
      if (value.number < INT32_MIN || value.number > UINT32_MAX)
        throw Error(value.at, "custom value out of 32-bit range");
      c.vt = VT_I4;
      c.number = static_cast<int32_t>(value.number);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Rejects attributes that do not belong on this kind of declaration.
void allow(const Attributes& attrs, std::initializer_list<const char*> names, const char* where) {
  for (const auto& attr : attrs.list) {
    bool known = false;
    for (const char* name : names) known = known || attr.name == name;
    if (!known) throw Error(attr.at, "attribute '" + attr.name + "' is not allowed on " + where);
  }
}

// Turns one library block into a Library. run walks the block's statements in order; coclasses and
// interface references pull in the interfaces they name through resolve, which adds those defined
// in source on first use, together with their bases and the interfaces their methods mention.
// Types therefore appear in the order they are first needed, not in the order they are declared.
// The constructor arguments are kept as references and must outlive the builder.
class Builder {
 public:
  Builder(const Parser& parser, const FileDecl& file, const std::vector<std::string>& library_dirs,
          std::vector<std::string>& files_read)
      : parser_(parser), file_(file), library_dirs_(library_dirs), files_read_(files_read) {}

  // Needs a file that has a library block, since file_.library is dereferenced unchecked. The
  // finished library is moved out at the end, so a builder serves for one run.
  Library run() {
    const LibraryDecl& decl = *file_.library;
    allow(decl.attrs, {"uuid", "version", "helpstring", "lcid", "custom"}, "a library");
    lib_.name = wide(decl.name);
    lib_.libid = uuid_of(decl.attrs, decl.at, "library " + decl.name);
    lib_.help = help_of(decl.attrs);
    lib_.custom = customs_of(decl.attrs);
    if (const Attribute* version = decl.attrs.find("version")) {
      const Argument& v = first_arg(*version, Argument::kVersion, "major.minor");
      unsigned major = 0, minor = 0;
      char end = 0;
      // The trailing %c catches leftover text: "1.0" converts two fields and passes, "1.0x"
      // converts three and "1" only one, so both of those are refused. Each half must also fit the
      // WORD it is stored in.
      if (std::sscanf(v.text.c_str(), "%u.%u%c", &major, &minor, &end) != 2 || major > 0xFFFF || minor > 0xFFFF)
        throw Error(v.at, "version must be major.minor");
      lib_.major = static_cast<WORD>(major);
      lib_.minor = static_cast<WORD>(minor);
    }
    if (const Attribute* lcid = decl.attrs.find("lcid"))
      lib_.lcid = static_cast<LCID>(first_arg(*lcid, Argument::kNumber, "a number").number);

    // Order matters here: an importlib statement makes its interfaces available only to the
    // statements after it. An interface used earlier is looked up in the parsed files instead and,
    // if found there, is added to this library rather than referenced.
    for (const auto& item : decl.items) {
      switch (item.kind) {
        case LibraryItem::kImportLib: import_library(item.text, item.at); break;
        case LibraryItem::kCoclass: add_coclass(*item.coclass); break;
        case LibraryItem::kInterfaceRef: interface_ref(item.text, item.at); break;
      }
    }
    return std::move(lib_);
  }

 private:
  // What a user of an interface has to know, wherever the interface lives. href is an index into
  // lib_.references, not into lib_.types.
  struct Resolved {
    uint32_t href;
    WORD slots;     // vtable slots of the interface, its bases included
    bool dispatch;  // IDispatch or derived from it
    int depth;      // IUnknown 0, IDispatch 1, ...
  };

  // Makes a library's types available to resolve and records the dependency in the output.
  // stdole2.tlb is built in memory, so it needs no file on disk and is not listed in files_read_.
  void import_library(const std::string& name, const Location& at) {
    Library imported;
    if (name == "stdole2.tlb") {
      imported = stdole_library();
    } else {
      // The definition file's own folder is searched before the given library folders, and the
      // first file that can be read wins. For a file named without a folder the parent path is
      // empty, so the name is tried relative to the working directory.
      std::vector<std::string> dirs{fs::path(file_.path).parent_path().string()};
      dirs.insert(dirs.end(), library_dirs_.begin(), library_dirs_.end());
      std::string path;
      std::optional<std::string> bytes;
      for (auto dir = dirs.begin(); !bytes && dir != dirs.end(); ++dir) {
        path = (fs::path(*dir) / name).string();
        bytes = parser_.read(path, at);
      }
      if (!bytes) throw Error(at, "cannot find imported library \"" + name + "\"");
      // The decoder knows nothing of the definition file, so its error is rethrown with the place
      // of the import statement and the path that was actually chosen.
      try {
        imported = decode(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
      } catch (const FormatError& error) {
        throw Error(at, "\"" + path + "\" is not a readable type library: " + error.what());
      }
      files_read_.push_back(path);
    }
    // Both lists must grow together: the position in imported_, plus one, is the import number
    // that references use to name an entry of lib_.imports.
    lib_.imports.push_back(Import{imported.libid, imported.major, imported.minor, wide(name)});
    imported_.push_back(std::move(imported));
  }

  // Returns the href for a type, reusing an existing entry so that each target is listed once.
  // Import 0 means this library, where the type's index identifies it; for any other import the
  // GUID does, and the index is stored as 0.
  uint32_t reference(uint16_t import, uint32_t index, const GUID& guid) {
    for (uint32_t i = 0; i < lib_.references.size(); ++i) {
      const Reference& r = lib_.references[i];
      if (r.import == import && (import == 0 ? r.index == index : r.guid == guid)) return i;
    }
    lib_.references.push_back(Reference{import, import == 0 ? index : 0, import == 0 ? GUID{} : guid});
    return static_cast<uint32_t>(lib_.references.size() - 1);
  }

  // An interface of an imported library, by name.
  std::optional<Resolved> imported_interface(const std::string& name) {
    // The first imported library that has the name wins. The kind is checked too, so a coclass of
    // the same name is passed over.
    for (size_t i = 0; i < imported_.size(); ++i)
      for (const TypeEntry& type : imported_[i].types)
        if (type.name == wide(name) && type.kind == TKIND_INTERFACE) {
          bool dispatch = type.guid == IID_IDispatch || (type.flags & TYPEFLAG_FDUAL);
          int depth = type.guid == IID_IUnknown ? 0 : type.guid == IID_IDispatch ? 1 : 2;
          // Import numbers start at 1 because 0 stands for this library: a hit in imported_[0] is
          // recorded as import 1.
          return Resolved{reference(static_cast<uint16_t>(i + 1), 0, type.guid),
                          static_cast<WORD>(type.inherited_slots + type.functions.size()), dispatch, depth};
        }
    return std::nullopt;
  }

  // The built-in interfaces come from stdole2.tlb, imported on demand when the file did not.
  Resolved builtin(const std::string& name, const Location& at) {
    for (size_t i = 0; i < imported_.size(); ++i)
      if (imported_[i].libid == LIBID_STDOLE)
        if (auto found = imported_interface(name)) return *found;
    // The import is appended at the moment of first need, so stdole2.tlb may follow libraries that
    // the file imports explicitly.
    import_library("stdole2.tlb", at);
    return *imported_interface(name);
  }

  // Looks first among the types already added here, then in the imported libraries, then in the
  // parsed definitions. Imports come before definitions so that an interface an imported library
  // already describes is referenced, not copied.
  Resolved resolve(const std::string& name, const Location& at) {
    if (auto local = local_.find(name); local != local_.end()) {
      const TypeEntry& type = lib_.types[local->second];
      return Resolved{reference(0, local->second, type.guid),
                      static_cast<WORD>(type.inherited_slots + type.functions.size()), dispatch_.count(name) > 0,
                      depth_[name]};
    }
    if (auto imported = imported_interface(name)) return *imported;
    const InterfaceDecl* decl = parser_.find_interface(name);
    if (!decl) throw Error(at, "unknown interface '" + name + "'");
    if (decl->builtin) return builtin(name, at);
    // add_interface enters the name in local_, so the repeated call finds it in the first lookup
    // and the recursion ends.
    add_interface(*decl);
    return resolve(name, at);
  }

  // The result is dropped on purpose: naming an interface in the library block serves to have it
  // added, or at least referenced.
  void interface_ref(const std::string& name, const Location& at) { resolve(name, at); }

  Type type_of(const TypeName& name) {
    const TypeMapping* mapping = find_type(name.name);
    Type t;
    if (mapping) {
      t.base = mapping->vt;
      t.pointers = static_cast<uint8_t>(name.pointers);
      if (t.base == VT_UNKNOWN || t.base == VT_DISPATCH) {
        if (name.pointers == 0) throw Error(name.at, name.name + " is passed by pointer");
        // With the first star absorbed by the type code, IUnknown* becomes VT_UNKNOWN with 0
        // pointers and IUnknown** has 1. The check above keeps this from going below zero.
        --t.pointers;  // the interface pointer itself is the value
      }
    } else {
      // Names outside the table can only be interfaces, which are not passed by value, so a
      // missing star is reported as an unknown type. This also catches misspelled plain types.
      if (name.pointers == 0) throw Error(name.at, "unknown type '" + name.name + "'");
      t.base = VT_USERDEFINED;
      t.href = resolve(name.name, name.at).href;
      t.pointers = static_cast<uint8_t>(name.pointers);
    }
    if (t.pointers > 8) throw Error(name.at, "too many levels of pointers");
    return t;
  }

  // default_memid is used unless the method has an id attribute. Types of the result and
  // parameters go through type_of, so translating a method can add further interfaces to
  // lib_.types.
  Function function_of(const MethodDecl& m, MEMBERID default_memid) {
    allow(m.attrs,
          {"id", "propget", "propput", "propputref", "helpstring", "helpcontext", "hidden", "restricted", "custom",
           "source", "bindable", "defaultbind", "displaybind", "requestedit", "nonbrowsable", "defaultcollelem",
           "uidefault"},
          "a method");
    Function f;
    f.name = wide(m.name);
    f.memid = default_memid;
    if (const Attribute* id = m.attrs.find("id"))
      f.memid = static_cast<MEMBERID>(first_arg(*id, Argument::kNumber, "a number").number);
    // Each has() counts as 0 or 1, so a sum above 1 means that accessor kinds were combined. A
    // method with none of them is an ordinary function.
    int kinds = m.attrs.has("propget") + m.attrs.has("propput") + m.attrs.has("propputref");
    if (kinds > 1) throw Error(m.at, "a method is one of propget, propput and propputref");
    f.invkind = m.attrs.has("propget")      ? INVOKE_PROPERTYGET
                : m.attrs.has("propput")    ? INVOKE_PROPERTYPUT
                : m.attrs.has("propputref") ? INVOKE_PROPERTYPUTREF
                                            : INVOKE_FUNC;
    static const std::pair<const char*, WORD> kFlags[] = {
        {"restricted", FUNCFLAG_FRESTRICTED},   {"source", FUNCFLAG_FSOURCE},
        {"bindable", FUNCFLAG_FBINDABLE},       {"requestedit", FUNCFLAG_FREQUESTEDIT},
        {"displaybind", FUNCFLAG_FDISPLAYBIND}, {"defaultbind", FUNCFLAG_FDEFAULTBIND},
        {"hidden", FUNCFLAG_FHIDDEN},           {"defaultcollelem", FUNCFLAG_FDEFAULTCOLLELEM},
        {"uidefault", FUNCFLAG_FUIDEFAULT},     {"nonbrowsable", FUNCFLAG_FNONBROWSABLE}};
    for (const auto& [name, flag] : kFlags)
      if (m.attrs.has(name)) f.flags |= flag;
    f.help = help_of(m.attrs);
    if (const Attribute* context = m.attrs.find("helpcontext"))
      f.help_context = static_cast<DWORD>(first_arg(*context, Argument::kNumber, "a number").number);
    f.custom = customs_of(m.attrs);
    f.result = type_of(m.result);
    for (size_t i = 0; i < m.params.size(); ++i) {
      const ParamDecl& p = m.params[i];
      allow(p.attrs, {"in", "out", "retval", "optional", "lcid"}, "a parameter");
      Param param;
      param.name = wide(p.name);
      param.type = type_of(p.type);
      if (p.attrs.has("in")) param.flags |= PARAMFLAG_FIN;
      if (p.attrs.has("out")) param.flags |= PARAMFLAG_FOUT;
      if (p.attrs.has("retval")) param.flags |= PARAMFLAG_FRETVAL;
      if (p.attrs.has("optional")) param.flags |= PARAMFLAG_FOPT;
      if (p.attrs.has("lcid")) param.flags |= PARAMFLAG_FLCID;
      // A parameter marked neither in nor out counts as in. This runs before the retval check, so
      // [retval] alone becomes an in parameter and is then refused, because retval requires an
      // explicit out.
      if (!(param.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT))) param.flags |= PARAMFLAG_FIN;
      if ((param.flags & PARAMFLAG_FOUT) && p.type.pointers == 0)
        throw Error(p.at, "an out parameter must be a pointer");
      // The value i + 1 equals the parameter count only for the last one: of three parameters,
      // only i = 2 may carry retval.
      if ((param.flags & PARAMFLAG_FRETVAL) && (!(param.flags & PARAMFLAG_FOUT) || i + 1 != m.params.size()))
        throw Error(p.at, "retval belongs on the last parameter, which must be out");
      f.params.push_back(std::move(param));
    }
    return f;
  }

  // Called by resolve only for names not yet in local_, which keeps an interface from being added
  // twice.
  void add_interface(const InterfaceDecl& decl) {
    allow(decl.attrs,
          {"object", "uuid", "dual", "oleautomation", "helpstring", "helpcontext", "pointer_default", "custom",
           "hidden", "restricted", "nonextensible", "local"},
          "an interface");
    // The index is reserved and the name registered before anything is resolved. A method that
    // takes a pointer to its own interface then finds this entry; without it, resolve would call
    // add_interface again without end.
    uint32_t index = static_cast<uint32_t>(lib_.types.size());
    local_[decl.name] = index;
    lib_.types.emplace_back();
    // The entry is built in a local variable and stored by index at the end. Resolving the base or
    // a parameter can append to lib_.types and move its elements, so a reference to the reserved
    // slot could dangle.
    TypeEntry type;
    type.kind = TKIND_INTERFACE;
    type.name = wide(decl.name);
    type.guid = uuid_of(decl.attrs, decl.at, "interface " + decl.name);
    type.help = help_of(decl.attrs);
    type.custom = customs_of(decl.attrs);
    // dual brings the oleautomation and dispatchable flags with it, so the attribute oleautomation
    // need not be written as well.
    if (decl.attrs.has("dual")) type.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    if (decl.attrs.has("oleautomation")) type.flags |= TYPEFLAG_FOLEAUTOMATION;
    if (decl.attrs.has("hidden")) type.flags |= TYPEFLAG_FHIDDEN;
    if (decl.attrs.has("restricted")) type.flags |= TYPEFLAG_FRESTRICTED;
    if (decl.attrs.has("nonextensible")) type.flags |= TYPEFLAG_FNONEXTENSIBLE;
    Resolved base = resolve(decl.base, decl.base_at);
    if (decl.attrs.has("dual") && !base.dispatch)
      throw Error(decl.base_at, "dual interface " + decl.name + " must derive from IDispatch");
    if (base.dispatch) dispatch_.insert(decl.name);
    depth_[decl.name] = base.depth + 1;
    // The depth goes into the upper half and the method's position into the lower. For an
    // interface directly on IDispatch, base.depth is 1, which gives 0x60020000, and its third
    // method defaults to 0x60020002. Positions count all methods, so one with its own id leaves a
    // gap in the defaults.
    const MEMBERID first_default = kDefaultMemids + ((base.depth + 1) << 16);
    type.inherited_slots = base.slots;
    type.impl_types.push_back(ImplType{base.href, 0});
    // Keyed by name and invocation kind together: a propget and a propput may share a name, but
    // two propgets or two plain methods may not, so there is no overloading. Names are compared
    // with case.
    std::map<std::pair<std::string, int>, bool> seen;
    for (size_t i = 0; i < decl.methods.size(); ++i) {
      Function f = function_of(decl.methods[i], first_default + static_cast<MEMBERID>(i));
      if (!seen.emplace(std::pair{decl.methods[i].name, static_cast<int>(f.invkind)}, true).second)
        throw Error(decl.methods[i].at, "method '" + decl.methods[i].name + "' is declared twice");
      type.functions.push_back(std::move(f));
    }
    lib_.types[index] = std::move(type);
  }

  void add_coclass(const CoclassDecl& decl) {
    allow(decl.attrs,
          {"uuid", "helpstring", "helpcontext", "custom", "noncreatable", "hidden", "control", "appobject", "licensed",
           "aggregatable"},
          "a coclass");
    // local_ holds interfaces as well as coclasses, so a coclass also clashes with an interface
    // already added under its name.
    if (local_.count(decl.name)) throw Error(decl.at, "'" + decl.name + "' is declared twice");
    uint32_t index = static_cast<uint32_t>(lib_.types.size());
    local_[decl.name] = index;
    // As with interfaces, the slot is reserved first, because resolving the class's interfaces
    // below may append their entries after it.
    lib_.types.emplace_back();
    TypeEntry type;
    type.kind = TKIND_COCLASS;
    type.name = wide(decl.name);
    type.guid = uuid_of(decl.attrs, decl.at, "coclass " + decl.name);
    type.help = help_of(decl.attrs);
    type.custom = customs_of(decl.attrs);
    // Classes are creatable unless they say otherwise; this flag is set by the absence of an
    // attribute, the others by presence.
    if (!decl.attrs.has("noncreatable")) type.flags |= TYPEFLAG_FCANCREATE;
    if (decl.attrs.has("hidden")) type.flags |= TYPEFLAG_FHIDDEN;
    if (decl.attrs.has("control")) type.flags |= TYPEFLAG_FCONTROL;
    if (decl.attrs.has("appobject")) type.flags |= TYPEFLAG_FAPPOBJECT;
    if (decl.attrs.has("licensed")) type.flags |= TYPEFLAG_FLICENSED;
    if (decl.attrs.has("aggregatable")) type.flags |= TYPEFLAG_FAGGREGATABLE;
    for (const auto& entry : decl.interfaces) {
      allow(entry.attrs, {"default", "source", "restricted", "defaultvtable"}, "a class's interface");
      // The interfaces keep their declared order. No default is chosen here when none is marked.
      ImplType impl{resolve(entry.name, entry.at).href, 0};
      if (entry.attrs.has("default")) impl.flags |= IMPLTYPEFLAG_FDEFAULT;
      if (entry.attrs.has("source")) impl.flags |= IMPLTYPEFLAG_FSOURCE;
      if (entry.attrs.has("restricted")) impl.flags |= IMPLTYPEFLAG_FRESTRICTED;
      if (entry.attrs.has("defaultvtable")) impl.flags |= IMPLTYPEFLAG_FDEFAULTVTABLE;
      type.impl_types.push_back(impl);
    }
    lib_.types[index] = std::move(type);
  }

  const Parser& parser_;
  const FileDecl& file_;
  const std::vector<std::string>& library_dirs_;
  std::vector<std::string>& files_read_;
  Library lib_;
  // Decoded libraries in the order of lib_.imports; kept for the whole run because resolve
  // searches them by name.
  std::vector<Library> imported_;
  // Index into lib_.types by source name, for interfaces and coclasses alike.
  std::map<std::string, uint32_t> local_;
  // Names of the interfaces added here that are IDispatch-based; with depth_, it holds what a
  // TypeEntry is not asked for when a later interface derives from one of them.
  std::set<std::string> dispatch_;
  std::map<std::string, int> depth_;
};

}  // namespace

// Compares the exact spelling, case included. A null result is an ordinary answer, which type_of
// reads as "perhaps an interface".
const TypeMapping* find_type(const std::string& idl_name) {
  for (const auto& mapping : kTypes)
    if (idl_name == mapping.idl) return &mapping;
  return nullptr;
}

// The file must have a library block. Paths of imported libraries read from disk are appended to
// files_read, and what it already holds is kept. Faults in the input are thrown as Error, possibly
// after some paths have been added.
Library build_library(const Parser& parser, const FileDecl& file, const std::vector<std::string>& library_dirs,
                      std::vector<std::string>& files_read) {
  return Builder(parser, file, library_dirs, files_read).run();
}

}  // namespace idl
