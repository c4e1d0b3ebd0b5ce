#pragma once
// The platform's own classes (the registrar component, and later the services' classes). They
// live in the platform library, which serves their class objects through its own
// DllGetClassObject, and `regsvr --platform` writes their registry entries, so that a root can
// also lack them.
#include <string>
#include <vector>

#include "class_factory.h"

// The proxy/stub classes of the platform interfaces that no type library describes, whose
// proxies and stubs the platform writes by hand: IClassFactory's and ISupportErrorInfo's.
INNKEEP_GUID(CLSID_PSFactoryBuffer, 0x00000320, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
INNKEEP_GUID(CLSID_PSSupportErrorInfo, 0xF85C761D, 0x2E50, 0x4987, 0x96, 0xD6, 0x42, 0xB9, 0xAE, 0xC5, 0x7F, 0x8B);

namespace innkeep {

using BuiltinCreator = HRESULT (*)(REFIID riid, void** object);

struct BuiltinClass {
  const CLSID* clsid;
  const char* description;
  const char* threading_model;
  BuiltinCreator create;
  // A platform interface the class is the proxy/stub of, which no type library registers.
  const IID* proxy_stub_of = nullptr;
};

// Called once at start-up by the layer that implements the class.
PLATFORM_API bool add_builtin_class(const BuiltinClass& builtin);
PLATFORM_API std::vector<BuiltinClass> builtin_classes();
// Writes HKCR\CLSID\{clsid} with its description, InprocServer32 (the platform library's path)
// and ThreadingModel for every built-in class, and HKCR\Interface\{iid}\ProxyStubClsid32 for
// the interface it is the proxy/stub of; the first registry failure as an HRESULT.
PLATFORM_API HRESULT register_builtin_classes();
// The platform library's own path.
PLATFORM_API std::string platform_library_path();

}  // namespace innkeep

// The platform library's class objects for its built-in classes: a class factory, or for any
// other interface the class's object itself (the automation marshaler's factory is asked for
// IPSFactoryBuffer, as a proxy/stub library is).
PLATFORM_C HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
// The platform library is never unloaded.
PLATFORM_C HRESULT DllCanUnloadNow();
