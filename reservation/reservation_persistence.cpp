// Persistence of a Reservation: every value goes through the object's own automation dispatch,
// as the Reservation stream's readers and writers on other machines expect.
#include <innkeep/bstr.h>
#include <innkeep/variant.h>

#include <algorithm>
#include <cstring>
#include <string>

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

// The text is written up to its first NUL, with a NUL: a BSTR always ends in one, so the bytes
// go out straight from the value, with no copy.
HRESULT write_text_record(IStream* stream, VARTYPE tag, BSTR value) {
  HRESULT hr = write_exact(stream, &tag, sizeof tag);
  if (FAILED(hr)) return hr;
  DWORD count = 0;
  if (value != nullptr) count = static_cast<DWORD>(std::char_traits<OLECHAR>::length(value) + 1) * sizeof(OLECHAR);
  hr = write_exact(stream, &count, sizeof count);
  if (SUCCEEDED(hr) && count != 0) hr = write_exact(stream, value, count);
  return hr;
}

// Reads `count` bytes (the characters and their NUL, count >= 2) straight into the storage of a
// new BSTR, which a BSTR of count - 2 bytes has. It grows a piece at a time, so a byte count
// larger than the stream never makes the reader allocate it first.
HRESULT read_text_bytes(IStream* stream, DWORD count, BSTR& text) {
  BSTR grown = nullptr;
  for (DWORD done = 0; done < count;) {
    DWORD piece = std::min<DWORD>(kReadPiece, count - done);
    BSTR larger = SysAllocStringByteLen(nullptr, done + piece - sizeof(OLECHAR));
    if (larger == nullptr) {
      SysFreeString(grown);
      return E_OUTOFMEMORY;
    }
    if (grown != nullptr) std::memcpy(larger, grown, done);
    SysFreeString(grown);
    grown = larger;
    HRESULT hr = read_exact(stream, reinterpret_cast<uint8_t*>(grown) + done, piece);
    if (FAILED(hr)) {
      SysFreeString(grown);
      return hr;
    }
    done += piece;
  }
  if (grown[count / sizeof(OLECHAR) - 1] != 0) {  // the record's NUL, where the BSTR keeps its own
    SysFreeString(grown);
    return E_FAIL;
  }
  text = grown;
  return S_OK;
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
  return read_text_bytes(stream, count, text);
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
  return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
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
    if (dispatch == nullptr &&
        FAILED(static_cast<IReservation*>(this)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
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
