/*
 * Encodes a text in passes over shared members: ClassifyDataModes fills actual, OptimiseDataModes
 * merges that into optimised, and Encode then compares the total with one segment for the whole
 * text before writing bits. EncodedLength predicts what EncodeDataRaw writes, so the two must
 * change together. Both depend on the count widths that the constructor sets for its version
 * range.
 */
#include "qr/qrcode/encoder.h"

#include <fmt/format.h>

#include <algorithm>

namespace zu::qr::qrcode {
namespace {

constexpr int kModeIndicatorBits = 4;

bool IsNumeric(unsigned char c) { return c >= '0' && c <= '9'; }

// Capital letters only; a lower-case letter falls through to byte mode.
bool IsAlphanumeric(unsigned char c) {
  if (IsNumeric(c) || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case ' ':
    case '$':
    case '%':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
      return true;
    default:
      return false;
  }
}

// Tested from narrowest to widest, since a digit would also pass as alphanumeric.
DataMode Classify(unsigned char c) {
  if (IsNumeric(c)) return DataMode::kNumeric;
  if (IsAlphanumeric(c)) return DataMode::kAlphanumeric;
  return DataMode::kByte;
}

[[nodiscard]] base::Result<std::uint32_t> ModeIndicator(DataMode mode) {
  switch (mode) {
    case DataMode::kNumeric:
      return 0b0001;
    case DataMode::kAlphanumeric:
      return 0b0010;
    case DataMode::kByte:
      return 0b0100;
    case DataMode::kNone:
      break;
  }
  return base::Fail("mode not supported");
}

}  // namespace

// Must accept exactly the characters IsAlphanumeric accepts, because any other stops the program.
// Digits give 0 to 9, letters 10 to 35 and the symbols 36 to 44.
int EncodeAlphanumericCharacter(unsigned char c) {
  if (IsNumeric(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  switch (c) {
    case ' ':
      return 36;
    case '$':
      return 37;
    case '%':
      return 38;
    case '*':
      return 39;
    case '+':
      return 40;
    case '-':
      return 41;
    case '.':
      return 42;
    case '/':
      return 43;
    case ':':
      return 44;
    default:
      base::Panic(fmt::format("encodeAlphanumericCharacter() with non alphanumeric char {}.", static_cast<int>(c)));
  }
}

DataEncoder::DataEncoder(qrcode::DataEncoderType type) : dataEncoderType(type) {
  // The count fields widen with the version range, so the same text can have a different length,
  // and even a different best segmentation, in each range.
  switch (type) {
    case DataEncoderType::kDataEncoderType1To9:
      minVersion = 1, maxVersion = 9;
      numNumericCharCountBits_ = 10, numAlphanumericCharCountBits_ = 9, numByteCharCountBits_ = 8;
      return;
    case DataEncoderType::kDataEncoderType10To26:
      minVersion = 10, maxVersion = 26;
      numNumericCharCountBits_ = 12, numAlphanumericCharCountBits_ = 11, numByteCharCountBits_ = 16;
      return;
    case DataEncoderType::kDataEncoderType27To40:
      minVersion = 27, maxVersion = 40;
      numNumericCharCountBits_ = 14, numAlphanumericCharCountBits_ = 13, numByteCharCountBits_ = 16;
      return;
  }
  base::Panic("Unknown dataEncoderType");
}

base::Result<bitset::Bitset> DataEncoder::Encode(std::string_view input) {
  // Cleared on entry, so one encoder can take several texts in turn; the members keep the last
  // text's segments afterwards.
  data.assign(input);
  actual.clear();
  optimised.clear();
  if (data.empty()) return base::Fail("no data to encode");

  // The highest mode found can hold every character of the text, which makes it the mode for the
  // single-segment alternative.
  const DataMode highestRequiredMode = ClassifyDataModes();
  if (auto st = OptimiseDataModes(); !st) return std::unexpected(st.error());

  int optimisedLength = 0;
  for (const Segment& s : optimised) {
    auto length = EncodedLength(s.mode, static_cast<int>(s.data.size()));
    if (!length) return std::unexpected(length.error());
    optimisedLength += *length;
  }
  // A text too long for one segment's count field ends in an error here.
  auto singleLength = EncodedLength(highestRequiredMode, static_cast<int>(data.size()));
  if (!singleLength) return std::unexpected(singleLength.error());
  // Equal lengths go to the single segment: the same size, and one header fewer to read.
  if (*singleLength <= optimisedLength) optimised = {Segment{highestRequiredMode, data}};

  bitset::Bitset encoded;
  for (const Segment& s : optimised) {
    if (auto st = EncodeDataRaw(s.data, s.mode, encoded); !st) return std::unexpected(st.error());
  }
  return encoded;
}

DataMode DataEncoder::ClassifyDataModes() {
  DataMode highest = DataMode::kNone;
  // Each pass takes one whole run and jumps to its end: "AB12c" becomes alphanumeric "AB", numeric
  // "12" and byte "c".
  for (std::size_t i = 0; i < data.size();) {
    const DataMode mode = Classify(static_cast<unsigned char>(data[i]));
    std::size_t end = i + 1;
    while (end < data.size() && Classify(static_cast<unsigned char>(data[end])) == mode) end++;
    actual.push_back(Segment{mode, data.substr(i, end - i)});
    if (mode > highest) highest = mode;
    i = end;
  }
  return highest;
}

// Greedy and forward only: a segment absorbs its followers while that saves bits. For versions 1
// to 9, "ab" then "1" costs 28 + 18 = 46 bits apart but 36 as three bytes, so they merge.
base::Status DataEncoder::OptimiseDataModes() {
  for (std::size_t i = 0; i < actual.size();) {
    const DataMode mode = actual[i].mode;
    std::string merged = actual[i].data;
    std::size_t next = i + 1;
    for (; next < actual.size(); next++) {
      const Segment& following = actual[next];
      // A segment cannot absorb characters its mode has no code for, so a higher mode ends the
      // run.
      if (following.mode > mode) break;
      const int l = static_cast<int>(merged.size());
      const int k = static_cast<int>(following.data.size());
      auto mergedLength = EncodedLength(mode, l + k);
      if (!mergedLength) return std::unexpected(mergedLength.error());
      auto firstLength = EncodedLength(mode, l);
      if (!firstLength) return std::unexpected(firstLength.error());
      auto secondLength = EncodedLength(following.mode, k);
      if (!secondLength) return std::unexpected(secondLength.error());
      // A tie keeps them apart: "ab" then "123" costs 52 bits either way.
      if (*mergedLength >= *firstLength + *secondLength) break;
      merged += following.data;
    }
    optimised.push_back(Segment{mode, std::move(merged)});
    i = next;
  }
  return {};
}

base::Status DataEncoder::EncodeDataRaw(std::string_view bytes, DataMode mode, bitset::Bitset& out) const {
  auto indicator = ModeIndicator(mode);
  if (!indicator) return std::unexpected(indicator.error());
  out.AppendUint32(*indicator, kModeIndicatorBits);
  // The count is in characters, not bits. Encode has already put each segment through
  // EncodedLength, so it fits the field; a larger one would lose its high bits.
  out.AppendUint32(static_cast<std::uint32_t>(bytes.size()), CharCountBits(mode));

  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  switch (mode) {
    case DataMode::kNumeric:
      // "12345" is written as 123 in 10 bits and 45 in 7. Leading zeros survive through the
      // character count: "007" is the value 7 in 10 bits.
      for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t digits = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < digits; j++) value = value * 10 + (at(i + j) - '0');
        // Three digits in 10 bits, two in 7, one in 4.
        out.AppendUint32(value, digits == 3 ? 10 : digits == 2 ? 7 : 4);
      }
      break;
    case DataMode::kAlphanumeric:
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        if (i + 1 < bytes.size()) {
          // A pair is a two-digit number in base 45: "AC" gives 10 * 45 + 12 = 462. The largest is
          // 2024, which fits 11 bits.
          const int value = EncodeAlphanumericCharacter(at(i)) * 45 + EncodeAlphanumericCharacter(at(i + 1));
          out.AppendUint32(static_cast<std::uint32_t>(value), 11);
        } else {
          // A lone last character is at most 44, so 6 bits are enough.
          out.AppendUint32(static_cast<std::uint32_t>(EncodeAlphanumericCharacter(at(i))), 6);
        }
      }
      break;
    case DataMode::kByte:
      for (std::size_t i = 0; i < bytes.size(); i++) out.AppendByte(at(i), 8);
      break;
    case DataMode::kNone:
      break;
  }
  return {};
}

base::Result<int> DataEncoder::EncodedLength(DataMode mode, int n) const {
  auto indicator = ModeIndicator(mode);
  if (!indicator) return std::unexpected(indicator.error());
  const int countBits = CharCountBits(mode);
  // An 8-bit count field allows at most 255 characters.
  if (n > (1 << countBits) - 1) return base::Fail("length too long to be represented");

  int length = kModeIndicatorBits + countBits;
  switch (mode) {
    case DataMode::kNumeric:
      // Eight digits with a 10-bit count take 4 + 10 + 20 + 7 = 41 bits.
      length += 10 * (n / 3);
      if (n % 3 == 1) length += 4;
      if (n % 3 == 2) length += 7;
      break;
    case DataMode::kAlphanumeric:
      length += 11 * (n / 2) + 6 * (n % 2);
      break;
    case DataMode::kByte:
      length += 8 * n;
      break;
    case DataMode::kNone:
      break;
  }
  return length;
}

int DataEncoder::CharCountBits(DataMode mode) const {
  switch (mode) {
    case DataMode::kNumeric:
      return numNumericCharCountBits_;
    case DataMode::kAlphanumeric:
      return numAlphanumericCharCountBits_;
    case DataMode::kByte:
      return numByteCharCountBits_;
    case DataMode::kNone:
      break;
  }
  // EncodedLength and EncodeDataRaw call ModeIndicator first, so there kNone comes back as an
  // error before it could get here.
  base::Panic("Unknown data mode");
}

}  // namespace zu::qr::qrcode
