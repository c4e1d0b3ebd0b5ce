/*
 * Exercises the calling thread's error object and then OleRun. The error tests build an object
 * with make_error, store it with SetErrorInfo and take it back with GetErrorInfo, which empties
 * the thread's slot. That slot outlives a test, so each test that fills it also takes or clears
 * what it stored. The OleRun test uses two stack objects that differ in whether QueryInterface
 * answers IID_IRunnableObject.
 */
#include <innkeep/bstr.h>
#include <innkeep/error_info.h>
#include <innkeep/runnable_object.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The caller owns the one reference returned and must release it; the creating interface's own
// reference is given up here.
IErrorInfo* make_error(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(u"Innkeep.Test"));
  create->SetHelpContext(7);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

std::u16string description_of(IErrorInfo* info) {
  BSTR text = nullptr;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  // The length comes from the BSTR itself, not from a terminator, and a null BSTR reads as empty
  // text.
  std::u16string result = text != nullptr ? std::u16string(text, SysStringLen(text)) : u"";
  SysFreeString(text);
  return result;
}

TEST(ErrorInfo, RoundTripsThroughTheThreadAndIsTakenOnce) {
  IErrorInfo* info = make_error(u"The reservation dates were invalid.");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the thread holds its own reference

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(description_of(got), u"The reservation dates were invalid.");
  DWORD context = 0;
  EXPECT_EQ(got->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 7u);
  got->Release();

  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE) << "getting the error object clears it";
  // The pointer still held the released object's address, so null here shows that the call wrote
  // to it even while returning S_FALSE.
  EXPECT_EQ(got, nullptr);
}

TEST(ErrorInfo, SettingReplacesAndNullClears) {
  IErrorInfo* first = make_error(u"first");
  IErrorInfo* second = make_error(u"second");
  SetErrorInfo(0, first);
  SetErrorInfo(0, second);
  first->Release();
  second->Release();
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(description_of(got), u"second");
  got->Release();

  IErrorInfo* third = make_error(u"third");
  SetErrorInfo(0, third);
  third->Release();
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

TEST(ErrorInfo, BelongsToTheThreadThatSetIt) {
  IErrorInfo* info = make_error(u"mine");
  SetErrorInfo(0, info);
  info->Release();
  // Starts as a value the test does not expect, so S_FALSE can only have come from the call on the
  // other thread.
  HRESULT other = E_FAIL;
  std::thread([&] {
    IErrorInfo* got = nullptr;
    other = GetErrorInfo(0, &got);
  }).join();
  EXPECT_EQ(other, S_FALSE);
  // The other thread's attempt must not have used up this thread's object; taking it also leaves
  // the slot empty.
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  got->Release();
}

TEST(ErrorInfo, RefusesBadArguments) {
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  IErrorInfo* got = nullptr;
  EXPECT_EQ(GetErrorInfo(1, &got), E_INVALIDARG);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

// An object with no running state, and one that has one.
class Plain final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
    *result = riid == IID_IUnknown ? this : nullptr;
    return *result != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The counts are fixed because the object lives on the test's stack and must not be deleted by a
  // Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class Runnable final : public IRunnableObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
    *result = (riid == IID_IUnknown || riid == IID_IRunnableObject) ? this : nullptr;
    return *result != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override {
    // Counted before the result is returned, so a failing Run still shows up in runs.
    ++runs;
    return run_result;
  }
  BOOL STDMETHODCALLTYPE IsRunning() override { return runs > 0; }
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }
  int runs = 0;
  HRESULT run_result = S_OK;
};

TEST(OleRun, ObjectWithoutRunningStateSucceedsAndRunnableOneRuns) {
  Plain plain;
  EXPECT_EQ(OleRun(&plain), S_OK);
  Runnable runnable;
  // A distinctive failure shows that OleRun hands back Run's own result, where S_OK would look the
  // same as for the plain object.
  runnable.run_result = E_ACCESSDENIED;
  EXPECT_EQ(OleRun(&runnable), E_ACCESSDENIED);
  EXPECT_EQ(runnable.runs, 1);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
