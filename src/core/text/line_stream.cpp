/*
 * Hands lines to a consumer, either from one whole text (feed_lines) or from successive pieces
 * (LineStream). For each piece the stream first continues the line left open by the piece before,
 * then scans the rest; a tail without a line feed becomes the new open line, collected in carry_
 * or judged by probe_. While feeding, want_ is refreshed after each consumer call, so the next
 * line is handled by the newest request, and done_ stops the work once it is set. finish comes
 * after the last piece: it delivers a line still open and raises an abort held during feeding.
 */
#include "text/line_stream.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "text/cursors.hpp"
#include "text/search.hpp"

namespace kelvaro::text {

namespace {

bool is_one_of(std::string_view content, std::span<const std::string_view> markers) noexcept {
    for (const std::string_view m : markers)
        if (content == m) return true;
    return false;
}

// The line without the carriage return that stands before its line feed.
std::string_view without_cr(std::string_view line) noexcept {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Length of the UTF-8 sequence that the lead byte `b` starts; 1 for a byte
// that starts none.
std::size_t sequence_length(unsigned char b) noexcept {
    // 0xC0 and 0xC1 could only start overlong forms and nothing above 0xF4 starts a valid
    // character, so these fall through to 1, as do continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}

bool is_continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// True when s[i..] is the start of a character that the end of `s` cuts off.
bool cut_off_at(std::string_view s, std::size_t i) noexcept {
    // With s ending in E2 80, need is 3 but only 2 bytes are left and the second is a
    // continuation, so the result is true. E2 41 gives false: more bytes cannot repair that
    // sequence.
    const std::size_t need = sequence_length(static_cast<unsigned char>(s[i]));
    if (need == 1 || s.size() - i >= need) return false;
    for (std::size_t k = i + 1; k < s.size(); ++k)
        if (!is_continuation(s[k])) return false;
    return true;
}

}  // namespace

void feed_lines(LineConsumer& consumer, std::string_view text) {
    LineCursor lines(text);
    consumer.fed_line_ = 0;
    while (const std::optional<std::string_view> next = lines.next()) {
        const std::string_view line = *next;
        // Counted before want() is asked, so lines that turn out not to be markers still advance
        // the number.
        ++consumer.fed_line_;
        const Want w = consumer.want();
        switch (w.kind) {
            case Want::Kind::Nothing:
                return;
            case Want::Kind::Marker:
                if (is_one_of(trim_leading(line), w.markers)) {
                    const LineConsumer::MarkerText held(consumer, trim_leading(line));
                    consumer.marker();
                }
                break;
            case Want::Kind::Line:
                consumer.line(line);
                break;
            case Want::Kind::Skip:
                consumer.skip();
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// MarkerProbe

void LineStream::MarkerProbe::reset() noexcept {
    pending_.clear();
    content_ = false;
    dead_ = false;
}

bool LineStream::MarkerProbe::could_match(
    std::span<const std::string_view> markers) const noexcept {
    const std::string_view p = pending_;
    for (const std::string_view m : markers) {
        // The bytes so far are a beginning of this marker, or all of it. An empty p matches any
        // marker.
        if (p.size() <= m.size()) {
            if (m.substr(0, p.size()) == p) return true;
        } else if (p.size() == m.size() + 1 && p.substr(0, m.size()) == m && p.back() == '\r') {
            return true;  // the carriage return may stand before the line feed
        }
    }
    return false;
}

void LineStream::MarkerProbe::add(std::string_view bytes,
                                  std::span<const std::string_view> markers) {
    // Once the line is ruled out, its further bytes are ignored until reset() starts a new line.
    if (dead_) return;
    std::size_t i = 0;
    while (!content_) {
        if (!pending_.empty()) {
            // A character that the previous piece cut off: complete it.
            const std::size_t need = sequence_length(static_cast<unsigned char>(pending_[0]));
            // Only continuation bytes are taken, so a broken sequence stops here without
            // swallowing the byte that follows it. That short sequence then counts as the
            // beginning of the content.
            while (pending_.size() < need && i < bytes.size() && is_continuation(bytes[i]))
                pending_ += bytes[i++];
            if (pending_.size() < need && i == bytes.size()) return;  // still cut off
            // Leading whitespace may be a multi-byte character split between pieces, so it can be
            // judged only when all its bytes are here. After the drop the loop goes on with the
            // remaining bytes at i.
            if (pending_.size() == need && whitespace_len_at(pending_, 0) == need) {
                pending_.clear();  // leading whitespace, dropped
                continue;
            }
            content_ = true;  // the content begins with it
            break;
        }
        const std::size_t j = skip_whitespace(bytes, i);
        if (j == bytes.size()) return;  // blanks so far
        // The first byte that is not whitespace may belong to a whitespace character whose end is
        // in the next piece. It waits in pending_ with content_ still false, so the next add()
        // decides.
        if (cut_off_at(bytes, j)) {
            pending_.assign(bytes.substr(j));
            return;
        }
        content_ = true;
        i = j;
    }
    // Markers are short: past their length no more bytes are needed to tell.
    const std::string_view rest = bytes.substr(i);
    // The limit is the longest marker plus one byte for a carriage return, which also bounds
    // pending_ however long the line is. With the single marker "END", the pieces "  E" and "ND\r"
    // leave "END\r", 4 bytes, which is still possible; one more byte makes the line dead.
    std::size_t longest = 0;
    for (const std::string_view m : markers) longest = std::max(longest, m.size());
    if (pending_.size() + rest.size() > longest + 1) {
        dead_ = true;
        pending_.clear();
        return;
    }
    pending_.append(rest);
    if (!could_match(markers)) {
        dead_ = true;
        pending_.clear();
    }
}

bool LineStream::MarkerProbe::matches(std::span<const std::string_view> markers,
                                      bool line_feed) const noexcept {
    // Without content_ the line was blank so far or held only an unfinished character.
    if (dead_ || !content_) return false;
    return is_one_of(content(line_feed), markers);
}

std::string_view LineStream::MarkerProbe::content(bool line_feed) const noexcept {
    // At the end of the text no line feed follows, so a final carriage return stays part of the
    // content and "END\r" does not equal "END".
    return line_feed ? without_cr(pending_) : std::string_view(pending_);
}

// ---------------------------------------------------------------------------
// LineStream

LineStream::LineStream(LineConsumer& consumer, bool count_lines) noexcept
    : consumer_(consumer), counting_(count_lines) {
    if (count_lines) consumer_.counter_ = this;
    // Asks for the first request now, because scan reads want_ before any call is made. The
    // consumer's want() must therefore already work when the stream is built.
    refresh_want();
}

LineStream::~LineStream() {
    // Another counting stream may have registered itself with the consumer since; its pointer must
    // stay.
    if (consumer_.counter_ == this) consumer_.counter_ = nullptr;
}

std::uint64_t LineStream::current_line_number() const noexcept {
    if (!counting_) return 0;
    // The line feeds before this piece ended the lines before the open one, so the open line is
    // the next number.
    if (line_start_ == kCarried) return before_ + 1;
    if (line_start_ == kNone) return last_;
    // Lines are called about in order: the count only moves on.
    if (line_start_ > counted_to_) {
        // Counts only the stretch not yet counted. With before_ at 10 and the piece "a\nb\nc\n", a
        // call about "c" has line_start_ 4; two line feeds stand before it, giving 10 + 2 + 1 =
        // 13.
        counted_ += count_line_feeds(piece_.substr(counted_to_, line_start_ - counted_to_));
        counted_to_ = line_start_;
    }
    return before_ + counted_ + 1;
}

void LineStream::refresh_want() noexcept {
    want_ = consumer_.want();
    if (want_.kind == Want::Kind::Nothing) done_ = true;
}

template <class F>
void LineStream::call(F&& f) {
    // If f throws, the refresh is skipped; held_.run in feed_piece then reports it and done_ is
    // set there.
    f();
    refresh_want();
}

void LineStream::call_marker(std::string_view content) {
    // The content is a view into the piece or the probe, so the marker text is set for this call
    // alone.
    const LineConsumer::MarkerText held(consumer_, content);
    call([&] { consumer_.marker(); });
}

void LineStream::feed(std::string_view piece) {
    if (!counting_) {
        feed_piece(piece);
        return;
    }
    // The counted feed resets counted_ and counted_to_ but leaves them in place at its end, since
    // the sum below needs them. The count goes on even when the stream is done, because feed_piece
    // returning early leaves both at 0 and the whole piece is then counted.
    const std::uint64_t before = seen_;
    feed(piece, before);
    // What the consumer's numbers left uncounted.
    seen_ = before + counted_ + count_line_feeds(piece.substr(counted_to_));
}

void LineStream::feed(std::string_view piece, std::uint64_t line_feeds_before) {
    piece_ = piece;
    before_ = line_feeds_before;
    counted_to_ = 0;
    counted_ = 0;
    feed_piece(piece);
    // The caller may drop the piece after this, so no view of it is kept.
    piece_ = {};
    line_start_ = kNone;
}

void LineStream::feed_piece(std::string_view piece) {
    if (done_ || piece.empty()) return;
    // The consumer's calls happen inside held_.run, so an abort does not leave feed(); it only
    // ends the work on this piece and sets done_.
    const bool returned = held_.run([&] {
        std::size_t pos = 0;
        if (open_) {
            pos = continue_open_line(piece);
            if (pos == std::string_view::npos || done_) return;
        }
        scan(piece, pos);
    });
    if (!returned) done_ = true;
}

void LineStream::open_line(std::string_view rest) {
    open_ = true;
    // For Skip no bytes need keeping: the open flag and the kind are enough to report the line
    // when its line feed comes.
    open_kind_ = want_.kind;
    if (open_kind_ == Want::Kind::Line) {
        carry_.assign(rest);
    } else if (open_kind_ == Want::Kind::Marker) {
        probe_.reset();
        probe_.add(rest, want_.markers);
    }
}

// The carriage return and the line feed may come in different pieces. After "abc\r", the piece
// "\ndef" has end 0: carry_ is still "abc\r", the consumer gets "abc", and 1 is returned so that
// scan starts at "def".
std::size_t LineStream::continue_open_line(std::string_view piece) {
    const void* nl = std::memchr(piece.data(), '\n', piece.size());
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data()) : piece.size();
    line_start_ = kCarried;
    switch (open_kind_) {
        case Want::Kind::Line:
            carry_.append(piece.substr(0, end));
            if (nl == nullptr) return std::string_view::npos;
            // Closed before the consumer is called, so that finish cannot deliver the line again
            // if the call aborts.
            open_ = false;
            call([&] { consumer_.line(without_cr(carry_)); });
            // A line longer than any the file usually holds is not kept for
            // the rest of the call.
            if (carry_.capacity() > (std::size_t{1} << 16))
                std::string().swap(carry_);
            else
                carry_.clear();
            break;
        case Want::Kind::Skip:
            if (nl == nullptr) return std::string_view::npos;
            open_ = false;
            call([&] { consumer_.skip(); });
            break;
        case Want::Kind::Marker:
            probe_.add(piece.substr(0, end), want_.markers);
            if (nl == nullptr) return std::string_view::npos;
            open_ = false;
            // When the line is no marker, no call is made and want_ stays as it is; scan goes on
            // looking in the rest of the piece.
            if (probe_.matches(want_.markers, true)) call_marker(probe_.content(true));
            break;
        case Want::Kind::Nothing:
            return std::string_view::npos;
    }
    return end + 1;
}

void LineStream::scan(std::string_view piece, std::size_t pos) {
    const char* base = piece.data();
    const std::size_t size = piece.size();
    while (pos < size && !done_) {
        switch (want_.kind) {
            case Want::Kind::Nothing:
                done_ = true;
                return;
            case Want::Kind::Line:
            case Want::Kind::Skip: {
                const void* nl = std::memchr(base + pos, '\n', size - pos);
                if (nl == nullptr) {
                    open_line(piece.substr(pos));
                    return;
                }
                const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
                const std::string_view line = without_cr(piece.substr(pos, end - pos));
                line_start_ = pos;
                // pos moves past the line before the call, since the call may change want_ and the
                // loop then handles the next line under the new request.
                pos = end + 1;
                if (want_.kind == Want::Kind::Line)
                    call([&] { consumer_.line(line); });
                else
                    call([&] { consumer_.skip(); });
                break;
            }
            case Want::Kind::Marker: {
                // The complete lines of the piece are searched for the
                // needle that every marker holds, and only lines holding it
                // are confirmed; the last line may still be open.
                const void* last = ::memrchr(base + pos, '\n', size - pos);
                // One past the last line feed. For "x\nEND\nab" from 0 it is 6, so "x" and "END"
                // are searched and "ab" becomes the open line. With no line feed it equals pos and
                // the search is left out.
                const std::size_t complete =
                    last ? static_cast<std::size_t>(static_cast<const char*>(last) - base) + 1
                         : pos;
                std::size_t at = std::string_view::npos;
                if (complete > pos) {
                    // Hits made for another piece would hold wrong offsets, so covers() is asked
                    // first. A negative index means that the needle is not among them, and the
                    // stream searches by itself.
                    const int k = hits_ != nullptr && hits_->covers(piece)
                                      ? hits_->index_of(want_.needle)
                                      : -1;
                    at = k >= 0 ? find_marker_line(piece.substr(0, complete), pos, *hits_, k,
                                                   want_.markers)
                                : find_marker_line(piece.substr(0, complete), pos, want_.needle,
                                                   want_.markers);
                }
                if (at == std::string_view::npos) {
                    if (complete < size) open_line(piece.substr(complete));
                    return;
                }
                // A line feed is certain to be found, because the range searched ends with one.
                const std::size_t nl = static_cast<std::size_t>(
                    static_cast<const char*>(std::memchr(base + at, '\n', complete - at)) - base);
                pos = nl + 1;
                line_start_ = at;
                call_marker(trim_leading(without_cr(piece.substr(at, nl - at))));
                break;
            }
        }
    }
}

void LineStream::finish() {
    if (counting_)
        finish(seen_);
    else
        finish_text();
}

void LineStream::finish(std::uint64_t line_feeds_in_text) {
    // A last line without a line feed is one more line.
    last_ = line_feeds_in_text + (open_ ? 1 : 0);
    // The last line is delivered after the feeding, so its number comes from last_, which is set
    // above. For "a\nb" that is 1 + 1 = 2.
    line_start_ = kNone;
    finish_text();
}

void LineStream::finish_text() {
    if (!done_ && open_) {
        open_ = false;
        // Calls the consumer directly and without asking for a new want, as no line can follow.
        held_.run([&] {
            switch (open_kind_) {
                case Want::Kind::Line:
                    consumer_.line(carry_);
                    break;
                case Want::Kind::Skip:
                    consumer_.skip();
                    break;
                case Want::Kind::Marker:
                    if (probe_.matches(want_.markers, false)) {
                        const LineConsumer::MarkerText held(consumer_, probe_.content(false));
                        consumer_.marker();
                    }
                    break;
                case Want::Kind::Nothing:
                    break;
            }
        });
    }
    std::string().swap(carry_);
    done_ = true;
    // Comes last, so that the carried bytes are released and the stream is marked done before the
    // abort leaves.
    if (held_.holds()) held_.raise();
}

}  // namespace kelvaro::text
