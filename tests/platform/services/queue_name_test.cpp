// Queue display names: the forms the callers write, with and without the comma before "/new:",
// and the ones refused as syntax errors.
#include <gtest/gtest.h>
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include "queue_name.h"

namespace {

using innkeep::services::parse_queue_name;
using innkeep::services::QueueName;

// A display name and the parts it must parse to, given in the order computer, label, ProgID. A key
// that is missing from the text leaves its part empty.
struct Accepted {
  const char* case_name;
  std::u16string_view text;
  QueueName parsed;
};

// A bare value ends at the comma or at the slash of "/new:", while quotes let both stand inside
// it: "a, b /new:c" comes out whole. The comma before "/new:" is optional after either kind of
// value, the keys may come in either order, and prefix, keys and "/new:" are matched without
// regard to case.
const Accepted kAccepted[] = {
    {"ComputerAndQuotedLabelWithoutComma",
     u"queue:ComputerName=frontdesk,Label=\"Reservation Transfer\"/new:Kelvadine.ReservationTransfer",
     {u"frontdesk", u"Reservation Transfer", u"Kelvadine.ReservationTransfer"}},
    {"QuotedLabelThenComma",
     u"queue:Label=\"Reservation Transfer Client\",/new:Kelvadine.ReservationTransfer",
     {u"", u"Reservation Transfer Client", u"Kelvadine.ReservationTransfer"}},
    {"NoKeys", u"queue:/new:Kelvadine.ReservationTransfer", {u"", u"", u"Kelvadine.ReservationTransfer"}},
    {"BareComputerThenComma", u"queue:ComputerName=annex,/new:A.B", {u"annex", u"", u"A.B"}},
    {"BareLabelWithoutComma", u"queue:Label=nightly/new:A.B", {u"", u"nightly", u"A.B"}},
    {"KeysInEitherOrder", u"queue:Label=\"x\",ComputerName=annex/new:A.B", {u"annex", u"x", u"A.B"}},
    {"CommaAndSlashInsideQuotes", u"queue:Label=\"a, b /new:c\"/new:A.B", {u"", u"a, b /new:c", u"A.B"}},
    {"QuotedComputerName", u"queue:ComputerName=\"annex\"/new:A.B", {u"annex", u"", u"A.B"}},
    {"CaseOfPrefixKeysAndNew", u"QUEUE:computername=annex,LABEL=\"x\"/NEW:A.B", {u"annex", u"x", u"A.B"}},
};

class AcceptedQueueName : public testing::TestWithParam<Accepted> {};

// The parts are compared one by one, so a failure names the part that went wrong.
TEST_P(AcceptedQueueName, ParsesToItsParts) {
  QueueName parsed = parse_queue_name(GetParam().text);
  EXPECT_EQ(parsed.computer, GetParam().parsed.computer);
  EXPECT_EQ(parsed.label, GetParam().parsed.label);
  EXPECT_EQ(parsed.progid, GetParam().parsed.progid);
}

// The case name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Forms, AcceptedQueueName, testing::ValuesIn(kAccepted),
                         [](const auto& named) { return std::string(named.param.case_name); });

// A text that must not parse. It needs no expected parts, since every row is refused with the same
// code.
struct Refused {
  const char* case_name;
  std::u16string_view text;
};

// Most rows are an accepted form with one thing wrong, so that one rule is tested at a time. A key
// may appear once and needs a value that is not empty, even in quotes. Blanks are allowed only
// inside quotes, not even between a closing quote and "/new:". A comma has to follow a value, and
// nothing may follow the ProgID.
const Refused kRefused[] = {
    {"NotAQueueName", u"clsid:00000000-0000-0000-0000-000000000000"},
    {"OtherKey", u"queue:Priority=3/new:A.B"},
    {"FormatNameKey", u"queue:FormatName=DIRECT=OS:annex\\private$\\q/new:A.B"},
    {"RepeatedKey", u"queue:Label=a,Label=b/new:A.B"},
    {"KeyWithoutValue", u"queue:Label=/new:A.B"},
    {"EmptyQuotedValue", u"queue:Label=\"\"/new:A.B"},
    {"UnterminatedQuote", u"queue:Label=\"Reservation Transfer/new:A.B"},
    {"BlankInBareValue", u"queue:Label=Reservation Transfer/new:A.B"},
    {"TextAfterClosingQuote", u"queue:Label=\"x\"y/new:A.B"},
    {"NoNew", u"queue:Label=\"x\""},
    {"NoProgID", u"queue:Label=\"x\"/new:"},
    {"BlankInProgID", u"queue:/new:A B"},
    {"TextAfterProgID", u"queue:/new:A.B,Label=x"},
    {"LeadingComma", u"queue:,/new:A.B"},
    {"DoubleComma", u"queue:Label=x,,/new:A.B"},
    {"KeyWithoutEquals", u"queue:Label/new:A.B"},
    {"SlashNotNew", u"queue:Label=x/old:A.B"},
    {"BlankBeforeNew", u"queue:Label=\"x\" /new:A.B"},
};

class RefusedQueueName : public testing::TestWithParam<Refused> {};

TEST_P(RefusedQueueName, IsASyntaxError) {
  // A normal return is a failure, whatever was parsed. An exception of another type is not caught
  // here and fails the test as well.
  try {
    QueueName parsed = parse_queue_name(GetParam().text);
    ADD_FAILURE() << "parsed, ProgID of " << parsed.progid.size() << " characters";
  } catch (const innkeep::Failure& e) {
    // Every malformed text gives the one code COM uses for a display name it can't parse; the
    // message is printed to tell which rule refused it.
    EXPECT_EQ(e.code(), MK_E_SYNTAX) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RefusedQueueName, testing::ValuesIn(kRefused),
                         [](const auto& named) { return std::string(named.param.case_name); });

}  // namespace
