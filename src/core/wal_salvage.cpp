#include "core/wal_salvage.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "core/record_codec.h"

namespace qm {

namespace {

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint32_t le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         std::uint32_t{p[0]};
}

// The log's running checksum over 8-byte words, in the byte order its magic number names.
void checksum(const unsigned char* data, std::size_t n, bool bigEndian, std::uint32_t& s0,
              std::uint32_t& s1) {
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint32_t x0 = bigEndian ? be32(data + i) : le32(data + i);
    const std::uint32_t x1 = bigEndian ? be32(data + i + 4) : le32(data + i + 4);
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
}

// A SQLite varint: up to 9 bytes, big-endian, 7 bits each but the ninth.
bool varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& out) {
  out = 0;
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return false;
    const unsigned char b = *p++;
    if (i == 8) {
      out = (out << 8) | b;
      return true;
    }
    out = (out << 7) | (b & 0x7f);
    if (!(b & 0x80)) return true;
  }
  return true;
}

// One cell of a table leaf page: the row's first two columns (id, data) when the whole row is on
// the page. Returns false for a cell that spills to overflow pages or cannot be read.
bool readCell(const unsigned char* page, std::size_t pageSize, std::size_t offset, std::string& id,
              std::string& data) {
  if (offset >= pageSize) return false;
  const unsigned char* p = page + offset;
  const unsigned char* end = page + pageSize;
  std::uint64_t payload = 0, rowid = 0;
  if (!varint(p, end, payload) || !varint(p, end, rowid)) return false;
  // Rows larger than this keep only a prefix on the page (the rest is on overflow pages, which
  // the log may not hold).
  if (payload > pageSize - 35 || p + payload > end) return false;
  const unsigned char* rec = p;
  const unsigned char* recEnd = p + payload;
  std::uint64_t headerSize = 0;
  const unsigned char* h = rec;
  if (!varint(h, recEnd, headerSize) || headerSize > payload) return false;
  const unsigned char* headerEnd = rec + headerSize;
  std::uint64_t t0 = 0, t1 = 0;
  if (!varint(h, headerEnd, t0) || !varint(h, headerEnd, t1)) return false;
  auto length = [](std::uint64_t t) -> std::int64_t {
    if (t >= 12) return static_cast<std::int64_t>((t - 12) / 2);
    return -1;
  };
  const std::int64_t n0 = length(t0), n1 = length(t1);
  if (n0 < 0 || n1 < 0 || !(t0 & 1)) return false;  // id is text; data text or blob
  const unsigned char* body = headerEnd;
  if (body + n0 + n1 > recEnd) return false;
  id.assign(reinterpret_cast<const char*>(body), static_cast<std::size_t>(n0));
  data.assign(reinterpret_cast<const char*>(body + n0), static_cast<std::size_t>(n1));
  return true;
}

}  // namespace

WalInspection inspectWal(const std::filesystem::path& database) {
  WalInspection out;
  std::ifstream in(database.string() + "-wal", std::ios::binary);
  if (!in) return out;
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 32) return out;
  const std::uint32_t magic = be32(b);
  if (magic != 0x377f0682 && magic != 0x377f0683) return out;
  const bool bigEndian = magic & 1;
  const std::uint32_t pageSize = be32(b + 8);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1))) return out;
  const std::uint32_t salt1 = be32(b + 16), salt2 = be32(b + 20);
  std::uint32_t s0 = 0, s1 = 0;
  checksum(b, 24, bigEndian, s0, s1);
  if (s0 != be32(b + 24) || s1 != be32(b + 28)) return out;  // a log SQLite would not read at all

  const std::size_t frameSize = 24 + pageSize;
  std::size_t firstBad = 0;
  bool bad = false;
  std::size_t offset = 32;
  for (; offset + frameSize <= bytes.size(); offset += frameSize) {
    const unsigned char* f = b + offset;
    if (be32(f + 8) != salt1 || be32(f + 12) != salt2) break;  // older log generation: the end
    if (!bad) {
      checksum(f, 8, bigEndian, s0, s1);
      checksum(f + 24, pageSize, bigEndian, s0, s1);
      if (s0 != be32(f + 16) || s1 != be32(f + 20)) {
        bad = true;
        firstBad = offset;
      }
    }
    if (bad) ++out.lostFrames;
  }
  // A torn last frame after a crash is the ordinary end of a log; damage is a bad frame followed
  // by more frames of the same log.
  if (!bad || out.lostFrames < 2) {
    out.lostFrames = 0;
    return out;
  }
  out.damaged = true;

  // Rows of the frames SQLite will drop, newest copy per id first (frames are in write order).
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t o = firstBad; o + frameSize <= offset; o += frameSize) {
    const unsigned char* page = b + o + 24;
    const std::uint32_t number = be32(b + o);
    const std::size_t head = number == 1 ? 100 : 0;
    if (page[head] != 0x0d) continue;  // only table leaf pages hold rows
    const std::size_t cells = (std::size_t{page[head + 3]} << 8) | page[head + 4];
    for (std::size_t c = 0; c < cells; ++c) {
      const std::size_t ptr = head + 8 + 2 * c;
      if (ptr + 2 > pageSize) break;
      const std::size_t cell = (std::size_t{page[ptr]} << 8) | page[ptr + 1];
      std::string id, data;
      if (!readCell(page, pageSize, cell, id, data)) {
        ++out.unreadableRows;
        continue;
      }
      auto record = decodeRecord(data);
      if (!record) continue;  // meta and blobs rows, or a cell hit by the damage
      if (auto it = at.find(id); it != at.end()) {
        out.rows[it->second].record = std::move(record).value();
      } else {
        at.emplace(id, out.rows.size());
        out.rows.push_back({id, std::move(record).value()});
      }
    }
  }
  return out;
}

}  // namespace qm
