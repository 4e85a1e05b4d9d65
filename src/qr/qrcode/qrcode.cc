/*
 * Turns text into a grid of modules in two stages. New tries the encoders from the lowest version
 * range to the highest and takes the first whose range has a version with room for its bits.
 * Bitmap then runs Encode, which pads a copy of those bits, adds error correction, builds the
 * symbol under each mask and keeps the one with the lowest penalty.
 */
#include "qr/qrcode/qrcode.h"

#include <optional>
#include <utility>

#include "qr/qrcode/codewords.h"
#include "qr/qrcode/penalty.h"
#include "qr/qrcode/regular_symbol.h"

namespace zu::qr::qrcode {
namespace {

constexpr int kNumMasks = 8;

// The first row of the encoder's version range at the level that holds numBits, if any.
const QrCodeVersion* ChooseQrCodeVersion(RecoveryLevel level, const DataEncoder& encoder, int numBits) {
  for (const QrCodeVersion& v : VersionTable()) {
    if (v.level != level || v.version < encoder.minVersion) continue;
    // The table ascends by version, so the first fit is the smallest and nothing past the range
    // can match.
    if (v.version > encoder.maxVersion) break;
    if (v.NumDataBits() >= numBits) return &v;
  }
  return nullptr;
}

}  // namespace

QrCode::QrCode(DataEncoder enc, QrCodeVersion ver, bitset::Bitset bits)
    : encoder_(std::move(enc)), version_(std::move(ver)), data_(std::move(bits)) {}

base::Result<QrCode> New(std::string_view content, RecoveryLevel level) {
  const DataEncoderType kinds[] = {DataEncoderType::kDataEncoderType1To9, DataEncoderType::kDataEncoderType10To26,
                                   DataEncoderType::kDataEncoderType27To40};
  std::optional<base::Error> lastError;
  for (DataEncoderType kind : kinds) {
    DataEncoder encoder(kind);
    auto encoded = encoder.Encode(content);
    if (!encoded) {
      lastError = encoded.error();
      continue;
    }
    // An earlier encoder's failure no longer counts once a later one succeeds, so text that is
    // merely too long gets the length message below.
    lastError.reset();
    const QrCodeVersion* chosen = ChooseQrCodeVersion(level, encoder, encoded->Len());
    if (chosen == nullptr) continue;

    QrCode q(std::move(encoder), *chosen, std::move(*encoded));
    q.content.assign(content);
    q.level = level;
    q.versionNumber = chosen->version;
    return q;
  }
  if (lastError) return base::Fail(*lastError);
  return base::Fail("content too long to encode");
}

std::vector<std::vector<bool>> QrCode::Bitmap() {
  Encode();
  return symbol_.Bitmap();
}

void QrCode::Encode() {
  const int numDataBits = version_.NumDataBits();
  // EncodedData must keep returning the bits without terminator and padding, and Bitmap may run
  // again, so data_ itself stays untouched.
  bitset::Bitset bits = data_.Clone();
  AddTerminatorBits(numDataBits, bits);
  AddPadding(numDataBits, bits);
  const bitset::Bitset stream = EncodeBlocks(version_, bits);

  int bestPenalty = 0;
  for (int m = 0; m < kNumMasks; m++) {
    qrcode::Symbol candidate = BuildRegularSymbol(version_, m, stream, !disableBorder);
    const int penalty = PenaltyScore(candidate);
    // Strictly lower only, so of equal penalties the lowest mask number stays.
    if (m == 0 || penalty < bestPenalty) {
      symbol_ = std::move(candidate);
      mask_ = m;
      bestPenalty = penalty;
    }
  }
}

}  // namespace zu::qr::qrcode
