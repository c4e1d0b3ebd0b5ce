#pragma once
// The object behind the NDR engine's test interface, counting its calls.
#include <innkeep/bstr.h>
#include <innkeep/com_object.h>
#include <innkeep/task_memory.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ndr_test_interface.h"

namespace innkeep::test {

class TestNdrObject final : public ComObject<ITestNdr> {
 public:
  int calls = 0;
  HRESULT result = S_OK;  // what each call answers

  HRESULT STDMETHODCALLTYPE Add(LONG a, SHORT b, LONG* total) override {
    ++calls;
    *total = a + b;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SumItems(LONG count, SHORT* items, LONG* sum) override {
    ++calls;
    *sum = std::accumulate(items, items + count, LONG{0});
    return result;
  }
  HRESULT STDMETHODCALLTYPE Reverse(Counted* in, Counted** out) override {
    ++calls;
    if (!in) return result;
    std::vector<LONG> items = items_of(in);
    std::reverse(items.begin(), items.end());
    *out = make_counted(in->tag + 1, items);
    return result;
  }
  HRESULT STDMETHODCALLTYPE Mix(double scale, BSTR* text, LONGLONG* big) override {
    ++calls;
    std::u16string joined(*text ? *text : u"", SysStringLen(*text));
    joined += u"!";
    SysFreeString(*text);
    *text = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
    // A scale from the wire may be any double: only what fits a LONGLONG converts.
    double scaled = scale * 1000000;
    *big = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18 ? static_cast<LONGLONG>(scaled) : 0;
    return result;
  }
};

}  // namespace innkeep::test
