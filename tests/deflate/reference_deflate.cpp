// reference_deflate.cpp - the literal model of the encoder's stream. Each
// step is written the plain way, in the order the encoder's design states
// it: collect input in a 32769-byte buffer, cut blocks of at most 32768
// bytes, parse each block greedily over hash chains of its own, merge code
// lengths pick by pick, run-length code them, and write one dynamic block
// after the other, then the Adler-32. Nothing here is fast on purpose.
#include "deflate/reference_deflate.h"

#include <algorithm>
#include <cstddef>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBufferCapacity = 32769;
constexpr uint32_t kBlockMax = 32768;
constexpr uint32_t kLitLenSize = 287;
constexpr uint32_t kDistSize = 33;
constexpr uint32_t kCodeLenSize = 19;
constexpr uint32_t kEndOfBlock = 256;

// RFC 1951 3.2.5: first length of each length code 257..285 and its extra bits.
const uint32_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint32_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// First distance of each distance code 0..29 and its extra bits.
const uint32_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint32_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint32_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// ---- Bit writer ---------------------------------------------------------------

struct BitWriter {
    Bytes bytes;
    uint64_t buffer = 0;  // bits not yet written, next one at bit 0
    uint32_t count = 0;   // valid bits in buffer

    void Put(uint32_t value, uint32_t bits) {
        for (uint32_t i = 0; i < bits; ++i) {
            buffer |= static_cast<uint64_t>((value >> i) & 1) << count;
            ++count;
            if (count == 8) {
                bytes.push_back(static_cast<uint8_t>(buffer));
                buffer = 0;
                count = 0;
            }
        }
    }
    void FlushToByte() {
        if (count) Put(0, 8 - count);
    }
};

// ---- Hash chains: nodes in linked lists, each with its own key ------------------

struct ChainNode {
    ChainNode *next;   // next older node of the same hash, null at the end
    int32_t position;  // offset of the key in the block
    uint32_t key;      // b0 + b1 * 256 + b2 * 65536
};

struct Chains {
    std::vector<ChainNode *> heads = std::vector<ChainNode *>(32768, nullptr);
    std::vector<std::vector<ChainNode>> chunks;  // pools of 2047 nodes, never moved once made
    size_t used = 0;                             // nodes used in the last chunk

    ~Chains() = default;
    ChainNode *NewNode() {
        if (chunks.empty() || used == 2047) {
            chunks.emplace_back(2047);
            used = 0;
        }
        return &chunks.back()[used++];
    }
};

uint32_t Hash(uint32_t b0, uint32_t b1, uint32_t b2) { return ((b2 * 128) ^ (b1 * 16) ^ b0) & 0x7FFF; }

uint32_t KeyAt(const uint8_t *block, uint32_t p) {
    return block[p] + block[p + 1] * 256u + block[p + 2] * 65536u;
}

void ChainInsert(Chains *chains, const uint8_t *block, uint32_t position) {
    ChainNode *node = chains->NewNode();
    node->position = static_cast<int32_t>(position);
    node->key = KeyAt(block, position);
    uint32_t h = Hash(block[position], block[position + 1], block[position + 2]);
    node->next = chains->heads[h];
    chains->heads[h] = node;
}

// ---- Code lengths by repeated merging ---------------------------------------------

struct Node {
    uint32_t count = 0;
    uint32_t weight = 0;  // of the live node held at this symbol; 0 = not live
    uint32_t group = 0;
    uint32_t height = 0;
    uint32_t length = 0;
};

uint32_t BitLength(uint32_t v) {
    uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The pick: scanning in symbol order, a node becomes the pick if there is
// none yet, if it is lighter, or if it weighs the same and is an unmerged
// leaf. -1 when no node is eligible.
int Pick(const std::vector<Node> &nodes, int exclude, uint32_t firstMerged, bool limited, uint32_t bound) {
    int pick = -1;
    for (int s = 0; s < static_cast<int>(nodes.size()); ++s) {
        const Node &n = nodes[s];
        if (n.weight == 0 || s == exclude) continue;   // not live, or A itself
        if (limited && n.height > bound) continue;     // above the depth bound
        if (pick < 0 || n.weight < nodes[pick].weight ||
            (n.weight == nodes[pick].weight && n.group < firstMerged))
            pick = s;
    }
    return pick;
}

// Overflow of the limited variant: the used symbols, in symbol order, share
// a complete code of two neighbouring lengths k and k + 1 (k = floor(log2
// used)); the longer codes go to the last symbols.
void BalancedLengths(std::vector<Node> *nodes, const std::vector<uint32_t> &symbols) {
    uint32_t used = static_cast<uint32_t>(symbols.size());
    uint32_t k = BitLength(used) - 1;
    uint32_t shortCodes = used - 2 * (used - (1u << k));
    for (Node &n : *nodes) n.length = 0;
    for (uint32_t i = 0; i < used; ++i) (*nodes)[symbols[i]].length = i < shortCodes ? k : k + 1;
}

std::vector<uint8_t> CodeLengths(const std::vector<uint32_t> &counts, bool limited, bool *special = nullptr) {
    if (special) *special = false;
    const uint32_t size = static_cast<uint32_t>(counts.size());
    std::vector<Node> nodes(size);
    uint32_t total = 0;
    for (uint32_t s = 0; s < size; ++s) {
        nodes[s].count = counts[s];
        total += counts[s];
    }
    std::vector<uint8_t> lengths(size, 0);
    if (total == 0) return lengths;

    std::vector<uint32_t> usedSymbols;
    for (uint32_t s = 0; s < size; ++s)
        if (nodes[s].count > 0) {
            usedSymbols.push_back(s);
            nodes[s].weight = nodes[s].count;
            nodes[s].group = static_cast<uint32_t>(usedSymbols.size());
        }
    const uint32_t used = static_cast<uint32_t>(usedSymbols.size());
    const uint32_t firstMerged = used + 1;
    bool overflow = false;
    if (used == 1) {
        nodes[usedSymbols[0]].length = 1;
    } else {
        uint32_t nextGroup = firstMerged;
        uint32_t live = used;
        while (live > 1 && !overflow) {
            uint32_t bound = std::max<int>(4, 7 - static_cast<int>(BitLength(live - 1)));
            int a = Pick(nodes, -1, firstMerged, limited, bound);
            int b = a < 0 ? -1 : Pick(nodes, a, firstMerged, limited, bound);
            if (b < 0) {
                overflow = true;
                break;
            }
            uint32_t groupA = nodes[a].group, groupB = nodes[b].group;
            uint32_t g = nextGroup++;
            for (Node &n : nodes) {
                if (n.group != groupA && n.group != groupB) continue;
                n.group = g;
                ++n.length;
                if (limited && n.length >= 8) overflow = true;
            }
            nodes[a].weight += nodes[b].weight;
            nodes[b].weight = 0;
            nodes[a].height = 1 + std::max(nodes[a].height, nodes[b].height);
            --live;
        }
        if (overflow) BalancedLengths(&nodes, usedSymbols);
        bool tooLong = false;
        for (const Node &n : nodes) tooLong |= n.length > 15;
        if (special) *special = overflow || tooLong;
        if (tooLong) {
            // The fixed lengths of a code that would need more than 15 bits,
            // over the symbols a block can send.
            for (uint32_t s = 0; s < size; ++s) {
                uint32_t len = 0;
                if (size == kLitLenSize) len = s <= 225 ? 8 : s <= 285 ? 9 : 0;
                else if (size == kDistSize) len = s <= 1 ? 4 : s <= 29 ? 5 : 0;
                nodes[s].length = len;
            }
        }
    }
    for (uint32_t s = 0; s < size; ++s) lengths[s] = static_cast<uint8_t>(nodes[s].length);
    return lengths;
}

// Canonical codes of RFC 1951 3.2.2, bit-reversed over their lengths so that
// they go out through the bit writer first bit first.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t> &lengths) {
    uint32_t countOf[17] = {};
    for (uint8_t l : lengths) ++countOf[l];
    countOf[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (uint32_t b = 1; b <= 16; ++b) {
        code = (code + countOf[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        uint32_t len = lengths[s];
        if (!len) continue;
        uint32_t c = next[len]++, reversed = 0;
        for (uint32_t i = 0; i < len; ++i) reversed |= ((c >> i) & 1) << (len - 1 - i);
        codes[s] = reversed;
    }
    return codes;
}

// ---- Run-length coding of code lengths ---------------------------------------------

struct RunSymbol {
    uint32_t symbol;  // 0..18
    uint32_t extra;   // extra-bits value of 16, 17, 18
};

std::vector<RunSymbol> RunLengthCode(const std::vector<uint8_t> &lengths, uint32_t n) {
    std::vector<RunSymbol> out;
    uint32_t i = 0;
    while (i < n) {
        uint32_t len = lengths[i];
        if (len == 0) {
            uint32_t z = 0;
            while (i + z < n && z < 138 && lengths[i + z] == 0) ++z;
            if (z >= 11) {
                out.push_back({18, z - 11});
                i += z;
            } else if (z >= 3) {
                out.push_back({17, z - 3});
                i += z;
            } else {
                out.push_back({0, 0});
                i += 1;
            }
        } else if (i > 0 && len == lengths[i - 1]) {
            uint32_t r = 0;
            while (i + r < n && r < 6 && lengths[i + r] == len) ++r;
            if (r >= 3) {
                out.push_back({16, r - 3});
                i += r;
            } else {
                out.push_back({len, 0});
                i += 1;
            }
        } else {
            out.push_back({len, 0});
            i += 1;
        }
    }
    return out;
}

uint32_t RepeatExtraBits(uint32_t symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

// ---- One block ----------------------------------------------------------------------

// A parsed item: a literal (distance 0) or a match.
struct Item {
    uint32_t literalOrLength;
    uint32_t distance;
};

void LengthCode(uint32_t length, uint32_t *symbol, uint32_t *extraBits, uint32_t *extraValue) {
    uint32_t c = 0;
    if (length == 258) {
        c = 28;
    } else {
        while (c + 1 < 28 && kLengthBase[c + 1] <= length) ++c;
    }
    *symbol = 257 + c;
    *extraBits = kLengthExtra[c];
    *extraValue = length - kLengthBase[c];
}

void DistCode(uint32_t distance, uint32_t *code, uint32_t *extraBits, uint32_t *extraValue) {
    uint32_t c = 0;
    while (c + 1 < 30 && kDistBase[c + 1] <= distance) ++c;
    *code = c;
    *extraBits = kDistExtra[c];
    *extraValue = distance - kDistBase[c];
}

void WriteBlock(BitWriter *w, const uint8_t *block, uint32_t L, bool final) {
    // Parse.
    const int32_t parseLimit = static_cast<int32_t>(L) - 2;
    Chains chains;
    std::vector<Item> items;
    // After the byte at c - 1 has been taken, position c - 3 enters the chains.
    auto taken = [&](uint32_t c) {
        if (c >= 3) ChainInsert(&chains, block, c - 3);
    };
    uint32_t p = 0;
    for (; p < std::min<uint32_t>(3, L); ++p) {
        items.push_back({block[p], 0});
        taken(p + 1);
    }
    for (p = 3; static_cast<int32_t>(p) < parseLimit;) {
        uint32_t key = KeyAt(block, p);
        uint32_t h = Hash(block[p], block[p + 1], block[p + 2]);
        uint32_t maxLength = std::min<uint32_t>(258, L - p);
        uint32_t best = 0, bestPosition = 0;
        int walked = 0;
        for (ChainNode *node = chains.heads[h]; node && walked < 128 && best < 256; node = node->next) {
            ++walked;
            if (node->key != key) continue;
            uint32_t q = static_cast<uint32_t>(node->position);
            uint32_t len = 3;
            while (len < maxLength && block[p + len] == block[q + len]) ++len;
            if (len > best) {
                best = len;
                bestPosition = q;
            }
        }
        if (best >= 3) {
            items.push_back({best, p - bestPosition});
            for (uint32_t c = p + 1; c <= p + best; ++c) taken(c);
            p += best;
        } else {
            items.push_back({block[p], 0});
            taken(p + 1);
            ++p;
        }
    }
    for (; p < L; ++p) items.push_back({block[p], 0});  // the literal tail, no chains

    // Statistics.
    std::vector<uint32_t> litCounts(kLitLenSize, 0), distCounts(kDistSize, 0);
    litCounts[kEndOfBlock] = 1;
    for (const Item &it : items) {
        if (it.distance == 0) {
            ++litCounts[it.literalOrLength];
        } else {
            uint32_t sym, eb, ev;
            LengthCode(it.literalOrLength, &sym, &eb, &ev);
            ++litCounts[sym];
            DistCode(it.distance, &sym, &eb, &ev);
            ++distCounts[sym];
        }
    }

    // Codes.
    std::vector<uint8_t> litLengths = CodeLengths(litCounts, false);
    std::vector<uint8_t> distLengths = CodeLengths(distCounts, false);
    uint32_t hlit = 257;
    for (uint32_t s = 285; s >= 257; --s)
        if (litLengths[s]) {
            hlit = s + 1;
            break;
        }
    uint32_t hdist = 1;
    for (uint32_t s = 31; s >= 1; --s)
        if (distLengths[s]) {
            hdist = s + 1;
            break;
        }
    std::vector<RunSymbol> litRuns = RunLengthCode(litLengths, hlit);
    std::vector<RunSymbol> distRuns = RunLengthCode(distLengths, hdist);
    std::vector<uint32_t> clCounts(kCodeLenSize, 0);
    for (const RunSymbol &r : litRuns) ++clCounts[r.symbol];
    for (const RunSymbol &r : distRuns) ++clCounts[r.symbol];
    std::vector<uint8_t> clLengths = CodeLengths(clCounts, true);
    uint32_t hclen = 4;
    for (uint32_t i = 18; i >= 4; --i)
        if (clLengths[kCodeLenOrder[i]]) {
            hclen = i + 1;
            break;
        }
    std::vector<uint32_t> litCodes = CanonicalCodes(litLengths);
    std::vector<uint32_t> distCodes = CanonicalCodes(distLengths);
    std::vector<uint32_t> clCodes = CanonicalCodes(clLengths);

    // Header.
    w->Put(final ? 1 : 0, 1);  // BFINAL
    w->Put(2, 2);              // BTYPE: dynamic codes
    w->Put(hlit - 257, 5);
    w->Put(hdist - 1, 5);
    w->Put(hclen - 4, 4);
    for (uint32_t i = 0; i < hclen; ++i) w->Put(clLengths[kCodeLenOrder[i]], 3);
    for (const auto *runs : {&litRuns, &distRuns})
        for (const RunSymbol &r : *runs) {
            w->Put(clCodes[r.symbol], clLengths[r.symbol]);
            w->Put(r.extra, RepeatExtraBits(r.symbol));
        }

    // Body and end of block.
    for (const Item &it : items) {
        if (it.distance == 0) {
            w->Put(litCodes[it.literalOrLength], litLengths[it.literalOrLength]);
            continue;
        }
        uint32_t sym, eb, ev;
        LengthCode(it.literalOrLength, &sym, &eb, &ev);
        w->Put(litCodes[sym], litLengths[sym]);
        w->Put(ev, eb);
        DistCode(it.distance, &sym, &eb, &ev);
        w->Put(distCodes[sym], distLengths[sym]);
        w->Put(ev, eb);
    }
    w->Put(litCodes[kEndOfBlock], litLengths[kEndOfBlock]);
}

}  // namespace

std::vector<uint8_t> ReferenceCodeLengths(const std::vector<uint32_t> &counts, bool limited, bool *special) {
    return CodeLengths(counts, limited, special);
}

std::vector<uint8_t> ReferenceDeflate(const std::vector<uint8_t> &input) {
    BitWriter w;
    w.Put(0x78, 8);
    w.Put(0x9C, 8);
    uint32_t s1 = 1, s2 = 0;
    Bytes buffer;
    size_t taken = 0;
    for (;;) {
        // Input stage: fill the buffer up to its capacity.
        size_t n = std::min<size_t>(input.size() - taken, kBufferCapacity - buffer.size());
        for (size_t i = 0; i < n; ++i) {
            uint8_t byte = input[taken + i];
            buffer.push_back(byte);
            s1 = (s1 + byte) % 65521;
            s2 = (s2 + s1) % 65521;
        }
        taken += n;
        bool final;
        if (buffer.size() == kBufferCapacity) {
            final = false;
        } else {
            // Input used up: the end request.
            if (buffer.empty()) return w.bytes;
            final = buffer.size() <= kBlockMax;
        }
        uint32_t L = static_cast<uint32_t>(std::min<size_t>(buffer.size(), kBlockMax));
        WriteBlock(&w, buffer.data(), L, final);
        if (final) break;
        buffer.erase(buffer.begin(), buffer.begin() + L);
    }
    w.FlushToByte();
    uint32_t adler = s2 << 16 | s1;
    for (int shift = 24; shift >= 0; shift -= 8) w.Put((adler >> shift) & 0xFF, 8);
    return w.bytes;
}
