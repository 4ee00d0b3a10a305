#include "interchange/tar.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qm::tar {
namespace {

// `digits` octal digits with leading zeros, then a zero byte.
void writeOctal(char* field, int digits, std::uint64_t value) {
  for (int i = digits - 1; i >= 0; --i) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[digits] = '\0';
}

std::string_view fieldText(const char* field, std::size_t length) {
  const void* zero = std::memchr(field, 0, length);
  return {field, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : length};
}

// Text up to the first zero byte, trimmed, read as octal; anything else ends the number.
std::uint64_t readOctal(const char* field, std::size_t length) {
  std::string_view text = fieldText(field, length);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') break;
    if (value >> 60) return UINT64_MAX;  // more than any archive holds: the data runs out first
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view cutUtf8(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

const std::string kZeros(2 * kBlock, '\0');

// Reads exactly n bytes unless the stream ends; returns how many arrived.
std::size_t readSome(std::istream& in, char* out, std::size_t n) {
  in.read(out, static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount());
}

// Skips n bytes; false when the stream ended first.
bool skip(std::istream& in, std::uint64_t n) {
  char scratch[16 * 1024];
  while (n > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
    const std::size_t got = readSome(in, scratch, step);
    n -= got;
    if (got < step) return false;
  }
  return true;
}

}  // namespace

unsigned headerChecksum(const char* header) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum;
}

std::array<char, kBlock> fileHeader(std::string_view name, std::uint64_t size,
                                    std::int64_t mtimeSeconds) {
  std::array<char, kBlock> h{};
  const std::string_view cut = cutUtf8(name, 100);
  std::memcpy(h.data(), cut.data(), cut.size());
  std::memcpy(h.data() + 100, "0000644", 8);
  std::memcpy(h.data() + 108, "0000000", 8);
  std::memcpy(h.data() + 116, "0000000", 8);
  writeOctal(h.data() + 124, 11, size);
  writeOctal(h.data() + 136, 11,
             static_cast<std::uint64_t>(std::max<std::int64_t>(0, mtimeSeconds)));
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  std::memset(h.data() + 148, ' ', 8);
  writeOctal(h.data() + 148, 6, headerChecksum(h.data()));
  h[155] = ' ';
  return h;
}

std::string_view padding(std::uint64_t size) {
  const std::size_t rest = static_cast<std::size_t>(size % kBlock);
  return std::string_view(kZeros).substr(0, rest ? kBlock - rest : 0);
}

std::string_view endOfArchive() {
  return kZeros;
}

ReadEnd readArchive(std::istream& in, const Reader& reader) {
  std::array<char, kBlock> h;
  while (true) {
    if (readSome(in, h.data(), kBlock) < kBlock) return ReadEnd::Complete;
    const std::string_view name = fieldText(h.data(), 100);
    if (name.empty()) return ReadEnd::Complete;
    Member m;
    const std::string_view prefix = fieldText(h.data() + 345, 155);
    m.name = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    m.size = readOctal(h.data() + 124, 12);
    m.regular = h[156] == '0' || h[156] == '\0';
    const std::uint64_t padded = m.size + padding(m.size).size();
    if (padded < m.size) return ReadEnd::Truncated;  // overflowed: no stream holds that much
    if (!m.regular || m.size > reader.maxMemberSize || (reader.wants && !reader.wants(m))) {
      if (!skip(in, padded)) return ReadEnd::Truncated;
      continue;
    }
    // Grown piece by piece as the bytes arrive, so that a header claiming gigabytes costs
    // nothing when the data is not there.
    std::string data;
    constexpr std::size_t kPiece = 1 << 20;
    while (data.size() < m.size) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(m.size - data.size(), kPiece));
      const std::size_t at = data.size();
      data.resize(at + step);
      const std::size_t got = readSome(in, data.data() + at, step);
      if (got < step) return ReadEnd::Truncated;
    }
    // A member whose data is whole counts even when the padding after it was cut off.
    if (reader.onMember) reader.onMember(m, std::move(data));
    if (!skip(in, padded - m.size)) return ReadEnd::Truncated;
  }
}

}  // namespace qm::tar
