#pragma once
// CGreeter: keeps the last sentence it was told and answers a sentence with a reply that quotes
// it. Strings in are copied, strings out are new; a failed call changes nothing.
#include <frame/interface_map.h>
#include <frame/object.h>

#include <Greeter.h>

class CGreeter : public frame::ObjectRoot<frame::SingleThreaded>, public IGreeter {
 public:
  CGreeter() = default;
  ~CGreeter();
  CGreeter(const CGreeter&) = delete;
  CGreeter& operator=(const CGreeter&) = delete;

  static const char* class_name() { return "CGreeter"; }
  static const frame::InterfaceEntry* interfaces();

  // IGreeter
  HRESULT STDMETHODCALLTYPE PutText(BSTR text) override;
  HRESULT STDMETHODCALLTYPE GetText(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE ExchangeText(BSTR* text) override;

 private:
  BSTR last_ = nullptr;  // null until told something
};
