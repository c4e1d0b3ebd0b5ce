#pragma once
// Debugger output: what OutputDebugString writes. Nothing is shown unless the person running the
// program asks for it with INNKEEP_DEBUG_OUTPUT: "stderr" for standard error, any other
// non-empty value for a file that each write is appended to. The setting is read at every
// write, so it can change while a process runs. Each write goes out exactly as given, in one
// piece (no line end is added), and to every live DebugOutputCapture as well.
#include <mutex>
#include <string>
#include <vector>

#include "types.h"

PLATFORM_C void OutputDebugStringA(LPCSTR text);
// Written as UTF-8.
PLATFORM_C void OutputDebugStringW(LPCWSTR text);

namespace innkeep {

// Whether a write would reach anyone (a sink is set or a capture lives), so that callers can
// skip composing text that would go nowhere.
PLATFORM_API bool debug_output_wanted();

// Collects every debugger-output write made by any thread of the process while it lives.
// Captures may nest or overlap; each sees every write made during its own life.
class PLATFORM_API DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // Each write as it was made, in order.
  std::vector<std::string> writes() const;
  // Everything written, concatenated.
  std::string text() const;
  // text() cut at each "\n" (not kept); a last piece without a line end is a line too.
  std::vector<std::string> lines() const;

  // Called by the debugger output for each write.
  void append(const std::string& text);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

}  // namespace innkeep
