/*
 * Serves the alignment pattern centres of a QR symbol from a constant table, one row for each
 * version. A lookup picks the row and returns a view of its used entries without copying.
 */
#include <array>

#include "qr/qrcode/tables.h"

namespace zu::qr::qrcode {
namespace {

// Rows have a fixed width, so count tells how many leading centers are real; the entries after
// them are zero filling, not coordinates.
struct AlignmentRow {
  int count;
  std::array<int, 7> centers;
};

// Versions 1 to 40; the centres serve as both row and column coordinates.
constexpr std::array<AlignmentRow, 40> kAlignment = {{
    {0, {}},
    {2, {6, 18}},
    {2, {6, 22}},
    {2, {6, 26}},
    {2, {6, 30}},
    {2, {6, 34}},
    {3, {6, 22, 38}},
    {3, {6, 24, 42}},
    {3, {6, 26, 46}},
    {3, {6, 28, 50}},
    {3, {6, 30, 54}},
    {3, {6, 32, 58}},
    {3, {6, 34, 62}},
    {4, {6, 26, 46, 66}},
    {4, {6, 26, 48, 70}},
    {4, {6, 26, 50, 74}},
    {4, {6, 30, 54, 78}},
    {4, {6, 30, 56, 82}},
    {4, {6, 30, 58, 86}},
    {4, {6, 34, 62, 90}},
    {5, {6, 28, 50, 72, 94}},
    {5, {6, 26, 50, 74, 98}},
    {5, {6, 30, 54, 78, 102}},
    {5, {6, 28, 54, 80, 106}},
    {5, {6, 32, 58, 84, 110}},
    {5, {6, 30, 58, 86, 114}},
    {5, {6, 34, 62, 90, 118}},
    {6, {6, 26, 50, 74, 98, 122}},
    {6, {6, 30, 54, 78, 102, 126}},
    {6, {6, 26, 52, 78, 104, 130}},
    {6, {6, 30, 56, 82, 108, 134}},
    {6, {6, 34, 60, 86, 112, 138}},
    {6, {6, 30, 58, 86, 114, 142}},
    {6, {6, 34, 62, 90, 118, 146}},
    {7, {6, 30, 54, 78, 102, 126, 150}},
    {7, {6, 24, 50, 76, 102, 128, 154}},
    {7, {6, 28, 54, 80, 106, 132, 158}},
    {7, {6, 32, 58, 84, 110, 136, 162}},
    {7, {6, 26, 54, 82, 110, 138, 166}},
    {7, {6, 30, 58, 86, 114, 142, 170}},
}};

}  // namespace

std::span<const int> AlignmentTable(int version) {
  // The caller must pass 1 to 40, as nothing here checks it. Version 7 reads index 6, which holds
  // 6, 22, 38.
  const AlignmentRow& row = kAlignment[static_cast<std::size_t>(version - 1)];
  // Version 1 gives an empty span. The view points into static storage, so it never expires.
  return std::span<const int>(row.centers.data(), static_cast<std::size_t>(row.count));
}

}  // namespace zu::qr::qrcode
