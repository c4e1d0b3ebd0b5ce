// Calls carried into other apartments of the process: where they run, what comes back, the
// causality nested calls share, and one call at a time on an STA.
#include <innkeep/failure.h>
#include <innkeep/internal/apartment_object.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "apartment_threads.h"

namespace {

using innkeep::Apartment;
using innkeep::ApartmentKind;
using innkeep::CallReply;
using innkeep::CallRequest;
using innkeep::test::bytes_of;
using innkeep::test::call_text;
using innkeep::test::StaThread;
using innkeep::test::text_of;

// What a served call notes about itself from the inside: its thread, the kind of apartment it
// finds itself in, and the causality it is served under.
struct Hop {
  DWORD thread;
  ApartmentKind kind;
  GUID causality;
};

// Calls chain[at], which calls chain[at + 1] while it is served, and so on: "0(1(2()))" for
// three apartments. Each hop says where it ran.
std::string call_through(const std::vector<Apartment*>& chain, size_t at, std::vector<Hop>& seen) {
  // Past the last apartment there is nothing to call, so the innermost hop closes on an empty
  // string: for two apartments hop 1 answers "1()" and hop 0 wraps it as "0(1())".
  if (at == chain.size()) return "";
  CallReply reply = call_text(*chain[at], [&chain, at, &seen] {
    // Noted before going deeper, so seen[i] belongs to chain[i]. The vector is filled from several
    // threads without a lock, which works because each hop waits for the next and so one at a time
    // touches it.
    seen.push_back(Hop{GetCurrentThreadId(), innkeep::current_apartment(), innkeep::serving_causality()});
    return std::to_string(at) + "(" + call_through(chain, at + 1, seen) + ")";
  });
  EXPECT_EQ(reply.result, S_OK) << "hop " << at;
  return text_of(reply.body);
}

TEST(ApartmentCalls, ChainsRunEachHopInItsApartmentAndShareOneCausality) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  StaThread b, c;
  // The map holds plain pointers, so the apartments have to outlast the loop. That is why b and c
  // are stopped and the test's own apartment is left only after it.
  std::map<char, Apartment*> named{{'A', innkeep::apartment_of_this_thread().get()},
                                   {'B', &b.apartment()},
                                   {'C', &c.apartment()},
                                   {'M', innkeep::multi_threaded_apartment().get()}};
  ASSERT_NE(named['M'], nullptr);
  struct Case {
    const char* chain;  // called from A, the test's own STA
    const char* why;
  };
  const Case cases[] = {
      {"BAB", "an STA calls another that calls back into the first while it waits, three deep"},
      {"BABABA", "callbacks nest to any depth"},
      {"BCBC", "two STAs that each wait on the other"},
      {"MB", "STA -> MTA -> STA"},
      {"MBMA", "STA -> MTA -> STA -> MTA -> back into the waiting first"},
      {"MM", "a call into the MTA from the MTA runs on the calling thread"},
      {"A", "a call into the caller's own apartment runs at once"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.chain) + ": " + test.why);
    std::vector<Apartment*> chain;
    for (const char* name = test.chain; *name != '\0'; ++name) chain.push_back(named[*name]);
    std::vector<Hop> seen;
    std::string expected;
    // For "BAB" this builds "0(1(2(" and the next line adds three closing brackets: "0(1(2()))".
    for (size_t i = 0; i < chain.size(); ++i) expected += std::to_string(i) + "(";
    expected += std::string(chain.size(), ')');
    EXPECT_EQ(call_through(chain, 0, seen), expected);
    ASSERT_EQ(seen.size(), chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(seen[i].kind, chain[i]->kind()) << "hop " << i;
      EXPECT_TRUE(seen[i].causality == seen[0].causality) << "hop " << i << " nests in the first call";
      // An STA hop must run on that apartment's one thread. An MTA hop called directly from the
      // MTA stays on its caller's thread, while one that comes from an STA may run on any thread
      // except the three STA threads. In "MM" hop 0 takes the last branch and hop 1 the middle
      // one.
      if (chain[i]->kind() == ApartmentKind::single_threaded) {
        EXPECT_EQ(seen[i].thread, chain[i]->thread()) << "hop " << i;
      } else if (i > 0 && chain[i - 1] == chain[i]) {
        EXPECT_EQ(seen[i].thread, seen[i - 1].thread) << "hop " << i;
      } else {
        for (DWORD sta : {GetCurrentThreadId(), b.id(), c.id()}) EXPECT_NE(seen[i].thread, sta) << "hop " << i;
      }
    }
    // Together with the comparison in the loop this rules out that the hops agree merely because
    // all of them saw GUID_NULL.
    EXPECT_FALSE(seen[0].causality == GUID_NULL);
    EXPECT_TRUE(innkeep::serving_causality() == GUID_NULL) << "the caller serves nothing once its call returned";
  }
  b.stop();
  c.stop();
  CoUninitialize();
}

TEST(ApartmentCalls, EachCallThatNothingCausedHasACausalityOfItsOwnAndAGivenOneIsKept) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  StaThread b;
  // Makes one call with the given causality and returns the one it was served under. The request
  // handed to the callback must carry the same value, so for GUID_NULL the fresh causality is
  // already filled in there.
  auto causality_seen = [&](GUID given) {
    GUID seen = GUID_NULL;
    b.apartment().call(CallRequest{given, {}}, [&seen](const CallRequest& request) {
      seen = innkeep::serving_causality();
      EXPECT_TRUE(seen == request.causality);
      return CallReply{};
    });
    return seen;
  };
  GUID first = causality_seen(GUID_NULL);
  GUID second = causality_seen(GUID_NULL);
  EXPECT_FALSE(first == GUID_NULL);
  EXPECT_FALSE(first == second);
  const GUID given = {0x12345678, 0x9abc, 0x4def, {0x80, 1, 2, 3, 4, 5, 6, 7}};
  EXPECT_TRUE(causality_seen(given) == given);
  b.stop();
  CoUninitialize();
}

TEST(ApartmentCalls, RequestAndReplyBytesAndResultsTravelAsTheyAre) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  StaThread b;
  // The length is spelled out because a constructor that looks for the terminator would stop at
  // the embedded nul after 5 bytes: 3 for "caf", 2 for the accented letter in UTF-8, 1 for the nul
  // and 3 for "end" make 9.
  std::string with_nul("caf\xc3\xa9\0end", 9);
  struct Case {
    const char* what;
    std::function<CallReply(const CallRequest&)> serve;
    HRESULT result;
    std::string body;
  };
  // The last two rows throw on the target's thread and the caller still gets an ordinary reply. A
  // Failure keeps its HRESULT but its text does not travel, and any other exception becomes
  // RPC_E_SERVERFAULT.
  const Case cases[] = {
      {"an echo",
       [](const CallRequest& r) {
         return CallReply{S_OK, r.body};
       },
       S_OK, with_nul},
      {"a failure with bytes",
       [](const CallRequest&) {
         return CallReply{E_ACCESSDENIED, bytes_of("why")};
       },
       E_ACCESSDENIED, "why"},
      {"a success code",
       [](const CallRequest&) {
         return CallReply{S_FALSE, {}};
       },
       S_FALSE, ""},
      {"a Failure thrown", [](const CallRequest&) -> CallReply { throw innkeep::Failure(E_INVALIDARG, "bad"); },
       E_INVALIDARG, ""},
      {"anything else thrown", [](const CallRequest&) -> CallReply { throw 42; }, RPC_E_SERVERFAULT, ""},
  };
  for (const Case& test : cases) {
    CallReply reply = b.apartment().call(CallRequest{GUID_NULL, bytes_of(with_nul)}, test.serve);
    EXPECT_EQ(reply.result, test.result) << test.what;
    EXPECT_EQ(text_of(reply.body), test.body) << test.what;
  }
  b.stop();
  CoUninitialize();
}

TEST(ApartmentCalls, AThreadInNoApartmentCannotCall) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  StaThread b;
  bool ran = false;
  HRESULT result = S_OK;
  // This new thread does not initialise COM. Joining it before the checks makes reading result and
  // ran from the test's thread well ordered.
  std::thread([&] {
    result = call_text(b.apartment(), [&] {
               ran = true;
               return "";
             }).result;
  }).join();
  EXPECT_EQ(result, CO_E_NOTINITIALIZED);
  EXPECT_FALSE(ran);
  b.stop();
  CoUninitialize();
}

TEST(ApartmentCalls, SixteenCallersOfOneStaAreServedOneAtATimeInOrderPerCaller) {
  StaThread target;
  constexpr int kCallers = 16;
  constexpr int kCalls = 40;
  std::atomic<int> in_service{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> off_thread{false};
  std::vector<std::vector<int>> served(kCallers);  // touched only on the target's thread
  // Each caller writes its own element and the test reads them after the join, so no lock is
  // needed.
  std::vector<int> failed(kCallers, 0);
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      // Even callers are STAs and odd ones belong to the MTA, so both kinds compete for the
      // target.
      CoInitializeEx(nullptr, caller % 2 ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
      for (int call = 0; call < kCalls; ++call) {
        CallReply reply = target.apartment().call(
            CallRequest{GUID_NULL, bytes_of(std::to_string(call))}, [&, caller](const CallRequest& request) {
              int now = ++in_service;
              int most = most_at_once.load();
              // Raises the maximum without a lock. When another thread changes it first, the
              // failed exchange reloads most, and the loop ends as soon as the stored value is at
              // least now.
              while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
              }
              if (GetCurrentThreadId() != target.id()) off_thread = true;
              served[caller].push_back(std::stoi(text_of(request.body)));
              std::this_thread::yield();  // room for another call to overlap, were that possible
              --in_service;
              return CallReply{S_OK, request.body};
            });
        // The callback echoes the request, so the reply to call 7 must read "7".
        if (reply.result != S_OK || text_of(reply.body) != std::to_string(call)) ++failed[caller];
      }
      CoUninitialize();
    });
  }
  for (auto& caller : callers) caller.join();
  // The callers are joined first, because the target has to keep serving until the last of the 640
  // calls is answered. Once it has stopped, served can be read from this thread.
  target.stop();
  EXPECT_EQ(most_at_once.load(), 1);
  EXPECT_FALSE(off_thread.load());
  for (int caller = 0; caller < kCallers; ++caller) {
    EXPECT_EQ(failed[caller], 0) << "caller " << caller;
    // The numbers 0 to 39 in order: a lost, repeated or reordered call makes the vectors differ.
    std::vector<int> expected(kCalls);
    for (int call = 0; call < kCalls; ++call) expected[call] = call;
    EXPECT_EQ(served[caller], expected) << "caller " << caller;
  }
}

}  // namespace
