#include "web_page_cache.h"

#include <innkeep/message_box.h>

const frame::InterfaceEntry* CWebPageCache::interfaces() {
  static const frame::InterfaceEntry map[] = {
      frame::entry<CWebPageCache, IWebPageCache>(IID_IUnknown),
      frame::entry<CWebPageCache, IWebPageCache>(IID_IWebPageCache),
      frame::end_of_interfaces(),
  };
  return map;
}

// The URL is never read: the box is the whole of the work.
HRESULT CWebPageCache::GetPage(BSTR, BSTR* html_text) {
  MessageBoxA(nullptr, "Click Okay to complete the call!", "Inside GetPage()", MB_OK);
  if (html_text != nullptr) *html_text = nullptr;
  return S_OK;
}
