// Dispatch from type information onto the vtable: property gets and puts, methods with
// [retval], coercion of the caller's arguments, by-reference and interface arguments, and the
// failures a caller can cause, which must leave the object as it was.
#include <gtest/gtest.h>
#include <innkeep/standard_dispatch.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch_test_record.h"

namespace innkeep {
namespace {

using test::TestRecord;
using test::TestRecordTypeInfo;

// The VARIANT owns the new string, so it has to be cleared once, by ~Arguments or by the test
// itself.
VARIANT text(const char16_t* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(value);
  return v;
}
VARIANT i4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT r8(double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}
// The VARIANT points at the caller's LONG and does not own it: clearing it leaves the LONG alone,
// and the LONG has to outlive it.
VARIANT by_reference(LONG* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = value;
  return v;
}
// Automation's way to pass an argument that is left out: an error VARIANT with this code.
VARIANT missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}
// Takes a reference for the VARIANT, which VariantClear gives back. The pointer is stored through
// punkVal for either type, because the union's members share storage; with VT_DISPATCH it
// therefore has to point to an IDispatch.
VARIANT object(IUnknown* unknown, VARTYPE vt = VT_DISPATCH) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.punkVal = unknown;
  unknown->AddRef();
  return v;
}

// Invoke's arguments: positional ones in the order a caller writes them (stored reversed, the
// last first, as Invoke takes them), named ones before them.
class Arguments {
 public:
  // Takes over the VARIANTs it is given. For Arguments({xy}, {{1, 2}}) the values are stored as
  // [2, xy] and the ids as [1], with a count of 2 arguments of which 1 is named.
  Arguments(std::vector<VARIANT> positional, std::vector<std::pair<DISPID, VARIANT>> named = {}) {
    for (auto& [id, value] : named) {
      ids_.push_back(id);
      values_.push_back(value);
    }
    values_.insert(values_.end(), positional.rbegin(), positional.rend());
    // params_ points into both vectors, so it is filled in after the last insertion; a later one
    // could move their storage.
    params_ = {values_.data(), ids_.data(), static_cast<UINT>(values_.size()), static_cast<UINT>(ids_.size())};
  }
  // A copy would hold params_ pointing into the original's vectors, and both would clear the same
  // strings and references.
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() {
    for (VARIANT& v : values_) VariantClear(&v);
  }
  DISPPARAMS* get() { return &params_; }

 private:
  std::vector<VARIANT> values_;
  std::vector<DISPID> ids_;
  DISPPARAMS params_{};
};

// The length is taken from the BSTR itself, so embedded nulls are compared too. For other types
// the marker text makes the comparison fail instead of reading the wrong union member.
std::u16string as_text(const VARIANT& v) {
  return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<not text>";
}

// TearDown makes each test a leak test as well: whatever path a call took, failures included, the
// descriptions taken from type_info must be given back and the record must be left with its first
// reference alone.
class Dispatch : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(type_info.outstanding(), 0) << "a type or function description was not given back";
    EXPECT_EQ(record.references(), 1u) << "an interface argument was not released";
  }

  // The cast chooses the face of the object: dispatch_invoke takes the pointer untyped and calls
  // through the vtable it finds there, so it has to be that of the interface that type_info
  // describes.
  HRESULT invoke(DISPID member, WORD flags, Arguments& args, VARIANT* result = nullptr, UINT* arg_err = nullptr) {
    return dispatch_invoke(&type_info, static_cast<test::ITestRecord*>(&record), member, flags, args.get(), result,
                           nullptr, arg_err);
  }
  // A property put passes its new value as a named argument with the id DISPID_PROPERTYPUT. args
  // clears the value afterwards, so the caller must not clear it or use it again.
  HRESULT put(DISPID member, VARIANT value) {
    Arguments args({}, {{DISPID_PROPERTYPUT, value}});
    return invoke(member, DISPATCH_PROPERTYPUT, args);
  }
  // The caller has to clear the result. The check is an EXPECT because ASSERT macros cannot be
  // used in a function that returns a value.
  VARIANT get(DISPID member) {
    Arguments none({});
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(invoke(member, DISPATCH_PROPERTYGET, none, &result), S_OK);
    return result;
  }

  // Declared before record, which is built with its address, and so destroyed after it.
  TestRecordTypeInfo type_info;
  TestRecord record{&type_info};
};

TEST_F(Dispatch, PutCoercesTheValueToThePropertyTypeAndGetReturnsIt) {
  LONG nine = 9;
  VARIANT referenced_text = text(u"5");
  struct Case {
    const char* name;
    DISPID member;
    // A function rather than a value: put clears what it is given, so each VARIANT is made when
    // its case runs.
    std::function<VARIANT()> value;
    VARTYPE got_type;
    const char16_t* got_text;
  } cases[] = {
      {"text into text", test::dispid_name, [] { return text(u"Cardosa"); }, VT_BSTR, u"Cardosa"},
      {"number into text", test::dispid_name, [] { return i4(12); }, VT_BSTR, u"12"},
      {"text into number", test::dispid_count, [] { return text(u"42"); }, VT_I4, u"42"},
      {"double into number", test::dispid_count, [] { return r8(7.0); }, VT_I4, u"7"},
      {"reference into number", test::dispid_count, [&] { return by_reference(&nine); }, VT_I4, u"9"},
      {"variant reference into number", test::dispid_count,
       [&] {
         VARIANT v;
         VariantInit(&v);
         v.vt = VT_BYREF | VT_VARIANT;
         // As a reference this only points at referenced_text. The clearing done by put leaves the
         // string alone, so the test frees it at the end.
         v.pvarVal = &referenced_text;
         return v;
       },
       VT_I4, u"5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(put(c.member, c.value()), S_OK);
    VARIANT got = get(c.member);
    EXPECT_EQ(got.vt, c.got_type);
    // The type has been checked already; turning the value into text lets one column hold the
    // expected text and numbers alike.
    VARIANT shown;
    VariantInit(&shown);
    ASSERT_EQ(VariantChangeType(&shown, &got, 0, VT_BSTR), S_OK);
    EXPECT_EQ(as_text(shown), c.got_text);
    VariantClear(&shown);
    VariantClear(&got);
  }
  // Six cases, each with one put and one get, make 12 calls that reached the object.
  EXPECT_EQ(record.calls, 12);
  VariantClear(&referenced_text);
}

TEST_F(Dispatch, MethodTakesArgumentsLastFirstAndNamedByPositionAndReturnsTheRetval) {
  struct Case {
    const char* name;
    // Arguments cannot be copied, so a case makes its own on the heap and the loop's unique_ptr
    // frees it.
    std::function<Arguments*()> args;
    const char16_t* expected;
  } cases[] = {
      {"positional",
       [] {
         return new Arguments({text(u"ab"), i4(3)});
       },
       u"ababab"},
      {"coerced",
       [] {
         // Both are converted: the number 7 becomes the text "7" and the text "2" the count 2,
         // which gives "77".
         return new Arguments({i4(7), text(u"2")});
       },
       u"77"},
      {"second named",
       [] {
         // Id 1 is the second parameter, so the positional value is left for the first: "xy"
         // twice.
         return new Arguments({text(u"xy")}, {{1, i4(2)}});
       },
       u"xyxy"},
      {"both named, swapped",
       [] {
         // The named values are stored as [1, q] with the ids [1, 0]. The ids alone decide where
         // each goes, so the result is "q" once.
         return new Arguments({}, {{1, i4(1)}, {0, text(u"q")}});
       },
       u"q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Arguments> args(c.args());
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(invoke(test::dispid_combine, DISPATCH_METHOD, *args, &result), S_OK);
    EXPECT_EQ(as_text(result), c.expected);
    VariantClear(&result);
  }
}

TEST_F(Dispatch, MethodOrGetFlagsTogetherFindTheMember) {
  record.count = 5;
  Arguments none({});
  VARIANT result;
  VariantInit(&result);
  // Some automation callers cannot tell a property read from a call without arguments and set both
  // flags; the property must be found all the same.
  ASSERT_EQ(invoke(test::dispid_count, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 5);
}

TEST_F(Dispatch, ByReferenceArgumentIsUpdatedInPlaceAndAnOptionalOneMayBeLeftOut) {
  // The method works on this LONG itself through the pointer, without a copy to write back. From
  // 10, the call that leaves the step out adds 1 and gives 11; the next adds 5 and gives 16.
  LONG value = 10;
  {
    Arguments args({by_reference(&value)});
    ASSERT_EQ(invoke(test::dispid_bump, DISPATCH_METHOD, args), S_OK);
  }
  EXPECT_EQ(value, 11);
  {
    Arguments args({by_reference(&value), i4(5)});
    ASSERT_EQ(invoke(test::dispid_bump, DISPATCH_METHOD, args), S_OK);
  }
  EXPECT_EQ(value, 16);
}

TEST_F(Dispatch, FloatingPointAndBooleanArgumentsArriveIntact) {
  // With a count of 4, the factor 2.5 and a true flag (-1) give -10; the text "0.25", converted to
  // a double, and a false flag give 1.0. Common 64-bit calling conventions pass a double and an
  // integer in different kinds of register, so a mix-up between them would show in the result.
  record.count = 4;
  struct Case {
    std::function<Arguments*()> args;
    double expected;
  } cases[] = {
      {[] {
         return new Arguments({r8(2.5), i4(-1)});
       },
       -10.0},
      {[] {
         return new Arguments({text(u"0.25"), i4(0)});
       },
       1.0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Arguments> args(c.args());
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(invoke(test::dispid_scale, DISPATCH_METHOD, *args, &result), S_OK);
    EXPECT_EQ(result.vt, VT_R8);
    EXPECT_DOUBLE_EQ(result.dblVal, c.expected);
  }
}

// Integer arguments narrower than a register, negative ones among them, each in its place.
TEST_F(Dispatch, NarrowIntegerArgumentsArriveWithTheirSignAndInOrder) {
  // Gives the VARIANT the narrow type itself by converting it in place, so that the argument is
  // passed as that type and not as a LONG. For VT_BOOL the value -1 becomes VARIANT_TRUE.
  auto typed = [](VARTYPE vt, LONG value) {
    VARIANT v = i4(value);
    EXPECT_EQ(VariantChangeType(&v, &v, 0, vt), S_OK);
    return v;
  };
  // The values expose a wrong extension: -2 would read as 65534 if its sign were lost, and 200 as
  // -56 if the byte were taken as signed. The flag prints as -1 because that is VARIANT_TRUE.
  struct Case {
    SHORT small;
    BYTE octet;
    VARIANT_BOOL flag;
    LONG wide;
    const char16_t* expected;
  } cases[] = {
      {-2, 200, VARIANT_TRUE, -70000, u"-2 200 -1 -70000"},
      {32767, 255, VARIANT_FALSE, 2147483647, u"32767 255 0 2147483647"},
      {-32768, 0, VARIANT_TRUE, 0, u"-32768 0 -1 0"},
  };
  for (const Case& c : cases) {
    Arguments args({typed(VT_I2, c.small), typed(VT_UI1, c.octet), typed(VT_BOOL, c.flag), i4(c.wide)});
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(invoke(test::dispid_pack, DISPATCH_METHOD, args, &result), S_OK);
    EXPECT_EQ(as_text(result), c.expected);
    VariantClear(&result);
  }
}

TEST_F(Dispatch, InterfaceArgumentIsAskedForTheDeclaredInterfaceAndReturnedAsDispatch) {
  TestRecord other(&type_info);
  // The reference that object() takes for the VARIANT is given back when put ends, so the count
  // below shows only what the record itself has taken.
  ASSERT_EQ(put(test::dispid_partner, object(static_cast<test::ITestRecord*>(&other))), S_OK);
  EXPECT_EQ(record.partner, static_cast<test::ITestRecord*>(&other));
  EXPECT_EQ(other.references(), 2u);  // ours and the record's

  VARIANT got = get(test::dispid_partner);
  EXPECT_EQ(got.vt, VT_DISPATCH);
  EXPECT_EQ(got.pdispVal, static_cast<IDispatch*>(&other));
  // The get handed out a reference of its own with the pointer; clearing the result gives it back,
  // and the count is 2 again.
  VariantClear(&got);
  EXPECT_EQ(other.references(), 2u);

  // other is local and ends before the fixture's record does, so the record has to let go of it
  // here.
  record.put_Partner(nullptr);
  EXPECT_EQ(other.references(), 1u);
}

// A caller's mistake: the call fails with the platform's code, names the argument when one is
// at fault, and the method never runs.
TEST_F(Dispatch, CallerMistakesFailWithoutReachingTheObject) {
  struct Case {
    const char* name;
    DISPID member;
    WORD flags;
    std::function<Arguments*()> args;
    HRESULT expected;
    // The index counts in the stored order, last argument first: for ("a", "x") the faulty second
    // argument is index 0, and for (missing, 2) the faulty first one is index 1. Without a value
    // no single argument is to blame, and the caller's variable must stay as it was.
    std::optional<UINT> arg_err;
  } cases[] = {
      {"unknown member", 99, DISPATCH_METHOD, [] { return new Arguments({}); }, DISP_E_MEMBERNOTFOUND, {}},
      {"method called as a property",
       test::dispid_combine,
       DISPATCH_PROPERTYGET,
       [] {
         return new Arguments({text(u"a"), i4(1)});
       },
       DISP_E_MEMBERNOTFOUND,
       {}},
      {"read-only kind missing",
       test::dispid_combine,
       DISPATCH_PROPERTYPUT,
       [] {
         return new Arguments({}, {{DISPID_PROPERTYPUT, i4(1)}});
       },
       DISP_E_MEMBERNOTFOUND,
       {}},
      {"too many arguments",
       test::dispid_combine,
       DISPATCH_METHOD,
       [] {
         return new Arguments({text(u"a"), i4(1), i4(2)});
       },
       DISP_E_BADPARAMCOUNT,
       {}},
      {"too few arguments",
       test::dispid_combine,
       DISPATCH_METHOD,
       [] { return new Arguments({text(u"a")}); },
       DISP_E_BADPARAMCOUNT,
       {}},
      {"put without the named value",
       test::dispid_count,
       DISPATCH_PROPERTYPUT,
       [] { return new Arguments({i4(1)}); },
       DISP_E_PARAMNOTFOUND,
       {}},
      {"text that is no number", test::dispid_count, DISPATCH_PROPERTYPUT,
       [] {
         return new Arguments({}, {{DISPID_PROPERTYPUT, text(u"abc")}});
       },
       DISP_E_TYPEMISMATCH, 0u},
      {"number out of range", test::dispid_count, DISPATCH_PROPERTYPUT,
       [] {
         // The text is a valid number but exceeds 2147483647, the largest LONG, so the code is
         // overflow and not a type mismatch.
         return new Arguments({}, {{DISPID_PROPERTYPUT, text(u"99999999999")}});
       },
       DISP_E_OVERFLOW, 0u},
      {"second argument mismatched", test::dispid_combine, DISPATCH_METHOD,
       [] {
         return new Arguments({text(u"a"), text(u"x")});
       },
       DISP_E_TYPEMISMATCH, 0u},
      {"required argument marked missing", test::dispid_combine, DISPATCH_METHOD,
       [] {
         return new Arguments({missing(), i4(2)});
       },
       DISP_E_PARAMNOTOPTIONAL, 1u},
      {"named argument that is no parameter", test::dispid_combine, DISPATCH_METHOD,
       [] {
         // The parameters have the ids 0 and 1, so 7 names none. Named values are stored first,
         // which makes the index 0.
         return new Arguments({text(u"a")}, {{7, i4(1)}});
       },
       DISP_E_PARAMNOTFOUND, 0u},
      {"named arguments leave a required one out",
       test::dispid_combine,
       DISPATCH_METHOD,
       [] {
         // Only the second parameter is given. The missing first one has no place among the
         // arguments, so there is no index to report, unlike an argument that is passed but marked
         // missing.
         return new Arguments({}, {{1, i4(1)}});
       },
       DISP_E_PARAMNOTOPTIONAL,
       {}},
      {"property-put name on a method", test::dispid_fail, DISPATCH_METHOD,
       [] {
         return new Arguments({}, {{DISPID_PROPERTYPUT, i4(1)}});
       },
       DISP_E_PARAMNOTFOUND, 0u},
      {"value where a reference is declared", test::dispid_bump, DISPATCH_METHOD, [] { return new Arguments({i4(1)}); },
       DISP_E_TYPEMISMATCH, 0u},
      {"object without the declared interface", test::dispid_partner, DISPATCH_PROPERTYPUT,
       [] {
         // Static because the VARIANT still points to it after the lambda has returned. It refuses
         // each interface it is asked for, and its counts are fixed because no release ends it.
         static struct Bare final : IUnknown {
           HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
             *out = nullptr;
             return E_NOINTERFACE;
           }
           ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
           ULONG STDMETHODCALLTYPE Release() override { return 1; }
         } bare;
         return new Arguments({}, {{DISPID_PROPERTYPUT, object(&bare, VT_UNKNOWN)}});
       },
       DISP_E_TYPEMISMATCH, 0u},
  };
  // Set directly, not through a put, so that calls stays 0. A mistake that got through to the
  // object would show in that count or in these values.
  record.name = u"kept";
  record.count = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Arguments> args(c.args());
    VARIANT result;
    VariantInit(&result);
    // Larger than any index these cases can give, so that a variable left alone is not mistaken
    // for index 0.
    constexpr UINT untouched = 12345;
    UINT arg_err = untouched;
    EXPECT_EQ(invoke(c.member, c.flags, *args, &result, &arg_err), c.expected);
    EXPECT_EQ(arg_err, c.arg_err.value_or(untouched));
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  EXPECT_EQ(record.calls, 0);
  EXPECT_EQ(record.name, u"kept");
  EXPECT_EQ(record.count, 3);
}

TEST_F(Dispatch, MethodFailureIsReturnedAsTheResultOfInvoke) {
  // The last code is not one of the named general ones: the method's own failure must come through
  // unchanged, whatever it is.
  for (HRESULT code : {E_ACCESSDENIED, E_INVALIDARG, hresult(0x80040201)}) {
    Arguments args({i4(code)});
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(invoke(test::dispid_fail, DISPATCH_METHOD, args, &result), code);
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  // A success code does not come through: the method returns S_FALSE and Invoke answers S_OK.
  Arguments succeeding({i4(S_FALSE)});
  EXPECT_EQ(invoke(test::dispid_fail, DISPATCH_METHOD, succeeding), S_OK);
  // Three failures and one success. Unlike a caller's mistake, a failure of the method itself
  // counts as a call, since the method ran.
  EXPECT_EQ(record.calls, 4);
}

TEST_F(Dispatch, NamesMapToMemberAndParameterIdsWithoutRegardToCase) {
  struct Case {
    std::vector<const char16_t*> names;
    HRESULT expected;
    // The first name is the member and the others are its parameters, whose ids are their
    // positions: Prefix is 0 and Times is 1. An unknown member leaves all ids unknown, since there
    // is nothing to look the parameters up in; an unknown parameter spoils only its own id, and
    // the others are still filled in.
    std::vector<DISPID> ids;
  } cases[] = {
      {{u"Name"}, S_OK, {test::dispid_name}},
      {{u"COMBINE"}, S_OK, {test::dispid_combine}},
      {{u"combine", u"Times", u"PREFIX"}, S_OK, {test::dispid_combine, 1, 0}},
      {{u"Nope"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"Nope", u"times"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {{u"Combine", u"bogus", u"times"}, DISP_E_UNKNOWNNAME, {test::dispid_combine, DISPID_UNKNOWN, 1}},
  };
  for (const Case& c : cases) {
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // 777 is in none of the expected lists, so an id that was not written would be noticed.
    std::vector<DISPID> ids(names.size(), 777);
    EXPECT_EQ(dispatch_get_ids_of_names(&type_info, names.data(), static_cast<UINT>(names.size()), ids.data()),
              c.expected);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(Dispatch, TheDispatchSideOfTheDualInterfaceCallsThroughItsInterfaceSide) {
  // Built over type_info, which is its interface side. Both have to come out balanced:
  // dispatch_side is checked at the end of this test and type_info in TearDown.
  TestRecordTypeInfo dispatch_side(&type_info);
  void* self = static_cast<test::ITestRecord*>(&record);
  VARIANT value = text(u"17");
  DISPID put_id = DISPID_PROPERTYPUT;
  // One argument in all, and that one is named. It is put together by hand, so the test clears the
  // value itself.
  DISPPARAMS put{&value, &put_id, 1, 1};
  ASSERT_EQ(dispatch_invoke(&dispatch_side, self, test::dispid_count, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                            nullptr),
            S_OK);
  VariantClear(&value);
  EXPECT_EQ(record.count, 17);
  LPOLESTR name = const_cast<LPOLESTR>(u"count");
  DISPID id = 0;
  EXPECT_EQ(dispatch_get_ids_of_names(&dispatch_side, &name, 1, &id), S_OK);
  EXPECT_EQ(id, test::dispid_count);
  EXPECT_EQ(dispatch_side.outstanding(), 0);
  EXPECT_EQ(dispatch_side.references(), 1u);
}

TEST_F(Dispatch, ThroughTheObjectsOwnIDispatch) {
  LPOLESTR name = const_cast<LPOLESTR>(u"Count");
  DISPID id = 0;
  ASSERT_EQ(record.GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  VARIANT value = text(u"31");
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put_id, 1, 1};
  // The id found by name is used for the put, the same two steps a late-bound caller takes.
  ASSERT_EQ(record.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
            S_OK);
  VariantClear(&value);
  EXPECT_EQ(record.count, 31);
}

// An outer object that aggregates the standard dispatch object for its ITestRecord.
class Outer final : public IUnknown {
 public:
  Outer(TestRecord& record, ITypeInfo* type_info) : record_(record) {
    // What comes back is the inner object's own IUnknown, the one face that is not forwarded to
    // the outer object. The destructor releases it to end the inner object.
    EXPECT_EQ(CreateStdDispatch(this, static_cast<test::ITestRecord*>(&record), type_info, &inner_), S_OK);
  }
  ~Outer() {
    if (inner_) inner_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The inner object supplies the pointer, and the reference that goes with it is counted on
    // this object, so there is no AddRef here.
    if (iid == IID_IDispatch) return inner_->QueryInterface(iid, out);
    // The record's face is handed out under this object's count and not the record's, so whoever
    // gets it gives it back by releasing the outer object.
    if (iid == IID_IUnknown || iid == test::IID_ITestRecord) {
      *out = iid == IID_IUnknown ? static_cast<void*>(this) : static_cast<test::ITestRecord*>(&record_);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counts without deleting, since the object lives on the test's stack; the initial 1 belongs to
  // the test.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  IUnknown* inner() const { return inner_; }
  ULONG references = 1;

 private:
  TestRecord& record_;
  IUnknown* inner_ = nullptr;
};

TEST_F(Dispatch, StandardDispatchServesTheTypeAndForwardsIdentityToTheOuterObject) {
  // Taken before the inner object exists, so that the comparison after the block shows that it
  // gave back its hold on the type information.
  ULONG type_info_references = type_info.references();
  {
    Outer outer(record, &type_info);
    ASSERT_NE(outer.inner(), nullptr);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    EXPECT_EQ(outer.references, 2u);  // the dispatch face counts on the outer object

    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
    EXPECT_EQ(info, &type_info);
    info->Release();
    // There is one type description, so index 1 is out of range. info still holds the pointer
    // released above, and the null checked next shows that the failed call cleared it.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);

    void* record_face = nullptr;
    // A query on the dispatch face is passed to the outer object, which answers with the record.
    // The reference was therefore counted on outer and is given back there.
    ASSERT_EQ(dispatch->QueryInterface(test::IID_ITestRecord, &record_face), S_OK);
    EXPECT_EQ(record_face, static_cast<test::ITestRecord*>(&record));
    outer.Release();

    LPOLESTR name = const_cast<LPOLESTR>(u"name");
    DISPID id = 0;
    // The interface id is a reserved argument that has to be IID_NULL; even the id of the
    // interface actually served is refused.
    EXPECT_EQ(dispatch->GetIDsOfNames(test::IID_ITestRecord, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, test::dispid_name);

    VARIANT value = text(u"Maputo");
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put_id, 1, 1};
    // This refused call must leave value as it was, because the same params serve the next one.
    EXPECT_EQ(dispatch->Invoke(id, test::IID_ITestRecord, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
    VariantClear(&value);
    EXPECT_EQ(record.name, u"Maputo");
    dispatch->Release();
    EXPECT_EQ(outer.references, 1u);
  }
  EXPECT_EQ(type_info.references(), type_info_references);
}

TEST(DispatchArguments, NullPointersAreRefused) {
  TestRecordTypeInfo type_info;
  TestRecord record(&type_info);
  DISPPARAMS none{};
  VARIANT arg = i4(1);
  // This one claims a named argument but has no array of ids; the next claims one named argument
  // among none at all. Either would lead a reader of the arrays out of bounds, so both have to be
  // refused before any is read.
  DISPPARAMS named_without_ids{&arg, nullptr, 1, 1};
  DISPPARAMS more_named_than_args{&arg, nullptr, 0, 1};
  void* self = static_cast<test::ITestRecord*>(&record);
  EXPECT_EQ(dispatch_invoke(nullptr, self, 1, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(dispatch_invoke(&type_info, nullptr, 1, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(dispatch_invoke(&type_info, self, 1, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(dispatch_invoke(&type_info, self, 2, DISPATCH_PROPERTYPUT, &named_without_ids, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(dispatch_invoke(&type_info, self, 2, DISPATCH_PROPERTYPUT, &more_named_than_args, nullptr, nullptr,
                            nullptr),
            E_INVALIDARG);
  EXPECT_EQ(record.calls, 0);
}

// Type information that throws from every method but QueryInterface, AddRef and Release, as a
// damaged foreign implementation might.
class ThrowingTypeInfo final : public ITypeInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_ITypeInfo) return E_NOINTERFACE;
    *object = this;
    // No reference is counted: the object lives on the test's stack, and AddRef and Release below
    // give fixed answers.
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR**) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC**) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { fail(); }
  HRESULT STDMETHODCALLTYPE Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { fail(); }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void**) override { fail(); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { fail(); }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override { fail(); }
  // The release methods do nothing, because the methods that would hand out a description throw
  // before they do.
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR*) override {}
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

 private:
  // noreturn lets the methods above end in this call without a return statement of their own.
  [[noreturn]] static void fail() { throw std::runtime_error("the type information is damaged"); }
};

TEST_F(Dispatch, TypeInformationThatThrowsFailsTheCallWithoutLettingTheExceptionOut) {
  ThrowingTypeInfo damaged;
  Arguments none({});
  VARIANT result;
  VariantInit(&result);
  // The record itself is sound, so the exception can come only from the type information while
  // DispInvoke reads it. It has to be turned into E_UNEXPECTED there, since a COM caller cannot be
  // expected to catch it, and the result must stay empty.
  EXPECT_EQ(DispInvoke(static_cast<test::ITestRecord*>(&record), &damaged, test::dispid_name, DISPATCH_PROPERTYGET,
                       none.get(), &result, nullptr, nullptr),
            E_UNEXPECTED);
  EXPECT_EQ(result.vt, VT_EMPTY);
  OLECHAR name[] = u"Name";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(DispGetIDsOfNames(&damaged, names, 1, &id), E_UNEXPECTED);
}

}  // namespace
}  // namespace innkeep
