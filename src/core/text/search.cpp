/*
 * Finds marker lines by jumping from one needle occurrence to the next and testing only the lines
 * they stand in. Both marker searches share one loop and differ in where the occurrence comes
 * from: a fresh kernel search, or the offsets NeedleHits holds for its current text. Those offsets
 * are filled by scan(), or by the first next() after reset() or after a new needle, so the text
 * must be set first and its bytes must still be there when next() runs.
 */
#include "text/search.hpp"

#include <algorithm>
#include <cstring>

#include "text/cursors.hpp"
#include "text/kernels/kernels.hpp"

namespace kelvaro::text {

std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view needle) noexcept {
    const std::size_t n = needle.size();
    if (n == 0) return from <= text.size() ? from : std::string_view::npos;
    // Testing `from` first keeps the subtraction from wrapping, and the second test ensures last
    // >= from. With 10 bytes and a needle of 3, last is 7, and a `from` of 8 leaves only 2 bytes,
    // so the answer is npos.
    if (from >= text.size() || n > text.size() - from) return std::string_view::npos;
    const std::size_t last = text.size() - n;  // the last offset a match can start at
    return kernels::find_bytes(text.data(), from, last, needle);
}

namespace {

// The first marker line at or after `from`, of those whose lines hold an
// occurrence that `next` gives (the first one at or after an offset).
template <class Next>
std::size_t find_marker_line_by(std::string_view text, std::size_t from, Next&& next,
                                std::span<const std::string_view> markers) {
    const char* base = text.data();
    const std::size_t size = text.size();
    std::size_t pos = from;
    while (pos < size) {
        const std::size_t at = next(pos);
        if (at == std::string_view::npos) return std::string_view::npos;
        // Looks back no further than pos, which is a line start; with no line feed in between, the
        // line starts at pos itself.
        const void* prev_nl = ::memrchr(base + pos, '\n', at - pos);
        const std::size_t line_start =
            prev_nl ? static_cast<std::size_t>(static_cast<const char*>(prev_nl) - base) + 1 : pos;
        const void* next_nl = std::memchr(base + at, '\n', size - at);
        std::size_t line_end = size;
        std::size_t content_end = size;
        if (next_nl != nullptr) {
            line_end = static_cast<std::size_t>(static_cast<const char*>(next_nl) - base);
            content_end = line_end;
            // A carriage return is dropped only before a line feed; a last line without one keeps
            // it as content.
            if (content_end > line_start && base[content_end - 1] == '\r') --content_end;
        }
        const std::string_view content =
            trim_leading(text.substr(line_start, content_end - line_start));
        // For "a\n  [T]\r\n" and the needle "[T]", at is 4, line_start 2 and content_end 7, so the
        // content is "[T]" and the result is 2, ahead of the blanks.
        for (const std::string_view marker : markers)
            if (content == marker) return line_start;
        // The line was tested whole, so its further occurrences are passed over. Without a line
        // feed, pos becomes size + 1 and the loop ends.
        pos = line_end + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t find_marker_line(std::string_view text, std::size_t from, std::string_view needle,
                             std::span<const std::string_view> markers) noexcept {
    return find_marker_line_by(
        text, from, [&](std::size_t pos) { return find_bytes(text, pos, needle); }, markers);
}

std::size_t find_marker_line(std::string_view text, std::size_t from, NeedleHits& hits, int k,
                             std::span<const std::string_view> markers) {
    return find_marker_line_by(
        text, from,
        [&](std::size_t pos) {
            // An occurrence that starts inside `text` lies inside it when
            // `text` is the whole covered text cut after a line feed.
            const std::size_t at = hits.next(k, pos);
            return at < text.size() ? at : std::string_view::npos;
        },
        markers);
}

bool NeedleHits::add(std::string_view needle) {
    if (index_of(needle) >= 0) return true;
    if (needles_.size() == kMaxShared || needle.size() < kernels::kMinNeedle ||
        needle.find('\n') != std::string_view::npos)
        return false;
    needles_.emplace_back(needle);
    // Growing needles_ may move its strings, and short ones hold their bytes inside themselves, so
    // every view is taken anew.
    views_.clear();
    for (const std::string& n : needles_) views_.emplace_back(n);
    found_.resize(needles_.size());
    // The offsets found so far lack the new needle, so next() must search again.
    searched_ = false;
    return true;
}

int NeedleHits::index_of(std::string_view needle) const noexcept {
    for (std::size_t k = 0; k < views_.size(); ++k)
        if (views_[k] == needle) return static_cast<int>(k);
    return -1;
}

void NeedleHits::reset(std::string_view text) noexcept {
    text_ = text;
    searched_ = false;
}

NeedleHits::Scan NeedleHits::scan(std::string_view text) {
    text_ = text;
    for (std::vector<std::size_t>& f : found_) f.clear();
    // The first group of needles in the pass that counts and tests the
    // bytes; the others, a group at a time, over the piece while it is
    // still in the caches.
    const std::size_t first = std::min(views_.size(), kernels::kMaxNeedles);
    const kernels::PieceScan s =
        kernels::scan_piece(text.data(), text.size(), views_.data(), first, found_.data());
    // Does nothing when the first group took every needle.
    find_rest(first);
    searched_ = true;
    return {s.line_feeds, s.ascii};
}

void NeedleHits::find_rest(std::size_t from) {
    for (std::size_t k = from; k < views_.size(); k += kernels::kMaxNeedles)
        kernels::find_each(text_.data(), text_.size(), views_.data() + k,
                           std::min(views_.size() - k, kernels::kMaxNeedles), found_.data() + k);
}

std::size_t NeedleHits::next(int k, std::size_t from) {
    if (!searched_) {
        for (std::vector<std::size_t>& f : found_) f.clear();
        find_rest(0);
        searched_ = true;
    }
    // `k` must come from index_of() and not be -1, which would index far outside found_.
    const std::vector<std::size_t>& f = found_[static_cast<std::size_t>(k)];
    // Needs ascending offsets: with 4, 19 and 40, a `from` of 19 gives 19, 20 gives 40 and 41
    // gives npos.
    const auto it = std::lower_bound(f.begin(), f.end(), from);
    return it == f.end() ? std::string_view::npos : *it;
}

std::size_t count_line_feeds(std::string_view text) noexcept {
    return kernels::count_line_feeds(text.data(), 0, text.size());
}

}  // namespace kelvaro::text
