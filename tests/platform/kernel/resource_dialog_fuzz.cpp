// The dialog template decoder on arbitrary bytes, and the class name of each control it finds.
#include <cstring>
#include <vector>

#include <innkeep/dialog_template.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Templates start on a 4-byte boundary; the fuzzer's buffer need not.
  std::vector<uint32_t> aligned((size + 3) / 4);
  if (size) std::memcpy(aligned.data(), data, size);
  try {
    for (const auto& item : innkeep::decode_dialog_template(aligned.data(), size).items) item.class_name();
  } catch (const innkeep::dialog_template_error&) {
  }
  return 0;
}
