#pragma once
// How hard a masked symbol is to read: the lower the score, the better the mask. Only the
// symbol proper is looked at, never the quiet zone.

#include "qr/qrcode/symbol.h"

namespace zu::qr::qrcode {

// Each maximal run of five or more modules of one colour in a row or column: 3 + (length - 5).
int PenaltyRuns(const Symbol& s);
// Each 2 x 2 square of one colour, overlapping squares counted separately: 3.
int PenaltyBlocks(const Symbol& s);
// Each pattern like a finder (1:1:3:1:1 with four light modules on one side) in a row or column: 40.
int PenaltyFinderLike(const Symbol& s);
// 10 for each full 5% that the share of dark modules is away from one half.
int PenaltyBalance(const Symbol& s);

// The sum of the four scores.
int PenaltyScore(const Symbol& s);

}  // namespace zu::qr::qrcode
