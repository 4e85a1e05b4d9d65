#pragma once
// QR code model 2 symbols (versions 1 to 40) from text, in numeric, alphanumeric and byte
// modes; text outside the first two is encoded as its UTF-8 bytes.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/encoder.h"
#include "qr/qrcode/symbol.h"
#include "qr/qrcode/version.h"

namespace zu::qr::qrcode {

// One encoded text: its segments, the smallest version that holds it at the level, and
// its data bits. The symbol itself is built by Bitmap.
class QrCode {
 public:
  std::string content;
  RecoveryLevel level = RecoveryLevel::kM;
  int versionNumber = 0;
  // Leaves the quiet zone out of Bitmap.
  bool disableBorder = false;

  // Rows top to bottom, each left to right, true for dark, with a quiet zone of four light
  // modules on every side unless DisableBorder is set. Builds the symbol on every call; the
  // same text always gives the same grid.
  std::vector<std::vector<bool>> Bitmap();

  // The encoded data bits, without terminator and padding.
  const bitset::Bitset& EncodedData() const { return data_; }
  const QrCodeVersion& ChosenVersion() const { return version_; }
  // The mask of the last built symbol.
  int ChosenMask() const { return mask_; }

 private:
  friend base::Result<QrCode> New(std::string_view content, RecoveryLevel level);
  QrCode(DataEncoder enc, QrCodeVersion ver, bitset::Bitset bits);

  void Encode();

  DataEncoder encoder_;
  QrCodeVersion version_;
  bitset::Bitset data_;
  qrcode::Symbol symbol_;
  int mask_ = 0;
};

// Chooses segments and the smallest version for the level and encodes the data bits.
[[nodiscard]] base::Result<QrCode> New(std::string_view content, RecoveryLevel level);

}  // namespace zu::qr::qrcode
