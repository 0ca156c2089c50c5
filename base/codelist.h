// codelist.h - canonical Huffman codes of DEFLATE (RFC 1951, 3.2.2): the
// symbols with their code lengths, kept sorted by (length, symbol), the
// codes the canonical rule gives them, and a multi-level decoding table.
// The inflater builds one per code of every block and decodes through it;
// the deflate encoder builds its codes with the same operations and sends
// the codes they assign (it does not use the table).
//
// The decoding table: the root table is indexed by as many bits as the
// shortest code has; every group of longer codes that share those bits
// gets a sub-table indexed by as many further bits as the group's shortest
// code needs, and so on. All tables live in one array of slots, the root
// first, and the slot at index tableSize describes the root.
#ifndef QORPNG_BASE_CODELIST_H
#define QORPNG_BASE_CODELIST_H

#include <cstdint>

#include "base/byteorder.h"
#include <qorpng/qorpng.h>

constexpr int kCodeMaxLengthSlots = 16;  // code lengths 0..15

struct CodeEntry {
    uint32_t symbol;  // the symbol this code stands for
    uint32_t code;    // canonical code, bit-reversed over `length`: its first stream bit is bit 0
    uint8_t length;   // 1..15; zero lengths are never stored
};

struct CodeSlot {
    uint16_t next;    // first slot of the sub-table this slot leads to; 0 in a leaf or unused slot
    int8_t bits;      // leaf: the code's full length; leads on: the sub-table's index width; -1 unused
    uint8_t moved;    // work flag of the table builder; no meaning afterwards
    uint32_t symbol;  // leaf: the symbol
};

struct CodeList {
    int32_t count;       // entries in use, 0..capacity
    int32_t capacity;    // entries allocated; fixed at creation
    CodeEntry *entries;  // `capacity` entries, the first `count` sorted by (length, symbol)
    CodeSlot *table;     // tableSize + 1 slots; null until built
    uint16_t tableSize;  // slots of the table proper; slot tableSize is the root descriptor
    uint8_t fastBits;    // index width of `fast`; 0 while it is not built
    uint32_t *fast;      // the inflater's direct lookup table of 2^fastBits entries
                         // (decode/inflate_fast.h); null unless the inflater built one
    // Set by the canonical code assignment: the code uses the whole code
    // space, and for each length its codes' count, the first entry with it
    // and its first canonical code (not reversed). CodeDecodeCanonical
    // decodes from these alone.
    uint8_t complete;
    uint16_t lengthCount[kCodeMaxLengthSlots];
    uint16_t lengthFirst[kCodeMaxLengthSlots];
    uint16_t firstCode[kCodeMaxLengthSlots];
};

// Results besides 0 and the public codes -4500 (a list, its entries or its
// table could not be had) and -4501 (CodeListInsert on a null or full list).
constexpr int32_t kCodeInvalid = -22;      // bits lead to a slot no code reaches; or a refused set
constexpr int32_t kCodeNeedBits = 1;       // CodeDecode: more bits are needed
constexpr int kCodeMaxLength = 15;         // longest code DEFLATE allows

// A zero-filled list with zero-filled room for `capacity` entries, from the
// global heap; null when memory cannot be had (a failure to get the entries
// releases the list just made).
CodeList *CodeListCreate(int32_t capacity);
// Frees the entries, the table (when built), the fast table and the list.
// Null is ignored.
void CodeListFree(CodeList *list);

// Inserts (symbol, length) at its sorted place. Length 0 stores nothing and
// returns 0; a null or full list returns -4501 and changes nothing.
int32_t CodeListInsert(CodeList *list, uint32_t symbol, uint8_t length);

// Fills a list in two steps with the same end result as CodeListInsert for
// each (symbol, length) in increasing symbol order: CodeListAppend stores
// entries unsorted (length 0 stores nothing; -4501 on a null or full list),
// and CodeListSortAppended then orders them by length, keeping the order of
// equal lengths. Symbols must be appended in increasing order.
int32_t CodeListAppend(CodeList *list, uint32_t symbol, uint8_t length);
void CodeListSortAppended(CodeList *list);

// Assigns the canonical codes and builds `table`: 0; -4500 when memory
// runs out (then the list has no table and tableSize 0); -22 when the
// lengths over-subscribe the code space or one exceeds 15 bits (nothing is
// assigned or allocated then). Incomplete sets are accepted.
int32_t CodeTableBuild(CodeList *list);
// The first half of CodeTableBuild alone: the canonical codes, no table
// (for a decoder whose own lookup table is made from the codes and which
// builds `table` only if it comes to need it). 0, or -22 as above.
int32_t CodeListAssign(CodeList *list);

// Decodes the code at the low end of `bitBuffer`, of which `bitCount` bits
// are valid. Returns 0 with *symbol and *bits (the code length to consume,
// never more than bitCount), kCodeNeedBits when the code needs more valid
// bits, or kCodeInvalid.
int32_t CodeDecode(const CodeList *list, uint32_t bitBuffer, uint32_t bitCount,
                   uint32_t *symbol, uint32_t *bits);
// The same for a complete code (list->complete) without the table: the
// code is found a bit at a time against each length's first canonical
// code, which costs nothing to set up and suits the rare long codes that a
// decoder's own lookup table leaves out. The same results as CodeDecode.
// `shortest` > 1 says that no code shorter than it begins with these bits
// (as a lookup table of shortest - 1 index bits has found), so the search
// starts there.
int32_t CodeDecodeCanonical(const CodeList *list, uint32_t bitBuffer, uint32_t bitCount,
                            uint32_t *symbol, uint32_t *bits, uint32_t shortest = 1);

#endif
