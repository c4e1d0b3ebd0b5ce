#pragma once
// What the error object tests share: an error object's fields as one value, an object made of
// them, and the calling thread's error object read back into them.
#include <innkeep/bstr.h>
#include <innkeep/com_ptr.h>
#include <innkeep/error_info.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace error_test {

struct ErrorFields {
  GUID guid{};
  std::u16string source;
  std::u16string description;
  std::u16string help_file;
  DWORD help_context = 0;
  bool operator==(const ErrorFields&) const = default;
};

inline innkeep::ComPtr<IErrorInfo> error_object(const ErrorFields& f) {
  innkeep::ComPtr<ICreateErrorInfo> made;
  EXPECT_EQ(CreateErrorInfo(&made), S_OK);
  made->SetGUID(f.guid);
  made->SetSource(const_cast<LPOLESTR>(f.source.c_str()));
  made->SetDescription(const_cast<LPOLESTR>(f.description.c_str()));
  made->SetHelpFile(const_cast<LPOLESTR>(f.help_file.c_str()));
  made->SetHelpContext(f.help_context);
  innkeep::ComPtr<IErrorInfo> info;
  EXPECT_EQ(made->QueryInterface(IID_IErrorInfo, info.ReleaseAndGetVoidAddress()), S_OK);
  return info;
}

// Makes it the calling thread's error object.
inline void set_error(const ErrorFields& f) { SetErrorInfo(0, error_object(f).Get()); }

inline std::u16string text_of(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
  BSTR text = nullptr;
  EXPECT_EQ((info->*get)(&text), S_OK);
  std::u16string out(text ? text : u"", SysStringLen(text));
  SysFreeString(text);
  return out;
}

// The calling thread's error object, taken as GetErrorInfo hands it over; none when there is none.
inline std::optional<ErrorFields> taken_error() {
  innkeep::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK) return std::nullopt;
  ErrorFields f;
  EXPECT_EQ(info->GetGUID(&f.guid), S_OK);
  f.source = text_of(info.Get(), &IErrorInfo::GetSource);
  f.description = text_of(info.Get(), &IErrorInfo::GetDescription);
  f.help_file = text_of(info.Get(), &IErrorInfo::GetHelpFile);
  EXPECT_EQ(info->GetHelpContext(&f.help_context), S_OK);
  return f;
}

}  // namespace error_test
