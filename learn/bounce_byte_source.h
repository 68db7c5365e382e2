#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace brontel::learn {

// The bytes of a bounce as the audio file reader sees them: a regular file or a block of memory,
// read through one code path. A "BW64" file is shown as "RF64" in its first four bytes: the two
// share one layout, and the reader only knows the older magic.
class BounceByteSource {
  public:
    // Opens a regular file for reading; on failure `error` says why.
    static std::optional<BounceByteSource> openFile(const std::filesystem::path& location,
                                                    std::string& error);
    // Reads from `bytes`, which must outlive the source.
    static BounceByteSource overMemory(std::span<const unsigned char> bytes);

    BounceByteSource(BounceByteSource&& other) noexcept;
    BounceByteSource& operator=(BounceByteSource&& other) noexcept;
    BounceByteSource(const BounceByteSource&) = delete;
    BounceByteSource& operator=(const BounceByteSource&) = delete;
    ~BounceByteSource();

    // Size in bytes, fixed when the source was opened.
    int64_t length() const { return length_; }
    int64_t tell() const { return position_; }
    // SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1 (position unchanged) when it would
    // fall before the start.
    int64_t seek(int64_t offset, int whence);
    // Copies up to `count` bytes from the position on and moves past them; fewer at the end or
    // on an I/O error (remembered in ioError()).
    int64_t read(void* destination, int64_t count);

    // The first I/O error met while reading, if any: a short read then is no end of file.
    const std::optional<std::string>& ioError() const { return ioError_; }

  private:
    BounceByteSource() = default;
    void noteMagic();
    int64_t readFile(unsigned char* out, int64_t start, int64_t wanted);
    int64_t preadAll(unsigned char* out, int64_t start, int64_t wanted);

    // The reader asks for a few kilobytes at a time; reading ahead in large blocks saves most of
    // the system calls and page-cache lookups.
    static constexpr int64_t kReadAhead = 256 * 1024;

    int fd_ = -1;
    const unsigned char* memory_ = nullptr;
    int64_t length_ = 0;
    int64_t position_ = 0;
    bool presentBw64AsRf64_ = false;
    std::optional<std::string> ioError_;
    std::unique_ptr<unsigned char[]> readAhead_;
    int64_t readAheadStart_ = 0;
    int64_t readAheadLength_ = 0;
};

// The text of an errno value, the same whatever the locale.
std::string errnoText(int error);

}  // namespace brontel::learn
