#include "reader/read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "reader/consumer.hpp"
#include "runtime/abort.hpp"
#include "text/line_stream.hpp"
#include "text/search.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

std::string_view kind_name(SectionKind kind) noexcept {
    for (const KindEntry& k : section_kinds())
        if (k.kind == kind) return k.name;
    return {};
}

std::string_view status_name(Status status) noexcept {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::Empty:
            return "empty";
        case Status::Incomplete:
            return "incomplete";
        case Status::Malformed:
            break;
    }
    return "malformed";
}

namespace {

// ---------------------------------------------------------------------------
// The termination line and the version

constexpr std::string_view kTermination = "****ORCA TERMINATED NORMALLY****";
constexpr std::array<std::string_view, 1> kTerminations = {kTermination};

class TerminationConsumer final : public text::LineConsumer {
public:
    text::Want want() const noexcept override {
        return text::Want::marker(kTerminations, "ORCA TERMINATED NORMALLY");
    }
    void marker() override { seen = true; }
    void line(std::string_view) override {}
    void skip() override {}
    bool seen = false;
};

// ORCA names its version near the top of its header: "Program Version 5.0.3 -  RELEASE  -".
// The version is the run of bytes after the first occurrence of the lead,
// up to ASCII whitespace or the end of the file, that is a version: one to
// kMaxVersion bytes of UTF-8; only occurrences that start in the header
// window count. The probe follows the bytes across pieces, whatever their
// size, so that its answer depends on the text alone.
constexpr std::string_view kVersionLead = "Program Version ";
constexpr std::size_t kVersionWindow = std::size_t{1} << 20;
constexpr std::size_t kMaxVersion = 64;

class VersionProbe {
public:
    void feed(std::string_view piece) {
        std::size_t i = 0;
        while (!done_ && i < piece.size()) {
            if (in_token_) {
                i = token(piece, i);
            } else if (matched_ != 0) {
                i = continue_lead(piece, i);
            } else {
                i = seek_lead(piece, i);
            }
        }
        offset_ += piece.size();
    }

    // The file has ended.
    void end() {
        if (in_token_) settle();
    }

    void result(FileOutcome& out) const {
        out.has_version = found_;
        out.version = version_;
    }

private:
    // Looks for the lead from piece[i]; a lead that the piece's end cuts off
    // is carried over.
    std::size_t seek_lead(std::string_view piece, std::size_t i) {
        if (offset_ + i >= kVersionWindow) {
            done_ = true;
            return piece.size();
        }
        const std::size_t at = text::find_bytes(piece, i, kVersionLead);
        if (at != std::string_view::npos) {
            if (offset_ + at >= kVersionWindow) {
                done_ = true;
                return piece.size();
            }
            start_token();
            return at + kVersionLead.size();
        }
        // The longest end of the piece that begins the lead ("P" only
        // begins it, so no shorter one can start inside a longer one).
        const std::size_t tail = std::min(piece.size() - i, kVersionLead.size() - 1);
        for (std::size_t k = tail; k > 0; --k) {
            const std::size_t from = piece.size() - k;
            if (offset_ + from < kVersionWindow &&
                piece.substr(from) == kVersionLead.substr(0, k)) {
                matched_ = k;
                break;
            }
        }
        return piece.size();
    }

    // Goes on with a lead that the last piece began.
    std::size_t continue_lead(std::string_view piece, std::size_t i) {
        const std::size_t n = std::min(kVersionLead.size() - matched_, piece.size() - i);
        if (piece.substr(i, n) != kVersionLead.substr(matched_, n)) {
            // The bytes matched so far hold no other "P": look on from here.
            matched_ = 0;
            return i;
        }
        matched_ += n;
        if (matched_ == kVersionLead.size()) {
            matched_ = 0;
            start_token();
        }
        return i + n;
    }

    void start_token() {
        in_token_ = true;
        token_.clear();
        too_long_ = false;
    }

    // Takes the token's bytes from piece[i] up to ASCII whitespace.
    std::size_t token(std::string_view piece, std::size_t i) {
        std::size_t j = i;
        while (j < piece.size() && !text::is_ascii_whitespace(static_cast<unsigned char>(piece[j])))
            ++j;
        if (!too_long_) {
            if (token_.size() + (j - i) > kMaxVersion) {
                too_long_ = true;
                token_.clear();
            } else {
                token_.append(piece.substr(i, j - i));
            }
        }
        if (j < piece.size()) settle();
        return j;
    }

    // The token has ended: a version, or the search goes on after it.
    void settle() {
        in_token_ = false;
        if (too_long_ || token_.empty() || !text::is_valid_utf8(token_)) return;
        version_ = token_;
        found_ = done_ = true;
    }

    std::uint64_t offset_ = 0;  // bytes of the file before the current piece
    std::size_t matched_ = 0;   // bytes of the lead that the last piece ended with
    bool in_token_ = false;
    bool too_long_ = false;
    std::string token_;
    std::string version_;
    bool found_ = false;
    bool done_ = false;
};

// Bytes read between two questions to an Interruption: a few milliseconds.
constexpr std::uint64_t kInterruptionEvery = std::uint64_t{16} << 20;

// Throws Interrupted when `interruption` says the read should stop.
void stop_if_interrupted(Interruption* interruption) {
    if (interruption != nullptr && interruption->interrupted()) throw Interrupted{};
}

// How much of the file's end is kept to show its last line.
constexpr std::size_t kTail = 4096;

// The text of the file's last line, as far as it lies in `piece` (the end of
// the file, or `whole_file`); a longer last line is shown by its end, from its first whole
// character. A carriage return is part of the line unless a line feed
// follows it.
std::string last_line_text(std::string_view piece, bool whole_file) {
    if (!piece.empty() && piece.back() == '\n') {
        piece.remove_suffix(1);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    }
    const std::size_t nl = piece.rfind('\n');
    if (nl != std::string_view::npos) return std::string(piece.substr(nl + 1));
    if (!whole_file)
        for (int k = 0; k < 3 && !piece.empty() &&
                        (static_cast<unsigned char>(piece.front()) & 0xC0u) == 0x80u;
             ++k)
            piece.remove_prefix(1);
    return std::string(piece);
}

// Of a piece that `validator` (as it was before the piece) refuses: the line
// of the sequence that is not UTF-8, counted from the piece's first line
// (1). The piece is fed again byte by byte to find the byte that breaks the
// text; the sequence began on that byte's line, since no line feed can lie
// inside a character, and a line feed that breaks one ends its line.
std::uint64_t invalid_utf8_line(text::Utf8Validator validator, std::string_view piece) {
    std::size_t at = 0;
    while (at < piece.size() && validator.feed(piece.substr(at, 1))) ++at;
    return text::count_line_feeds(piece.substr(0, at)) + 1;
}

}  // namespace

FileOutcome read(io::ByteSource& source, Request request, std::size_t piece_size,
                 Interruption* interruption) {
    runtime::QuietAborts quiet;
    FileOutcome out;
    const std::unique_ptr<char[]> buffer(new char[piece_size]);

    // The consumers outlive their streams: a stream's destructor lets go of
    // its consumer's line counter.
    TerminationConsumer termination;
    std::vector<std::unique_ptr<SectionConsumer>> sections;
    text::NeedleHits titles;
    std::vector<std::unique_ptr<text::LineStream>> streams;
    for (const KindEntry& k : section_kinds())
        if (request.*k.asked) sections.push_back(k.make());
    // Each stream waits for its title first: one search of each piece finds
    // the titles of all of them (a needle the search cannot take, a stream
    // searches for itself).
    const auto add_stream = [&](text::LineConsumer& c) {
        streams.push_back(std::make_unique<text::LineStream>(c, true));
        streams.back()->search_with(&titles);
        if (const text::Want want = c.want(); want.kind == text::Want::Kind::Marker)
            titles.add(want.needle);
    };
    for (const auto& c : sections) add_stream(*c);
    add_stream(termination);

    VersionProbe version;
    text::Utf8Validator utf8;
    bool utf8_valid = true;
    std::uint64_t line_feeds = 0;
    std::uint64_t bytes = 0;
    std::string tail;
    char last_byte = '\n';
    std::uint64_t checked_at = 0;
    for (;;) {
        if (interruption != nullptr && bytes - checked_at >= kInterruptionEvery) {
            checked_at = bytes;
            stop_if_interrupted(interruption);
        }
        const long n = source.read(buffer.get(), piece_size);
        if (n < 0) {
            if (errno == EINTR) {
                // A read that waits for a pipe or a FIFO may never return on
                // its own: the signal that broke into it is asked about now.
                stop_if_interrupted(interruption);
                continue;
            }
            FileOutcome failed;
            failed.error_number = errno;
            return failed;
        }
        if (n == 0) break;
        const std::string_view piece(buffer.get(), static_cast<std::size_t>(n));
        version.feed(piece);
        // One pass over the piece finds every title, counts its line feeds
        // and tells whether it is all ASCII: valid UTF-8 on its own, which
        // it stays after a valid text that no cut character ends.
        const text::NeedleHits::Scan scan = titles.scan(piece);
        if (utf8_valid && !(scan.ascii && utf8.valid_to_end())) {
            const text::Utf8Validator before = utf8;
            if (!utf8.feed(piece)) {
                utf8_valid = false;
                out.invalid_utf8_line = line_feeds + invalid_utf8_line(before, piece);
            }
        }
        for (auto& s : streams)
            if (!s->done()) s->feed(piece, line_feeds);
        line_feeds += scan.line_feeds;
        bytes += piece.size();
        last_byte = piece.back();
        // Enough of the end to show the last line of the file.
        if (piece.size() >= kTail) {
            tail.assign(piece.substr(piece.size() - kTail));
        } else {
            tail.append(piece);
            if (tail.size() > kTail) tail.erase(0, tail.size() - kTail);
        }
    }
    if (utf8_valid && !utf8.valid_to_end()) out.invalid_utf8_line = line_feeds + 1;
    version.end();
    version.result(out);
    out.lines = line_feeds + (last_byte != '\n' ? 1 : 0);
    for (const auto& c : sections) c->at_end();
    for (auto& s : streams) s->finish(line_feeds);
    out.terminated_normally = termination.seen;
    const std::string last_text = last_line_text(tail, bytes <= kTail);
    for (const auto& c : sections) {
        c->set_terminated(termination.seen);
        c->finish(out.lines, last_text);
        for (SectionOutcome& o : c->outcomes()) {
            if (o.rows == nullptr) c->empty_tables(o);
            out.sections.push_back(std::move(o));
        }
    }
    std::stable_sort(out.sections.begin(), out.sections.end(),
                     [](const SectionOutcome& a, const SectionOutcome& b) {
                         return a.start_line < b.start_line;
                     });
    return out;
}

FileOutcome read_fd(int fd, Request request, Interruption* interruption) {
    io::DescriptorSource source(fd);
    return read(source, request, io::kPieceSize, interruption);
}

FileOutcome read_path(std::string_view path, Request request, Interruption* interruption) {
    FileOutcome failed;
    if (path.find('\0') != std::string_view::npos) {
        failed.error_number = EINVAL;
        return failed;
    }
    const std::string c_path(path);
    int fd = -1;
    for (;;) {
        fd = ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
        // Opening a FIFO waits for a writer, perhaps for ever.
        stop_if_interrupted(interruption);
    }
    if (fd < 0) {
        failed.error_number = errno;
        return failed;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return read_fd(fd, request, interruption);
}

FileOutcome read_text(std::string_view text, Request request, std::size_t piece_size) {
    io::TextSource source(text);
    return read(source, request, piece_size);
}

}  // namespace kelvaro::reader
