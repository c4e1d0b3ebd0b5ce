// Dispatch through a real type library: QUORVATHLib's IReservation, loaded from the .tlb the
// build wrote, serving a small booking record's properties by name.
#include <gtest/gtest.h>
#include <innkeep/standard_dispatch.h>
#include <innkeep/typelib.h>
#include <reservation.h>

#include <map>
#include <string>

namespace innkeep {
namespace {

// A booking record holding its six texts; Summary joins them.
class Record final : public IReservation {
 public:
  // Takes no reference on type_info: the fixture holds it for the length of a test, and destroying
  // a Record doesn't touch it.
  explicit Record(ITypeInfo* type_info) : type_info_(type_info) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IReservation) {
      *out = static_cast<IReservation*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Only counts; the fixture's unique_ptr owns the object, so reaching zero must not delete it.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    type_info_->AddRef();
    *info = type_info_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(type_info_, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_err) override {
    // DispInvoke calls through the vtable of the pointer it is given, so that pointer must be the
    // IReservation the type info describes.
    return DispInvoke(static_cast<IReservation*>(this), type_info_, member, flags, params, result, exception, arg_err);
  }

  // The accessors share one map keyed by these exact spellings, whatever casing the caller used to
  // look up the DISPID.
  HRESULT STDMETHODCALLTYPE get_HotelName(BSTR* v) override { return get(u"HotelName", v); }
  HRESULT STDMETHODCALLTYPE put_HotelName(BSTR v) override { return put(u"HotelName", v); }
  HRESULT STDMETHODCALLTYPE get_City(BSTR* v) override { return get(u"City", v); }
  HRESULT STDMETHODCALLTYPE put_City(BSTR v) override { return put(u"City", v); }
  HRESULT STDMETHODCALLTYPE get_StateProvince(BSTR* v) override { return get(u"StateProvince", v); }
  HRESULT STDMETHODCALLTYPE put_StateProvince(BSTR v) override { return put(u"StateProvince", v); }
  HRESULT STDMETHODCALLTYPE get_Country(BSTR* v) override { return get(u"Country", v); }
  HRESULT STDMETHODCALLTYPE put_Country(BSTR v) override { return put(u"Country", v); }
  HRESULT STDMETHODCALLTYPE get_ArrivalDate(BSTR* v) override { return get(u"ArrivalDate", v); }
  HRESULT STDMETHODCALLTYPE put_ArrivalDate(BSTR v) override { return put(u"ArrivalDate", v); }
  HRESULT STDMETHODCALLTYPE get_DepartureDate(BSTR* v) override { return get(u"DepartureDate", v); }
  HRESULT STDMETHODCALLTYPE put_DepartureDate(BSTR v) override { return put(u"DepartureDate", v); }
  HRESULT STDMETHODCALLTYPE get_Summary(BSTR* v) override {
    std::u16string all;
    // The map iterates in key order, not order of writing, so ArrivalDate comes before City. A
    // field that was never read or written has no entry and doesn't appear.
    for (auto& [name, value] : fields) all += name + u"=" + value + u";";
    *v = SysAllocStringLen(all.data(), static_cast<UINT>(all.size()));
    return S_OK;
  }

  std::map<std::u16string, std::u16string> fields;
  ULONG references = 1;

 private:
  HRESULT get(const char16_t* name, BSTR* v) {
    // operator[] adds an empty entry for a missing name, so even a read can change fields.size()
    // and what get_Summary returns.
    const std::u16string& value = fields[name];
    *v = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return S_OK;
  }
  HRESULT put(const char16_t* name, BSTR v) {
    // A null BSTR stores an empty string. The text is copied, so the caller keeps ownership of v.
    fields[name].assign(v ? v : u"", SysStringLen(v));
    return S_OK;
  }
  ITypeInfo* type_info_;
};

class DispatchFromTypeLibrary : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs, which is why it checks
  // both pointers for null.
  void SetUp() override {
    std::string path = std::string(TLB_DIR) + "/Quorvath.tlb";
    ASSERT_EQ(LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), &library), S_OK) << path;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IReservation, &type_info), S_OK);
  }
  void TearDown() override {
    if (type_info) type_info->Release();
    if (library) library->Release();
  }

  DISPID id_of(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // Stays in place if the lookup fails without writing an id, so a comparison with the expected
    // id fails as well.
    DISPID id = DISPID_UNKNOWN;
    // The failure message shows the first three characters, "Hot" for HotelName, so name needs at
    // least three.
    EXPECT_EQ(record().GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << std::string(name, name + 3);
    return id;
  }
  // Created on first use because type_info is not loaded until SetUp; later calls in the same test
  // return the same record and its fields.
  Record& record() {
    if (!record_) record_ = std::make_unique<Record>(type_info);
    return *record_;
  }

  ITypeLib* library = nullptr;
  ITypeInfo* type_info = nullptr;
  std::unique_ptr<Record> record_;
};

// The odd casings "city" and "STATEPROVINCE" check that lookup ignores case. Each value is written
// and read back through Invoke, never through the vtable directly.
TEST_F(DispatchFromTypeLibrary, EveryTextPropertyIsWrittenAndReadByName) {
  struct Case {
    const char16_t* name;
    DISPID dispid;
    const char16_t* value;
  } cases[] = {
      {u"HotelName", 1, u"Cardosa"},  {u"city", 2, u"Maputo"},          {u"STATEPROVINCE", 3, u"Maputo"},
      {u"Country", 4, u"Mozambique"}, {u"ArrivalDate", 5, u"9/1/2000"}, {u"DepartureDate", 6, u"9/23/2000"},
  };
  for (const Case& c : cases) {
    DISPID id = id_of(c.name);
    EXPECT_EQ(id, c.dispid);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(c.value);
    // A property put must pass its new value as a named argument with this id, hence one argument
    // and one named argument in DISPPARAMS.
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &put_id, 1, 1};
    EXPECT_EQ(record().Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    // The argument still belongs to the caller after Invoke, and the record holds its own copy, so
    // the read below doesn't depend on this string.
    VariantClear(&value);

    DISPPARAMS none{};
    VARIANT got;
    VariantInit(&got);
    EXPECT_EQ(record().Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), S_OK);
    // Stops the test before bstrVal is read from a VARIANT of another type.
    ASSERT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(got.bstrVal, SysStringLen(got.bstrVal)), c.value);
    VariantClear(&got);
  }
  // Six entries show that the differently cased names reached the same accessors and added no keys
  // of their own.
  EXPECT_EQ(record().fields.size(), 6u);
  // Back at the initial count, so the calls left no reference behind.
  EXPECT_EQ(record().references, 1u);
}

TEST_F(DispatchFromTypeLibrary, SummaryIsReadOnly) {
  DISPID id = id_of(u"Summary");
  EXPECT_EQ(id, 7);
  // Fills the map directly, leaving City as the only entry, so the expected summary is exactly
  // "City=Maputo;".
  record().fields[u"City"] = u"Maputo";
  DISPPARAMS none{};
  VARIANT got;
  VariantInit(&got);
  ASSERT_EQ(record().Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(got.bstrVal, SysStringLen(got.bstrVal)), u"City=Maputo;");
  VariantClear(&got);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"overwritten");
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &put_id, 1, 1};
  // Summary has a getter but no put, so the id is known but not for this kind of call.
  EXPECT_EQ(record().Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  VariantClear(&value);
  // The refused put stored nothing: City is still the only entry.
  EXPECT_EQ(record().fields.size(), 1u);
}

}  // namespace
}  // namespace innkeep
