// Persistence of a Reservation: every value goes through the object's own automation dispatch,
// as the Reservation stream's readers and writers on other machines expect.
#include <innkeep/bstr.h>
#include <innkeep/variant.h>

#include <cstring>
#include <vector>

#include "reservation.h"
#include "reservation_stream.h"

namespace {

using namespace reservation_stream;

// Text payloads are read in pieces so that a byte count larger than the stream never makes
// the reader allocate it first.
constexpr ULONG kReadPiece = 64 * 1024;

HRESULT write_exact(IStream* stream, const void* bytes, ULONG size) { return stream->Write(bytes, size, nullptr); }

// A read that fails gives its failure; one that delivers fewer bytes than asked means the stream
// ended inside the record.
HRESULT read_exact(IStream* stream, void* bytes, ULONG size) {
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}

HRESULT write_text_record(IStream* stream, VARTYPE tag, BSTR value) {
  HRESULT hr = write_exact(stream, &tag, sizeof tag);
  if (FAILED(hr)) return hr;
  BSTR copy = SysAllocString(value);  // up to the first NUL
  DWORD count = copy != nullptr ? SysStringByteLen(copy) + sizeof(OLECHAR) : 0;
  hr = write_exact(stream, &count, sizeof count);
  if (SUCCEEDED(hr) && count != 0) hr = write_exact(stream, copy, count);
  SysFreeString(copy);
  return hr;
}

HRESULT read_text(IStream* stream, BSTR& text) {
  DWORD count = 0;
  HRESULT hr = read_exact(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  text = nullptr;
  if (count == 0) return S_OK;
  // A count of 1 would leave a negative length: no storage can be had for it.
  if (count == 1) return E_OUTOFMEMORY;
  if (count % 2 != 0) return E_FAIL;
  std::vector<uint8_t> bytes;
  for (DWORD done = 0; done < count;) {
    ULONG piece = std::min<DWORD>(kReadPiece, count - done);
    bytes.resize(done + piece);
    hr = read_exact(stream, bytes.data() + done, piece);
    if (FAILED(hr)) return hr;
    done += piece;
  }
  if (bytes[count - 1] != 0 || bytes[count - 2] != 0) return E_FAIL;
  text = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes.data()), count - sizeof(OLECHAR));
  return text != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Reads one property record into `value` (VT_EMPTY on entry).
HRESULT read_record(IStream* stream, VARIANT& value) {
  VARTYPE tag = 0;
  HRESULT hr = read_exact(stream, &tag, sizeof tag);
  if (FAILED(hr)) return hr;
  // An object record would let the stream choose which class gets created.
  if (is_object_tag(tag)) return E_FAIL;
  if (size_t size = fixed_payload_size(tag)) {
    hr = read_exact(stream, &value.llVal, static_cast<ULONG>(size));
    if (SUCCEEDED(hr)) value.vt = tag;
    return hr;
  }
  BSTR text = nullptr;
  hr = read_text(stream, text);
  if (FAILED(hr)) return hr;
  value.vt = VT_BSTR;
  value.bstrVal = text;
  if (tag == VT_BSTR) return S_OK;
  return VariantChangeType(&value, &value, 0, tag);
}

HRESULT get_property(IDispatch* dispatch, DISPID id, VARIANT& value) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
}

HRESULT put_property(IDispatch* dispatch, DISPID id, VARIANT& value) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {&value, &named, 1, 1};
  return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                          nullptr);
}

}  // namespace

HRESULT CReservation::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_Reservation;
  return S_OK;
}

HRESULT CReservation::IsDirty() { return needs_save_ ? S_OK : S_FALSE; }

HRESULT CReservation::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT CReservation::InitNew() { return S_OK; }

HRESULT CReservation::Save(IStream* stream, BOOL) {
  if (stream == nullptr) return E_POINTER;
  DWORD version = kVersion;
  HRESULT hr = write_exact(stream, &version, sizeof version);
  if (FAILED(hr)) return hr;
  IDispatch* dispatch = nullptr;
  for (const PropertyEntry& entry : kPropertyMap) {
    if (dispatch == nullptr && FAILED(static_cast<IReservation*>(this)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
      hr = E_FAIL;
      break;
    }
    VARIANT value;
    VariantInit(&value);
    if (FAILED(get_property(dispatch, entry.dispid, value)) || value.vt != VT_BSTR) {
      VariantClear(&value);
      hr = E_FAIL;
      break;
    }
    hr = write_text_record(stream, value.vt, value.bstrVal);
    VariantClear(&value);
    if (FAILED(hr)) break;
  }
  if (dispatch != nullptr) dispatch->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CReservation::Load(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  DWORD version = 0;
  HRESULT hr = read_exact(stream, &version, sizeof version);
  if (FAILED(hr)) return hr;
  if (version > kVersion) return E_FAIL;
  IDispatch* dispatch = nullptr;
  for (const PropertyEntry& entry : kPropertyMap) {
    VARIANT value;
    VariantInit(&value);
    hr = read_record(stream, value);
    if (SUCCEEDED(hr) && dispatch == nullptr &&
        FAILED(static_cast<IReservation*>(this)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
      hr = E_FAIL;
    if (SUCCEEDED(hr) && FAILED(put_property(dispatch, entry.dispid, value))) hr = E_FAIL;
    VariantClear(&value);
    if (FAILED(hr)) break;
  }
  if (dispatch != nullptr) dispatch->Release();
  if (FAILED(hr)) return hr;
  needs_save_ = VARIANT_FALSE;
  return S_OK;
}
