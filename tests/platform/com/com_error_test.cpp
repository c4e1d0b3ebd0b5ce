// The COM error of the console clients: its message is the HRESULT error text of its code, and
// it takes the thread's error object only from an object that says it leaves one for the
// interface that failed.
#include <innkeep/com_error.h>
#include <innkeep/com_object.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two ids differ only in the last digit of their first field.
INNKEEP_GUID(IID_IFailing, 0x3A0C2B61, 0x7D14, 0x4E8B, 0x9F, 0x21, 0x5C, 0x6A, 0x0D, 0x33, 0x48, 0x71);
INNKEEP_GUID(IID_IOther, 0x3A0C2B62, 0x7D14, 0x4E8B, 0x9F, 0x21, 0x5C, 0x6A, 0x0D, 0x33, 0x48, 0x71);

// The caller owns the one reference returned. The description matches none of the message texts
// expected below, so a message taken from the error object would be noticed.
IErrorInfo* make_error() {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"The greeter is out of words"));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

// Says that IFailing's methods leave error objects and no other interface's do.
class Supporting final : public innkeep::ComObject<ISupportErrorInfo> {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK to tell the two answers
    // apart.
    return riid == IID_IFailing ? S_OK : S_FALSE;
  }
};

// Answers nothing but IUnknown.
class Plain final : public innkeep::ComObject<IUnknown> {};

TEST(ComError, ItsMessageIsTheErrorTextOfItsCode) {
  // Codes are unsigned here because these literals do not fit a signed HRESULT without narrowing.
  // The IDispatch number is the distance from 0x80040200: 0x80040777 gives 0x577, which is 1399.
  // The last code has no text of its own and falls back to its hex form.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0x80040154, "Class not registered"},
      {0x80004003, "Invalid pointer"},
      {0x8007000E, "Not enough memory resources are available to complete this operation."},
      {0x80040777, "IDispatch error #1399"},
      {0x80050001, "Unknown error 0x80050001"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(text);
    try {
      innkeep::raise_com_error(static_cast<HRESULT>(code));
      ADD_FAILURE() << "nothing raised";
    } catch (const innkeep::ComError& error) {
      EXPECT_EQ(error.code(), static_cast<HRESULT>(code));
      EXPECT_EQ(error.message(), text);
      EXPECT_EQ(error.error_info(), nullptr);
    }
  }
}

TEST(ComError, TakesTheThreadsErrorObjectOnlyWhenTheObjectSaysItLeavesOne) {
  Supporting* supporting = new Supporting;
  Plain* plain = new Plain;
  struct Case {
    const char* name;
    IUnknown* object;
    const IID& iid;
    bool taken;
  };
  const Case cases[] = {
      {"supported for the interface", supporting, IID_IFailing, true},
      {"supported for another interface only", supporting, IID_IOther, false},
      {"no ISupportErrorInfo", plain, IID_IFailing, false},
      {"no object", nullptr, IID_IFailing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test keeps its own reference beside the one SetErrorInfo takes, so the object stays
    // alive and comparing its address means something even after the error has been destroyed.
    IErrorInfo* left = make_error();
    ASSERT_EQ(SetErrorInfo(0, left), S_OK);
    try {
      innkeep::raise_com_error(E_FAIL, c.object, c.iid);
      ADD_FAILURE() << "nothing raised";
    } catch (const innkeep::ComError& error) {
      EXPECT_EQ(error.code(), E_FAIL);
      EXPECT_EQ(error.message(), "Unspecified error") << "the error object never changes the message";
      EXPECT_EQ(error.error_info(), c.taken ? left : nullptr);
    }
    IErrorInfo* still_there = nullptr;
    // GetErrorInfo empties the thread's slot as it answers, so this both shows whether the object
    // was taken and clears the slot for the next case. S_FALSE means that nothing was there.
    EXPECT_EQ(GetErrorInfo(0, &still_there), c.taken ? S_FALSE : S_OK);
    EXPECT_EQ(still_there, c.taken ? nullptr : left);
    // An object still in the slot comes with a reference of its own, apart from the one in left.
    if (still_there != nullptr) still_there->Release();
    left->Release();
  }
  supporting->Release();
  plain->Release();
}

TEST(ComError, CopiesShareTheErrorObject) {
  IErrorInfo* info = make_error();
  info->AddRef();
  std::vector<innkeep::ComError> errors;
  {
    innkeep::ComError error(E_FAIL, info);  // adopts the second reference
    // The original is destroyed at the closing brace, so the check below reads the copy. The count
    // goes from 2 to 3 with the copy, back to 2 at the brace and to 1 at clear(), which leaves the
    // test's own reference for the last Release.
    errors.push_back(error);
  }
  ASSERT_EQ(errors.front().error_info(), info);
  errors.clear();
  EXPECT_EQ(info->Release(), 0u) << "each copy gave its reference back";
}

}  // namespace
