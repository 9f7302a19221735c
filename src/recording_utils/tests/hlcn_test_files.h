/*
 * Builds .hlcn file images in memory so that a test controls the content down to the single byte.
 * Calls append to one byte vector and return the same object, so a chain of calls lays the file
 * out in the order it is read: prefix and header, then entry headers, each followed by whatever
 * payload the test adds. Nothing checks sizes against content, which is what lets a test declare a
 * length it does not deliver. Writing the result to disk comes last.
 */
#pragma once
// Hand-assembled .hlcn files for reader tests: every byte placed by the test itself.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "halcyn_testing/temp_dir.h"

namespace halcyn::recording::testing {

class FileBytes {
  public:
    FileBytes& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    FileBytes& u16(std::uint16_t v) { return le(v, 2); }
    FileBytes& u32(std::uint32_t v) { return le(v, 4); }
    FileBytes& u64(std::uint64_t v) { return le(v, 8); }
    FileBytes& text(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    FileBytes& zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    FileBytes& raw(const std::vector<std::uint8_t>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }

    // "HLCN", header size, then a v1 header.
    FileBytes& standard_start(std::uint8_t profile = 0, std::uint16_t version = 1,
                              std::uint32_t entry_header = 24) {
        // Prefix is 4 + 4 bytes and the header 32, so the first entry starts at offset 40. The
        // closing u64 is the entry count, left at 0 as in a log that was not finalised.
        return text("HLCN")
            .u32(32)
            .u16(version)
            .u8(profile)
            .u8(0)
            .u64(1700000000)
            .u32(5)
            .u8(0x52)
            .u8(1)
            .u8(0)
            .u8(1)
            .u32(entry_header)
            .u64(0);
    }
    FileBytes& entry(std::uint32_t index, std::uint32_t data_size, std::uint16_t format,
                     std::uint64_t seconds = 0, std::uint32_t nanos = 0) {
        // Emits just the 24-byte header (8 + 4 + 4 + 4 + 2 + 2); the caller appends the payload,
        // and may append fewer bytes than data_size says.
        return u64(seconds).u32(nanos).u32(index).u32(data_size).u16(format).u16(0);
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    void write_to(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
    }

  private:
    FileBytes& le(std::uint64_t v, int n) {
        // Lowest byte first, whatever the host's byte order: 0x0401 with n = 2 gives 01 04. n must
        // not exceed 8, the width of v.
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

using halcyn::testing::TempDir;

}  // namespace halcyn::recording::testing
