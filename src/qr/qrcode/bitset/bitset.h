#pragma once
// A growable buffer of bits, most significant bit of each byte first. The encoder builds
// every bit stream of a symbol with it.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace zu::qr::qrcode::bitset {

class Bitset {
 public:
  Bitset() = default;

  // A buffer with the same bits.
  Bitset Clone() const { return *this; }
  // A new buffer with bits start to end - 1.
  Bitset Substr(int start, int end) const;

  void Append(const Bitset& other);
  // Each byte as 8 bits, most significant first.
  void AppendBytes(std::span<const std::uint8_t> bytes);
  // The low numBits bits of value, most significant first.
  void AppendByte(std::uint8_t value, int count);
  void AppendUint32(std::uint32_t value, int count);
  void AppendBools(std::initializer_list<bool> bits);
  void AppendNumBools(int num, bool value);

  bool At(int index) const {
    if (index < 0 || index >= numBits_) IndexOutOfRange(index);
    return (bits_[static_cast<std::size_t>(index / 8)] & (0x80 >> (index % 8))) != 0;
  }
  // The up to 8 bits from index on as a number, first bit most significant; fewer near the end.
  std::uint8_t ByteAt(int index) const;
  int Len() const { return numBits_; }

  // Equal bit counts and bits; spare bytes beyond the count do not matter.
  bool operator==(const Bitset& other) const;

 private:
  [[noreturn]] static void IndexOutOfRange(int index);
  void EnsureCapacity(int bits);
  void AppendBit(bool bit);

  int numBits_ = 0;
  std::vector<std::uint8_t> bits_;
};

// A buffer holding the given booleans.
Bitset New(std::initializer_list<bool> bits);

}  // namespace zu::qr::qrcode::bitset
