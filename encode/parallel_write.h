// parallel_write.h - the page write on several threads, for a host that
// asks for them (instance tag 0xF401). The filtered rows are cut into the
// same 32768-byte blocks as the stream encoder's, each block is compressed
// on a worker thread exactly as the stream encoder would have compressed it,
// and the host's thread joins the blocks' bits in order into the page's
// output buffer and appends every full 8192 bytes to the IDAT chunk: the
// file is byte for byte the one the page write makes on one thread, with
// the same appends, only later. All I/O stays on the host's thread.
#ifndef QORPNG_ENCODE_PARALLEL_WRITE_H
#define QORPNG_ENCODE_PARALLEL_WRITE_H

#include <cstdint>

struct QorPngDoc;
struct QorPngPage;
struct ParallelWrite;

// Blocks that can be in flight (filled, compressing or waiting to be
// joined) per worker thread; with the block being filled this bounds the
// memory of a page.
constexpr uint32_t kBlocksPerWorker = 2;

// The workers that the instance's tag 0xF401 asks for: 0 when it is absent,
// unreadable or 1 (no threads), the online processors for 0, else the
// value, at most kPoolMaxWorkers.
uint32_t WriteThreadsOfInstance(QorPngDoc *doc);

// A parallel write with up to `workers` threads (2 or more); null without
// memory, in which case the page writes on its own thread. No thread starts
// before the first whole block.
ParallelWrite *ParallelWriteCreate(uint32_t workers);
// Waits for the blocks being compressed, ends the workers, frees it all.
// Null is ignored.
void ParallelWriteFree(ParallelWrite *write);

// CompressAndAppend (pagewrite.h) for a page whose `parallel` is set: the
// same results. The first call may find that not even one block can be
// had; the page then drops the parallel write and compresses on its own
// thread (result kParallelDeclined, nothing taken).
constexpr int32_t kParallelDeclined = 1;
int32_t ParallelCompressAndAppend(QorPngPage *page, const uint8_t *bytes, uint32_t count, bool final);

#endif
