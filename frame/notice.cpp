#include <frame/module.h>
#include <frame/notice.h>

#include <innkeep/codepage.h>
#include <innkeep/message_box.h>
#include <innkeep/resource.h>

namespace frame {
namespace {

constexpr UINT kCaptionString = 100;
constexpr int kCaptionCapacity = 512;

// The ANSI form of `text`, as long as it needs to be: a character may take more than two bytes
// of the ANSI code page, which is UTF-8 here.
std::optional<std::string> ansi(const OLECHAR* text) {
  if (text == nullptr) return std::nullopt;
  int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string converted(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.resize(static_cast<size_t>(size - 1));  // its NUL
  return converted;
}

}  // namespace

std::optional<std::u16string> notice_caption() {
  char buffer[kCaptionCapacity];
  int length = LoadStringA(this_module().instance(), kCaptionString, buffer, kCaptionCapacity);
  if (length <= 0) return std::nullopt;
  int size = MultiByteToWideChar(CP_ACP, 0, buffer, length, nullptr, 0);
  std::u16string caption(static_cast<size_t>(size > 0 ? size : 0), u'\0');
  MultiByteToWideChar(CP_ACP, 0, buffer, length, caption.data(), size);
  return caption;
}

int show_notice(const OLECHAR* text, const OLECHAR* caption) {
  std::optional<std::string> shown = ansi(text);
  std::optional<std::string> title = ansi(caption);
  return MessageBoxA(nullptr, shown ? shown->c_str() : nullptr, title ? title->c_str() : nullptr, MB_OK);
}

}  // namespace frame
