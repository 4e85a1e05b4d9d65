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
enum class DataMode : int { kNone = 0, kNumeric = 1, kAlphanumeric = 2, kByte = 3 };

struct Segment {
  DataMode mode;
  std::string data;
};

// The segmenting encoder for one range of versions.
class DataEncoder {
 public:
  // An unknown kind stops the program.
  explicit DataEncoder(qrcode::DataEncoderType type);

  // The data bits of the whole text, without terminator.
  [[nodiscard]] base::Result<bitset::Bitset> Encode(std::string_view data);

  // Bits for a segment of mode and n characters, header included.
  [[nodiscard]] base::Result<int> EncodedLength(DataMode mode, int n) const;
  // Width of the character-count field of a mode.
  int CharCountBits(DataMode mode) const;

  qrcode::DataEncoderType dataEncoderType;
  int minVersion;
  int maxVersion;

  std::string data;
  std::vector<Segment> actual;     // maximal runs of one class
  std::vector<Segment> optimised;  // what is encoded, after merging

 private:
  DataMode ClassifyDataModes();
  [[nodiscard]] base::Status OptimiseDataModes();
  [[nodiscard]] base::Status EncodeDataRaw(std::string_view bytes, DataMode mode, bitset::Bitset& out) const;

  int numNumericCharCountBits_;
  int numAlphanumericCharCountBits_;
  int numByteCharCountBits_;
};

// The standard's value of one of the 45 alphanumeric characters.
int EncodeAlphanumericCharacter(unsigned char c);

}  // namespace zu::qr::qrcode
