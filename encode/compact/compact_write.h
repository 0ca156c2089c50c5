// compact_write.h - the page write of compact writing, for a host that asks
// for it (instance tag 0xF402): each row filtered by the adaptive choice of
// rowfilter.h, the filtered stream gathered into the compact encoder's
// segments, each segment compressed (on the page's write threads when the
// instance asks for them, tag 0xF401) and appended to the IDAT chunk in
// order on the host's thread. The file does not depend on the number of
// threads or on how the host cuts its rows.
#ifndef QORPNG_ENCODE_COMPACT_COMPACT_WRITE_H
#define QORPNG_ENCODE_COMPACT_COMPACT_WRITE_H

#include <cstdint>

struct QorPngDoc;
struct QorPngPage;
struct CompactWrite;

// The compact-writing level that the instance's tag 0xF402 asks for: 0 (the
// exact stream) when it is absent, unreadable or 0; above 9 it is 9.
int CompactLevelOfInstance(QorPngDoc *doc);

// A compact write at `level` with up to `workers` threads (0 or 1: the
// host's thread alone); null without memory.
CompactWrite *CompactWriteCreate(int level, uint32_t workers);
// Waits for segments being compressed, ends the workers, frees it all.
// Null is ignored.
void CompactWriteFree(CompactWrite *write);

// At the beginning of the file, once the page's row size is known: the row
// filter. 0 or -4500.
int32_t CompactWriteBegin(QorPngPage *page);
// One whole row (rowBytes bytes): filtered, gathered, and every segment
// that is known not to be the last compressed and appended. 0, -4500, or
// the append's -4453 or -4512.
int32_t CompactWriteRow(QorPngPage *page, const uint8_t *row);
// The end of the stream: the last segment, then the Adler-32. Same codes.
int32_t CompactWriteEnd(QorPngPage *page);

#endif
