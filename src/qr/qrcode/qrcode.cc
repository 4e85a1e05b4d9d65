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
const qrCodeVersion* chooseQRCodeVersion(RecoveryLevel level, const dataEncoder& encoder, int numBits) {
  for (const qrCodeVersion& v : versionTable()) {
    if (v.level != level || v.version < encoder.minVersion) continue;
    if (v.version > encoder.maxVersion) break;
    if (v.numDataBits() >= numBits) return &v;
  }
  return nullptr;
}

}  // namespace

QRCode::QRCode(dataEncoder enc, qrCodeVersion ver, bitset::Bitset bits)
    : encoder(std::move(enc)), version(std::move(ver)), data(std::move(bits)) {}

base::Result<QRCode> New(std::string_view content, RecoveryLevel level) {
  const dataEncoderType kinds[] = {dataEncoderType::dataEncoderType1To9, dataEncoderType::dataEncoderType10To26,
                                   dataEncoderType::dataEncoderType27To40};
  std::optional<base::Error> lastError;
  for (dataEncoderType kind : kinds) {
    dataEncoder encoder(kind);
    auto encoded = encoder.encode(content);
    if (!encoded) {
      lastError = encoded.error();
      continue;
    }
    lastError.reset();
    const qrCodeVersion* chosen = chooseQRCodeVersion(level, encoder, encoded->Len());
    if (chosen == nullptr) continue;

    QRCode q(std::move(encoder), *chosen, std::move(*encoded));
    q.Content.assign(content);
    q.Level = level;
    q.VersionNumber = chosen->version;
    return q;
  }
  if (lastError) return base::Fail(*lastError);
  return base::Fail("content too long to encode");
}

std::vector<std::vector<bool>> QRCode::Bitmap() {
  encode();
  return symbol.bitmap();
}

void QRCode::encode() {
  const int numDataBits = version.numDataBits();
  bitset::Bitset bits = data.Clone();
  addTerminatorBits(numDataBits, bits);
  addPadding(numDataBits, bits);
  const bitset::Bitset stream = encodeBlocks(version, bits);

  int bestPenalty = 0;
  for (int m = 0; m < kNumMasks; m++) {
    qrcode::symbol candidate = buildRegularSymbol(version, m, stream, !DisableBorder);
    const int penalty = penaltyScore(candidate);
    // Strictly lower only, so of equal penalties the lowest mask number stays.
    if (m == 0 || penalty < bestPenalty) {
      symbol = std::move(candidate);
      mask = m;
      bestPenalty = penalty;
    }
  }
}

}  // namespace zu::qr::qrcode
