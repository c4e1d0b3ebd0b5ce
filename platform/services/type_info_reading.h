#pragma once
// Reading the type descriptions the catalog takes its facts from. A failure to read is a
// Failure naming what was being read.
#include <innkeep/com_ptr.h>
#include <innkeep/typelib.h>

#include <string>

namespace innkeep::catalog {

// Refuses with "cannot <doing> (0x...)" when `hr` is a failure.
void check_read(HRESULT hr, const std::string& doing);

// A type's name in its library.
std::string type_name(ITypeInfo* info);

// A type's attributes, handed back when done.
class TypeAttributes {
 public:
  explicit TypeAttributes(ITypeInfo* info);
  ~TypeAttributes();
  TypeAttributes(const TypeAttributes&) = delete;
  TypeAttributes& operator=(const TypeAttributes&) = delete;
  const TYPEATTR* operator->() const { return attr_; }

 private:
  ITypeInfo* info_;
  TYPEATTR* attr_ = nullptr;
};

// The interface in the class's list of implemented interfaces at `index`.
ComPtr<ITypeInfo> implemented_interface(ITypeInfo* info, UINT index);

// Whether the type carries the custom attribute `guid`, whatever its value.
bool carries(ITypeInfo* info, REFGUID guid);

// Whether the class lists `iid` among the interfaces it implements.
bool implements(ITypeInfo* info, REFIID iid);

}  // namespace innkeep::catalog
