#pragma once
// The display name of a queued component, as CoGetObject is given it:
//   queue:[key=value{,key=value}][,]/new:ProgID
// The keys are ComputerName (the destination computer; this computer when absent) and Label (the
// message's label), each at most once, in either order, compared without regard to case. A value
// is either bare (no blank, comma, slash or quote) or enclosed in double quotes, and then may hold
// blanks and commas but no quote. The comma before "/new:" is optional, since callers differ there.
#include <innkeep/types.h>

#include <string>
#include <string_view>

namespace innkeep::services {

struct QueueName {
  std::u16string computer;  // empty: this computer
  std::u16string label;
  std::u16string progid;
  bool operator==(const QueueName&) const = default;
};

// Whether `name` starts with the "queue:" prefix (any case), so that it is this parser's to read.
PLATFORM_API bool is_queue_name(std::u16string_view name);

// Refuses (Failure, MK_E_SYNTAX) an unknown or repeated key, an empty or unterminated value, a
// missing "/new:" or ProgID, and anything after the ProgID.
PLATFORM_API QueueName parse_queue_name(std::u16string_view name);

}  // namespace innkeep::services
