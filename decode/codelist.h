// codelist.h - canonical Huffman codes of DEFLATE (RFC 1951, 3.2.2): the
// symbols with their code lengths, kept sorted by (length, symbol), the
// codes the canonical rule gives them, and a multi-level decoding table.
// The inflater builds one per code of every block and decodes through it;
// the deflate encoder builds its codes with the same operations and sends
// the codes they assign (it does not use the table).
#ifndef QORPNG_DECODE_CODELIST_H
#define QORPNG_DECODE_CODELIST_H

#include <cstdint>

struct CodeEntry {
    uint32_t symbol;
    uint32_t code;    // canonical code, bit-reversed over `length`: its first stream bit is bit 0
    uint8_t length;   // 1..15; zero lengths are never stored
};

struct CodeSlot {
    uint16_t next;    // first slot of the sub-table this slot leads to; 0 in a leaf or unused slot
    int8_t bits;      // leaf: the code's full length; leads on: the sub-table's index width; -1 unused
    uint8_t moved;    // work flag of the table builder
    uint32_t symbol;  // leaf: the symbol
};

struct CodeList {
    int32_t count;       // entries in use
    int32_t capacity;    // entries allocated; fixed at creation
    CodeEntry *entries;  // `capacity` entries, the first `count` sorted by (length, symbol)
    CodeSlot *table;     // tableSize + 1 slots; null until built
    uint16_t tableSize;  // slots of the table proper; slot tableSize is the root descriptor
};

// Result codes.
constexpr int32_t kCodeInvalid = -22;      // bits lead to a slot no code reaches
constexpr int32_t kCodeNeedBits = 1;       // CodeDecode: more bits are needed

// A zero-filled list with zero-filled room for `capacity` entries, from the
// global heap; null when memory cannot be had.
CodeList *CodeListCreate(int32_t capacity);
// Frees the entries, the table (when built) and the list. Null is ignored.
void CodeListFree(CodeList *list);

// Inserts (symbol, length) at its sorted place. Length 0 stores nothing and
// returns 0; a null or full list returns -4501.
int32_t CodeListInsert(CodeList *list, uint32_t symbol, uint8_t length);

// Assigns the canonical codes and builds `table`: 0, or -4500 (then the list
// has no table and tableSize 0).
int32_t CodeTableBuild(CodeList *list);

// Decodes the code at the low end of `bitBuffer`, of which `bitCount` bits
// are valid. Returns 0 with *symbol and *bits (the code length to consume),
// kCodeNeedBits when the code needs more valid bits, or kCodeInvalid.
int32_t CodeDecode(const CodeList *list, uint32_t bitBuffer, uint32_t bitCount,
                   uint32_t *symbol, uint32_t *bits);

#endif
