/*
 * Reads a file into one buffer, validating the bytes as UTF-8 and looking for a needle as they
 * arrive. The buffer is reserved from the reported size and grows when that proves too small.
 * Three offsets move through it: bytes read, bytes validated and the start of the next search. The
 * last two may lag behind the first, so that a character or needle split between two reads is
 * still seen whole. Failures end in an abort whose message names an error kind.
 */
#include "lib/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "parsers/text.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::lib {

std::string_view io_error_kind(int e) noexcept {
    switch (e) {
        case EPERM: case EACCES: return "PermissionDenied";
        case ENOENT: return "NotFound";
        case EINTR: return "Interrupted";
        case E2BIG: return "ArgumentListTooLong";
        // On Linux EWOULDBLOCK is the same number as EAGAIN, so a case of its own would not
        // compile.
        case EAGAIN: return "WouldBlock";
        case ENOMEM: return "OutOfMemory";
        case EBUSY: return "ResourceBusy";
        case EEXIST: return "AlreadyExists";
        case EXDEV: return "CrossesDevices";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case EINVAL: return "InvalidInput";
        case ETXTBSY: return "ExecutableFileBusy";
        case EFBIG: return "FileTooLarge";
        case ENOSPC: return "StorageFull";
        case ESPIPE: return "NotSeekable";
        case EROFS: return "ReadOnlyFilesystem";
        case EMLINK: return "TooManyLinks";
        case EPIPE: return "BrokenPipe";
        case EDEADLK: return "Deadlock";
        case ENAMETOOLONG: return "InvalidFilename";
        case ENOSYS: return "Unsupported";
        case ENOTEMPTY: return "DirectoryNotEmpty";
        case ELOOP: return "FilesystemLoop";
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case ENETDOWN: return "NetworkDown";
        case ENETUNREACH: return "NetworkUnreachable";
        case ECONNABORTED: return "ConnectionAborted";
        case ECONNRESET: return "ConnectionReset";
        case ENOTCONN: return "NotConnected";
        case ETIMEDOUT: return "TimedOut";
        case ECONNREFUSED: return "ConnectionRefused";
        case EHOSTUNREACH: return "HostUnreachable";
        case ESTALE: return "StaleNetworkFileHandle";
        case EDQUOT: return "FilesystemQuotaExceeded";
        default: return "Uncategorized";
    }
}

namespace {

// Aborts with the operating system's error `e`: its kind, its text and its
// number.
[[noreturn]] void abort_os_error(int e, std::source_location loc = std::source_location::current()) {
    // The default `loc` is evaluated at the call site, so the report points to the step that
    // failed. ENOENT gives "I/O error (NotFound): No such file or directory (os error 2)".
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* msg = ::strerror_r(e, buf, sizeof buf);
    std::string d = "I/O error (";
    d += io_error_kind(e);
    d += "): ";
    d += msg;
    d += " (os error ";
    d += std::to_string(e);
    d += ')';
    runtime::abort_failed(d, loc);
}

[[noreturn]] void abort_simple_error(std::string_view kind, std::string_view text,
                                     std::source_location loc = std::source_location::current()) {
    std::string d = "I/O error (";
    d += kind;
    d += "): \"";
    d += text;
    d += '"';
    runtime::abort_failed(d, loc);
}

// Closes the descriptor whatever way the reading ends.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    // A copy would close the same number twice, and by then it could belong to another open file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { ::close(fd_); }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// The file's size, or 0 when the system cannot tell.
std::size_t file_size(int fd) noexcept {
#ifdef STATX_SIZE
    struct statx sx;
    // An empty path with AT_EMPTY_PATH asks about `fd` itself. The mask tells whether the size was
    // filled in; if not, fstat is tried.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE))
        return static_cast<std::size_t>(sx.stx_size);
#endif
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) return static_cast<std::size_t>(st.st_size);
    // Zero only costs regrowth: read_file takes the result as a first guess and reads until the
    // end of the file.
    return 0;
}

void reserve_or_abort(text::OwnedText& t, std::size_t n,
                      std::source_location loc = std::source_location::current()) {
    try {
        t.reserve(n);
    } catch (const std::bad_alloc&) {
        std::string d = "I/O error (OutOfMemory): cannot hold ";
        d += std::to_string(n);
        d += " bytes of the file";
        runtime::abort_failed(d, loc);
    }
}

}  // namespace

FileText read_file(std::string_view path, std::string_view needle) {
    // open would take the name to end at the first NUL, and so could open a different file.
    if (path.find('\0') != std::string_view::npos)
        abort_simple_error("InvalidInput", "file name contained an unexpected NUL byte");
    const std::string c_path(path);

    int raw = -1;
    do {
        raw = ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) abort_os_error(errno);
    const FileDescriptor fd(raw);

    // Small enough to stay in the cache between the read and the scan.
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    FileText out;
    text::OwnedText& text = out.text;
    // One spare byte lets the last read see the end of the file without a
    // regrowth when the size was right.
    reserve_or_abort(text, file_size(fd.get()) + 1);
    std::size_t used = 0;
    std::size_t validated = 0;
    std::size_t searched = 0;
    bool invalid = false;
    // Replaces the field's default of 0, which would read as a hit at the start of the text.
    out.first_needle = std::string_view::npos;
    for (;;) {
        // A full buffer must grow before the read: with `want` at 0, read would return 0 and pass
        // for the end of the file. The first reservation asks for at least one byte, so doubling
        // has something to work on.
        if (used == text.capacity()) reserve_or_abort(text, text.capacity() * 2);
        const std::size_t want = std::min(text.capacity() - used, kPiece);
        const ssize_t n = ::read(fd.get(), text.data() + used, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            abort_os_error(errno);  // reported before any UTF-8 fault
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (invalid) continue;  // read on: a read error still takes precedence
        // Made anew each round, since `used` has grown and a reservation may have moved the bytes.
        const std::string_view got(text.data(), used);
        bool error = false;
        // Stops before a character that the read cut in two: if the first 262144 bytes end in E2
        // 82, `validated` is 262142 and the next round starts at the E2.
        validated += text::validate_utf8(got.substr(validated), error);
        invalid = error;
        if (out.first_needle == std::string_view::npos && used - searched >= needle.size()) {
            out.first_needle = text::find_bytes(got, searched, needle);
            // A match can still begin in the last needle.size() - 1 bytes and run into the next
            // read. With a needle of 5 and 100 bytes read, the next search starts at 96.
            searched = used - needle.size() + 1;
        }
    }
    text.set_size(used);
    // Once the file has ended, a character still cut off is an error too; it shows as `validated`
    // short of `used`.
    if (invalid || validated != used)
        abort_simple_error("InvalidData", "stream did not contain valid UTF-8");
    return out;
}

}  // namespace kelvaro::lib
