/*
 * Feeds the bytes of a file, a descriptor or a text in memory to a line consumer, checking them as
 * UTF-8 on the way. Each input sits behind a ByteSource, and read_stream is the one loop that
 * drains it, reusing a single buffer of piece_size bytes. Each piece passes the validator before
 * the line splitter sees it. Failures leave through runtime::abort_failed with a message that
 * starts "I/O error (kind)".
 */
#include "io/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/abort.hpp"
#include "text/utf8.hpp"

namespace kelvaro::io {

std::string_view io_error_kind(int e) noexcept {
    switch (e) {
        case EPERM:
        case EACCES:
            return "PermissionDenied";
        case ENOENT:
            return "NotFound";
        case EINTR:
            return "Interrupted";
        case E2BIG:
            return "ArgumentListTooLong";
        case EAGAIN:
            return "WouldBlock";
        case ENOMEM:
            return "OutOfMemory";
        case EBUSY:
            return "ResourceBusy";
        case EEXIST:
            return "AlreadyExists";
        case EXDEV:
            return "CrossesDevices";
        case ENOTDIR:
            return "NotADirectory";
        case EISDIR:
            return "IsADirectory";
        case EINVAL:
            return "InvalidInput";
        case ETXTBSY:
            return "ExecutableFileBusy";
        case EFBIG:
            return "FileTooLarge";
        case ENOSPC:
            return "StorageFull";
        case ESPIPE:
            return "NotSeekable";
        case EROFS:
            return "ReadOnlyFilesystem";
        case EMLINK:
            return "TooManyLinks";
        case EPIPE:
            return "BrokenPipe";
        case EDEADLK:
            return "Deadlock";
        case ENAMETOOLONG:
            return "InvalidFilename";
        case ENOSYS:
            return "Unsupported";
        case ENOTEMPTY:
            return "DirectoryNotEmpty";
        case ELOOP:
            return "FilesystemLoop";
        case EADDRINUSE:
            return "AddrInUse";
        case EADDRNOTAVAIL:
            return "AddrNotAvailable";
        case ENETDOWN:
            return "NetworkDown";
        case ENETUNREACH:
            return "NetworkUnreachable";
        case ECONNABORTED:
            return "ConnectionAborted";
        case ECONNRESET:
            return "ConnectionReset";
        case ENOTCONN:
            return "NotConnected";
        case ETIMEDOUT:
            return "TimedOut";
        case ECONNREFUSED:
            return "ConnectionRefused";
        case EHOSTUNREACH:
            return "HostUnreachable";
        case ESTALE:
            return "StaleNetworkFileHandle";
        case EDQUOT:
            return "FilesystemQuotaExceeded";
        // EIO, for one, ends up here; the message built from it still carries the system's text
        // and number.
        default:
            return "Uncategorized";
    }
}

namespace {

// Aborts with the operating system's error `e`: its kind, its text and its
// number.
[[noreturn]] void abort_os_error(int e,
                                 std::source_location loc = std::source_location::current()) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* msg = ::strerror_r(e, buf, sizeof buf);
    // For ENOENT on Linux this builds "I/O error (NotFound): No such file or directory (os error
    // 2)".
    std::string d = "I/O error (";
    d += io_error_kind(e);
    d += "): ";
    d += msg;
    d += " (os error ";
    d += std::to_string(e);
    d += ')';
    runtime::abort_failed(d, loc);
}

// For faults found here rather than by the system: there is no errno to print, so the text stands
// in quotes instead. The default `loc` is evaluated at the call, so the abort reports the caller's
// line.
[[noreturn]] void abort_simple_error(std::string_view kind, std::string_view text,
                                     std::source_location loc = std::source_location::current()) {
    std::string d = "I/O error (";
    d += kind;
    d += "): \"";
    d += text;
    d += '"';
    runtime::abort_failed(d, loc);
}

// Reads a file through its descriptor, which it closes whatever way the
// reading ends.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) noexcept : fd_(fd) {}
    // A copy would close the same descriptor twice, and by then its number may belong to another
    // file.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override { ::close(fd_); }
    long read(char* buffer, std::size_t size) override { return ::read(fd_, buffer, size); }

private:
    int fd_;
};

}  // namespace

long DescriptorSource::read(char* buffer, std::size_t size) {
    return ::read(fd_, buffer, size);
}

// Hands out the text in order: 10 bytes read with size 4 give 4, 4, 2 and then 0, which
// read_stream takes as the end.
long TextSource::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, rest_.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n != 0) std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return static_cast<long>(n);
}

// `piece_size` must be at least 1: a read of zero bytes returns 0 and would pass for the end of
// the input.
void read_stream(ByteSource& source, text::LineConsumer& consumer, std::size_t piece_size) {
    // Not zero-filled: every byte used is read into it first.
    const std::unique_ptr<char[]> buffer(new char[piece_size]);
    // Lives across pieces, since a character's bytes may be split between two reads.
    text::Utf8Validator utf8;
    text::LineStream lines(consumer);
    bool valid = true;
    for (;;) {
        const long n = source.read(buffer.get(), piece_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            abort_os_error(errno);  // reported before any UTF-8 or parse fault
        }
        if (n == 0) break;
        if (!valid) continue;  // read on: a read error still takes precedence
        const std::string_view piece(buffer.get(), static_cast<std::size_t>(n));
        valid = utf8.feed(piece);
        // Once the splitter is done it gets no more pieces, but the rest is still read and
        // validated.
        if (valid && !lines.done()) lines.feed(piece);
    }
    // The second test catches input that stops in the middle of a character, such as a last byte
    // of C3. Both come before finish(), so a bad stream is never finished as a good one.
    if (!valid || !utf8.valid_to_end())
        abort_simple_error("InvalidData", "stream did not contain valid UTF-8");
    lines.finish();
}

void read_file(std::string_view path, text::LineConsumer& consumer, std::size_t piece_size) {
    // open() stops at the first NUL, so "a\0b" would silently open "a".
    if (path.find('\0') != std::string_view::npos)
        abort_simple_error("InvalidInput", "file name contained an unexpected NUL byte");
    const std::string c_path(path);
    int fd = -1;
    do {
        fd = ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) abort_os_error(errno);
    // Owns the descriptor from here on, so it is closed even if read_stream leaves by an
    // exception.
    FileSource file(fd);
    read_stream(file, consumer, piece_size);
}

void read_text(std::string_view text, text::LineConsumer& consumer, std::size_t piece_size) {
    TextSource source(text);
    read_stream(source, consumer, piece_size);
}

}  // namespace kelvaro::io
