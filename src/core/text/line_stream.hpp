// Lines for a parser that asks for them one at a time, from a whole text or
// from a text that arrives in pieces.
//
// A parser is a LineConsumer: at each line it says what it needs, either
// the next line whose content (after trim leading) is one of its marker
// lines, or the next line itself, or the next line passed over unread, or
// nothing more. Everything it keeps it copies, so that the pieces of a file
// can be dropped as soon as they have been scanned. Nothing here knows of
// files or of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/abort.hpp"

namespace kelvaro::text {

// What a consumer needs from the next line.
struct Want {
    enum class Kind : unsigned char {
        Marker,   // the next line whose content, after trim leading, is one of `markers`
        Line,     // the next line, whatever it holds
        Skip,     // the next line, passed over unread
        Nothing,  // no further line: the consumer is done with the text
    };
    Kind kind = Kind::Nothing;
    // Marker: the lines looked for, and a text that every one of them contains.
    std::span<const std::string_view> markers = {};
    std::string_view needle = {};

    static Want marker(std::span<const std::string_view> markers,
                       std::string_view needle) noexcept {
        return {Kind::Marker, markers, needle};
    }
    static Want line() noexcept { return {Kind::Line}; }
    static Want skip() noexcept { return {Kind::Skip}; }
    static Want nothing() noexcept { return {Kind::Nothing}; }
};

class LineStream;
class NeedleHits;

// A parser fed line by line. Each call tells about the next line of the
// text, in order, as the consumer's last want() asked; no call comes after
// the consumer wants Nothing. The line given to line() lives only during
// the call.
class LineConsumer {
public:
    virtual ~LineConsumer() = default;
    virtual Want want() const noexcept = 0;
    // The next line is one of the markers asked for.
    virtual void marker() = 0;
    virtual void line(std::string_view line) = 0;
    // The next line has been passed over.
    virtual void skip() = 0;

    // The 1-based number, in the whole text, of the line that the current
    // call (marker, line or skip) is about, when the feeder counts lines
    // (LineStream with counting on, feed_lines); 0 otherwise. Between calls
    // (in finish), the number of the last line the text has, once the
    // consumer has been fed to the end of the text. Cheap enough to ask at
    // every line: a counting stream counts each piece at most once.
    std::uint64_t line_number() const noexcept;

    // Makes line_number() tell the numbers of `feeder`, a consumer that
    // hands the lines it is fed on to this one (one consumer per occurrence
    // of a section, say). `feeder` must outlive this consumer's calls.
    void follow_line_numbers(const LineConsumer& feeder) noexcept { feeder_ = &feeder; }

    // During marker(): the marker line's content after trim leading (the
    // marker it equals), for a consumer that waits for several markers and
    // must know which one came. Empty outside marker().
    // A consumer that follows another's line numbers (follow_line_numbers)
    // tells that one's marker text too.
    std::string_view marker_text() const noexcept {
        return feeder_ != nullptr && marker_text_.empty() ? feeder_->marker_text() : marker_text_;
    }

private:
    friend class LineStream;
    friend void feed_lines(LineConsumer& consumer, std::string_view text);
    // Set by the feeder that counts lines for this consumer.
    const LineStream* counter_ = nullptr;
    const LineConsumer* feeder_ = nullptr;
    std::uint64_t fed_line_ = 0;  // feed_lines: the line being fed
    std::string_view marker_text_;

    // Holds the marker line's content for one call of marker(), whether it
    // returns or throws.
    class MarkerText {
    public:
        MarkerText(LineConsumer& c, std::string_view content) noexcept : c_(c) {
            c_.marker_text_ = content;
        }
        ~MarkerText() { c_.marker_text_ = {}; }
        MarkerText(const MarkerText&) = delete;
        MarkerText& operator=(const MarkerText&) = delete;

    private:
        LineConsumer& c_;
    };
};

// Feeds the lines of a whole text, testing each marker line by its
// definition (trim leading, then equality). The reference for LineStream.
void feed_lines(LineConsumer& consumer, std::string_view text);

// Feeds a consumer from a text that arrives in pieces of any size, cut
// anywhere (inside a line, a CRLF pair or a multi-byte character).
//
// Only what the consumer asks for is looked at: while it waits for a marker
// line, the pieces are searched for the needle and only the lines that hold
// it are confirmed; a line that is still open at the end of a piece is kept
// only as far as it may still turn out to be a marker (its leading
// whitespace is dropped as it goes, so a marker led by a line of blanks of
// any length is still found). Lines the consumer reads are handed over
// whole, carried over pieces when they span them.
//
// An abort raised by the consumer is held (see runtime::HeldAbort): the
// stream then ignores the rest of the text, and finish() raises it.
class LineStream {
public:
    // With `count_lines`, the consumer's line_number() tells the number of
    // the line each call is about. Without it (as the module reads), nothing
    // is counted and the stream works as if numbers did not exist.
    explicit LineStream(LineConsumer& consumer, bool count_lines = false) noexcept;
    ~LineStream();
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

    // See LineConsumer::line_number().
    std::uint64_t current_line_number() const noexcept;

    // The next piece of the text. A stream that counts lines counts the line
    // feeds of the piece itself.
    void feed(std::string_view piece);

    // The same, for a stream that counts lines while its caller counts the
    // line feeds: `line_feeds_before` is the number of line feeds in the
    // text before `piece`. A caller that feeds the same pieces to several
    // streams counts each piece once (count_line_feeds) and tells them all;
    // a stream then counts only as far into the piece as its consumer asks
    // for numbers. Feed a stream one way or the other throughout.
    void feed(std::string_view piece, std::uint64_t line_feeds_before);

    // The text has ended: hands over its last line when it has no line end,
    // then raises the held abort, if any.
    void finish();
    // The same after the counted feed: `line_feeds_in_text` is the number
    // of line feeds in the whole text.
    void finish(std::uint64_t line_feeds_in_text);

    // Takes the occurrences of the needles that `hits` holds from it, once
    // the caller has set it to each piece before feeding the piece (see
    // NeedleHits); other needles are searched for by the stream itself.
    // `hits` must outlive the feeding.
    void search_with(NeedleHits* hits) noexcept { hits_ = hits; }

    // True once an abort is held or the consumer wants nothing more: the
    // rest of the text does not matter to the consumer.
    bool done() const noexcept { return done_; }

private:
    // Tracks a line that is still open at the end of a piece while the
    // consumer waits for a marker: whether its content, after trim leading,
    // can still be one of the markers.
    class MarkerProbe {
    public:
        void reset() noexcept;
        // More bytes of the line (no line feed among them).
        void add(std::string_view bytes, std::span<const std::string_view> markers);
        // At the line's end; `line_feed` tells whether a line feed ended it
        // (a carriage return before it is then not part of the content).
        bool matches(std::span<const std::string_view> markers, bool line_feed) const noexcept;
        // The content found (valid until the next add or reset).
        std::string_view content(bool line_feed) const noexcept;

    private:
        bool could_match(std::span<const std::string_view> markers) const noexcept;

        // Bytes not yet dropped: an unfinished character while the leading
        // whitespace lasts, then the content found so far.
        std::string pending_;
        bool content_ = false;
        bool dead_ = false;
    };

    // Calls into the consumer, then asks what it wants next.
    template <class F>
    void call(F&& f);
    // Tells the consumer that the line whose content is `content` is a marker.
    void call_marker(std::string_view content);
    void refresh_want() noexcept;
    // Scans piece[pos..] for the wanted lines while the consumer wants
    // markers or lines; returns where it stopped (the start of an open line).
    void scan(std::string_view piece, std::size_t pos);
    // The open line continues into `piece`; returns the offset after its
    // line feed, or npos when the piece ends before it.
    std::size_t continue_open_line(std::string_view piece);
    void open_line(std::string_view rest);

    // The feed and the finish of both kinds.
    void feed_piece(std::string_view piece);
    void finish_text();

    // Where the line the consumer is called about starts, when it does not
    // start in the current piece.
    static constexpr std::size_t kCarried = ~std::size_t{0};  // in an earlier piece
    static constexpr std::size_t kNone = kCarried - 1;        // no call (after the text: last_)

    LineConsumer& consumer_;
    NeedleHits* hits_ = nullptr;
    Want want_;
    runtime::HeldAbort held_;
    bool done_ = false;
    // A line is open: bytes of it have come, its line feed not yet.
    bool open_ = false;
    // What the consumer wanted at the start of the open line.
    Want::Kind open_kind_ = Want::Kind::Nothing;
    // The open line's bytes so far, when the consumer reads it.
    std::string carry_;
    MarkerProbe probe_;

    // Line numbers, when counted. The line feeds of the current piece are
    // counted lazily, from where the last count stopped up to the start of
    // the line asked about.
    bool counting_ = false;
    std::string_view piece_;              // the piece being fed
    std::uint64_t before_ = 0;            // line feeds before it
    std::size_t line_start_ = kNone;      // offset in it of the line of the current call
    mutable std::size_t counted_to_ = 0;  // its line feeds before this offset ...
    mutable std::uint64_t counted_ = 0;   // ... number this many
    std::uint64_t seen_ = 0;              // feed(piece) alone: line feeds of the pieces so far
    std::uint64_t last_ = 0;              // after the text: the number of its last line
};

inline std::uint64_t LineConsumer::line_number() const noexcept {
    if (counter_ != nullptr) return counter_->current_line_number();
    if (feeder_ != nullptr) return feeder_->line_number();
    return fed_line_;
}

}  // namespace kelvaro::text
