/*
 * Builds one in-memory Library value that holds a dual interface and the coclass implementing it.
 * The parts refer to each other by position: a Reference points at an import or at an entry of
 * types, while impl_types and user-defined parameter types point at a Reference. Reordering
 * imports, references or types therefore changes what the numbers elsewhere mean.
 */
#pragma once
// A small library that uses every field of the format, for the format and object tests.
#include <innkeep/internal/typelib_model.h>

namespace typelib_sample {

INNKEEP_GUID(kLibid, 0x0A1B2C3D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA);
INNKEEP_GUID(kIid, 0x0A1B2C3D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAB);
INNKEEP_GUID(kClsid, 0x0A1B2C3D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAC);
INNKEEP_GUID(kNote, 0x0A1B2C3D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAD);
INNKEEP_GUID(kLevel, 0x0A1B2C3D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAE);

// IGuestBook : IDispatch (from stdole2.tlb), and the class GuestBook implementing it.
inline innkeep::typelib::Library library() {
  using namespace innkeep::typelib;
  Library lib;
  lib.libid = kLibid;
  lib.lcid = 0x409;
  lib.major = 3;
  lib.minor = 7;
  lib.flags = LIBFLAG_FHIDDEN;
  lib.name = u"GUESTBOOKLib";
  lib.help = u"Guest book";
  lib.help_file = u"guests.hlp";
  lib.help_context = 42;
  lib.custom = {Custom{kNote, VT_BSTR, 0, u"library note"}};
  lib.imports = {Import{LIBID_STDOLE, 2, 0, u"stdole2.tlb"}};
  // The first number picks the library, with 0 for this one and 1 for the first import; the second
  // is an index into types. Reference 0 is thus IDispatch in stdole2.tlb, and reference 1 is
  // lib.types[0], the interface built below.
  lib.references = {Reference{1, 0, IID_IDispatch}, Reference{0, 0, {}}};

  TypeEntry book;
  book.kind = TKIND_INTERFACE;
  book.guid = kIid;
  book.name = u"IGuestBook";
  book.help = u"The guest book";
  book.help_context = 7;
  book.flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  book.major = 1;
  book.minor = 2;
  // IDispatch has seven vtable slots, three from IUnknown and four of its own, so Sign lands in
  // slot 7, counted from 0.
  book.inherited_slots = 7;
  book.impl_types = {ImplType{0, 0}};
  book.custom = {Custom{kLevel, VT_I4, -5, u""}};
  Function sign;
  sign.name = u"Sign";
  sign.memid = 3;
  sign.help = u"Adds a line";
  sign.help_context = 9;
  sign.result = Type{0, VT_HRESULT, 0};
  // A Type gives pointer depth, variant type and reference index. Next is therefore a pointer to a
  // pointer to reference 1, which is IGuestBook**, and Count is a plain long*.
  sign.params = {Param{u"Guest", PARAMFLAG_FIN, Type{0, VT_BSTR, 0}},
                 Param{u"Next", PARAMFLAG_FOUT, Type{2, VT_USERDEFINED, 1}},
                 Param{u"Count", PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, Type{1, VT_I4, 0}}};
  sign.custom = {Custom{kNote, VT_I4, 12, u""}};
  Function count;
  count.name = u"Count";
  count.memid = 4;
  count.invkind = INVOKE_PROPERTYGET;
  count.flags = FUNCFLAG_FHIDDEN;
  count.result = Type{0, VT_HRESULT, 0};
  count.params = {Param{u"pCount", PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, Type{1, VT_I4, 0}}};
  book.functions = {sign, count};

  TypeEntry cls;
  cls.kind = TKIND_COCLASS;
  cls.guid = kClsid;
  cls.name = u"GuestBook";
  cls.flags = TYPEFLAG_FCANCREATE;
  cls.impl_types = {ImplType{1, IMPLTYPEFLAG_FDEFAULT}};
  // The interface has to stay first, because reference 1 names it as type 0.
  lib.types = {book, cls};
  return lib;
}

}  // namespace typelib_sample
