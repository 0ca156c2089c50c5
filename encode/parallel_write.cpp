// parallel_write.cpp - the page write on worker threads, byte for byte the
// page write on one thread.
//
// Why it can be: the stream encoder compresses its buffer whenever it holds
// 32769 bytes, 32768 of them as one block, and the rest at the end as the
// last block; each block is parsed with hash chains made for it alone (no
// match reaches into an earlier block) and sends its own dynamic codes. So
// block k is a function of input bytes [32768k, 32768(k + 1)) alone, except
// for its first bit, BFINAL, which says whether any byte follows it. Blocks
// are therefore compressed as soon as they are whole, with BFINAL 0, and the
// one found to be last when the stream ends gets its first bit set as it
// is joined. What stays serial, on the host's thread: copying the input in,
// joining the bits in order (bitjoin.h), combining the blocks' Adler-32
// values, and appending full 8192-byte buffers to the IDAT chunk (whose CRC
// runs there too), so the host's I/O set is only ever called from the
// host's thread.
//
// Blocks live in a ring of slots: one being filled, the others submitted
// and waiting to be joined, oldest first. A slot's buffers are made the
// first time the ring reaches it; when they cannot be had the ring stays
// smaller, and when not even the first can be had the page writes on its
// own thread. A block that a worker could not compress (no memory), every
// block when no worker could be started, and the oldest block when the host
// would have to wait for it but no worker has taken it yet, are compressed
// on the host's thread instead: the same bits either way.
#include "encode/parallel_write.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "base/adler32.h"
#include "base/page.h"
#include "encode/bitjoin.h"
#include "encode/deflate.h"
#include "encode/workerpool.h"
#include "host/qort.h"
#include "base/heap.h"
#include "png/chunkwriter.h"

namespace {

constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};  // as the stream encoder writes it
constexpr uint32_t kMaxSlots = kPoolMaxWorkers * kBlocksPerWorker + 1;

// One block of the stream.
struct WriteBlock {
    PoolTask task;          // first member: a worker's task is its block
    uint8_t *input;         // kDeflateBlockInput + kDeflateInputSlack bytes; null until the slot is used
    uint8_t *output;        // kDeflateBlockOutputMax bytes
    uint32_t length;        // input bytes, 1..32768 once submitted
    DeflateBlockBits bits;  // what the compression gave
    uint32_t adler;         // Adler-32 of the input alone
    int32_t status;         // 0 compressed; -4500 not (no memory)
    bool queued;            // went to the pool (else compressed on the host's thread)
};

// How far a join goes.
enum class JoinUntil {
    kReady,   // the blocks at the front that are compressed, no waiting
    kOldest,  // wait for the oldest, then as kReady
    kAll,     // wait for every block
};

}  // namespace

struct ParallelWrite {
    explicit ParallelWrite(uint32_t workers);

    uint32_t slotCount;     // slots in the ring: 1 .. kBlocksPerWorker * workers + 1
    uint32_t madeSlots;     // slots [0, madeSlots) have their buffers
    uint32_t oldest;        // slot of the oldest block not yet joined
    uint32_t inFlight;      // submitted blocks from `oldest` on, not yet joined
    WriteBlock *filling;    // the block taking input (the slot after the in-flight ones), or null
    DeflateState *scratch;  // the host thread's own, for blocks compressed there
    uint32_t adler;         // Adler-32 of the input of every joined block
    uint64_t taken;         // input bytes taken
    bool begun;             // the zlib header is in the stream
    bool ended;             // the stream is complete
    BitJoin join;
    WriteBlock slots[kMaxSlots];
    WorkerPool pool;        // last: its workers are gone before any slot is freed
};

namespace {

void *MakeScratch() { return GlobalBlockAlloc(kDeflateStateSize, kMemZero); }

void FreeScratch(void *scratch) {
    if (!scratch) return;
    DeflateRelease(static_cast<DeflateState *>(scratch));
    GlobalBlockFree(scratch);
}

void Compress(WriteBlock *block, DeflateState *scratch) {
    block->status = DeflateBlockAlone(scratch, block->input, block->length, block->output, &block->bits);
    block->adler = Adler32Update(1, block->input, block->length);
}

void RunBlock(PoolTask *task, void *scratch) {
    Compress(reinterpret_cast<WriteBlock *>(task), static_cast<DeflateState *>(scratch));
}

// A full output buffer goes to the IDAT chunk: 0, -4453 or -4512.
int32_t AppendFull(void *page, const uint8_t *bytes, uint32_t count) {
    return AppendImageData(static_cast<QorPngPage *>(page), bytes, count);
}

// The slot's buffers; false without memory.
bool MakeSlot(WriteBlock *slot) {
    slot->input = static_cast<uint8_t *>(GlobalBlockAlloc(kDeflateBlockInput + kDeflateInputSlack, kMemZero));
    slot->output = static_cast<uint8_t *>(GlobalBlockAlloc(kDeflateBlockOutputMax, 0));
    if (slot->input && slot->output) return true;
    if (slot->input) GlobalBlockFree(slot->input);
    if (slot->output) GlobalBlockFree(slot->output);
    slot->input = slot->output = nullptr;
    return false;
}

// Hands a whole (or, at the end, the last) block to a worker, or
// compresses it here when no worker runs.
void Submit(ParallelWrite *write, WriteBlock *block) {
    block->task.run = RunBlock;
    block->queued = write->pool.Submit(&block->task);
    if (!block->queued) Compress(block, write->scratch);
    write->filling = nullptr;
    ++write->inFlight;
}

// Joins blocks from the oldest on. The newest block in flight is joined only
// when it is known whether it is the last: `moreInput` (a byte waits for a
// slot) or `ending` (the stream ends: it is). 0, -1 (no memory), -4700, or
// the append's -4453 or -4512.
int32_t Join(ParallelWrite *write, JoinUntil until, bool moreInput, bool ending) {
    bool wait = until != JoinUntil::kReady;
    while (write->inFlight > 0) {
        WriteBlock *block = &write->slots[write->oldest];
        const bool newest = write->inFlight == 1;
        if (newest && !moreInput && !ending) break;
        if (block->queued && !write->pool.Done(&block->task)) {
            if (!wait) break;
            // A block no worker has started yet (they are all busy, or the
            // system gives them no time) is compressed here rather than
            // waited for: the page never goes slower than this thread can.
            if (write->pool.TakeBack(&block->task)) Compress(block, write->scratch);
            else write->pool.Wait(&block->task);
        }
        if (block->status != 0) Compress(block, write->scratch);
        // Without memory the stream cannot go on, as on one thread.
        if (block->status != 0) return block->status == QORPNG_ERR_INTERNAL ? block->status : QORPNG_ERR_FAILED;
        write->adler = Adler32Combine(write->adler, block->adler, block->length);
        int32_t status = BitJoinBlock(&write->join, block->output, block->bits, ending && newest);
        block->length = 0;
        write->oldest = (write->oldest + 1) % write->slotCount;
        --write->inFlight;
        if (status != 0) return status;
        wait = until == JoinUntil::kAll;
    }
    return 0;
}

// Makes `filling` a free slot for the next input byte, joining the oldest
// block first when every slot is in use. 0, kParallelDeclined (the first
// slot cannot be had), or Join's failure.
int32_t NextSlot(ParallelWrite *write) {
    if (write->inFlight >= write->slotCount) {
        if (int32_t status = Join(write, JoinUntil::kOldest, true, false)) return status;
    }
    uint32_t index = (write->oldest + write->inFlight) % write->slotCount;
    if (index == write->madeSlots) {  // the ring's first round reaches a new slot
        if (MakeSlot(&write->slots[index])) {
            ++write->madeSlots;
        } else {
            if (index == 0) return kParallelDeclined;
            // Go on with the slots there are: blocks in flight sit in
            // [oldest, index), which the smaller ring numbers the same.
            write->slotCount = index;
            if (write->inFlight >= write->slotCount) {
                if (int32_t status = Join(write, JoinUntil::kOldest, true, false)) return status;
            }
            index = (write->oldest + write->inFlight) % write->slotCount;
        }
    }
    write->filling = &write->slots[index];
    write->filling->length = 0;
    return 0;
}

// The end of the stream: the last block, every join, the padding of the
// last byte, the Adler-32 trailer and the last, partly filled buffer.
int32_t EndStream(ParallelWrite *write, QorPngPage *page) {
    // A stream that never received a byte cannot be ended.
    if (write->taken == 0) return QORPNG_ERR_FAILED;
    if (write->filling && write->filling->length > 0) Submit(write, write->filling);
    if (int32_t status = Join(write, JoinUntil::kAll, false, true)) return status;
    if (int32_t status = BitJoinPad(&write->join)) return status;
    const uint8_t trailer[4] = {static_cast<uint8_t>(write->adler >> 24), static_cast<uint8_t>(write->adler >> 16),
                                static_cast<uint8_t>(write->adler >> 8), static_cast<uint8_t>(write->adler)};
    if (int32_t status = BitJoinBytes(&write->join, trailer, 4)) return status;
    write->ended = true;
    // As on one thread: a stream whose last byte filled the buffer ends
    // with an append of 0 bytes.
    uint32_t last = write->join.outFill;
    write->join.outFill = 0;
    return AppendImageData(page, page->outBuffer, last);
}

}  // namespace

ParallelWrite::ParallelWrite(uint32_t workers)
    : slotCount(kBlocksPerWorker * workers + 1),
      madeSlots(0),
      oldest(0),
      inFlight(0),
      filling(nullptr),
      scratch(nullptr),
      adler(1),
      taken(0),
      begun(false),
      ended(false),
      join(),
      slots(),
      pool(workers, MakeScratch, FreeScratch) {}

uint32_t WriteThreadsOfInstance(QorPngDoc *doc) {
    Tag *tag = doc->tags ? QortTagListFind(doc->tags, QORPNG_TAG_WRITE_THREADS) : nullptr;
    uint32_t value = 1;
    if (!tag || QortTagGetValue(tag, &value) != 0) return 0;
    if (value == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        value = online > 0 ? static_cast<uint32_t>(online) : 1;
    }
    if (value <= 1) return 0;
    return value < kPoolMaxWorkers ? value : kPoolMaxWorkers;
}

ParallelWrite *ParallelWriteCreate(uint32_t workers) {
    if (workers < 2) return nullptr;
    if (workers > kPoolMaxWorkers) workers = kPoolMaxWorkers;
    void *memory = GlobalBlockAlloc(sizeof(ParallelWrite), 0);
    if (!memory) return nullptr;
    auto *write = new (memory) ParallelWrite(workers);
    write->scratch = static_cast<DeflateState *>(MakeScratch());
    if (!write->scratch) {
        ParallelWriteFree(write);
        return nullptr;
    }
    return write;
}

void ParallelWriteFree(ParallelWrite *write) {
    if (!write) return;
    write->pool.Stop();
    for (WriteBlock &slot : write->slots) {
        if (slot.input) GlobalBlockFree(slot.input);
        if (slot.output) GlobalBlockFree(slot.output);
    }
    FreeScratch(write->scratch);
    write->~ParallelWrite();
    GlobalBlockFree(write);
}

int32_t ParallelCompressAndAppend(QorPngPage *page, const uint8_t *bytes, uint32_t count, bool final) {
    ParallelWrite *write = page->parallel;
    if (write->ended) return QORPNG_ERR_FAILED;  // the stream is complete: nothing more goes in
    if (!write->begun && count > 0) {
        if (int32_t status = NextSlot(write)) return status;
        write->join.out = page->outBuffer;
        write->join.outSize = page->outBufferSize;
        write->join.full = AppendFull;
        write->join.context = page;
        write->begun = true;
        if (int32_t status = BitJoinBytes(&write->join, kZlibHeader, sizeof kZlibHeader)) return status;
    }
    while (count > 0) {
        if (!write->filling) {
            if (int32_t status = NextSlot(write)) return status;
        }
        WriteBlock *block = write->filling;
        uint32_t take = kDeflateBlockInput - block->length;
        if (take > count) take = count;
        std::memcpy(block->input + block->length, bytes, take);
        block->length += take;
        bytes += take;
        count -= take;
        write->taken += take;
        if (block->length == kDeflateBlockInput) Submit(write, block);
    }
    if (final) return EndStream(write, page);
    // Let finished blocks reach the file while the host goes on.
    return Join(write, JoinUntil::kReady, write->filling != nullptr, false);
}
