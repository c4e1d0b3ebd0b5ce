// The embedded queue store: a message recorded outside a transaction is deliverable at once, one
// recorded in a transaction only once that commits, and never when it aborts or was doomed; each
// queue is one application's on one computer.
#include <gtest/gtest.h>
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include "queue_store.h"

namespace {

using innkeep::services::queue_store;
using innkeep::services::QueueAddress;
using innkeep::services::StoredMessage;
using Bytes = std::vector<uint8_t>;

// The two applications differ in a single digit, so a comparison that skips part of the identity
// would mix up their queues.
constexpr GUID kBilling = {0x0A0B0C0D, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kTransfers = {0x0A0B0C0E, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
// A queue is addressed by computer and application together; the last test varies each of them
// against this one.
const QueueAddress kHere{"frontdesk", kTransfers};

// The number goes into both the first field and the last byte, so different numbers give different
// identities: 3 gives a first field of 7A000003 and a last byte of 03.
constexpr GUID transaction(uint8_t n) { return {0x7A000000u + n, 0x1, 0x4002, {0x80, 0, 0, 0, 0, 0, 0, n}}; }

// The bodies of the queue's deliverable messages, oldest first.
std::vector<Bytes> bodies(const QueueAddress& queue) {
  std::vector<Bytes> found;
  for (const StoredMessage& message : queue_store().deliverable(queue)) found.push_back(message.body);
  return found;
}

TEST(QueueStore, AMessageOutsideATransactionIsDeliverableAtOnceWithItsLabel) {
  // The null transaction means the message is recorded outside any. The count of one below also
  // needs a queue that holds nothing from an earlier test.
  int64_t id = queue_store().put(kHere, "Reservation Transfer", Bytes{1, 2, 3}, nullptr);
  std::vector<StoredMessage> found = queue_store().deliverable(kHere);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, id);
  EXPECT_EQ(found[0].label, "Reservation Transfer");
  EXPECT_EQ(found[0].body, (Bytes{1, 2, 3}));
}

TEST(QueueStore, AnEmptyBodyIsKeptAsSuch) {
  queue_store().put(kHere, "", Bytes{}, nullptr);
  // One message with an empty body, which is not the same as no message at all.
  EXPECT_EQ(bodies(kHere), std::vector<Bytes>{Bytes{}});
}

// A way for a transaction to end: whether it was doomed beforehand, whether a commit is asked for,
// whether a member disagrees, and what must come of it.
struct Ending {
  const char* case_name;
  bool doomed;
  bool committing;
  bool disagreed;
  HRESULT result;
  bool delivered;
};

// Messages are delivered in just one case: a commit is asked for, and the transaction is neither
// doomed nor disagreed with. An abort that was asked for is a success and returns S_OK; a commit
// that turns into an abort returns CONTEXT_E_ABORTED, so the caller learns that its messages are
// gone.
const Ending kEndings[] = {
    {"Commit", false, true, false, S_OK, true},
    {"Abort", false, false, false, S_OK, false},
    {"CommitOfADoomedOne", true, true, false, CONTEXT_E_ABORTED, false},
    {"CommitAMemberDisagreesWith", false, true, true, CONTEXT_E_ABORTED, false},
};

class TransactionEnding : public testing::TestWithParam<Ending> {};

TEST_P(TransactionEnding, DecidesItsMessagesAndNoOthers) {
  const GUID governing = transaction(1), other = transaction(2);
  // The other transaction's message is recorded between the two governed ones, so the lists below
  // show both that it is left alone and where it lands in the order.
  queue_store().put(kHere, "first", Bytes{1}, &governing);
  queue_store().put(kHere, "other", Bytes{9}, &other);
  queue_store().put(kHere, "second", Bytes{2}, &governing);
  // Dooming only settles how the transaction will end; end() still has to be called and then
  // reports it.
  if (GetParam().doomed) queue_store().doom(governing);
  EXPECT_TRUE(bodies(kHere).empty()) << "deliverable before its transaction ended";

  EXPECT_EQ(queue_store().end(governing, GetParam().committing, GetParam().disagreed), GetParam().result);
  const std::vector<Bytes> decided = GetParam().delivered ? std::vector<Bytes>{{1}, {2}} : std::vector<Bytes>{};
  EXPECT_EQ(bodies(kHere), decided);

  // The other transaction's message waits for its own end; messages go in the order recorded.
  EXPECT_EQ(queue_store().end(other, true, false), S_OK);
  // The body 9 stands between 1 and 2 although its transaction ended last, so the order is that of
  // recording and not of committing. That 1 and 2 appear again also shows that reading the
  // deliverable messages does not take them out of the queue.
  const std::vector<Bytes> expected =
      GetParam().delivered ? std::vector<Bytes>{{1}, {9}, {2}} : std::vector<Bytes>{{9}};
  EXPECT_EQ(bodies(kHere), expected);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TransactionEnding, testing::ValuesIn(kEndings),
                         [](const auto& named) { return std::string(named.param.case_name); });

TEST(QueueStore, AnEndedTransactionTakesNoMessageAndEndsOnce) {
  for (bool committing : {true, false}) {
    // Each round needs an identity of its own, because the first round's transaction has already
    // ended and could not be ended again with S_OK.
    const GUID ended = transaction(committing ? 3 : 4);
    // No message was recorded under this identity, and ending it still succeeds and is remembered.
    EXPECT_EQ(queue_store().end(ended, committing, false), S_OK);
    EXPECT_EQ(queue_store().end(ended, true, false), XACT_E_NOTRANSACTION);
    try {
      // The refusal comes as an exception here, where end() returns the same code. Had the message
      // been accepted, no later end could decide it.
      queue_store().put(kHere, "late", Bytes{7}, &ended);
      ADD_FAILURE() << "a message recorded in an ended transaction";
    } catch (const innkeep::Failure& e) {
      EXPECT_EQ(e.code(), XACT_E_NOTRANSACTION) << e.what();
    }
  }
  EXPECT_TRUE(bodies(kHere).empty());
}

TEST(QueueStore, EachQueueIsOneApplicationsOnOneComputer) {
  // Each of these shares one half of its address with kHere: annex the application, billing the
  // computer.
  const QueueAddress annex{"annex", kTransfers}, billing{"frontdesk", kBilling};
  queue_store().put(kHere, "", Bytes{1}, nullptr);
  queue_store().put(annex, "", Bytes{2}, nullptr);
  queue_store().put(billing, "", Bytes{3}, nullptr);
  EXPECT_EQ(bodies(kHere), std::vector<Bytes>{{1}});
  EXPECT_EQ(bodies(annex), std::vector<Bytes>{{2}});
  EXPECT_EQ(bodies(billing), std::vector<Bytes>{{3}});
  // Both halves are in use, but not together, so a queue that was matched on either half alone
  // would show a message here.
  EXPECT_TRUE(bodies({"annex", kBilling}).empty());
}

}  // namespace
