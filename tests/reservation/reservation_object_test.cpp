// The Reservation object as its callers see it: properties, summary, interfaces and trace.
#include <innkeep/debug_output.h>
#include <innkeep/dispatch.h>
#include <innkeep/error_info.h>
#include <innkeep/persist.h>
#include <innkeep/typelib.h>

#include "reservation_fixture.h"

namespace reservation_test {
namespace {

std::u16string read(IReservation* r, Getter get) {
  Text value;
  EXPECT_EQ((r->*get)(value.out()), S_OK);
  EXPECT_NE(value.get(), nullptr) << "reads never hand out null";
  return value.str();
}

std::u16string summary_of(IReservation* r) {
  Text summary;
  EXPECT_EQ(r->get_Summary(summary.out()), S_OK);
  return summary.str();
}

TEST_F(ReservationTest, NewObjectReadsSixEmptyTexts) {
  IReservation* r = make();
  for (const Property& p : kProperties) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(read(r, p.get), u"");
  }
}

TEST_F(ReservationTest, PropertiesStoreUpToTheFirstNulAndHandOutFreshCopies) {
  struct Case {
    std::u16string written;
    std::u16string read;
  } cases[] = {
      {u"Hotel Splendide", u"Hotel Splendide"},
      {std::u16string(u"ab\0cd", 5), u"ab"},
      {u"", u""},
      {std::u16string(1, u'\0'), u""},
  };
  IReservation* r = make();
  for (const Property& p : kProperties) {
    for (const Case& c : cases) {
      SCOPED_TRACE(p.name);
      Text value(c.written);
      ASSERT_EQ((r->*p.put)(value.get()), S_OK);
      Text first, second;
      ASSERT_EQ((r->*p.get)(first.out()), S_OK);
      ASSERT_EQ((r->*p.get)(second.out()), S_OK);
      EXPECT_EQ(first.str(), c.read);
      EXPECT_NE(first.get(), value.get()) << "the caller's string is copied, not kept";
      EXPECT_NE(first.get(), second.get()) << "each read is a new string";
    }
  }
}

TEST_F(ReservationTest, NullWriteReadsEmptyAndNullResultPointerDoesNothing) {
  IReservation* r = make();
  Text value(u"Lisbon");
  for (const Property& p : kProperties) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ((r->*p.put)(value.get()), S_OK);
    EXPECT_EQ((r->*p.get)(nullptr), S_OK);
    EXPECT_EQ(read(r, p.get), u"Lisbon");
    ASSERT_EQ((r->*p.put)(nullptr), S_OK);
    EXPECT_EQ(read(r, p.get), u"");
  }
}

TEST_F(ReservationTest, SummaryOfANewObjectIsTheHeadingAndSixBareLabels) {
  EXPECT_EQ(summary_of(make()),
            u"Reservation Summary Details:"
            u"\n  Hotel Name:     "
            u"\n  City:           "
            u"\n  StateProvince:  "
            u"\n  Country:        "
            u"\n  ArrivalDate:    "
            u"\n  DepartureDate:  ");
}

TEST_F(ReservationTest, SummaryPutsEveryValueInColumnNineteen) {
  IReservation* r = make();
  const char16_t* values[] = {u"Grand Hotel", u"Vienna", u"Wien", u"Austria", u"9/1/2000", u"9/23/2000"};
  for (size_t i = 0; i < std::size(kProperties); ++i) {
    Text value(values[i]);
    (r->*kProperties[i].put)(value.get());
  }
  std::u16string summary = summary_of(r);
  EXPECT_EQ(summary,
            u"Reservation Summary Details:\n"
            u"  Hotel Name:     Grand Hotel\n"
            u"  City:           Vienna\n"
            u"  StateProvince:  Wien\n"
            u"  Country:        Austria\n"
            u"  ArrivalDate:    9/1/2000\n"
            u"  DepartureDate:  9/23/2000");
  size_t line_start = summary.find(u'\n') + 1;
  for (const char16_t* value : values) {
    EXPECT_EQ(summary.find(value, line_start) - line_start, 18u) << "column 19";
    line_start = summary.find(u'\n', line_start);
    line_start = line_start == std::u16string::npos ? summary.size() : line_start + 1;
  }
}

TEST_F(ReservationTest, SummaryWithNullResultPointerIsRefused) { EXPECT_EQ(make()->get_Summary(nullptr), E_POINTER); }

TEST_F(ReservationTest, AnswersExactlyItsInterfaces) {
  IReservation* r = make();
  auto query = [&](REFIID iid) {
    void* p = reinterpret_cast<void*>(1);
    HRESULT hr = r->QueryInterface(iid, &p);
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(p)->Release();
    return std::make_pair(hr, p);
  };
  auto [unknown_hr, unknown] = query(IID_IUnknown);
  auto [dispatch_hr, dispatch] = query(IID_IDispatch);
  auto [stream_hr, stream] = query(IID_IPersistStream);
  auto [init_hr, init] = query(IID_IPersistStreamInit);
  EXPECT_EQ(unknown_hr, S_OK);
  EXPECT_EQ(unknown, static_cast<void*>(r)) << "IUnknown is the primary interface";
  EXPECT_EQ(dispatch, static_cast<void*>(r));
  EXPECT_EQ(stream_hr, S_OK);
  EXPECT_EQ(init_hr, S_OK);
  EXPECT_EQ(stream, init) << "one implementation answers both persistence interfaces";
  EXPECT_NE(stream, static_cast<void*>(r));
  for (const IID* refused : {&IID_IPersist, &IID_ISupportErrorInfo, &IID_IClassFactory}) {
    auto [hr, p] = query(*refused);
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(r->QueryInterface(IID_IReservation, nullptr), E_POINTER);
}

TEST_F(ReservationTest, EveryQueryWritesOneTraceLineNamingTheRegisteredInterface) {
  IReservation* r = make();
  innkeep::DebugOutputCapture capture;
  IUnknown* p = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&p)), S_OK);
  p->Release();
  EXPECT_EQ(r->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
  EXPECT_EQ(r->QueryInterface(CLSID_Reservation, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
  EXPECT_EQ(r->QueryInterface(IID_IReservation, nullptr), E_POINTER);
  EXPECT_EQ(capture.text(), "CReservation - " + innkeep::guid_to_string(IID_IDispatch) + "\n" + "CReservation - " +
                                innkeep::guid_to_string(IID_IPersist) + " - failed\n" +
                                "CReservation - (CLSID???) Reservation Class - failed\n" +
                                "CReservation - IReservation - failed\n");
}

TEST_F(ReservationTest, DispatchServesThePropertiesFromTheTypeLibrary) {
  IReservation* r = make();
  UINT count = 0;
  ASSERT_EQ(r->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  LPOLESTR name = const_cast<LPOLESTR>(u"hotelname");
  DISPID id = 0;
  ASSERT_EQ(r->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 1);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"Ritz");
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put = {&value, &named, 1, 1};
  ASSERT_EQ(r->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  VariantClear(&value);

  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(r->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_NE(std::u16string(result.bstrVal).find(u"Hotel Name:     Ritz"), std::u16string::npos);
  VariantClear(&result);
}

TEST_F(ReservationTest, TypeInformationIsTheRecordLibrarysDescription) {
  IReservation* r = make();
  EXPECT_EQ(r->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(r->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
  ITypeLib* library = nullptr;
  UINT index = 0;
  ASSERT_EQ(info->GetContainingTypeLib(&library, &index), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->guid, LIBID_QUORVATHLib);
  library->ReleaseTLibAttr(attributes);
  library->Release();
  Text help;
  ASSERT_EQ(info->GetDocumentation(6, nullptr, help.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(help.str(), u"The date the guest will leave the hotel");
  info->Release();
}

TEST_F(ReservationTest, DispatchFailsAsTheLibraryLoadDoesWhileTheVtableGoesOn) {
  IReservation* r = make();
  ASSERT_EQ(UnRegisterTypeLib(LIBID_QUORVATHLib, 1, 0, 0, SYS_WIN32), S_OK);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(r->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(info, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(u"City");
  DISPID id = 0;
  EXPECT_EQ(r->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), TYPE_E_LIBNOTREGISTERED);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(r->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            TYPE_E_LIBNOTREGISTERED);
  VariantClear(&result);
  Text city(u"Oslo");
  ASSERT_EQ(r->put_City(city.get()), S_OK);
  EXPECT_EQ(read(r, &IReservation::get_City), u"Oslo");
}

TEST_F(ReservationTest, AggregatedReservationAnswersThroughItsInnerUnknown) {
  struct Outer final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
    ULONG count = 1;
  } outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Reservation, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  IReservation* r = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IReservation, reinterpret_cast<void**>(&r)), S_OK);
  EXPECT_EQ(outer.count, 2u);
  Text city(u"Oslo");
  r->put_City(city.get());
  EXPECT_EQ(read(r, &IReservation::get_City), u"Oslo");
  r->Release();
  EXPECT_EQ(inner->Release(), 0u);
  void* refused = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Reservation, &outer, CLSCTX_INPROC_SERVER, IID_IReservation, &refused),
            CLASS_E_NOAGGREGATION);
}

TEST_F(ReservationTest, HeldFactoryKeepsTheModuleLoadedUntilReleased) {
  auto can_unload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllCanUnloadNow"));
  auto get_class_object = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module_, "DllGetClassObject"));
  EXPECT_EQ(can_unload(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_object(CLSID_Reservation, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  factory->Release();
  EXPECT_EQ(can_unload(), S_OK);
}

}  // namespace
}  // namespace reservation_test
