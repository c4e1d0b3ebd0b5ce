#pragma once
// What the wire tests marshal interface pointers with: a reference is the object's index in the
// table (4 bytes), and the table holds each object it carried until it goes. Its object is a
// dispatch interface that answers nothing, enough to travel as VT_UNKNOWN or VT_DISPATCH.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <innkeep/com_object.h>
#include <innkeep/dispatch.h>
#include <innkeep/failure.h>
#include <innkeep/internal/interface_wire.h>

namespace wire_test {

class object_table final : public innkeep::rpc::interface_wire {
 public:
  object_table() = default;
  object_table(const object_table&) = delete;
  object_table& operator=(const object_table&) = delete;
  ~object_table() override {
    for (IUnknown* object : objects_) object->Release();
  }

  // An object carried before keeps its reference, so that the same value writes the same bytes.
  std::vector<uint8_t> marshal(IUnknown* object, REFIID) override {
    auto found = std::find(objects_.begin(), objects_.end(), object);
    if (found == objects_.end()) {
      object->AddRef();
      found = objects_.insert(objects_.end(), object);
    }
    auto index = static_cast<uint32_t>(found - objects_.begin());
    std::vector<uint8_t> reference(sizeof index);
    std::memcpy(reference.data(), &index, sizeof index);
    return reference;
  }
  IUnknown* unmarshal(std::span<const uint8_t> reference, REFIID iid) override {
    uint32_t index = 0;
    if (reference.size() != sizeof index) throw innkeep::DecodeError(RPC_E_INVALID_OBJREF, "not a table reference");
    std::memcpy(&index, reference.data(), sizeof index);
    if (index >= objects_.size()) throw innkeep::DecodeError(RPC_E_INVALID_OBJREF, "no such object in the table");
    void* out = nullptr;
    if (HRESULT hr = objects_[index]->QueryInterface(iid, &out); FAILED(hr))
      throw innkeep::Failure(hr, "no such interface");
    return static_cast<IUnknown*>(out);
  }
  // The table keeps what it carried until it goes, read or not.
  void release(std::span<const uint8_t>) noexcept override {}
  size_t size() const { return objects_.size(); }

 private:
  std::vector<IUnknown*> objects_;
};

class blank_object final : public innkeep::ComObject<IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

}  // namespace wire_test
