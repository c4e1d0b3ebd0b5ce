/*
 * Implements an IReservation whose properties share a single string, so a value put through one
 * property is read back through any other. The property methods forward to a private get and put,
 * which copy the text, so caller and object never share a buffer. The IDispatch methods all
 * refuse, so a late-bound call has to come through DispInvoke with a type description supplied by
 * the caller.
 */
#include "text_record.h"

#include <innkeep/bstr.h>

namespace {

class TextRecord : public IReservation {
 public:
  TextRecord() = default;
  TextRecord(const TextRecord&) = delete;
  TextRecord& operator=(const TextRecord&) = delete;
  virtual ~TextRecord() { SysFreeString(text_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a plain integer, so references must not be taken or released on two threads at
  // once.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the member is gone after the delete.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_HotelName(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_HotelName(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_City(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_City(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_StateProvince(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_StateProvince(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_Country(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_Country(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_ArrivalDate(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_ArrivalDate(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_DepartureDate(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_DepartureDate(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_Summary(BSTR* v) override { return get(v); }

 private:
  // Before the first put, text_ is null and its length 0, so the caller gets an empty string. The
  // caller frees the result.
  HRESULT get(BSTR* v) {
    *v = SysAllocStringLen(text_, SysStringLen(text_));
    return S_OK;
  }
  // Copies by stored length, 7 units for "Cardosa", so embedded nulls survive.
  HRESULT put(BSTR v) { return SysReAllocStringLen(&text_, v, SysStringLen(v)) ? S_OK : E_OUTOFMEMORY; }

  BSTR text_ = nullptr;
  ULONG references_ = 1;
};

}  // namespace

IReservation* make_text_record() { return new TextRecord; }
