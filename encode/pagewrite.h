// pagewrite.h - taking the host's rows of a write page through the deflate
// encoder into the IDAT chunk: the steps of QorPngPageWrite and of the close
// of a write page (driver/page.cpp). Each returns 0 or a negative code.
#ifndef QORPNG_ENCODE_PAGEWRITE_H
#define QORPNG_ENCODE_PAGEWRITE_H

#include <cstdint>

struct QorPngPage;

// The first write's beginning of the file: header chunks (WriteFileHeader)
// and the row buffer, sized from the header. 0, the chunk writer's code,
// -4701 for a row beyond the page memory limit, or -4500. The IDAT chunk is
// opened by the caller (BeginImageData). A failure after the header check
// is kept in writeFailed.
int32_t BeginPageFile(QorPngPage *page);

// Takes `count` bytes of rows, cut anywhere: each complete row goes through
// the encoder behind filter byte 0, every full output buffer to the IDAT
// chunk; a partial row waits for its remaining bytes. First puts the target
// back where the page's writing left it: -4512 after an earlier failed
// write, -4517 when that seek fails. A failed compression step (code of
// CompressAndAppend) drops the encoder, so the page takes no more rows.
// These failures are kept in writeFailed. Bytes beyond the image's last row
// are refused with -4702 (not kept: the rows before them are taken).
int32_t WriteRows(QorPngPage *page, const uint8_t *data, uint32_t count);

// Runs the encoder over `count` bytes and appends every full output buffer
// to the IDAT chunk; with `final`, ends the stream and appends its last
// bytes. 0; -4512 (a write failed) or -4453 (the chunk would pass 2^31 - 1
// bytes); -1 (no encoder state, the encoder failed, or it could not end
// the stream when asked to).
int32_t CompressAndAppend(QorPngPage *page, const uint8_t *bytes, uint32_t count, bool final);

// The close's end of the stream, before the end of the file (EndImageData):
// 0; the kept failure of an earlier write (nothing is written); -1 when the
// page never began its file (nothing is written) or its encoder is gone;
// -4512 after an earlier failed write; or the code of the final
// CompressAndAppend.
int32_t EndPageStream(QorPngPage *page);

#endif
