// inflate_tables.h - the constant tables of DEFLATE (RFC 1951, 3.2.5 and
// 3.2.7) that the inflater's two paths share.
#ifndef QORPNG_DECODE_INFLATE_TABLES_H
#define QORPNG_DECODE_INFLATE_TABLES_H

#include <cstdint>

// Order in which a dynamic block sends the code-length code's lengths.
inline constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// Entry n is 2^n - 1.
inline constexpr uint32_t kBitMask[17] = {0x0,   0x1,   0x3,   0x7,    0xF,    0x1F,
                                          0x3F,  0x7F,  0xFF,  0x1FF,  0x3FF,  0x7FF,
                                          0xFFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

struct LengthRow {
    uint16_t base;  // shortest length of the symbol, 3..258
    uint8_t extra;  // extra bits after its code, 0..5
};
// Literal/length symbols 257 + row; rows past 285 have no meaning (base 0,
// no extra bits) and are refused where they are decoded.
inline constexpr LengthRow kLengthRows[32] = {
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}, {0, 0},   {0, 0},   {0, 0}};

struct DistanceRow {
    uint32_t base;  // shortest distance of the symbol, 1..24577
    uint8_t extra;  // extra bits after its code, 0..13
};
// Distance symbols; rows 30 and 31 have no meaning and are refused.
inline constexpr DistanceRow kDistanceRows[32] = {
    {1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 1},     {7, 1},    {9, 2},
    {13, 2},    {17, 3},    {25, 3},    {33, 4},    {49, 4},    {65, 5},   {97, 5},
    {129, 6},   {193, 6},   {257, 7},   {385, 7},   {513, 8},   {769, 8},  {1025, 9},
    {1537, 9},  {2049, 10}, {3073, 10}, {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13}, {0, 0},   {0, 0}};

// Entry n is n's five bits reversed: the distance symbol of a fixed block,
// whose code is sent first bit highest.
inline constexpr uint8_t kReverse5[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                          1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

#endif
