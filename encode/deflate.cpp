// deflate.cpp - the resumable deflate encoder: the stream steps of the zlib
// framing (header, blocks, Adler-32 trailer), the block steps that write one
// dynamic-Huffman block, and the bit writer that lets the output space run
// out at any byte.
//
// Every value goes into bitBuffer first; whole bytes then leave it one by
// one until the output space is used up, at which point the call returns 2
// at once. The step that put the value has already moved on, and the bytes
// still held leave first on the next call, so the stream does not depend
// on how the caller cuts its output space (or its input).
#include <cstring>
#include <initializer_list>

#include "base/adler32.h"
#include "base/heap.h"
#include "encode/deflate_state.h"

extern const uint32_t kDeflateStateSize = sizeof(DeflateState);

namespace {

constexpr uint8_t kZlibCmf = 0x78;    // method 8, 32 KiB window
constexpr uint8_t kZlibFlg = 0x9C;    // no dictionary, default level, check bits
constexpr uint32_t kRepeatExtraBits[3] = {2, 3, 7};  // of code-length symbols 16, 17, 18

inline void PutBits(DeflateState *state, uint32_t value, uint32_t bits) {
    state->bitBuffer |= static_cast<uint64_t>(value) << state->bitCount;
    state->bitCount += static_cast<int32_t>(bits);
}

// Sends the whole bytes held; 2 as soon as outSpace reaches 0 (or when a
// byte is due and there is no space), else 0 with fewer than 8 bits held.
inline int32_t Flush(DeflateState *state) {
    while (state->bitCount >= 8) {
        if (state->outSpace == 0) return kDeflateOutputFull;
        *state->out++ = static_cast<uint8_t>(state->bitBuffer);
        state->bitBuffer >>= 8;
        state->bitCount -= 8;
        if (--state->outSpace == 0) return kDeflateOutputFull;
    }
    return 0;
}

void ReleaseBlockTables(DeflateState *state) {
    FreqTableFree(state->litLenTree);
    FreqTableFree(state->distTree);
    FreqTableFree(state->codeLenTree);
    state->litLenTree = state->distTree = state->codeLenTree = nullptr;
    if (state->chains) GlobalBlockFree(state->chains);
    state->chains = nullptr;
}

// A table made at the first block and kept, or one cleared for the next.
bool ReadyTable(FreqTable **table, uint16_t size) {
    if (*table) {
        FreqTableClear(*table);
        return true;
    }
    *table = FreqTableCreate(size);
    return *table != nullptr;
}

// Block step 1: parse the block, count, and build its three codes.
//
// The block's tables are made at its first block and kept until the state
// is released: what a block needs of them starts clear (the frequency
// tables are cleared here, the chain heads it will read by the parse), so a
// short block costs what it holds, not the tables' size.
int32_t PrepareBlock(DeflateState *state) {
    uint32_t length = state->buffered < kDeflateBlockMax ? state->buffered : kDeflateBlockMax;
    state->parseLimit = static_cast<int32_t>(length) - 2;
    if (!state->symbols)
        state->symbols = static_cast<uint16_t *>(
            GlobalBlockAlloc((kDeflateSymbolCapacity + kDeflateLengthRunCapacity) * sizeof(uint16_t), 0));
    if (!state->symbols) return QORPNG_ERR_NO_MEMORY;
    // Not cleared: the parse clears the heads it will read (older[] is
    // written before it is read).
    if (!state->chains) state->chains = static_cast<ChainTable *>(GlobalBlockAlloc(sizeof(ChainTable), 0));
    if (!state->chains || !ReadyTable(&state->litLenTree, kLitLenSymbols) ||
        !ReadyTable(&state->distTree, kDistSymbols) || !ReadyTable(&state->codeLenTree, kCodeLenSymbols))
        return QORPNG_ERR_NO_MEMORY;
    // The parse's word loads reach up to kDeflateBufferSlack bytes past the
    // block; behind the last bytes held they may never have been written.
    // (Behind a block that more bytes follow lie those and the cleared
    // slack.) A block alone borrows its input, which has its own slack.
    if (state->buffered == length && state->bufferCapacity != 0)
        std::memset(state->buffer + length, 0, kDeflateBufferSlack);
    state->symbolCount = 0;
    ParseBlock(state, length);

    BuildCodeLengths(state->litLenTree, false);
    BuildCodeLengths(state->distTree, false);
    const FreqEntry *lit = state->litLenTree->entries;
    const FreqEntry *dist = state->distTree->entries;
    uint32_t hlit = 257;
    for (uint32_t s = 285; s >= 257; --s)
        if (lit[s].length) {
            hlit = s + 1;
            break;
        }
    uint32_t hdist = 1;
    for (uint32_t s = 31; s >= 1; --s)
        if (dist[s].length) {
            hdist = s + 1;
            break;
        }
    state->hlitCount = static_cast<uint16_t>(hlit);
    state->hdistCount = static_cast<uint16_t>(hdist);

    // The two run-length coded sequences, counted in the code-length table
    // and kept for the header's writing.
    FreqTable *codeLen = state->codeLenTree;
    uint16_t *runs = state->symbols + kDeflateSymbolCapacity;
    uint32_t runCount = 0;
    for (const FreqEntry *lengths : {lit, dist}) {
        const uint32_t n = lengths == lit ? hlit : hdist;
        for (uint32_t i = 0; i < n;) {
            LengthRun run = NextLengthRun(lengths, i, n);
            ++codeLen->entries[run.symbol].count;
            ++codeLen->total;
            runs[runCount++] = static_cast<uint16_t>(run.symbol | run.extra << 5);
            i += run.advance;
        }
        runs[runCount++] = kLengthRunEnd;
    }
    BuildCodeLengths(codeLen, true);
    uint32_t hclen = 4;
    for (uint32_t i = kCodeLenSymbols - 1; i >= 4; --i)
        if (codeLen->entries[kCodeLenOrder[i]].length) {
            hclen = i + 1;
            break;
        }
    state->hclenCount = static_cast<uint16_t>(hclen);
    state->cursor = 0;
    return 0;
}

// Block steps 7 and 8: the length runs of one sequence (kept by
// PrepareBlock), from cursor on up to the sequence's end, at which the
// cursor stays. A repeat symbol records itself in pendingRepeat and
// switches to `repeatStep` before its code goes out, so that a full output
// space between the code and its extra bits resumes with the extra bits.
int32_t WriteLengths(DeflateState *state, int32_t repeatStep, int32_t sequenceStep) {
    const FreqEntry *codeLen = state->codeLenTree->entries;
    const uint16_t *runs = state->symbols + kDeflateSymbolCapacity;
    while (runs[state->cursor] != kLengthRunEnd) {
        const uint32_t run = runs[state->cursor++];
        const uint32_t symbol = run & 0x1F, extra = run >> 5;
        const FreqEntry &code = codeLen[symbol];
        if (symbol >= 16) {
            state->blockState = repeatStep;
            state->pendingRepeat = static_cast<int64_t>(extra) << 8 | symbol;
            PutBits(state, code.code, code.length);
            if (Flush(state)) return kDeflateOutputFull;
            PutBits(state, extra, kRepeatExtraBits[symbol - 16]);
            state->blockState = sequenceStep;
        } else {
            PutBits(state, code.code, code.length);
        }
        if (Flush(state)) return kDeflateOutputFull;
    }
    return 0;
}

// Block step 10 or 11: the extra bits of the repeat whose code went out.
int32_t WritePendingRepeat(DeflateState *state, int32_t sequenceStep) {
    uint32_t symbol = static_cast<uint32_t>(state->pendingRepeat & 0xFF);
    PutBits(state, static_cast<uint32_t>(state->pendingRepeat >> 8), kRepeatExtraBits[symbol - 16]);
    state->blockState = sequenceStep;
    return Flush(state);
}

// A block's codes as the body writer takes them, one word per symbol: the
// code's bits (stream order) in bits 0-15, its length in bits 16-23 and,
// for a length or distance code, its extra-bit count in bits 24-31.
struct BodyCodes {
    uint32_t literal[kEndOfBlock + 1];
    uint32_t length[29];
    uint32_t distance[30];
};

void MakeBodyCodes(const FreqEntry *lit, const FreqEntry *dist, BodyCodes *codes) {
    for (uint32_t s = 0; s <= kEndOfBlock; ++s)
        codes->literal[s] = static_cast<uint32_t>(lit[s].code) | static_cast<uint32_t>(lit[s].length) << 16;
    for (uint32_t c = 0; c < 29; ++c)
        codes->length[c] = static_cast<uint32_t>(lit[257 + c].code) | static_cast<uint32_t>(lit[257 + c].length) << 16 |
                           static_cast<uint32_t>(kLengthCodes[c].extraBits) << 24;
    for (uint32_t c = 0; c < 30; ++c)
        codes->distance[c] = static_cast<uint32_t>(dist[c].code) | static_cast<uint32_t>(dist[c].length) << 16 |
                             static_cast<uint32_t>(kDistanceCodes[c].extraBits) << 24;
}

// The bits of the symbol at symbols[i] (a literal, or a match of two
// entries: length code, its extra bits, distance code, its extra bits, at
// most 48 bits), and how many entries it took.
inline uint32_t SymbolBits(const BodyCodes &codes, const uint16_t *symbols, uint32_t i, uint64_t *value,
                           uint32_t *bits) {
    const uint32_t entry = symbols[i];
    if (entry < kSymMatch) {
        const uint32_t c = codes.literal[entry];
        *value = c & 0xFFFF;
        *bits = c >> 16;
        return 1;
    }
    const uint32_t l = codes.length[(entry >> 8) & 0x1F];
    const uint32_t lengthBits = (l >> 16) & 0xFF;
    const uint32_t distance = symbols[i + 1] + 1u;
    const uint32_t dc = DistanceCodeOf(distance);
    const uint32_t d = codes.distance[dc];
    const uint32_t distanceBits = (d >> 16) & 0xFF;
    const uint64_t lengthPart = (l & 0xFFFF) | static_cast<uint64_t>(entry & 0xFF) << lengthBits;
    const uint64_t distancePart =
        (d & 0xFFFF) | static_cast<uint64_t>(distance - kDistanceCodes[dc].base) << distanceBits;
    const uint32_t lengthTotal = lengthBits + (l >> 24);
    *value = lengthPart | distancePart << lengthTotal;
    *bits = lengthTotal + distanceBits + (d >> 24);
    return 2;
}

// End of a block whose end-of-block code is in bitBuffer: move the bytes
// behind the block to the front, and report.
int32_t EndBlock(DeflateState *state) {
    state->blockState = 0;
    int32_t result = 0;
    if (state->finalBlock) {
        state->streamState = kStreamFlush;
    } else {
        uint32_t length = static_cast<uint32_t>(state->parseLimit + 2);
        state->buffered -= length;
        std::memmove(state->buffer, state->buffer + length, state->buffered);
        state->streamState = kStreamInput;
        if (state->buffered > 0 && state->inCount == 0) result = kDeflateNeedInput;
    }
    if (Flush(state)) {
        // The caller's next call, without input, must not end the stream.
        state->needInputCarry = result == kDeflateNeedInput ? 1 : 0;
        return kDeflateOutputFull;
    }
    state->needInputCarry = 0;
    return result;
}

// Block step 9: the symbols from cursor on, then the end-of-block code.
int32_t WriteBody(DeflateState *state) {
    const uint16_t *symbols = state->symbols;
    BodyCodes codes;
    MakeBodyCodes(state->litLenTree->entries, state->distTree->entries, &codes);
    const uint32_t end = static_cast<uint32_t>(state->symbolCount);
    uint32_t cursor = static_cast<uint32_t>(state->cursor);

    // While 8 bytes are free no symbol can fill the space: the held bits
    // (fewer than 8 plus at most 48) leave as one 8-byte store, of which at
    // most 7 bytes count. This produces exactly the bytes of the careful loop
    // below, which takes over for the last bytes of the space.
    if (state->outSpace >= 8) {
        uint64_t bitBuffer = state->bitBuffer;
        uint32_t bitCount = static_cast<uint32_t>(state->bitCount);
        uint8_t *out = state->out;
        uint8_t *outEnd = out + state->outSpace;
        while (cursor < end && outEnd - out >= 8) {
            uint64_t value;
            uint32_t bits;
            cursor += SymbolBits(codes, symbols, cursor, &value, &bits);
            bitBuffer |= value << bitCount;
            bitCount += bits;
            std::memcpy(out, &bitBuffer, sizeof bitBuffer);
            out += bitCount >> 3;
            bitBuffer >>= bitCount & ~7u;
            bitCount &= 7;
        }
        state->outSpace = static_cast<uint32_t>(outEnd - out);
        state->out = out;
        state->bitBuffer = bitBuffer;
        state->bitCount = static_cast<int32_t>(bitCount);
    }
    while (cursor < end) {
        uint64_t value;
        uint32_t bits;
        cursor += SymbolBits(codes, symbols, cursor, &value, &bits);
        state->bitBuffer |= value << state->bitCount;
        state->bitCount += static_cast<int32_t>(bits);
        if (Flush(state)) {
            state->cursor = cursor;
            return kDeflateOutputFull;
        }
    }
    state->cursor = cursor;
    PutBits(state, codes.literal[kEndOfBlock] & 0xFFFF, codes.literal[kEndOfBlock] >> 16);
    return EndBlock(state);
}

}  // namespace

int32_t CompressBlock(DeflateState *state) {
    for (;;) {
        switch (state->blockState) {
            case kBlockParse: {
                int32_t status = PrepareBlock(state);
                if (status != 0) return status;
                state->blockState = kBlockType;
                break;
            }
            case kBlockType:
                PutBits(state, state->finalBlock + 4, 3);  // BFINAL, then BTYPE 2 (dynamic codes)
                state->blockState = kBlockHlit;
                if (Flush(state)) return kDeflateOutputFull;
                break;
            case kBlockHlit:
                PutBits(state, state->hlitCount - 257u, 5);
                state->blockState = kBlockHdist;
                if (Flush(state)) return kDeflateOutputFull;
                break;
            case kBlockHdist:
                PutBits(state, state->hdistCount - 1u, 5);
                state->blockState = kBlockHclen;
                if (Flush(state)) return kDeflateOutputFull;
                break;
            case kBlockHclen:
                PutBits(state, state->hclenCount - 4u, 4);
                state->blockState = kBlockCodeLenLens;
                state->cursor = 0;
                if (Flush(state)) return kDeflateOutputFull;
                break;
            case kBlockCodeLenLens:
                while (state->cursor < state->hclenCount) {
                    PutBits(state, state->codeLenTree->entries[kCodeLenOrder[state->cursor]].length, 3);
                    ++state->cursor;
                    if (Flush(state)) return kDeflateOutputFull;
                }
                state->blockState = kBlockLitLenLens;
                state->cursor = 0;
                break;
            case kBlockLitLenLens:
                if (WriteLengths(state, kBlockLitRepeat, kBlockLitLenLens)) return kDeflateOutputFull;
                state->blockState = kBlockDistLens;
                ++state->cursor;  // past the end of the literal/length runs
                break;
            case kBlockLitRepeat:
                if (WritePendingRepeat(state, kBlockLitLenLens)) return kDeflateOutputFull;
                break;
            case kBlockDistLens:
                if (WriteLengths(state, kBlockDistRepeat, kBlockDistLens)) return kDeflateOutputFull;
                state->blockState = kBlockBody;
                state->cursor = 0;
                break;
            case kBlockDistRepeat:
                if (WritePendingRepeat(state, kBlockDistLens)) return kDeflateOutputFull;
                break;
            case kBlockBody:
                return WriteBody(state);
            default:
                return QORPNG_ERR_INTERNAL;  // not reached: a block always starts at step 1
        }
    }
}

int32_t DeflateBlockAlone(DeflateState *scratch, const uint8_t *input, uint32_t length, uint8_t *out,
                          DeflateBlockBits *bits) {
    // The block steps run on the scratch state as on a stream's: its buffer
    // borrows the input (which the parse only reads; the end of the block
    // moves no bytes, as none follow), the bit writer starts empty, and the
    // output space is the bound of a block.
    static_assert(kDeflateBlockInput == kDeflateBlockMax, "a block alone is a stream's block");
    static_assert(kDeflateInputSlack >= kDeflateBufferSlack, "the parse loads past the block's end");
    scratch->buffer = const_cast<uint8_t *>(input);
    scratch->buffered = length;
    scratch->finalBlock = 0;
    scratch->streamState = kStreamBlock;
    scratch->blockState = kBlockParse;
    scratch->bitBuffer = 0;
    scratch->bitCount = 0;
    scratch->in = nullptr;
    scratch->inCount = 0;
    scratch->out = out;
    scratch->outSpace = kDeflateBlockOutputMax;
    int32_t status = CompressBlock(scratch);
    scratch->buffer = nullptr;
    scratch->buffered = 0;
    if (status != 0) {
        // A full output space cannot happen within the bound.
        return status == kDeflateOutputFull ? QORPNG_ERR_INTERNAL : status;
    }
    bits->bytes = static_cast<uint32_t>(scratch->out - out);
    bits->tail = static_cast<uint32_t>(scratch->bitBuffer);
    bits->tailCount = static_cast<uint32_t>(scratch->bitCount);
    return 0;
}

void DeflateSetInput(DeflateState *state, const uint8_t *in, uint32_t count) {
    state->in = in;
    state->inCount = count;
}

void DeflateSetOutput(DeflateState *state, uint8_t *out, uint32_t space) {
    state->out = out;
    state->outSpace = space;
}

uint8_t *DeflateOutputNext(const DeflateState *state) { return state->out; }

int32_t DeflateStep(DeflateState *state) {
    if (state->streamState == kStreamBegin) {
        // Only the slack is cleared here: the bytes before it are written
        // before they are read, except behind a last block, which clears
        // the slack's worth behind itself (PrepareBlock).
        state->buffer = static_cast<uint8_t *>(GlobalBlockAlloc(kDeflateBufferCapacity + kDeflateBufferSlack, 0));
        if (!state->buffer) return QORPNG_ERR_NO_MEMORY;
        std::memset(state->buffer + kDeflateBufferCapacity, 0, kDeflateBufferSlack);
        state->bufferCapacity = kDeflateBufferCapacity;
        state->buffered = 0;
        state->needInputCarry = 0;
        state->adler = 1;
        state->streamState = kStreamCmf;
    }
    if (state->streamState != kStreamDone && Flush(state)) return kDeflateOutputFull;
    for (;;) {
        switch (state->streamState) {
            case kStreamCmf:
                PutBits(state, kZlibCmf, 8);
                state->streamState = kStreamFlg;
                if (Flush(state)) return kDeflateOutputFull;
                break;
            case kStreamFlg:
                PutBits(state, kZlibFlg, 8);
                state->streamState = kStreamInput;
                if (Flush(state)) return kDeflateOutputFull;
                break;
            case kStreamInput:
                if (state->inCount == 0) {
                    if (state->needInputCarry) {
                        state->needInputCarry = 0;
                        return kDeflateNeedInput;
                    }
                    if (state->buffered == 0) return kDeflateNeedInput;  // nothing to end
                    state->finalBlock = state->buffered <= kDeflateBlockMax ? 1 : 0;
                } else {
                    uint32_t room = kDeflateBufferCapacity - state->buffered;
                    uint32_t n = state->inCount < room ? state->inCount : room;
                    std::memcpy(state->buffer + state->buffered, state->in, n);
                    state->adler = Adler32Update(state->adler, state->in, n);
                    state->in += n;
                    state->inCount -= n;
                    state->buffered += n;
                    if (state->buffered < kDeflateBufferCapacity) return kDeflateNeedInput;
                    state->finalBlock = 0;
                }
                state->blockState = kBlockParse;
                state->streamState = kStreamBlock;
                break;
            case kStreamBlock: {
                int32_t status = CompressBlock(state);
                if (status != 0) return status;
                break;  // EndBlock chose the next stream step
            }
            case kStreamFlush:
                state->bitCount = (state->bitCount + 7) & ~7;  // zero bits fill the last byte
                state->streamState = kStreamAdler3;
                if (Flush(state)) return kDeflateOutputFull;
                state->bitCount = 0;
                break;
            case kStreamAdler3:
            case kStreamAdler3 + 1:
            case kStreamAdler3 + 2:
            case kStreamAdler0: {
                uint32_t shift = 8 * static_cast<uint32_t>(kStreamAdler0 - state->streamState);
                PutBits(state, (state->adler >> shift) & 0xFF, 8);
                state->streamState = state->streamState == kStreamAdler0 ? kStreamDone : state->streamState + 1;
                if (Flush(state)) return kDeflateOutputFull;
                break;
            }
            case kStreamDone:
                if (state->buffer) GlobalBlockFree(state->buffer);
                state->buffer = nullptr;
                state->bufferCapacity = 0;
                return kDeflateDone;
            default:
                return QORPNG_ERR_INTERNAL;  // not reached
        }
    }
}

void DeflateRelease(DeflateState *state) {
    if (!state) return;
    ReleaseBlockTables(state);
    if (state->buffer) GlobalBlockFree(state->buffer);
    if (state->symbols) GlobalBlockFree(state->symbols);
    state->buffer = nullptr;
    state->symbols = nullptr;
    state->bufferCapacity = 0;
}
