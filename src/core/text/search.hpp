// Searches of whole texts (the pieces of a file) for bytes and for marker
// lines, and counts of their line feeds, many bytes at a time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::text {

// Finds the first occurrence of the non-empty `needle` in `text` at or after
// `from`; npos when there is none. Tuned for long texts and rare needles.
std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view needle) noexcept;

// Finds a marker line in a large text without testing every line: returns
// the byte offset of the first line at or after `from` (a line start) whose
// content, after trim leading, equals one of `markers` exactly, or npos.
// Every marker must contain `needle`. The result is the same as testing
// each line in turn with trim_leading and equals.
std::size_t find_marker_line(std::string_view text, std::size_t from, std::string_view needle,
                             std::span<const std::string_view> markers) noexcept;

// The occurrences in one text (a piece of a file) of a few needles, found
// for all of them in one pass, when first asked for: the readers of several
// kinds of section, each waiting for its title, share one search of each
// piece instead of searching it once each.
class NeedleHits {
public:
    // The needles it takes. The kernels find eight in one pass; past those,
    // the needles are found eight at a time, over the piece while it is
    // still in the caches, which costs less than a search of its own for
    // each.
    static constexpr std::size_t kMaxShared = 16;

    // Takes `needle` among the needles searched for; false when it cannot
    // (kMaxShared needles already, a needle too short or holding a line feed), and the
    // needle must then be searched for on its own. The text is copied.
    bool add(std::string_view needle);
    // The number that next() knows `needle` by, or -1 when it was not added.
    int index_of(std::string_view needle) const noexcept;
    // The text whose occurrences are asked for from now on.
    void reset(std::string_view text) noexcept;
    // What scan() tells of a text besides its occurrences.
    struct Scan {
        std::size_t line_feeds = 0;
        bool ascii = true;  // every byte below 0x80
    };
    // reset(text), the occurrences found at once, and the text's line feeds
    // counted and its bytes tested for ASCII in the same pass: a reader that
    // needs all three of every piece reads its bytes once instead of thrice.
    Scan scan(std::string_view text);
    // Whether the occurrences asked for are those of `text`.
    bool covers(std::string_view text) const noexcept {
        return text.data() == text_.data() && text.size() == text_.size();
    }
    // The offset of the first occurrence of needle `k` at or after `from`;
    // npos when there is none.
    std::size_t next(int k, std::size_t from);

private:
    // The needles from number `from` on, a group of the kernels' size at a time.
    void find_rest(std::size_t from);

    std::vector<std::string> needles_;
    std::vector<std::string_view> views_;
    std::string_view text_;
    bool searched_ = false;
    std::vector<std::vector<std::size_t>> found_;
};

// find_marker_line, with the occurrences of the needle (number `k` of `hits`,
// which covers `text`) taken from `hits`.
std::size_t find_marker_line(std::string_view text, std::size_t from, NeedleHits& hits, int k,
                             std::span<const std::string_view> markers);

// The number of line feeds in `text`, many bytes at a time (the line
// numbers of a text read in pieces are counted with it, one piece at a time).
std::size_t count_line_feeds(std::string_view text) noexcept;

}  // namespace kelvaro::text
