// Calls through proxies into other apartments: arguments and results as they went, callbacks
// into a caller that waits, chains through the MTA, and many callers of one STA object.
#include <innkeep/bstr.h>

#include <future>
#include <map>
#include <thread>

#include "marshal_fixture.h"

namespace innkeep::test {
namespace {

// Calls objects in other apartments through proxies and checks what came back and where each call
// was served. The callee's marshaled bytes are unmarshaled on the calling thread, which then calls
// the proxy. In the first three tests a shared Record collects one visit per call, and the test
// takes the visits afterwards and compares them in order. The last test keeps its own records in a
// Turnstile, to see whether calls overlap.
struct TextCase {
  const char* name;
  std::u16string text;
  // Sends a null BSTR instead of an allocated empty one; text must then be empty, since the
  // expected answer is built from it.
  bool null;
};

class CallValues : public Marshaling, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CallValues, ArgumentsAndResultsTravelAsTheyAre) {
  StaThread server;
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> proxy;
  ASSERT_EQ(unmarshal(export_from(server.apartment(), record), IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress()),
            S_OK);
  const TextCase& c = GetParam();
  // The length is passed along, so all three units of the embedded_nul case go out; SysAllocString
  // would stop at the NUL.
  BSTR text =
      c.null ? nullptr
             : SysAllocStringLen(reinterpret_cast<const OLECHAR*>(c.text.data()), static_cast<UINT>(c.text.size()));
  LONG sum = 0;
  BSTR joined = nullptr;
  // One negative and one large argument; their sum, 1073741824 - 7 = 1073741817, still fits a
  // LONG.
  ASSERT_EQ(proxy->Combine(-7, 1 << 30, text, &sum, &joined), S_OK);
  EXPECT_EQ(sum, (1 << 30) - 7);
  // Compared by length, not up to a NUL: null and empty both come back as "!", embedded_nul as
  // four units.
  EXPECT_EQ(std::u16string(joined, SysStringLen(joined)), c.text + u"!");
  auto visits = record->taken();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].thread, server.id()) << "served on the object's own thread";
  SysFreeString(text);
  SysFreeString(joined);
}

INSTANTIATE_TEST_SUITE_P(Texts, CallValues,
                         ::testing::Values(TextCase{"null", u"", true}, TextCase{"empty", u"", false},
                                           TextCase{"ascii", u"Grand Hotel", false},
                                           TextCase{"embedded_nul", std::u16string(u"a\0b", 3), false},
                                           TextCase{"non_ascii", u"H\u00f4tel \u6771\u4eac \U0001F6CE", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// The caller's STA serves the callee's callbacks while it waits, three calls deep, all under
// the causality of the first call.
TEST_F(Marshaling, CallbacksNestThreeDeepIntoTheWaitingCaller) {
  StaThread other;
  auto record = std::make_shared<Record>();
  ComPtr<ITestRelay> remote;
  ASSERT_EQ(unmarshal(export_from(other.apartment(), record, MSHLFLAGS_NORMAL, IID_ITestRelay), IID_ITestRelay,
                      remote.ReleaseAndGetVoidAddress()),
            S_OK);
  ComPtr<ITestRelay> local;
  local.Attach(static_cast<ITestRelay*>(new TestObject(record)));
  LONG reached = 0;
  // The depth drops by one with each hop: 3 runs in the other STA, 2 here, 1 there, 0 here.
  // reached is the thread that served depth 0.
  ASSERT_EQ(remote->Relay(local.Get(), 3, &reached), S_OK);

  DWORD here = GetCurrentThreadId();
  EXPECT_EQ(static_cast<DWORD>(reached), here);
  auto visits = record->taken();
  ASSERT_EQ(visits.size(), 4u);
  const DWORD expected[] = {other.id(), here, other.id(), here};
  for (size_t i = 0; i < visits.size(); ++i) {
    EXPECT_EQ(visits[i].depth, static_cast<LONG>(3 - i));
    EXPECT_EQ(visits[i].thread, expected[i]) << "depth " << visits[i].depth;
    // Without this check, four null GUIDs would satisfy the equality below.
    EXPECT_NE(visits[0].causality, GUID_NULL);
    EXPECT_EQ(visits[i].causality, visits[0].causality) << "depth " << visits[i].depth;
  }
}

// An STA calls an MTA object, which calls an object of a third STA, which calls the MTA object
// again: each runs in its own apartment, the MTA's on its workers.
TEST_F(Marshaling, ChainsRunThroughTheMultiThreadedApartment) {
  MtaMember member;
  StaThread third;
  auto record = std::make_shared<Record>();
  ComPtr<ITestRelay> in_mta;
  ASSERT_EQ(unmarshal(export_from(*multi_threaded_apartment(), record, MSHLFLAGS_NORMAL, IID_ITestRelay),
                      IID_ITestRelay, in_mta.ReleaseAndGetVoidAddress()),
            S_OK);
  ComPtr<ITestRelay> in_third;
  ASSERT_EQ(unmarshal(export_from(third.apartment(), record, MSHLFLAGS_NORMAL, IID_ITestRelay), IID_ITestRelay,
                      in_third.ReleaseAndGetVoidAddress()),
            S_OK);
  LONG reached = 0;
  // Handing on a proxy: the MTA gets a reference to the third STA's object, not to this one's.
  ASSERT_EQ(in_mta->Relay(in_third.Get(), 2, &reached), S_OK);

  auto visits = record->taken();
  // Depth 2 runs in the MTA, 1 in the third STA, 0 in the MTA again. The two MTA visits are
  // checked by apartment, not by a common thread, since different workers may serve them.
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].apartment, ApartmentKind::multi_threaded);
  EXPECT_EQ(visits[1].thread, third.id());
  EXPECT_EQ(visits[1].apartment, ApartmentKind::single_threaded);
  EXPECT_EQ(visits[2].apartment, ApartmentKind::multi_threaded);
  for (const auto& visit : visits) EXPECT_NE(visit.thread, GetCurrentThreadId());
  EXPECT_EQ(static_cast<DWORD>(reached), visits[2].thread);
}

// An object that notes when two calls overlap.
class Turnstile final : public ComObject<ITestCombiner> {
 public:
  HRESULT STDMETHODCALLTYPE Combine(LONG caller, LONG sequence, BSTR, LONG* sum, BSTR* joined) override {
    // fetch_add returns the count before this call: 0 when alone, 1 or more while another call has
    // yet to reach the fetch_sub below.
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    {
      // Keeps the vectors intact if calls do overlap, so that the test can still report it.
      std::lock_guard lock(mutex_);
      order_.emplace_back(caller, sequence);
      threads_.push_back(GetCurrentThreadId());
    }
    *sum = caller + sequence;
    *joined = nullptr;
    inside_.fetch_sub(1);
    return S_OK;
  }

  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::mutex mutex_;
  std::vector<std::pair<LONG, LONG>> order_;
  std::vector<DWORD> threads_;
};

TEST_F(Marshaling, SixteenCallersOfOneStaObjectAreServedOneAtATimeInOrder) {
  constexpr int kCallers = 16;
  constexpr int kCalls = 25;
  StaThread server;
  ComPtr<Turnstile> object;
  std::vector<uint8_t> reference;
  ASSERT_EQ(run_in(server.apartment(),
                   [&] {
                     object.Attach(new Turnstile);
                     // A table-strong reference can be unmarshaled many times, here by each of the
                     // 16 callers; a normal one serves a single unmarshal. It holds the object
                     // until release_marshal_data below.
                     reference = marshaled(IID_ITestCombiner, object.Get(), MSHLFLAGS_TABLESTRONG);
                     return S_OK;
                   }),
            S_OK);

  std::vector<std::future<HRESULT>> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    // caller is captured by value because the loop changes it while the thread runs.
    callers.push_back(std::async(std::launch::async, [&, caller] {
      // Half the callers in STAs of their own, half in the MTA.
      CoInitializeEx(nullptr, caller % 2 ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
      HRESULT hr;
      {
        // Scoped to the inner block so that the proxy is released before CoUninitialize.
        ComPtr<ITestCombiner> proxy;
        hr = unmarshal(reference, IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress());
        for (int call = 0; SUCCEEDED(hr) && call < kCalls; ++call) {
          LONG sum = 0;
          BSTR joined = nullptr;
          hr = proxy->Combine(caller, call, nullptr, &sum, &joined);
          // A wrong sum becomes a failure and ends the loop: call 4 of caller 3 must give 7.
          if (SUCCEEDED(hr) && sum != caller + call) hr = E_FAIL;
        }
      }
      CoUninitialize();
      return hr;
    }));
  }
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(caller.get(), S_OK);
  }

  EXPECT_FALSE(object->overlapped_) << "two calls ran at once in the STA";
  ASSERT_EQ(object->order_.size(), size_t{kCallers * kCalls});
  // Holds the sequence number due next from each caller, starting at 0. The 400 entries may
  // interleave between callers, but those of one caller must read 0 to 24 in order.
  std::map<LONG, LONG> next;
  for (auto [caller, sequence] : object->order_) EXPECT_EQ(sequence, next[caller]++) << "caller " << caller;
  for (DWORD thread : object->threads_) EXPECT_EQ(thread, server.id());
  EXPECT_EQ(release_marshal_data(reference), S_OK);
  ASSERT_EQ(run_in(server.apartment(),
                   [&] {
                     // The test's own reference is dropped in the STA that made the object, after
                     // the table's has been released.
                     object = nullptr;
                     return S_OK;
                   }),
            S_OK);
}

}  // namespace
}  // namespace innkeep::test
