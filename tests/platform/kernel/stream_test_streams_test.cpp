// The failing and short streams that tests of stream readers and writers use.
#include <innkeep/memory_stream.h>
#include <innkeep/test_streams.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using innkeep::ComPtr;
using innkeep::StreamFault;
using innkeep::TestStream;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits or underscores. The call number counts from 1, as the loop in the test below does.
struct ReadFaultCase {
  const char* name;
  ULONG failing_call;
  HRESULT error;
};

// Test names say which case this is; the listing need not dump its bytes.
void PrintTo(const ReadFaultCase& c, std::ostream* out) { *out << c.name; }

class ReadFaults : public ::testing::TestWithParam<ReadFaultCase> {};

// Three reads of two bytes go over six bytes, and one of them fails, so four bytes arrive
// whichever call is chosen. With call 2 failing, call 1 gives "ab", call 2 gives nothing and call
// 3 gives "cd".
TEST_P(ReadFaults, OnlyTheChosenReadFailsAndMovesNothing) {
  const ReadFaultCase& c = GetParam();
  StreamFault fault;
  fault.read_call = c.failing_call;
  fault.read_error = c.error;
  ComPtr<TestStream> stream = innkeep::create_failing_stream(bytes_of("abcdef"), fault);
  std::string got_text;
  for (ULONG call = 1; call <= 3; ++call) {
    char buffer[2] = {'?', '?'};
    // 99 is a count no read here can give, so the 0 expected after a failure must have been stored
    // by the failing call itself.
    ULONG got = 99;
    HRESULT hr = stream->Read(buffer, 2, &got);
    if (call == c.failing_call) {
      EXPECT_EQ(hr, c.error);
      EXPECT_EQ(got, 0u);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(got, 2u);
      got_text.append(buffer, got);
    }
  }
  // The failed call did not move the pointer: the later reads go on where the last good one ended.
  EXPECT_EQ(got_text, "abcd");
  // The log holds the size each call asked for, and the failed call is in it too.
  EXPECT_EQ(stream->read_sizes(), (std::vector<ULONG>{2, 2, 2}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFaults,
                         ::testing::Values(ReadFaultCase{"FirstReadFault", 1, STG_E_READFAULT},
                                           ReadFaultCase{"SecondAccessDenied", 2, STG_E_ACCESSDENIED},
                                           ReadFaultCase{"ThirdFail", 3, E_FAIL}),
                         [](const auto& test) { return std::string(test.param.name); });

// The middle one of three writes fails. Its six bytes must leave no trace in the contents, and the
// third write must land directly behind the first, which gives "vermore" and no gap.
TEST(FailingStream, TheChosenWriteFailsAndWhatWasWrittenStays) {
  for (HRESULT error : {STG_E_WRITEFAULT, STG_E_MEDIUMFULL}) {
    StreamFault fault;
    fault.write_call = 2;
    fault.write_error = error;
    ComPtr<TestStream> stream = innkeep::create_failing_stream({}, fault);
    ULONG put = 99;
    EXPECT_EQ(stream->Write("ver", 3, &put), S_OK);
    EXPECT_EQ(stream->Write("record", 6, &put), error);
    // The first write left 3 in put, so a 0 here shows that the failing write reset the count.
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(stream->Write("more", 4, &put), S_OK);
    EXPECT_EQ(text_of(stream->bytes()), "vermore");
    // Refused writes are logged with their full requested size: 6 is listed although none of those
    // bytes were stored.
    EXPECT_EQ(stream->write_sizes(), (std::vector<ULONG>{3, 6, 4}));
  }
}

TEST(FailingStream, WithoutAFaultItIsAPlainStream) {
  ComPtr<TestStream> stream = innkeep::create_failing_stream(bytes_of("ab"), {});
  char buffer[4];
  ULONG got = 0;
  EXPECT_EQ(stream->Read(buffer, 4, &got), S_OK);  // short at the end, as a memory stream
  EXPECT_EQ(got, 2u);
  // Both bytes have been read, so the pointer stands at 2 and the write extends the contents. The
  // null count pointer checks that a caller may leave the count out.
  EXPECT_EQ(stream->Write("cd", 2, nullptr), S_OK);
  EXPECT_EQ(text_of(stream->bytes()), "abcd");
}

// The limit is 6 of 10 bytes. Reads of four give "0123", then "45", then nothing, and the chosen
// answer must come back both for the partly filled read and for the empty one. The read that ends
// before the limit returns S_OK in either case.
TEST(ShortStream, ReadsEndAtTheLimitWithTheChosenAnswer) {
  for (HRESULT short_read : {S_OK, S_FALSE}) {
    ComPtr<TestStream> stream = innkeep::create_short_stream(bytes_of("0123456789"), 6, STG_E_MEDIUMFULL, short_read);
    char buffer[4];
    ULONG got = 0;
    EXPECT_EQ(stream->Read(buffer, 4, &got), S_OK);
    EXPECT_EQ(std::string(buffer, got), "0123");
    EXPECT_EQ(stream->Read(buffer, 4, &got), short_read);
    EXPECT_EQ(std::string(buffer, got), "45");
    EXPECT_EQ(stream->Read(buffer, 4, &got), short_read);
    EXPECT_EQ(got, 0u);
  }
}

// With a limit of 5, "abc" leaves room for two bytes, so "defg" stores "de" and reports 2 together
// with the error. This differs from the failing stream above, where a refused write stores
// nothing.
TEST(ShortStream, AWritePastTheLimitWritesWhatFitsAndFails) {
  ComPtr<TestStream> stream = innkeep::create_short_stream({}, 5, STG_E_MEDIUMFULL);
  ULONG put = 0;
  EXPECT_EQ(stream->Write("abc", 3, &put), S_OK);
  EXPECT_EQ(stream->Write("defg", 4, &put), STG_E_MEDIUMFULL);
  EXPECT_EQ(put, 2u);
  EXPECT_EQ(stream->Write("h", 1, &put), STG_E_MEDIUMFULL);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(text_of(stream->bytes()), "abcde");
  ULARGE_INTEGER size;
  // One byte past the limit is enough for SetSize to be refused with the same error as the writes.
  size.QuadPart = 6;
  EXPECT_EQ(stream->SetSize(size), STG_E_MEDIUMFULL);
}

TEST(ShortStream, CopyToObeysTheLimit) {
  ComPtr<TestStream> stream = innkeep::create_short_stream(bytes_of("0123456789"), 4);
  ComPtr<IStream> target;
  target.Attach(innkeep::create_memory_stream());
  ULARGE_INTEGER size, read, written;
  // The request is far larger than both the ten bytes of content and the limit of 4, so the count
  // of 4 can only come from the limit. Running short is still a success for CopyTo.
  size.QuadPart = 100;
  EXPECT_EQ(stream->CopyTo(target.Get(), size, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 4u);
  EXPECT_EQ(text_of(innkeep::stream_contents(target.Get())), "0123");
}

TEST(TestStreams, AreNotCloned) {
  ComPtr<TestStream> stream = innkeep::create_failing_stream({}, {});
  // The pointer starts as a non-null value, so finding null afterwards proves that the refused
  // Clone cleared it.
  IStream* clone = reinterpret_cast<IStream*>(stream.Get());
  EXPECT_EQ(stream->Clone(&clone), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(clone, nullptr);
}

}  // namespace
