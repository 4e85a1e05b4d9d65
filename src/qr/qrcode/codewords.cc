/*
 * Fills the data bits up to a symbol's capacity, then splits them into blocks, adds error
 * correction and interleaves the result. Terminator comes first, then padding, then EncodeBlocks,
 * which cuts data by the version's block sizes and so needs it filled.
 */
#include "qr/qrcode/codewords.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "qr/qrcode/reedsolomon/reed_solomon.h"

namespace zu::qr::qrcode {
namespace {

// The standard's pad codewords, alternating.
constexpr std::uint8_t kPadCodewords[2] = {0xEC, 0x11};

struct EncodedBlock {
  bitset::Bitset data;
  bitset::Bitset ecc;
};

// The codeword of each block at each index in turn; blocks lacking that index are skipped.
void Interleave(const std::vector<const bitset::Bitset*>& parts, bitset::Bitset& out) {
  int maxCodewords = 0;
  for (const bitset::Bitset* p : parts) maxCodewords = std::max(maxCodewords, p->Len() / 8);
  for (int i = 0; i < maxCodewords; i++) {
    for (const bitset::Bitset* p : parts) {
      // With blocks of 15 and 16 codewords, index 15 comes from the longer one alone.
      if (i * 8 < p->Len()) out.AppendByte(p->ByteAt(i * 8), 8);
    }
  }
}

}  // namespace

void AddTerminatorBits(int numDataBits, bitset::Bitset& data) {
  // With 2 bits of room only 2 are added; with none left, nothing is.
  data.AppendNumBools(std::min(4, numDataBits - data.Len()), false);
}

void AddPadding(int numDataBits, bitset::Bitset& data) {
  if (data.Len() == numDataBits) return;
  // The outer remainder turns 8 into 0 when data is already aligned; a length of 13 gets 3 zeros.
  data.AppendNumBools((8 - data.Len() % 8) % 8, false);
  for (int i = 0; numDataBits - data.Len() >= 8; i++) data.AppendByte(kPadCodewords[i % 2], 8);
  // Reached when data was longer than the capacity or the capacity is not a multiple of 8.
  if (data.Len() != numDataBits) {
    base::Panic(fmt::format("BUG: got len {}, expected {}", data.Len(), numDataBits));
  }
}

bitset::Bitset EncodeBlocks(const QrCodeVersion& version, const bitset::Bitset& data) {
  std::vector<EncodedBlock> blocks;
  int start = 0;
  for (const Block& group : version.block) {
    const int numEcCodewords = group.numCodewords - group.numDataCodewords;
    for (int j = 0; j < group.numBlocks; j++) {
      const int end = start + group.numDataCodewords * 8;
      bitset::Bitset blockData = data.Substr(start, end);
      bitset::Bitset withEcc = reedsolomon::Encode(blockData, numEcCodewords);
      // Everything in withEcc past the length of the data is kept as the block's error correction.
      blocks.push_back({std::move(blockData), withEcc.Substr(end - start, withEcc.Len())});
      start = end;
    }
  }

  // Pointers are taken only once blocks is complete, because push_back may move its elements.
  std::vector<const bitset::Bitset*> dataParts;
  std::vector<const bitset::Bitset*> eccParts;
  for (const EncodedBlock& b : blocks) {
    dataParts.push_back(&b.data);
    eccParts.push_back(&b.ecc);
  }
  bitset::Bitset result;
  Interleave(dataParts, result);
  Interleave(eccParts, result);
  result.AppendNumBools(version.numRemainderBits, false);
  return result;
}

}  // namespace zu::qr::qrcode
