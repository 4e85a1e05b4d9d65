/*
 * Stores bits packed into bytes, with numBits_ as the true length and bits_ usually larger. Each
 * appending method first reserves room and then writes through AppendBit, which does no reserving
 * of its own. Reads go through At, which stops the program on a bad index.
 */
#include "qr/qrcode/bitset/bitset.h"

#include <fmt/format.h>

#include "base/error.h"

namespace zu::qr::qrcode::bitset {

Bitset New(std::initializer_list<bool> bits) {
  Bitset b;
  b.AppendBools(bits);
  return b;
}

Bitset Bitset::Substr(int start, int end) const {
  if (start > end || end > numBits_) {
    base::Panic(fmt::format("Out of range start={} end={} numBits={}", start, end, numBits_));
  }
  Bitset result;
  result.EnsureCapacity(end - start);
  for (int i = start; i < end; i++) result.AppendBit(At(i));
  return result;
}

void Bitset::Append(const Bitset& other) {
  EnsureCapacity(other.numBits_);
  for (int i = 0; i < other.numBits_; i++) AppendBit(other.At(i));
}

void Bitset::AppendBytes(std::span<const std::uint8_t> bytes) {
  EnsureCapacity(static_cast<int>(bytes.size()) * 8);
  for (std::uint8_t byte : bytes) AppendByte(byte, 8);
}

void Bitset::AppendByte(std::uint8_t value, int count) {
  if (count < 0 || count > 8) base::Panic(fmt::format("numBits {} out of range 0-8", count));
  EnsureCapacity(count);
  // Bits of value above count are ignored: value 5 with count 4 appends 0101.
  for (int i = count - 1; i >= 0; i--) AppendBit(((value >> i) & 1) != 0);
}

void Bitset::AppendUint32(std::uint32_t value, int count) {
  if (count < 0 || count > 32) base::Panic(fmt::format("numBits {} out of range 0-32", count));
  EnsureCapacity(count);
  for (int i = count - 1; i >= 0; i--) AppendBit(((value >> i) & 1U) != 0);
}

void Bitset::AppendBools(std::initializer_list<bool> values) {
  EnsureCapacity(static_cast<int>(values.size()));
  for (bool v : values) AppendBit(v);
}

void Bitset::AppendNumBools(int num, bool value) {
  EnsureCapacity(num);
  for (int i = 0; i < num; i++) AppendBit(value);
}

void Bitset::IndexOutOfRange(int index) { base::Panic(fmt::format("Index {} out of range", index)); }

std::uint8_t Bitset::ByteAt(int index) const {
  if (index < 0 || index >= numBits_) IndexOutOfRange(index);
  std::uint8_t result = 0;
  for (int i = index; i < index + 8 && i < numBits_; i++) {
    // Near the end the result is not shifted up to a full byte: three remaining bits 101 give 5,
    // not 0xA0.
    result = static_cast<std::uint8_t>((result << 1) | (At(i) ? 1 : 0));
  }
  return result;
}

bool Bitset::operator==(const Bitset& other) const {
  if (numBits_ != other.numBits_) return false;
  // Compared bit by bit because two equal buffers may have grown differently and hold vectors of
  // different sizes.
  for (int i = 0; i < numBits_; i++) {
    if (At(i) != other.At(i)) return false;
  }
  return true;
}

// Grows by the bytes needed plus twice the current size, so a run of small appends
// reallocates only a logarithmic number of times.
void Bitset::EnsureCapacity(int extraBits) {
  // Adding 7 rounds up to whole bytes: 9 bits need 2.
  const std::size_t needed = static_cast<std::size_t>(numBits_ + extraBits + 7) / 8;
  if (needed <= bits_.size()) return;
  bits_.resize(bits_.size() + needed + 2 * bits_.size(), 0);
}

// Room must already be reserved, since the byte is indexed unchecked. With numBits_ at 10 the
// target is byte 1 and the mask 0x20.
void Bitset::AppendBit(bool bit) {
  auto& byte = bits_[static_cast<std::size_t>(numBits_ / 8)];
  const auto mask = static_cast<std::uint8_t>(0x80 >> (numBits_ % 8));
  byte = bit ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
  numBits_++;
}

}  // namespace zu::qr::qrcode::bitset
