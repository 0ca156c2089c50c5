// pagewrite.h - taking the host's rows of a write page through the deflate
// encoder into the IDAT chunk, and finishing the file at page close.
// QorPngPageWrite itself is declared in qorpng.h.
#ifndef QORPNG_ENCODE_PAGEWRITE_H
#define QORPNG_ENCODE_PAGEWRITE_H

#include <cstdint>

struct QorPngPage;

// Runs the encoder over `count` bytes and appends every full output buffer
// to the IDAT chunk; with `final`, ends the stream and appends its last
// bytes. 0; -4512 (a write failed) or -4453 (the chunk would pass 2^31 - 1
// bytes); -1 (no encoder state, the encoder failed, or it could not end
// the stream when asked to).
int32_t CompressAndAppend(QorPngPage *page, const uint8_t *bytes, uint32_t count, bool final);
// The final flush and EndImageData: 0, -1 or -4512. A page that never began
// its file writes nothing and gives -1 (lastError -1).
int32_t FinishWrittenPage(QorPngPage *page);

#endif
