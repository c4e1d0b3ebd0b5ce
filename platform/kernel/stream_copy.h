#pragma once
// IStream::CopyTo in terms of the source's own Read and the target's Write, shared by the
// streams of the platform.
#include <innkeep/stream.h>

namespace innkeep::kernel {

// Copies up to `size` bytes in pieces; the counts say what was read and written, also on failure.
// No lock is held while the target writes, so the target may share the source's bytes.
HRESULT copy_stream(IStream& source, IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                    ULARGE_INTEGER* written);

}  // namespace innkeep::kernel
