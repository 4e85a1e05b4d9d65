#include "qr/qrcode/encoder.h"

#include <fmt/format.h>

#include <algorithm>

namespace zu::qr::qrcode {
namespace {

constexpr int kModeIndicatorBits = 4;

bool isNumeric(unsigned char c) { return c >= '0' && c <= '9'; }

bool isAlphanumeric(unsigned char c) {
  if (isNumeric(c) || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case ' ': case '$': case '%': case '*': case '+': case '-': case '.': case '/': case ':':
      return true;
    default:
      return false;
  }
}

dataMode classify(unsigned char c) {
  if (isNumeric(c)) return dataMode::numeric;
  if (isAlphanumeric(c)) return dataMode::alphanumeric;
  return dataMode::byte;
}

[[nodiscard]] base::Result<std::uint32_t> modeIndicator(dataMode mode) {
  switch (mode) {
    case dataMode::numeric: return 0b0001;
    case dataMode::alphanumeric: return 0b0010;
    case dataMode::byte: return 0b0100;
    case dataMode::none: break;
  }
  return base::Fail("mode not supported");
}

}  // namespace

int encodeAlphanumericCharacter(unsigned char c) {
  if (isNumeric(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  switch (c) {
    case ' ': return 36;
    case '$': return 37;
    case '%': return 38;
    case '*': return 39;
    case '+': return 40;
    case '-': return 41;
    case '.': return 42;
    case '/': return 43;
    case ':': return 44;
    default:
      base::Panic(fmt::format("encodeAlphanumericCharacter() with non alphanumeric char {}.", static_cast<int>(c)));
  }
}

dataEncoder::dataEncoder(qrcode::dataEncoderType type) : dataEncoderType(type) {
  switch (type) {
    case dataEncoderType::dataEncoderType1To9:
      minVersion = 1, maxVersion = 9;
      numNumericCharCountBits = 10, numAlphanumericCharCountBits = 9, numByteCharCountBits = 8;
      return;
    case dataEncoderType::dataEncoderType10To26:
      minVersion = 10, maxVersion = 26;
      numNumericCharCountBits = 12, numAlphanumericCharCountBits = 11, numByteCharCountBits = 16;
      return;
    case dataEncoderType::dataEncoderType27To40:
      minVersion = 27, maxVersion = 40;
      numNumericCharCountBits = 14, numAlphanumericCharCountBits = 13, numByteCharCountBits = 16;
      return;
  }
  base::Panic("Unknown dataEncoderType");
}

base::Result<bitset::Bitset> dataEncoder::encode(std::string_view input) {
  data.assign(input);
  actual.clear();
  optimised.clear();
  if (data.empty()) return base::Fail("no data to encode");

  const dataMode highestRequiredMode = classifyDataModes();
  if (auto st = optimiseDataModes(); !st) return std::unexpected(st.error());

  int optimisedLength = 0;
  for (const segment& s : optimised) {
    auto length = encodedLength(s.mode, static_cast<int>(s.data.size()));
    if (!length) return std::unexpected(length.error());
    optimisedLength += *length;
  }
  auto singleLength = encodedLength(highestRequiredMode, static_cast<int>(data.size()));
  if (!singleLength) return std::unexpected(singleLength.error());
  // Equal lengths go to the single segment: the same size, and one header fewer to read.
  if (*singleLength <= optimisedLength) optimised = {segment{highestRequiredMode, data}};

  bitset::Bitset encoded;
  for (const segment& s : optimised) {
    if (auto st = encodeDataRaw(s.data, s.mode, encoded); !st) return std::unexpected(st.error());
  }
  return encoded;
}

dataMode dataEncoder::classifyDataModes() {
  dataMode highest = dataMode::none;
  for (std::size_t i = 0; i < data.size();) {
    const dataMode mode = classify(static_cast<unsigned char>(data[i]));
    std::size_t end = i + 1;
    while (end < data.size() && classify(static_cast<unsigned char>(data[end])) == mode) end++;
    actual.push_back(segment{mode, data.substr(i, end - i)});
    if (mode > highest) highest = mode;
    i = end;
  }
  return highest;
}

base::Status dataEncoder::optimiseDataModes() {
  for (std::size_t i = 0; i < actual.size();) {
    const dataMode mode = actual[i].mode;
    std::string merged = actual[i].data;
    std::size_t next = i + 1;
    for (; next < actual.size(); next++) {
      const segment& following = actual[next];
      if (following.mode > mode) break;
      const int l = static_cast<int>(merged.size());
      const int k = static_cast<int>(following.data.size());
      auto mergedLength = encodedLength(mode, l + k);
      if (!mergedLength) return std::unexpected(mergedLength.error());
      auto firstLength = encodedLength(mode, l);
      if (!firstLength) return std::unexpected(firstLength.error());
      auto secondLength = encodedLength(following.mode, k);
      if (!secondLength) return std::unexpected(secondLength.error());
      if (*mergedLength >= *firstLength + *secondLength) break;
      merged += following.data;
    }
    optimised.push_back(segment{mode, std::move(merged)});
    i = next;
  }
  return {};
}

base::Status dataEncoder::encodeDataRaw(std::string_view bytes, dataMode mode, bitset::Bitset& out) const {
  auto indicator = modeIndicator(mode);
  if (!indicator) return std::unexpected(indicator.error());
  out.AppendUint32(*indicator, kModeIndicatorBits);
  out.AppendUint32(static_cast<std::uint32_t>(bytes.size()), charCountBits(mode));

  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  switch (mode) {
    case dataMode::numeric:
      for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t digits = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < digits; j++) value = value * 10 + (at(i + j) - '0');
        // Three digits in 10 bits, two in 7, one in 4.
        out.AppendUint32(value, digits == 3 ? 10 : digits == 2 ? 7 : 4);
      }
      break;
    case dataMode::alphanumeric:
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        if (i + 1 < bytes.size()) {
          const int value = encodeAlphanumericCharacter(at(i)) * 45 + encodeAlphanumericCharacter(at(i + 1));
          out.AppendUint32(static_cast<std::uint32_t>(value), 11);
        } else {
          out.AppendUint32(static_cast<std::uint32_t>(encodeAlphanumericCharacter(at(i))), 6);
        }
      }
      break;
    case dataMode::byte:
      for (std::size_t i = 0; i < bytes.size(); i++) out.AppendByte(at(i), 8);
      break;
    case dataMode::none:
      break;
  }
  return {};
}

base::Result<int> dataEncoder::encodedLength(dataMode mode, int n) const {
  auto indicator = modeIndicator(mode);
  if (!indicator) return std::unexpected(indicator.error());
  const int countBits = charCountBits(mode);
  if (n > (1 << countBits) - 1) return base::Fail("length too long to be represented");

  int length = kModeIndicatorBits + countBits;
  switch (mode) {
    case dataMode::numeric:
      length += 10 * (n / 3);
      if (n % 3 == 1) length += 4;
      if (n % 3 == 2) length += 7;
      break;
    case dataMode::alphanumeric:
      length += 11 * (n / 2) + 6 * (n % 2);
      break;
    case dataMode::byte:
      length += 8 * n;
      break;
    case dataMode::none:
      break;
  }
  return length;
}

int dataEncoder::charCountBits(dataMode mode) const {
  switch (mode) {
    case dataMode::numeric: return numNumericCharCountBits;
    case dataMode::alphanumeric: return numAlphanumericCharCountBits;
    case dataMode::byte: return numByteCharCountBits;
    case dataMode::none: break;
  }
  base::Panic("Unknown data mode");
}

}  // namespace zu::qr::qrcode
