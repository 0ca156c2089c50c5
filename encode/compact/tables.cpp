// tables.cpp - the constant tables of the compact encoder: the length and
// distance codes of RFC 1951 3.2.5 and the settings of each level.
#include <cmath>

#include "encode/compact/compact_internal.h"
#include "encode/compact/fastlog2.h"

namespace compact {

Log2Steps::Log2Steps() {
    for (uint32_t i = 0; i <= (1u << kBits); ++i) v[i] = static_cast<float>(std::log2(1.0 + double(i) / (1u << kBits)));
}
const Log2Steps kLog2Steps;

const CodeBase kLengthBase[29] = {
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}};

const CodeBase kDistanceBase[30] = {
    {1, 0},      {2, 0},      {3, 0},      {4, 0},      {5, 1},      {7, 1},
    {9, 2},      {13, 2},     {17, 3},     {25, 3},     {33, 4},     {49, 4},
    {65, 5},     {97, 5},     {129, 6},    {193, 6},    {257, 7},    {385, 7},
    {513, 8},    {769, 8},    {1025, 9},   {1537, 9},   {2049, 10},  {3073, 10},
    {4097, 11},  {6145, 11},  {8193, 12},  {12289, 12}, {16385, 13}, {24577, 13}};

namespace {

// Levels 1 and 2 take the first match they find good enough; 3 to 6 look
// one position ahead before they take a match, 7 two; 8 and 9 parse for the
// least cost. Deeper searches and smaller split pieces come with the level.
// The fast levels hash 5 to 8 bytes for their chains, so that a chain
// holds few candidates that share only a short prefix (on screens and
// pages most 4-byte strings recur hundreds of times a window), and thin
// out their searches (and chain entries) in long runs of literals, where
// noisy rows give no matches worth a search at every byte.
constexpr LevelParams kLevels[kCompactLevelMax] = {
    //  parse           chain nice good  piece passes refine skip shift  sins  hash insert
    {ParseKind::kGreedy,    4,  32,   8, 32768,  0,   false,  16,   4,  true,    5,   16},  // 1
    {ParseKind::kGreedy,    8,  64,  16, 32768,  0,   false,  16,   5,  true,    6,   32},  // 2
    {ParseKind::kLazy,      8,  64,  16, 16384,  0,   false,  32,   5,  true,    8,   32},  // 3
    {ParseKind::kLazy,     12,  96,  24, 16384,  0,   false,  32,   5,  false,   8,    0},  // 4
    {ParseKind::kLazy,     16, 128,  32, 16384,  0,   false,  32,   6,  false,   8,    0},  // 5
    {ParseKind::kLazy,     24, 128,  32, 16384,  0,   false,  32,   6,  false,   8,    0},  // 6
    {ParseKind::kLazy2,    64, 258,  64,  8192,  0,   true,   64,   7,  false,   8,    0},  // 7
    {ParseKind::kOptimal,  64, 258, 258,  8192,  2,   true,    0,   0,  false,   4,    0},  // 8
    {ParseKind::kOptimal, 256, 258, 258,  4096,  5,   true,    0,   0,  false,   4,    0},  // 9
};

}  // namespace

const LevelParams &ParamsForLevel(int level) {
    if (level < kCompactLevelMin) level = kCompactLevelMin;
    if (level > kCompactLevelMax) level = kCompactLevelMax;
    return kLevels[level - 1];
}

}  // namespace compact
