#pragma once
// Turns a text into the data bits of a QR symbol: cuts it into numeric, alphanumeric and
// byte segments, merges segments where that is shorter, and writes each segment's mode
// indicator, character count and data.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/version.h"

namespace zu::qr::qrcode {

// Ordered: a higher mode can hold everything a lower one can.
enum class dataMode : int { none = 0, numeric = 1, alphanumeric = 2, byte = 3 };

struct segment {
  dataMode mode;
  std::string data;
};

// The segmenting encoder for one range of versions.
class dataEncoder {
 public:
  // An unknown kind stops the program.
  explicit dataEncoder(qrcode::dataEncoderType type);

  // The data bits of the whole text, without terminator.
  [[nodiscard]] base::Result<bitset::Bitset> encode(std::string_view data);

  // Bits for a segment of mode and n characters, header included.
  [[nodiscard]] base::Result<int> encodedLength(dataMode mode, int n) const;
  // Width of the character-count field of a mode.
  int charCountBits(dataMode mode) const;

  qrcode::dataEncoderType dataEncoderType;
  int minVersion;
  int maxVersion;

  std::string data;
  std::vector<segment> actual;     // maximal runs of one class
  std::vector<segment> optimised;  // what is encoded, after merging

 private:
  dataMode classifyDataModes();
  [[nodiscard]] base::Status optimiseDataModes();
  [[nodiscard]] base::Status encodeDataRaw(std::string_view bytes, dataMode mode, bitset::Bitset& out) const;

  int numNumericCharCountBits;
  int numAlphanumericCharCountBits;
  int numByteCharCountBits;
};

// The standard's value of one of the 45 alphanumeric characters.
int encodeAlphanumericCharacter(unsigned char c);

}  // namespace zu::qr::qrcode
