/*
 * Decides, from two values under the class's registry key, which of three kinds of greeter a
 * creation request gets. create_shaped_greeter does the lookup through class_value on each call,
 * so a test can reshape the class between two creations. LacksIGreeter is tested first and wins
 * when both values are present; with neither, a plain CGreeter is made. The failing greeter is
 * created as an IGreeter, given its failure code and then asked for the interface the caller
 * wanted.
 */
#include "shaped_greeter.h"

#include <frame/object.h>

#include <innkeep/error_info.h>
#include <innkeep/guid.h>
#include <innkeep/registry.h>

#include <optional>
#include <string>
#include <utility>

#include "greeter.h"

namespace {

constexpr OLECHAR kNoReply[] = u"The greeter has no reply";

class CNoGreeter : public frame::ObjectRoot<frame::SingleThreaded>, public IUnknown {
 public:
  static const char* class_name() { return "CNoGreeter"; }
  static const frame::InterfaceEntry* interfaces() {
    static const frame::InterfaceEntry map[] = {
        frame::entry<CNoGreeter, IUnknown>(IID_IUnknown),
        frame::end_of_interfaces(),
    };
    return map;
  }
};

class CFailingGreeter : public CGreeter, public ISupportErrorInfo {
 public:
  static const char* class_name() { return "CFailingGreeter"; }
  static const frame::InterfaceEntry* interfaces() {
    // CFailingGreeter has two IUnknown bases, one through IGreeter and one through
    // ISupportErrorInfo. IUnknown is answered through IGreeter, so that the object has one
    // identity.
    static const frame::InterfaceEntry map[] = {
        frame::entry<CFailingGreeter, IGreeter>(IID_IUnknown),
        frame::entry<CFailingGreeter, IGreeter>(IID_IGreeter),
        frame::entry<CFailingGreeter, ISupportErrorInfo>(IID_ISupportErrorInfo),
        frame::end_of_interfaces(),
    };
    return map;
  }
  void fail_with(HRESULT failure) { failure_ = failure; }

  HRESULT STDMETHODCALLTYPE ExchangeText(BSTR*) override {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetGUID(IID_IGreeter);
      create->SetSource(const_cast<LPOLESTR>(u"TestGreeter"));
      create->SetDescription(const_cast<LPOLESTR>(kNoReply));
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        // SetErrorInfo takes its own reference for the thread, so both local references are
        // released here.
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
    return failure_;
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IGreeter ? S_OK : S_FALSE;
  }

 private:
  HRESULT failure_ = E_FAIL;
};

// The value `name` of the class's key: its type and, for a REG_DWORD, its number.
std::optional<std::pair<DWORD, DWORD>> class_value(REFCLSID clsid, const char* name) {
  HKEY key = nullptr;
  const std::string path = "CLSID\\" + innkeep::guid_to_string(clsid);
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, number = 0, size = sizeof number;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  RegCloseKey(key);
  // ERROR_MORE_DATA means that the value exists but exceeds the four bytes of `number`, so it
  // counts as present. That is how a LacksIGreeter of another type, say a long string, still
  // works.
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::nullopt;
  return std::pair{type, number};
}

}  // namespace

HRESULT create_shaped_greeter(REFCLSID clsid, IUnknown* outer, REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (class_value(clsid, "LacksIGreeter")) return frame::create_instance<CNoGreeter>(nullptr, riid, result);
  const auto failure = class_value(clsid, "ExchangeTextFails");
  if (!failure) return frame::create_instance<CGreeter>(nullptr, riid, result);
  IGreeter* greeter = nullptr;
  HRESULT hr = frame::create_instance<CFailingGreeter>(nullptr, IID_IGreeter, reinterpret_cast<void**>(&greeter));
  if (FAILED(hr)) return hr;
  // The downcast holds because the interface map answers IID_IGreeter with the object's own
  // IGreeter base.
  static_cast<CFailingGreeter*>(greeter)->fail_with(static_cast<HRESULT>(failure->second));
  hr = greeter->QueryInterface(riid, result);
  // Drops the creation reference. If the query failed, it was the last one and the object goes
  // away.
  greeter->Release();
  return hr;
}
