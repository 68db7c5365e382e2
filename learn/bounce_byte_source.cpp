/*
 * Presents a bounce's bytes, from a regular file or from caller-owned memory, behind one seek and
 * read interface that tracks a position within a length fixed at opening. File reads go through
 * readFile, which serves small requests from a 256 KiB read-ahead block and sends large ones
 * straight to preadAll. Both factories call noteMagic before returning, so a source starting with
 * "BW64" shows "RF64" in its first four bytes on every later read. The first I/O error is kept in
 * ioError_ and stops further file reading.
 */
#include "learn/bounce_byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace brontel::learn {

// With glibc, strerrordesc_np gives the English text whatever the locale; it returns null for
// numbers it does not know, hence the "Unknown error N" fallback.
std::string errnoText(int error) {
#if defined(__GLIBC__)
    if (const char* text = ::strerrordesc_np(error)) return text;
    return "Unknown error " + std::to_string(error);
#else
    return ::strerror(error);
#endif
}

std::optional<BounceByteSource> BounceByteSource::openFile(const std::filesystem::path& location,
                                                           std::string& error) {
    // Non-blocking so that a fifo left under the bounce's name cannot hang the reader.
    int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errnoText(errno);
        return std::nullopt;
    }
    // A failed fstat reports its own errno, a directory reports EISDIR, and anything else that is
    // not a regular file, such as a fifo or a device, reports EINVAL; the descriptor is closed on
    // each refusal.
    struct stat st {};
    int failure = ::fstat(fd, &st) != 0  ? errno
                  : S_ISDIR(st.st_mode)  ? EISDIR
                  : !S_ISREG(st.st_mode) ? EINVAL
                                         : 0;
    if (failure != 0) {
        error = errnoText(failure);
        ::close(fd);
        return std::nullopt;
    }
    BounceByteSource source;
    source.fd_ = fd;
    // The length is taken once here, so a file that grows afterwards is read only up to this size.
    source.length_ = st.st_size;
    // noteMagic reads through read(), then puts the position back to 0 and clears any error, so
    // callers always start at offset 0.
    source.noteMagic();
    return source;
}

BounceByteSource BounceByteSource::overMemory(std::span<const unsigned char> bytes) {
    BounceByteSource source;
    source.memory_ = bytes.data();
    source.length_ = static_cast<int64_t>(bytes.size());
    source.noteMagic();
    return source;
}

// Members start at their defaults, so the assignment finds fd_ at -1 and closes nothing.
BounceByteSource::BounceByteSource(BounceByteSource&& other) noexcept {
    *this = std::move(other);
}

// The moved-from source is left with fd_ -1 and no memory, so its destructor closes nothing; this
// source's own descriptor is closed first.
BounceByteSource& BounceByteSource::operator=(BounceByteSource&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        memory_ = std::exchange(other.memory_, nullptr);
        length_ = std::exchange(other.length_, 0);
        position_ = std::exchange(other.position_, 0);
        presentBw64AsRf64_ = std::exchange(other.presentBw64AsRf64_, false);
        ioError_ = std::exchange(other.ioError_, std::nullopt);
        readAhead_ = std::move(other.readAhead_);
        readAheadStart_ = std::exchange(other.readAheadStart_, 0);
        readAheadLength_ = std::exchange(other.readAheadLength_, 0);
    }
    return *this;
}

BounceByteSource::~BounceByteSource() {
    if (fd_ >= 0) ::close(fd_);
}

void BounceByteSource::noteMagic() {
    unsigned char magic[4] = {};
    // Only a full four-byte read sets the flag; the flag is still false during this read, so the
    // real magic is compared.
    if (read(magic, 4) == 4) presentBw64AsRf64_ = std::memcmp(magic, "BW64", 4) == 0;
    position_ = 0;
    ioError_.reset();
}

int64_t BounceByteSource::seek(int64_t offset, int whence) {
    // An unknown whence still gets a base here, but is refused by the next test with the position
    // unchanged. With length 100, SEEK_END and -10 gives 90; SEEK_CUR and -5 at position 3 gives
    // -1. Seeking past the length succeeds, and read then returns 0.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : length_;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    // The base is never negative, so neither test can overflow: negating the offset could, for
    // the INT64_MIN that a corrupt 64-bit size field turns into.
    if (offset < 0 ? base + offset < 0 : offset > INT64_MAX - base) return -1;
    position_ = base + offset;
    return position_;
}

int64_t BounceByteSource::read(void* destination, int64_t count) {
    if (count <= 0 || position_ >= length_) return 0;
    const int64_t start = position_;
    // Clamped to the bytes left: count 64 at position 90 of 100 gives 10.
    const int64_t wanted = std::min(count, length_ - position_);
    auto* out = static_cast<unsigned char*>(destination);
    int64_t done = 0;
    if (fd_ < 0) {
        std::memcpy(out, memory_ + start, static_cast<size_t>(wanted));
        done = wanted;
    } else {
        done = readFile(out, start, wanted);
    }
    // Any read that covers offsets 0 to 3 is rewritten, not only the first: a 10-byte read from
    // offset 2 gets '6' and '4' in out[0] and out[1].
    if (presentBw64AsRf64_ && start < 4) {
        static constexpr char kShown[4] = {'R', 'F', '6', '4'};
        for (int64_t i = start; i < std::min<int64_t>(4, start + done); ++i)
            out[i - start] = kShown[i];
    }
    // The position advances only by the bytes actually obtained, so after a short file read it
    // sits on the first unread byte.
    position_ = start + done;
    return done;
}

// A 4096-byte read at 0 loads min(256 KiB, length) bytes into the block and copies 4096 from it;
// the next read at 4096 is served from the block with no system call.
int64_t BounceByteSource::readFile(unsigned char* out, int64_t start, int64_t wanted) {
    int64_t done = 0;
    while (done < wanted && !ioError_) {
        const int64_t at = start + done;
        if (at >= readAheadStart_ && at < readAheadStart_ + readAheadLength_) {
            const int64_t n = std::min(wanted - done, readAheadStart_ + readAheadLength_ - at);
            std::memcpy(out + done, readAhead_.get() + (at - readAheadStart_), size_t(n));
            done += n;
            continue;
        }
        // A failed nothrow allocation leaves readAhead_ null, and the next test then reads
        // straight into the caller's buffer.
        if (!readAhead_) readAhead_.reset(new (std::nothrow) unsigned char[kReadAhead]);
        if (wanted - done >= kReadAhead || !readAhead_) {
            return done + preadAll(out + done, at, wanted - done);
        }
        readAheadStart_ = at;
        readAheadLength_ = preadAll(readAhead_.get(), at, std::min(kReadAhead, length_ - at));
        // A refill that yields nothing (end of file or an error) ends the loop with what was
        // copied so far.
        if (readAheadLength_ == 0) break;
    }
    return done;
}

// Up to `wanted` bytes from `start`; fewer only at the end of the file or on an error.
int64_t BounceByteSource::preadAll(unsigned char* out, int64_t start, int64_t wanted) {
    // Short reads are continued from where they stopped, EINTR is retried, and only the first
    // error is kept.
    int64_t done = 0;
    while (done < wanted) {
        ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(wanted - done),
                              static_cast<off_t>(start + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            if (!ioError_) ioError_ = errnoText(errno);
            break;
        }
        if (got == 0) break;  // the file shrank under us
        done += got;
    }
    return done;
}

}  // namespace brontel::learn
