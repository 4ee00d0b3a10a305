#pragma once
// The ustar subset JEX archives use: regular files only, names up to 100 bytes (plus a prefix
// when reading), octal numbers. Writing formats headers and padding so that a caller can stream
// members to any sink; reading walks a stream member by member and never takes a header's size
// on trust: data is read in bounded pieces and a member cut short ends the walk.
#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

namespace qm::tar {

inline constexpr std::size_t kBlock = 512;

// A header for a regular file: the name cut to 100 bytes (at a UTF-8 character boundary), mode
// 0644, owner 0, the size and time in octal, magic "ustar", version "00", and the checksum.
std::array<char, kBlock> fileHeader(std::string_view name, std::uint64_t size,
                                    std::int64_t mtimeSeconds);
// The zero bytes that follow `size` bytes of data up to the next block.
std::string_view padding(std::uint64_t size);
// The archive's end: two empty blocks.
std::string_view endOfArchive();

// The sum of the header's bytes with the checksum field counted as spaces, as every tar reader
// computes it.
unsigned headerChecksum(const char* header);

struct Member {
  std::string name;  // prefix "/" name, or name
  std::uint64_t size = 0;
  bool regular = false;  // type "0" or a zero byte
};

enum class ReadEnd { Complete, Truncated };

// Walks the members of `in`. For each regular file, `wants` decides whether its data is read
// (delivered whole to `onMember`; a member larger than `maxMemberSize` is skipped) or skipped.
// Members of other types are skipped by their size without asking. Returns how the walk ended:
// Complete at an empty name or when less than a block remains; Truncated when a member's data
// (that member is not delivered) or its padding ended early.
struct Reader {
  std::function<bool(const Member&)> wants;
  std::function<void(const Member&, std::string data)> onMember;
  std::uint64_t maxMemberSize = std::uint64_t(1) << 32;
};
ReadEnd readArchive(std::istream& in, const Reader& reader);

}  // namespace qm::tar
