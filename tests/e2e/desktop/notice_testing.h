#pragma once
// What the tests of the components that show a booking's summary in a notice share: a record
// whose Summary reads as the test says, a call on a thread of its own that its notice blocks,
// and the desktop's answer to that notice.
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/com_object.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <reservation.h>

#include "child_process.h"
#include "undispatched.h"

namespace innkeep::test {

// A record whose Summary reads as the test says; nothing else of it is read.
class SummaryRecord final : public ComObject<Undispatched<IReservation>, AlsoAnswers<IDispatch>> {
 public:
  SummaryRecord(HRESULT result, std::u16string summary) : result_(result), summary_(std::move(summary)) {}
  int summary_reads = 0;

  HRESULT STDMETHODCALLTYPE get_Summary(BSTR* pSummary) override {
    ++summary_reads;
    *pSummary = SUCCEEDED(result_) ? SysAllocString(summary_.c_str()) : nullptr;
    return result_;
  }
  HRESULT STDMETHODCALLTYPE get_HotelName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_HotelName(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_City(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_City(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StateProvince(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StateProvince(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Country(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Country(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ArrivalDate(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ArrivalDate(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DepartureDate(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DepartureDate(BSTR) override { return E_NOTIMPL; }

 private:
  HRESULT result_;
  std::u16string summary_;
};

// A call on a thread of its own, which a notice blocks until it is answered.
class NoticeCall {
 public:
  template <class Call>
  explicit NoticeCall(Call call)
      : thread_([this, call] {
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          done_.set_value(call());
          CoUninitialize();
        }) {}
  NoticeCall(const NoticeCall&) = delete;
  NoticeCall& operator=(const NoticeCall&) = delete;
  // A call still blocked in a notice is let go by ending the desktop, which ends the box.
  ~NoticeCall() {
    if (!result()) desktop_tool({"stop"});
    thread_.join();
  }

  // What the call answered, once it has returned within a generous bound.
  std::optional<HRESULT> result() {
    if (!answer_) {
      if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
      answer_ = future_.get();
    }
    return answer_;
  }

 private:
  std::promise<HRESULT> done_;
  std::future<HRESULT> future_ = done_.get_future();
  std::optional<HRESULT> answer_;
  std::thread thread_;
};

// The windows on the desktop.
inline nlohmann::json desktop_windows() {
  auto listed = desktop_tool({"list", "--json"});
  EXPECT_EQ(listed.status, 0) << listed.output;
  return listed.status == 0 ? nlohmann::json::parse(listed.output) : nlohmann::json::array();
}

// Waits for the notice under `caption`, checks it is the one box on the desktop, a plain box
// with no owner, no icon and one OK button, showing `text`, and answers it.
inline void answer_notice(const std::string& caption, const std::string& text) {
  auto found = desktop_tool({"wait", "--caption", caption, "--timeout", "60", "--json"});
  ASSERT_EQ(found.status, 0) << found.output;
  nlohmann::json box = nlohmann::json::parse(found.output);
  EXPECT_EQ(box["kind"], "box");
  EXPECT_EQ(box["text"], text);
  EXPECT_EQ(box["owner"], nullptr);
  EXPECT_EQ(box["icon"], "");
  ASSERT_EQ(box["buttons"].size(), 1u);
  EXPECT_EQ(box["buttons"][0]["text"], "OK");
  EXPECT_EQ(desktop_windows().size(), 1u) << "one notice";
  EXPECT_EQ(desktop_tool({"answer", std::to_string(box["id"].get<int>()), "ok"}).status, 0);
}

}  // namespace innkeep::test
