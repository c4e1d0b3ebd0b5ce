// The built-in standard library "stdole2.tlb" (2.0): the descriptions of IUnknown and IDispatch
// that every dual or custom interface derives from. Always present, never read from a file.
// Arguments of structure type (an IID, DISPPARAMS, EXCEPINFO) are described as untyped pointers:
// nothing calls these members through their descriptions.
#include <innkeep/internal/typelib_model.h>

namespace innkeep::typelib {
namespace {

// Builds one Library value in memory out of two interface entries. The small helpers turn a
// VARTYPE, a name and a direction into Type, Param and Function values, and build() lists each
// interface's members with them in vtable order. The entries are tied together by position: the
// one reference points at type 0, and the second entry names that reference as its base.
// stdole_library() runs build() on its first call and hands out the same object from then on.
Type value(VARTYPE vt) { return Type{0, vt, 0}; }
// `levels` counts the VT_PTR layers around the base type: VT_VOID with 2 levels stands for void**.
Type pointer(VARTYPE vt, uint8_t levels = 1) { return Type{levels, vt, 0}; }
Param in(const char16_t* name, Type type) { return Param{name, PARAMFLAG_FIN, type}; }
Param out(const char16_t* name, Type type) { return Param{name, PARAMFLAG_FOUT, type}; }

Function method(const char16_t* name, MEMBERID memid, Type result, std::vector<Param> params) {
  Function f;
  f.name = name;
  f.memid = memid;
  f.flags = FUNCFLAG_FRESTRICTED;
  f.result = result;
  f.params = std::move(params);
  return f;
}

Library build() {
  Library lib;
  lib.libid = LIBID_STDOLE;
  lib.major = 2;
  lib.minor = 0;
  lib.name = u"stdole";
  lib.help = u"OLE Automation";
  // Import 0 means this library itself, and index 0 is the place of IUnknown in lib.types, so the
  // order of that list and this line must change together.
  lib.references.push_back(Reference{0, 0, IID_IUnknown});

  TypeEntry unknown;
  unknown.kind = TKIND_INTERFACE;
  unknown.guid = IID_IUnknown;
  unknown.name = u"IUnknown";
  unknown.flags = TYPEFLAG_FHIDDEN;
  unknown.functions = {
      method(u"QueryInterface", 0x60000000, value(VT_HRESULT),
             {in(u"riid", pointer(VT_VOID)), out(u"ppvObj", pointer(VT_VOID, 2))}),
      method(u"AddRef", 0x60000001, value(VT_UI4), {}),
      method(u"Release", 0x60000002, value(VT_UI4), {}),
  };

  TypeEntry dispatch;
  dispatch.kind = TKIND_INTERFACE;
  dispatch.guid = IID_IDispatch;
  dispatch.name = u"IDispatch";
  dispatch.flags = TYPEFLAG_FHIDDEN;
  // QueryInterface, AddRef and Release take slots 0 to 2, which puts GetTypeInfoCount in slot 3
  // and Invoke in slot 6. The number must stay equal to the count of functions in the base entry.
  dispatch.inherited_slots = 3;
  // The href 0 is a position in lib.references, not in lib.types; it leads to IUnknown through the
  // reference pushed above.
  dispatch.impl_types = {ImplType{0, 0}};
  dispatch.functions = {
      method(u"GetTypeInfoCount", 0x60010000, value(VT_HRESULT), {out(u"pctinfo", pointer(VT_UINT))}),
      method(u"GetTypeInfo", 0x60010001, value(VT_HRESULT),
             {in(u"itinfo", value(VT_UINT)), in(u"lcid", value(VT_UI4)), out(u"pptinfo", pointer(VT_VOID, 2))}),
      method(u"GetIDsOfNames", 0x60010002, value(VT_HRESULT),
             {in(u"riid", pointer(VT_VOID)), in(u"rgszNames", pointer(VT_UI2, 2)), in(u"cNames", value(VT_UINT)),
              in(u"lcid", value(VT_UI4)), out(u"rgdispid", pointer(VT_I4))}),
      method(u"Invoke", 0x60010003, value(VT_HRESULT),
             {in(u"dispidMember", value(VT_I4)), in(u"riid", pointer(VT_VOID)), in(u"lcid", value(VT_UI4)),
              in(u"wFlags", value(VT_UI2)), in(u"pdispparams", pointer(VT_VOID)),
              out(u"pvarResult", pointer(VT_VARIANT)), out(u"pexcepinfo", pointer(VT_VOID)),
              out(u"puArgErr", pointer(VT_UINT))}),
  };

  lib.types = {std::move(unknown), std::move(dispatch)};
  return lib;
}

}  // namespace

const Library& stdole_library() {
  // Initialisation of a function-local static runs once even when threads race for the first call,
  // and the reference stays valid until static objects are destroyed at exit.
  static const Library library = build();
  return library;
}

}  // namespace innkeep::typelib
