#pragma once
// What the apartment tests share: a thread in an STA of its own running its message loop, one
// that keeps the MTA, calls whose request and reply carry text, and a bound on every wait.
#include <innkeep/internal/apartment_object.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace innkeep::test {

constexpr auto kBound = std::chrono::seconds(60);

inline std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Calls into `target`, where `answer` makes the reply's text on the target's thread.
template <class Answer>
CallReply call_text(Apartment& target, Answer answer, GUID causality = GUID_NULL) {
  return target.call(CallRequest{causality, {}}, [answer](const CallRequest&) {
    return CallReply{S_OK, bytes_of(answer())};
  });
}

// A thread that joins an STA of its own and pumps its message loop until it is stopped.
class StaThread {
 public:
  StaThread() {
    auto made = std::make_shared<std::promise<std::shared_ptr<Apartment>>>();
    auto ready = made->get_future();
    thread_ = std::thread([made] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      made->set_value(apartment_of_this_thread());
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      CoUninitialize();
    });
    apartment_ = ready.get();
  }
  ~StaThread() { stop(); }
  StaThread(const StaThread&) = delete;
  StaThread& operator=(const StaThread&) = delete;

  Apartment& apartment() const { return *apartment_; }
  std::shared_ptr<Apartment> shared() const { return apartment_; }
  DWORD id() const { return apartment_->thread(); }
  void stop() {
    if (!thread_.joinable()) return;
    PostThreadMessageA(id(), WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  std::shared_ptr<Apartment> apartment_;
  std::thread thread_;
};

// A thread of the process in the MTA for as long as the test needs one there.
class MtaMember {
 public:
  MtaMember() {
    std::promise<void> joined;
    auto ready = joined.get_future();
    thread_ = std::thread([this, &joined] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      joined.set_value();
      leave_.get_future().wait();
      CoUninitialize();
    });
    ready.wait();
  }
  ~MtaMember() {
    leave_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> leave_;
  std::thread thread_;
};

// The process's threads now, as the kernel lists them.
size_t thread_count();
// Waits until the process has at most `count` threads; false when the bound passes.
bool wait_for_thread_count(size_t count);

}  // namespace innkeep::test
