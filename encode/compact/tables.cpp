// tables.cpp - the constant tables of the compact encoder: the length and
// distance codes of RFC 1951 3.2.5 and the settings of each level.
#include "encode/compact/compact_internal.h"

namespace compact {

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
constexpr LevelParams kLevels[kCompactLevelMax] = {
    //  parse                chain  nice  good  piece  passes refine
    {ParseKind::kGreedy,       4,    32,    8, 32768,    0,   false},  // 1
    {ParseKind::kGreedy,       8,    64,   16, 32768,    0,   false},  // 2
    {ParseKind::kLazy,         8,    64,   16, 16384,    0,   false},  // 3
    {ParseKind::kLazy,        16,   128,   32, 16384,    0,   false},  // 4
    {ParseKind::kLazy,        32,   128,   32, 16384,    0,   false},  // 5
    {ParseKind::kLazy,        64,   192,   64, 16384,    0,   false},  // 6
    {ParseKind::kLazy2,      128,   258,  128,  8192,    0,   true},   // 7
    {ParseKind::kOptimal,     64,   258,  258,  8192,    2,   true},   // 8
    {ParseKind::kOptimal,    256,   258,  258,  4096,    5,   true},   // 9
};

}  // namespace

const LevelParams &ParamsForLevel(int level) {
    if (level < kCompactLevelMin) level = kCompactLevelMin;
    if (level > kCompactLevelMax) level = kCompactLevelMax;
    return kLevels[level - 1];
}

}  // namespace compact
