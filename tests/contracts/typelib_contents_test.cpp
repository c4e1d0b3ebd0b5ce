// The seven contract libraries as the build produced them: identities, members, DISPIDs, slot
// order against the generated headers, parameters, help strings, flags and custom attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "Bravinstel.h"
#include "Kelvadine.h"
#include "Ostrupel.h"
#include "Pindrawell.h"
#include "Quorvath.h"
#include "Telmundra.h"
#include "Zuloquent.h"
#include "typelib_testing.h"

using namespace typelib_testing;

namespace {

// These identify custom attributes, not types. The two transaction values are compared with the
// single attribute a class carries, and the queueable one is the key looked up on interfaces.
INNKEEP_GUID(kTransactionRequired, 0x17093CC5, 0x9BD2, 0x11CF, 0xAA, 0x4F, 0x30, 0x4B, 0xF8, 0x9C, 0x00, 0x01);
INNKEEP_GUID(kTransactionSupported, 0x17093CC8, 0x9BD2, 0x11CF, 0xAA, 0x4F, 0x30, 0x4B, 0xF8, 0x9C, 0x00, 0x01);
INNKEEP_GUID(kQueueable, 0xE5FC3761, 0x0BBA, 0x11D2, 0xB8, 0xFE, 0x00, 0xC0, 0x4F, 0xC3, 0x40, 0xEE);

// The byte offset of a virtual member function's vtable slot, from the Itanium C++ ABI's form
// of a pointer to member function (1 + offset for virtual functions).
template <class F>
SHORT slot_offset(F member) {
  // Mirrors the two words of a member function pointer: the function part first, then the
  // adjustment to the object pointer, which is not needed here.
  struct {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } rep;
  // Stops the build on an ABI whose member pointers have another size, where the copy below would
  // read the wrong bytes.
  static_assert(sizeof(member) == sizeof(rep));
  std::memcpy(&rep, &member, sizeof(rep));
  // Function addresses are even on the ABI assumed here, so a set low bit marks a virtual
  // function.
  EXPECT_EQ(rep.ptr & 1, 1u) << "not a virtual function";
  // With 8-byte pointers, the first member after the seven IDispatch slots sits at 7 * 8 = 56 and
  // is stored as 57, so 56 is returned. That is a byte offset, the same unit as FUNCDESC::oVft.
  return static_cast<SHORT>(rep.ptr - 1);
}

// Describes what one library must contain. The types map is compared as a whole, so an unexpected
// type fails the test just as a missing one does, and so does a wrong GUID or kind.
struct LibraryRow {
  const char* file;
  GUID libid;
  const char16_t* name;
  const char16_t* help;
  std::map<std::u16string, std::pair<GUID, TYPEKIND>> types;
};

std::vector<LibraryRow> libraries() {
  // IReservation is listed under three libraries with the same IID, because each carries its own
  // description of it. Telmundra and Ostrupel list only their class, so the interface that class
  // implements is not described there, and Pindrawell's empty map demands a library with no types
  // at all.
  return {
      {"Bravinstel.tlb",
       LIBID_BRAVINSTELLib,
       u"BRAVINSTELLib",
       u"Bravinstel 1.0 Type Library",
       {{u"ReservationSystemEventClass", {CLSID_ReservationSystemEventClass, TKIND_COCLASS}},
        {u"IReservationSystem", {IID_IReservationSystem, TKIND_INTERFACE}},
        {u"IReservation", {IID_IReservation, TKIND_INTERFACE}}}},
      {"Quorvath.tlb",
       LIBID_QUORVATHLib,
       u"QUORVATHLib",
       u"Quorvath 1.0 Type Library",
       {{u"Reservation", {CLSID_Reservation, TKIND_COCLASS}}, {u"IReservation", {IID_IReservation, TKIND_INTERFACE}}}},
      {"Telmundra.tlb",
       LIBID_RESERVATIONSYSTEMLib,
       u"RESERVATIONSYSTEMLib",
       u"Telmundra 1.0 Type Library",
       {{u"ReservationSystem", {CLSID_ReservationSystem, TKIND_COCLASS}}}},
      {"Ostrupel.tlb",
       LIBID_OSTRUPELLib,
       u"OSTRUPELLib",
       u"Ostrupel 1.0 Type Library",
       {{u"ReservationBilling", {CLSID_ReservationBilling, TKIND_COCLASS}}}},
      {"Kelvadine.tlb",
       LIBID_KELVADINELib,
       u"KELVADINELib",
       u"Kelvadine 1.0 Type Library",
       {{u"ReservationTransfer", {CLSID_ReservationTransfer, TKIND_COCLASS}},
        {u"IReservationTransfer", {IID_IReservationTransfer, TKIND_INTERFACE}},
        {u"IReservation", {IID_IReservation, TKIND_INTERFACE}}}},
      {"Zuloquent.tlb",
       LIBID_ZULOQUENTLib,
       u"ZULOQUENTLib",
       u"Zuloquent 1.0 Type Library",
       {{u"WebPageCache", {CLSID_WebPageCache, TKIND_COCLASS}},
        {u"IWebPageCache", {IID_IWebPageCache, TKIND_INTERFACE}},
        {u"AsyncIWebPageCache", {IID_AsyncIWebPageCache, TKIND_INTERFACE}}}},
      {"Pindrawell.tlb", LIBID_PINDRAWELLLib, u"PINDRAWELLLib", u"Pindrawell 1.0 Type Library", {}},
  };
}

// The identities are compiled into clients and stored in catalogs elsewhere, so the definition
// files must carry exactly these values; the other tests here only compare the libraries with
// the headers made from the same files.
TEST(ContractLibraries, IdentitiesAreTheFixedValues) {
  const struct {
    const GUID& guid;
    const char* text;
  } rows[] = {
      {IID_IReservation, "{51F160C1-BE51-48F5-B496-29E87962C497}"},
      {IID_IReservationSystem, "{3B6314D4-456D-4977-BE08-742A795B8A28}"},
      {IID_IReservationTransfer, "{90952478-A0FC-4FB9-8B50-2A7F563FB6A6}"},
      {IID_IWebPageCache, "{88B8C6EF-7038-472F-A86A-178FF4260942}"},
      {IID_AsyncIWebPageCache, "{E129C8D4-FE20-4852-AC63-3E4A2990AF55}"},
      {CLSID_Reservation, "{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}"},
      {CLSID_ReservationSystemEventClass, "{15FE644E-D07B-4040-A98B-B6C1F2FDB6C7}"},
      {CLSID_ReservationSystem, "{39EC8E2C-87BB-4B5A-A6BB-3E4A12F706B8}"},
      {CLSID_ReservationBilling, "{9EDF6B8F-EBF3-48AA-82DD-8F320B83265C}"},
      {CLSID_ReservationTransfer, "{62CADF2F-0EB3-4E2C-9498-F134AEE58DD4}"},
      {CLSID_WebPageCache, "{BED97240-A787-4080-8711-5B7898527FAD}"},
      {LIBID_BRAVINSTELLib, "{83F6FE0D-5CF6-4F2C-8E1C-8303D97D7850}"},
      {LIBID_QUORVATHLib, "{35D41D98-6292-4E97-9D76-D844271C95D1}"},
      {LIBID_RESERVATIONSYSTEMLib, "{A9F935EA-E1D8-4877-99D2-79F2077D32E9}"},
      {LIBID_OSTRUPELLib, "{91954A30-1576-4102-9139-049BE5AC98A8}"},
      {LIBID_KELVADINELib, "{1100CFAF-0614-4390-89D2-7EFCD6203D10}"},
      {LIBID_ZULOQUENTLib, "{F437EF34-B538-401F-AF34-02789BC5F283}"},
      {LIBID_PINDRAWELLLib, "{388F0C40-5157-4262-A62E-26B8E10620F0}"},
  };
  // The comparison is textual, so the rows must keep the form guid_to_string produces: braces,
  // hyphens and uppercase hex digits.
  for (const auto& row : rows) EXPECT_EQ(innkeep::guid_to_string(row.guid), row.text);
}

TEST(ContractLibraries, IdentitiesVersionsAndTypes) {
  for (const auto& row : libraries()) {
    // Adds the file name to failures inside this iteration. An ASSERT ends the whole test, so
    // libraries later in the table then go unchecked.
    SCOPED_TRACE(row.file);
    Ref<ITypeLib> lib = load(row.file);
    ASSERT_TRUE(lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, row.libid);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0u);
    // The attributes belong to the library and must not be read after this call, which is why all
    // checks on them come first.
    lib->ReleaseTLibAttr(attr);

    BSTR name = nullptr, help = nullptr, help_file = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types. The
    // null argument skips the help context.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, &help_file), S_OK);
    EXPECT_EQ(text(name), row.name);
    EXPECT_EQ(text(help), row.help);
    EXPECT_EQ(help_file, nullptr) << "no library names a help file";

    // Keyed by name, so the order of types within the library does not matter.
    std::map<std::u16string, std::pair<GUID, TYPEKIND>> found;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
      Ref<ITypeInfo> info;
      ASSERT_EQ(lib->GetTypeInfo(i, info.out()), S_OK);
      TYPEATTR* type = nullptr;
      ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
      found[name_of(info.get())] = {type->guid, type->typekind};
      info->ReleaseTypeAttr(type);
    }
    EXPECT_EQ(found, row.types);
  }
}

// Expected description of one accessor. A property's get and put are separate rows that share a
// DISPID but have different slots and parameter shapes.
struct MemberRow {
  const char16_t* name;
  INVOKEKIND kind;
  MEMBERID memid;
  // In bytes, as slot_offset returns it, so it compares directly with oVft.
  SHORT slot;             // from the generated header
  const char16_t* param;  // null: the parameter has no name
  USHORT param_flags;
  bool by_pointer;  // VT_PTR -> VT_BSTR rather than VT_BSTR
  const char16_t* help;
};

// Builds the 13 expected accessors: six get/put pairs and the read-only Summary. The row order is
// significant, because the test uses a row's position as the function index passed to GetFuncDesc.
// The departure help is a parameter since it is the one text that differs between the copies.
std::vector<MemberRow> reservation_members(const char16_t* departure_help) {
  // A getter hands its result back through a pointer marked both out and retval; a setter takes a
  // plain BSTR marked in.
  constexpr USHORT kOut = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, kIn = PARAMFLAG_FIN;
  const auto get = INVOKE_PROPERTYGET, put = INVOKE_PROPERTYPUT;
  return {
      {u"HotelName", get, 1, slot_offset(&IReservation::get_HotelName), u"pHotelName", kOut, true,
       u"The name of the hotel"},
      {u"HotelName", put, 1, slot_offset(&IReservation::put_HotelName), nullptr, kIn, false, u"The name of the hotel"},
      {u"City", get, 2, slot_offset(&IReservation::get_City), u"pCity", kOut, true,
       u"The city in which the hotel is located"},
      {u"City", put, 2, slot_offset(&IReservation::put_City), nullptr, kIn, false,
       u"The city in which the hotel is located"},
      {u"StateProvince", get, 3, slot_offset(&IReservation::get_StateProvince), u"pStateProvince", kOut, true,
       u"The state or province in which the hotel is located"},
      {u"StateProvince", put, 3, slot_offset(&IReservation::put_StateProvince), nullptr, kIn, false,
       u"The state or province in which the hotel is located"},
      {u"Country", get, 4, slot_offset(&IReservation::get_Country), u"pCountry", kOut, true,
       u"The country in which the hotel is located"},
      {u"Country", put, 4, slot_offset(&IReservation::put_Country), nullptr, kIn, false,
       u"The country in which the hotel is located"},
      {u"ArrivalDate", get, 5, slot_offset(&IReservation::get_ArrivalDate), u"pArrivalDate", kOut, true,
       u"The date the guest will arrive at the hotel"},
      {u"ArrivalDate", put, 5, slot_offset(&IReservation::put_ArrivalDate), nullptr, kIn, false,
       u"The date the guest will arrive at the hotel"},
      {u"DepartureDate", get, 6, slot_offset(&IReservation::get_DepartureDate), u"pDepartureDate", kOut, true,
       departure_help},
      {u"DepartureDate", put, 6, slot_offset(&IReservation::put_DepartureDate), nullptr, kIn, false, departure_help},
      {u"Summary", get, 7, slot_offset(&IReservation::get_Summary), u"pSummary", kOut, true,
       u"Retrieves a summary of the reservation details"},
  };
}

// Checks a dual interface's attributes and its base, IDispatch of stdole2.tlb.
void expect_dual(ITypeInfo* info, const char16_t* help, WORD functions) {
  // The ASSERTs in this helper return only to the calling test, which goes on with its own checks.
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  // Compared for equality, so an additional flag fails as well as a missing one.
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE)
      << "dual, automation compatible and dispatchable, neither hidden nor restricted";
  // Counts only the functions the interface itself declares, not those inherited from IDispatch.
  EXPECT_EQ(attr->cFuncs, functions);
  EXPECT_EQ(attr->cImplTypes, 1);
  // The 7 is the three IUnknown methods plus the four of IDispatch. For IReservation with 8-byte
  // pointers that gives (7 + 13) * 8 = 160 bytes.
  EXPECT_EQ(attr->cbSizeVft, (7 + functions) * sizeof(void*));
  info->ReleaseTypeAttr(attr);
  EXPECT_EQ(help_of(info), help);
  Ref<ITypeInfo> base;
  // Index 0 is the only base, as cImplTypes was just expected to be 1.
  ASSERT_EQ(impl_type(info, 0, base), S_OK);
  EXPECT_EQ(name_of(base.get()), u"IDispatch");
  // The name alone would also fit a type called IDispatch defined in some other library.
  EXPECT_EQ(library_of(base.get()), LIBID_STDOLE);
}

TEST(ContractLibraries, TheThreeReservationsAgreeButForTheDepartureHelp) {
  const struct {
    const char* file;
    const char16_t* departure_help;
  } copies[] = {{"Bravinstel.tlb", u"The date the guest will leave at the hotel"},
                {"Quorvath.tlb", u"The date the guest will leave the hotel"},
                {"Kelvadine.tlb", u"The date the guest will leave the hotel"}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.file);
    Ref<ITypeLib> lib = load(copy.file);
    Ref<ITypeInfo> info = type_of(lib.get(), IID_IReservation);
    ASSERT_TRUE(info);
    // The 13 must equal the number of rows in reservation_members. Together they ensure that the
    // loop below covers every function of the interface.
    expect_dual(info.get(), u"IReservation Interface", 13);
    auto members = reservation_members(copy.departure_help);
    for (UINT i = 0; i < members.size(); ++i) {
      const MemberRow& row = members[i];
      SCOPED_TRACE(narrow(row.name));
      FUNCDESC* desc = nullptr;
      // The function index follows declaration order. DISPIDs cannot serve as the index, because a
      // get and its put share one: index 0 and index 1 both have memid 1.
      ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
      EXPECT_EQ(desc->memid, row.memid);
      EXPECT_EQ(desc->invkind, row.kind);
      // Ties the library to the header: a caller working from the type library and one compiled
      // against the header must reach the same method through the same slot.
      EXPECT_EQ(desc->oVft, row.slot) << "slot order differs from the header's vtable";
      EXPECT_EQ(desc->funckind, FUNC_PUREVIRTUAL);
      EXPECT_EQ(desc->wFuncFlags, 0) << "no member is hidden or restricted";
      EXPECT_EQ(desc->elemdescFunc.tdesc.vt, VT_HRESULT);
      // Must be an ASSERT, since the next line reads the first parameter.
      ASSERT_EQ(desc->cParams, 1);
      const ELEMDESC& param = desc->lprgelemdescParam[0];
      EXPECT_EQ(param.paramdesc.wParamFlags, row.param_flags);
      if (row.by_pointer) {
        // Guards the lptdesc access below, which is meaningful only for a pointer type.
        ASSERT_EQ(param.tdesc.vt, VT_PTR);
        EXPECT_EQ(param.tdesc.lptdesc->vt, VT_BSTR);
      } else {
        EXPECT_EQ(param.tdesc.vt, VT_BSTR);
      }
      // param refers into desc, so the release has to follow the last check on it.
      info->ReleaseFuncDesc(desc);

      // Room for three names although a getter has two, the member and its parameter, so that an
      // unexpected third would show up in count.
      BSTR names[3] = {};
      UINT count = 0;
      EXPECT_EQ(info->GetNames(row.memid, names, 3, &count), S_OK);
      if (row.kind == INVOKE_PROPERTYGET) {  // GetNames answers for the first function of a DISPID
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(text(names[0]), row.name);
        EXPECT_EQ(text(names[1]), row.param);
      } else {
        // The lookup is by DISPID, so for a put row it returns the getter's names again. They were
        // compared in the preceding row, but they are fresh strings that the caller must still
        // free.
        for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
      }
      // This lookup is by DISPID as well, which fits the table because a get and its put carry the
      // same help text.
      EXPECT_EQ(help_of(info.get(), row.memid), row.help);
    }
  }
}

// Reserve and Confirm: one [in] IReservation* described in the same library.
TEST(ContractLibraries, ReserveAndConfirmTakeTheLibrarysOwnReservation) {
  // The two interfaces have the same shape: one method with DISPID 1 and a single pointer
  // parameter. One set of checks therefore serves both, and the row supplies the names, the slot
  // and the library expected to own the parameter's type.
  const struct {
    const char* file;
    GUID iid;
    const char16_t* interface_help;
    const char16_t* method;
    SHORT slot;
    const char16_t* help;
    GUID libid;
  } rows[] = {
      {"Bravinstel.tlb", IID_IReservationSystem, u"IReservationSystem Interface", u"Reserve",
       slot_offset(&IReservationSystem::Reserve), u"Create the reservation in the system.", LIBID_BRAVINSTELLib},
      {"Kelvadine.tlb", IID_IReservationTransfer, u"IReservationTransfer Interface", u"Confirm",
       slot_offset(&IReservationTransfer::Confirm), u"method Confirm", LIBID_KELVADINELib},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    Ref<ITypeLib> lib = load(row.file);
    Ref<ITypeInfo> info = type_of(lib.get(), row.iid);
    ASSERT_TRUE(info);
    // Checks for exactly one own function, which makes index 0 below the method under test.
    expect_dual(info.get(), row.interface_help, 1);
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &desc), S_OK);
    EXPECT_EQ(desc->memid, 1);
    EXPECT_EQ(desc->invkind, INVOKE_FUNC);
    EXPECT_EQ(desc->oVft, row.slot);
    ASSERT_EQ(desc->cParams, 1);
    const ELEMDESC& param = desc->lprgelemdescParam[0];
    EXPECT_EQ(param.paramdesc.wParamFlags, PARAMFLAG_FIN);
    ASSERT_EQ(param.tdesc.vt, VT_PTR);
    // The parameter type is a chain: a pointer, then a user-defined type, then a reference handle.
    // Each ASSERT guards the field read in the next step.
    ASSERT_EQ(param.tdesc.lptdesc->vt, VT_USERDEFINED);
    Ref<ITypeInfo> target;
    // The handle has meaning only to the type info it came from, and it is read out of desc, so it
    // is resolved before desc is released. EXPECT lets a failure reach that release; the ASSERT
    // after it then stops the test.
    EXPECT_EQ(info->GetRefTypeInfo(param.tdesc.lptdesc->hreftype, target.out()), S_OK);
    info->ReleaseFuncDesc(desc);
    ASSERT_TRUE(target);
    EXPECT_EQ(name_of(target.get()), u"IReservation");
    // All three copies of IReservation share a name and an IID, so only the owning library tells
    // the local description from an imported one.
    EXPECT_EQ(library_of(target.get()), row.libid);

    BSTR names[2] = {};
    UINT count = 0;
    // Here 1 is the DISPID checked above, not a function index.
    ASSERT_EQ(info->GetNames(1, names, 2, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(text(names[0]), row.method);
    EXPECT_EQ(text(names[1]), u"pReservation");
    EXPECT_EQ(help_of(info.get(), 1), row.help);
  }
}

TEST(ContractLibraries, OnlyTheTransferInterfaceIsQueueable) {
  const struct {
    const char* file;
    GUID iid;
    bool queueable;
  } rows[] = {{"Kelvadine.tlb", IID_IReservationTransfer, true},
              {"Bravinstel.tlb", IID_IReservationSystem, false},
              {"Quorvath.tlb", IID_IReservation, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    Ref<ITypeLib> lib = load(row.file);
    Ref<ITypeInfo2> info;
    // Custom data is reached through ITypeInfo2, hence the query. The reference returned by
    // type_of is a temporary that lasts until the end of this statement; info holds its own
    // reference from then on.
    ASSERT_EQ(type_of(lib.get(), row.iid)->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(info.out())), S_OK);
    VARIANT value;
    // The call succeeds even when the attribute is absent and leaves the variant empty. Success
    // alone therefore proves nothing, and the variant's type decides.
    ASSERT_EQ(info->GetCustData(kQueueable, &value), S_OK);
    if (row.queueable) {
      EXPECT_EQ(value.vt, VT_I4);
      // The attribute is a mere marker: its presence counts, and the stored value is a long of
      // zero.
      EXPECT_EQ(value.lVal, 0);
    } else {
      EXPECT_EQ(value.vt, VT_EMPTY);
    }
    VariantClear(&value);
  }
}

TEST(ContractLibraries, PageCacheInterfacesAreCustom) {
  Ref<ITypeLib> lib = load("Zuloquent.tlb");
  // One row per method, so the asynchronous interface appears twice, once for the Begin half that
  // takes the inputs and once for the Finish half that returns the outputs.
  const struct {
    GUID iid;
    const char16_t* method;
    SHORT slot;
    std::vector<std::pair<const char16_t*, USHORT>> params;  // name, flags; [in] BSTR or [out] BSTR*
  } rows[] = {
      {IID_IWebPageCache,
       u"GetPage",
       slot_offset(&IWebPageCache::GetPage),
       {{u"URL", PARAMFLAG_FIN}, {u"HTMLText", PARAMFLAG_FOUT}}},
      {IID_AsyncIWebPageCache,
       u"Begin_GetPage",
       slot_offset(&AsyncIWebPageCache::Begin_GetPage),
       {{u"URL", PARAMFLAG_FIN}}},
      {IID_AsyncIWebPageCache,
       u"Finish_GetPage",
       slot_offset(&AsyncIWebPageCache::Finish_GetPage),
       {{u"HTMLText", PARAMFLAG_FOUT}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.method));
    Ref<ITypeInfo> info = type_of(lib.get(), row.iid);
    ASSERT_TRUE(info);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // Zero flags, in contrast to the three that expect_dual demands. These interfaces also derive
    // straight from IUnknown, which is why that helper is not used here.
    EXPECT_EQ(attr->wTypeFlags, 0) << "neither dual nor automation compatible";
    info->ReleaseTypeAttr(attr);
    // Both interfaces are expected to carry the synchronous one's help string.
    EXPECT_EQ(help_of(info.get()), u"IWebPageCache Interface");
    Ref<ITypeInfo> base;
    ASSERT_EQ(impl_type(info.get(), 0, base), S_OK);
    EXPECT_EQ(name_of(base.get()), u"IUnknown");

    // Turns the byte offset into a function index by dropping the three IUnknown slots. With
    // 8-byte pointers, offset 24 gives 24 / 8 - 3 = 0 and offset 32 gives 1.
    UINT index = row.slot / sizeof(void*) - 3;
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(index, &desc), S_OK);
    EXPECT_EQ(desc->oVft, row.slot);
    // Keeps the parameter loop below within the array that desc describes.
    ASSERT_EQ(desc->cParams, static_cast<SHORT>(row.params.size()));
    // One entry more than the parameters, because GetNames puts the member's own name first.
    // GetPage with its two parameters needs three, and names[p + 1] belongs to parameter p.
    std::vector<BSTR> names(row.params.size() + 1);
    UINT count = 0;
    ASSERT_EQ(info->GetNames(desc->memid, names.data(), static_cast<UINT>(names.size()), &count), S_OK);
    ASSERT_EQ(count, names.size());
    EXPECT_EQ(text(names[0]), row.method);
    for (size_t p = 0; p < row.params.size(); ++p) {
      EXPECT_EQ(text(names[p + 1]), row.params[p].first);
      const ELEMDESC& param = desc->lprgelemdescParam[p];
      EXPECT_EQ(param.paramdesc.wParamFlags, row.params[p].second) << "HTMLText is out but not retval";
      // The direction determines the type: an input is a plain BSTR, an output a pointer to one.
      bool out = row.params[p].second & PARAMFLAG_FOUT;
      EXPECT_EQ(param.tdesc.vt, out ? VT_PTR : VT_BSTR);
      if (out) {
        EXPECT_EQ(param.tdesc.lptdesc->vt, VT_BSTR);
      }
    }
    EXPECT_EQ(help_of(info.get(), desc->memid), u"Retrieve a web page from the internet");
    info->ReleaseFuncDesc(desc);
  }
}

TEST(ContractLibraries, ClassesAreCreatableWithOneDefaultInterfaceAndTheirTransactionAttribute) {
  // Covers every library that defines a class; Pindrawell has none. A null attribute means the
  // class must carry no custom data at all.
  const struct {
    const char* file;
    GUID clsid;
    const char16_t* help;
    const GUID* attribute;  // the one custom attribute, or none
  } rows[] = {
      {"Quorvath.tlb", CLSID_Reservation, u"Reservation Class", nullptr},
      {"Bravinstel.tlb", CLSID_ReservationSystemEventClass, u"ReservationSystemEventClass Class",
       &kTransactionRequired},
      {"Telmundra.tlb", CLSID_ReservationSystem, u"ReservationSystem Class", &kTransactionRequired},
      {"Ostrupel.tlb", CLSID_ReservationBilling, u"ReservationBilling Class", &kTransactionSupported},
      {"Kelvadine.tlb", CLSID_ReservationTransfer, u"ReservationTransfer Class", &kTransactionSupported},
      {"Zuloquent.tlb", CLSID_WebPageCache, u"WebPageCache Class", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    Ref<ITypeLib> lib = load(row.file);
    Ref<ITypeInfo2> info;
    ASSERT_EQ(type_of(lib.get(), row.clsid)->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(info.out())),
              S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    // Equality again: creatable and nothing more, so a hidden or licensed class would fail.
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attr->cImplTypes, 1);
    info->ReleaseTypeAttr(attr);
    INT flags = 0;
    // Reads the flags of the implemented interface without resolving the interface itself. That
    // lets the check include Telmundra and Ostrupel, whose libraries contain only the class.
    ASSERT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
    // Default and nothing else, so the interface is not marked as an event source. This holds for
    // the event class too.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(help_of(info.get()), row.help);

    CUSTDATA all{};
    ASSERT_EQ(info->GetAllCustData(&all), S_OK);
    // The exact count rejects any second attribute, and as an ASSERT it guards the access to
    // element 0 below.
    ASSERT_EQ(all.cCustData, row.attribute ? 1u : 0u);
    if (row.attribute) {
      EXPECT_EQ(all.prgCustData[0].guid, *row.attribute);
      EXPECT_EQ(all.prgCustData[0].varValue.vt, VT_I4);
      EXPECT_EQ(all.prgCustData[0].varValue.lVal, 0);
    }
    // Frees the array and the values in it, which GetAllCustData allocated for the caller.
    ClearCustData(&all);
  }
}

// The classes whose interface lives in their own library resolve it without any registration.
TEST(ContractLibraries, LocalDefaultInterfacesResolveWithoutRegistration) {
  // Telmundra and Ostrupel are left out because neither library describes an interface of its own.
  const struct {
    const char* file;
    GUID clsid;
    GUID iid;
  } rows[] = {{"Quorvath.tlb", CLSID_Reservation, IID_IReservation},
              {"Bravinstel.tlb", CLSID_ReservationSystemEventClass, IID_IReservationSystem},
              {"Kelvadine.tlb", CLSID_ReservationTransfer, IID_IReservationTransfer},
              {"Zuloquent.tlb", CLSID_WebPageCache, IID_IWebPageCache}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    Ref<ITypeLib> lib = load(row.file);
    Ref<ITypeInfo> target;
    // Follows the class's reference to the interface it implements. The Ref from type_of is a
    // temporary that lives to the end of the statement, so its raw pointer stays valid throughout
    // the call.
    ASSERT_EQ(impl_type(type_of(lib.get(), row.clsid).get(), 0, target), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(target->GetTypeAttr(&attr), S_OK);
    // Checks the interface by IID, whereas the previous test looked only at its count and flags.
    EXPECT_EQ(attr->guid, row.iid);
    target->ReleaseTypeAttr(attr);
  }
}

}  // namespace
