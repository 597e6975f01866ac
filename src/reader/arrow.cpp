/*
 * Holds column data in growable aligned buffers, builds typed and dictionary-encoded text columns
 * on them, and hands finished tables out through the Arrow C data interface. Rows go into
 * builders, finish moves their buffers into a Column without copying the values, and Table::make
 * binds columns of equal length into an immutable shared table. An export copies no column data
 * either: its nodes hold pointers into the table's buffers together with a shared reference that
 * keeps them alive until release is called. Large blocks are page mappings that pass through a
 * process-wide, mutex-guarded cache when freed, while relaxed atomic counters track live buffers,
 * bytes and exports.
 */
#include "reader/arrow.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace kelvaro::reader {

namespace {

// From this size on a buffer is an anonymous mapping: mremap grows it by
// moving pages, pages not yet written cost no memory, and the mapping is
// kept for the next buffers when its table goes (below). Smaller blocks are
// malloc's, which hands the pages of blocks this large back to the kernel
// (a trimmed heap top or a mapping of its own): a fault per page again on
// every read.
constexpr std::size_t kMapThreshold = std::size_t{256} << 10;

// A buffer's first size: a column of a few tens of rows (most tables of an
// output) then never grows, which would copy it at each doubling.
constexpr std::size_t kFirstBytes = 512;

// These three are plain statistics that order no other memory access, so relaxed atomics are
// enough. A mapping resting in the cache is not counted, since Buffer::free subtracts it whether
// it is kept or unmapped.
std::atomic<std::int64_t> g_buffers{0};
std::atomic<std::int64_t> g_bytes{0};
std::atomic<std::int64_t> g_exports{0};

void count_bytes(std::size_t added, std::size_t removed) noexcept {
    // The sizes are converted to signed before subtracting, so a shrink adds a negative amount
    // instead of wrapping around.
    g_bytes.fetch_add(static_cast<std::int64_t>(added) - static_cast<std::int64_t>(removed),
                      std::memory_order_relaxed);
}

std::size_t page_size() noexcept {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Mappings whose table has gone, kept for the next buffers: a fresh mapping
// costs a page fault per page written and a page-table teardown when it is
// unmapped, which on a run of many small files (each table made and dropped
// in turn) outweighs the parsing. A kept mapping's pages are already there.
// Bounded, so that what is kept is small beside what a read makes; a
// mapping that does not fit is unmapped as before.
class MapCache {
public:
    // Both limits apply at once: 48 MiB in total and 64 mappings, whichever is reached first.
    static constexpr std::size_t kMaxBytes = std::size_t{48} << 20;
    static constexpr std::size_t kMaxEntries = 64;

    // The smallest kept mapping of `size` bytes to twice that, taken out of
    // the cache, or {nullptr, 0}.
    std::pair<std::byte*, std::size_t> take(std::size_t size) noexcept {
        // Taking a mapping transfers ownership, so two threads growing buffers at the same time
        // can never receive the same one.
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = count_;
        for (std::size_t i = 0; i < count_; ++i)
            if (entries_[i].size >= size && entries_[i].size / 2 <= size &&
                (best == count_ || entries_[i].size < entries_[best].size))
                best = i;
        // best still equals count_ when nothing fitted. For a request of 1 MiB a kept mapping of
        // 1.5 MiB fits, while one of 3 MiB does not, because its half exceeds the request; this
        // stops a small buffer from tying up a much larger mapping.
        if (best == count_) return {nullptr, 0};
        const Entry e = entries_[best];
        // The last entry fills the gap, so entries 0 to count_ - 1 stay contiguous. Their order
        // carries no meaning, since take looks at each of them.
        entries_[best] = entries_[--count_];
        bytes_ -= e.size;
        return {e.data, e.size};
    }

    // Keeps the mapping, or answers false (the caller unmaps it).
    bool put(std::byte* data, std::size_t size) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        // bytes_ never exceeds kMaxBytes, so the subtraction cannot wrap; writing the test as
        // bytes_ + size could overflow for a huge size.
        if (count_ == kMaxEntries || size > kMaxBytes - bytes_) return false;
        entries_[count_++] = {data, size};
        bytes_ += size;
        return true;
    }

    // Held across a fork (see map_cache), so that the child's copy of the
    // cache is whole and its lock free.
    void lock() noexcept { mutex_.lock(); }
    void unlock() noexcept { mutex_.unlock(); }

private:
    struct Entry {
        std::byte* data;
        std::size_t size;
    };
    // Guards the entries, the count and the byte total, which must change together.
    std::mutex mutex_;
    Entry entries_[kMaxEntries] = {};
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

// Never destroyed: a table may be released while the process exits.
MapCache& map_cache() noexcept {
    // The static initializer runs once even when several threads arrive together, so the fork
    // handlers are registered a single time. They call map_cache() again only at a fork, when the
    // initialization is over.
    static MapCache* const cache = [] {
        auto* c = new MapCache;
        // A process forked while another thread holds the lock would find it
        // taken for ever (the kept mappings are the child's too).
        ::pthread_atfork([] { map_cache().lock(); }, [] { map_cache().unlock(); },
                         [] { map_cache().unlock(); });
        return c;
    }();
    return *cache;
}

// Takes ownership of the mapping in either case; the caller must not touch the pages afterwards,
// because another buffer may already be using them.
void unmap(std::byte* data, std::size_t size) noexcept {
    if (!map_cache().put(data, size)) ::munmap(data, size);
}

std::size_t round_up(std::size_t n, std::size_t to) {
    // Rejects sizes whose rounding would overflow, which would otherwise yield a tiny block for a
    // huge request. In the normal case 1000 rounded to 64 gives 1063 / 64 = 16 blocks, or 1024.
    if (n > std::numeric_limits<std::size_t>::max() - (to - 1)) throw std::bad_alloc();
    return (n + to - 1) / to * to;
}

// What an export shows for a buffer that was never allocated (an empty
// column): aligned like the others, and zero, so that it also serves as the
// offsets {0} of an empty dictionary. Consumers never write to buffers.
alignas(kAlignment) constexpr std::byte kEmptyBlock[kAlignment] = {};

const void* or_empty(const std::byte* data) noexcept {
    return data != nullptr ? static_cast<const void*>(data) : static_cast<const void*>(kEmptyBlock);
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffer

Buffer::Buffer(Buffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      capacity_(std::exchange(o.capacity_, 0)),
      mapped_(std::exchange(o.mapped_, false)) {}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
    if (this != &o) {
        // The current block goes first, as the pointer to it is overwritten next. The
        // self-assignment test above matters here: without it the buffer would free the block it
        // is about to take over.
        free();
        data_ = std::exchange(o.data_, nullptr);
        capacity_ = std::exchange(o.capacity_, 0);
        mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
}

void Buffer::free() noexcept {
    // A buffer that never grew, or was moved from, was not counted by this object, so it must
    // leave before the counters are lowered.
    if (data_ == nullptr) return;
    if (mapped_) {
        unmap(data_, capacity_);
    } else {
        std::free(data_);
    }
    g_buffers.fetch_sub(1, std::memory_order_relaxed);
    // Reads capacity_, so it has to come before the fields are reset.
    count_bytes(0, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

// Makes room for at least `bytes` bytes, keeping the first `used` ones, which must lie within the
// current capacity. With `zeroed`, what follows them up to the new capacity reads as zero;
// otherwise it may hold leftovers. The block may move, so pointers into it must be fetched again.
// When allocation throws, the old block is still owned and its used bytes are intact.
void Buffer::grow(std::size_t bytes, std::size_t used, bool zeroed) {
    if (bytes <= capacity_) return;
    // The size is the largest of the request, the first size and twice the old capacity, so
    // repeated appends copy a bounded amount per byte. A capacity of 512 asked for 600 becomes
    // 1024; one of 200 KiB asked for 201 KiB becomes 400 KiB, which crosses the threshold and
    // moves from malloc to a mapping.
    std::size_t wanted = std::max(bytes, kFirstBytes);
    if (capacity_ <= std::numeric_limits<std::size_t>::max() / 2)
        wanted = std::max(wanted, capacity_ * 2);
    const std::size_t old_capacity = capacity_;
    if (wanted >= kMapThreshold) {
        std::size_t size = round_up(wanted, page_size());
        void* p = nullptr;
        if (const auto [kept, kept_size] = map_cache().take(size); kept != nullptr) {
            // Its pages hold what its last table held.
            if (used != 0) std::memcpy(kept, data_, used);
            // Clears up to kept_size and not just to the requested size, because the whole kept
            // mapping becomes the capacity.
            if (zeroed) std::memset(kept + used, 0, kept_size - used);
            if (mapped_)
                unmap(data_, capacity_);
            else
                std::free(data_);
            p = kept;
            // The real length has to be recorded, since a kept mapping can be up to twice the
            // request and must later be unmapped or cached in full.
            size = kept_size;
        } else if (mapped_) {
            // The old pages move as they are: clear what they hold past `used`.
            if (zeroed && used < capacity_) std::memset(data_ + used, 0, capacity_ - used);
            // On success the old address is no longer valid and must not be freed; on failure the
            // old mapping is untouched and data_ still owns it.
            p = ::mremap(data_, capacity_, size, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) throw std::bad_alloc();
        } else {
            p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            // The old block is freed only after the copy. A null data_ goes with used == 0, so
            // memcpy never sees it.
            if (used != 0) std::memcpy(p, data_, used);
            if (data_ != nullptr) std::free(data_);
        }
        // New pages are zero.
        data_ = static_cast<std::byte*>(p);
        capacity_ = size;
        mapped_ = true;
    } else {
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding.
        const std::size_t size = round_up(wanted, kAlignment);
        void* p = std::aligned_alloc(kAlignment, size);
        if (p == nullptr) throw std::bad_alloc();
        if (used != 0) std::memcpy(p, data_, used);
        if (zeroed) std::memset(static_cast<std::byte*>(p) + used, 0, size - used);
        std::free(data_);
        data_ = static_cast<std::byte*>(p);
        capacity_ = size;
    }
    // Only the first allocation makes a new live buffer; later growth changes just the byte total.
    if (old_capacity == 0) g_buffers.fetch_add(1, std::memory_order_relaxed);
    count_bytes(capacity_, old_capacity);
}

// Gives back the whole pages past `used`. With 4096-byte pages and 300,000 used bytes, 74 pages or
// 303,104 bytes remain. At least one page stays even for used == 0, so data_ remains a valid
// mapping. Blocks from malloc keep their slack.
void Buffer::shrink(std::size_t used) noexcept {
    if (!mapped_) return;
    const std::size_t page = page_size();
    const std::size_t size = std::max((used + page - 1) / page * page, page);
    if (size >= capacity_) return;
    // Shrinking in place does not fail in practice; if it does, the pages stay.
    if (::mremap(data_, capacity_, size, 0) == MAP_FAILED) return;
    count_bytes(size, capacity_);
    // Must follow the mapping's true length, because free passes capacity_ on as the size to unmap
    // or cache.
    capacity_ = size;
}

// ---------------------------------------------------------------------------
// Columns

std::string_view type_name(ColumnType type) noexcept {
    switch (type) {
        case ColumnType::uint8:
            return "uint8";
        case ColumnType::int8:
            return "int8";
        case ColumnType::uint32:
            return "uint32";
        case ColumnType::int32:
            return "int32";
        case ColumnType::float32:
            return "float32";
        case ColumnType::float64:
            return "float64";
        case ColumnType::text:
            return "dictionary<int32, utf8>";
    }
    return "?";
}

const void* Column::values() const noexcept {
    return or_empty(values_.data());
}

// For a dictionary without texts this yields the zero block, whose first entry reads as the single
// offset 0 that such a dictionary needs.
const std::int32_t* Column::text_offsets() const noexcept {
    return static_cast<const std::int32_t*>(or_empty(text_offsets_.data()));
}

const char* Column::text_bytes() const noexcept {
    return static_cast<const char*>(or_empty(text_bytes_.data()));
}

// The index must be at least 0 and below the number of texts; nothing checks it. With offsets {0,
// 1, 3}, index 1 gives the two bytes starting at byte 1. The view lives as long as the column's
// buffers.
std::string_view Column::text(std::int32_t index) const noexcept {
    const std::int32_t* offsets = text_offsets();
    const auto i = static_cast<std::size_t>(index);
    return {text_bytes() + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
}

namespace {

// Types not named in the chain fall through to float64, which is right for double, the only other
// type instantiated below.
template <class T>
constexpr ColumnType kTypeOf = std::is_same_v<T, std::uint8_t>    ? ColumnType::uint8
                               : std::is_same_v<T, std::int8_t>   ? ColumnType::int8
                               : std::is_same_v<T, std::uint32_t> ? ColumnType::uint32
                               : std::is_same_v<T, std::int32_t>  ? ColumnType::int32
                               : std::is_same_v<T, float>         ? ColumnType::float32
                                                                  : ColumnType::float64;

// One bit per row, rounded up: 8 rows need 1 byte and 9 need 2. Dividing first avoids the overflow
// that adding 7 could cause.
std::size_t bitmap_bytes(std::size_t rows) noexcept {
    return rows / 8 + (rows % 8 != 0);
}

}  // namespace

// data_ and bits_ are cached pointers into the two buffers. Moving a Buffer hands over its block
// without relocating it, so the pointers stay right in the new owner and only have to be cleared
// in the old one.
template <class T>
PrimitiveBuilder<T>::PrimitiveBuilder(PrimitiveBuilder&& o) noexcept
    : values_(std::move(o.values_)),
      validity_(std::move(o.validity_)),
      data_(std::exchange(o.data_, nullptr)),
      bits_(std::exchange(o.bits_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      null_count_(std::exchange(o.null_count_, 0)),
      nullable_(o.nullable_) {}

template <class T>
PrimitiveBuilder<T>& PrimitiveBuilder<T>::operator=(PrimitiveBuilder&& o) noexcept {
    if (this != &o) {
        values_ = std::move(o.values_);
        validity_ = std::move(o.validity_);
        data_ = std::exchange(o.data_, nullptr);
        bits_ = std::exchange(o.bits_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        null_count_ = std::exchange(o.null_count_, 0);
        nullable_ = o.nullable_;
    }
    return *this;
}

// Enlarges the value buffer, then the bitmap if there is one. The capacity is taken from what the
// buffer really got, which is often more rows than asked for. capacity_ is raised last: if the
// bitmap cannot grow, the builder still claims only the rows that both buffers can hold.
template <class T>
void PrimitiveBuilder<T>::grow(std::size_t rows) {
    if (rows > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    values_.grow(rows * sizeof(T), size_ * sizeof(T));
    data_ = reinterpret_cast<T*>(values_.data());
    const std::size_t capacity = values_.capacity() / sizeof(T);
    if (bits_ != nullptr) {
        // The new part is zeroed, so a row counts as null until its bit is set. The used size is
        // rounded up to whole bytes to keep the last, partly filled one.
        validity_.grow(bitmap_bytes(capacity), bitmap_bytes(size_), true);
        bits_ = reinterpret_cast<std::uint8_t*>(validity_.data());
    }
    capacity_ = capacity;
}

// Creates the bitmap for a column that had none, sized for the full capacity, and marks the rows
// already present as valid. Bits from size_ on start at zero.
template <class T>
void PrimitiveBuilder<T>::start_validity() {
    validity_.grow(bitmap_bytes(capacity_), 0, true);
    bits_ = reinterpret_cast<std::uint8_t*>(validity_.data());
    std::memset(bits_, 0xff, size_ / 8);
    // The last partial byte gets only its low bits: with 11 rows, byte 0 is 0xff and byte 1 is
    // 0x07, so rows 11 to 15 are not marked early.
    if (size_ % 8 != 0) bits_[size_ / 8] = static_cast<std::uint8_t>((1u << (size_ % 8)) - 1);
}

// Sets the bits of rows `from` to `from + count - 1`; the bitmap must exist and cover them. Single
// bits lead up to a byte boundary, whole bytes are filled at once, and single bits finish. For
// from 5 and count 20, bits 5 to 7 are set singly, bytes 1 and 2 are filled, and bit 24 remains.
template <class T>
void PrimitiveBuilder<T>::set_valid(std::size_t from, std::size_t count) noexcept {
    std::size_t i = from;
    const std::size_t end = from + count;
    for (; i < end && i % 8 != 0; ++i) bits_[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
    if (end - i >= 8) {
        std::memset(bits_ + (i >> 3), 0xff, (end - i) >> 3);
        i += (end - i) & ~std::size_t{7};
    }
    for (; i < end; ++i) bits_[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
}

// Consumes the builder: the buffers move into the column and the builder is left empty. Each
// buffer is shrunk while the builder still knows how many rows are in use.
template <class T>
Column PrimitiveBuilder<T>::finish(std::string name) && {
    Column c;
    c.name_ = std::move(name);
    c.type_ = kTypeOf<T>;
    c.nullable_ = nullable_;
    c.length_ = static_cast<std::int64_t>(size_);
    c.null_count_ = static_cast<std::int64_t>(null_count_);
    values_.shrink(size_ * sizeof(T));
    c.values_ = std::move(values_);
    validity_.shrink(bitmap_bytes(size_));
    c.validity_ = std::move(validity_);
    data_ = nullptr;
    bits_ = nullptr;
    size_ = capacity_ = null_count_ = 0;
    return c;
}

// The member templates are defined in this source file, so other translation units can link only
// against the types instantiated here.
template class PrimitiveBuilder<std::uint8_t>;
template class PrimitiveBuilder<std::int8_t>;
template class PrimitiveBuilder<std::uint32_t>;
template class PrimitiveBuilder<std::int32_t>;
template class PrimitiveBuilder<float>;
template class PrimitiveBuilder<double>;

// ---------------------------------------------------------------------------
// Text columns

namespace {
// Offsets and dictionary indices are 32-bit signed integers in the exported layout, which limits
// both the joined bytes and the number of texts.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kMaxTexts = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kFirstSlots = 16;

// The texts are short (element symbols, orbital labels): a few 8-byte words
// mixed by multiplication beat a general-purpose byte hash several times.
std::size_t hash_text(std::string_view s) noexcept {
    constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15u;
    // Starting from the length separates texts that differ only in trailing zero bytes, which the
    // zero-filled tail word below would otherwise make equal.
    std::uint64_t h = s.size() * kMul;
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        // Multiplication pushes entropy upwards while the slot is picked from the low bits, so the
        // high half is folded back down.
        h ^= h >> 32;
    }
    if (n != 0) {
        // The remaining 1 to 7 bytes are packed one at a time, so nothing past the end of the text
        // is read. "Fe" becomes 0x6546.
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i)
            w |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    return static_cast<std::size_t>(h);
}
}  // namespace

TextBuilder::TextBuilder(TextBuilder&& o) noexcept
    : indices_(std::move(o.indices_)),
      offsets_(std::move(o.offsets_)),
      bytes_(std::move(o.bytes_)),
      texts_(std::exchange(o.texts_, 0)),
      bytes_used_(std::exchange(o.bytes_used_, 0)),
      slots_(std::move(o.slots_)),
      hashes_(std::move(o.hashes_)) {
    o.slots_.clear();
    o.hashes_.clear();
}

TextBuilder& TextBuilder::operator=(TextBuilder&& o) noexcept {
    if (this != &o) {
        indices_ = std::move(o.indices_);
        offsets_ = std::move(o.offsets_);
        bytes_ = std::move(o.bytes_);
        texts_ = std::exchange(o.texts_, 0);
        bytes_used_ = std::exchange(o.bytes_used_, 0);
        slots_ = std::move(o.slots_);
        hashes_ = std::move(o.hashes_);
        // After a move assignment a vector is only promised to be in some valid state. intern
        // takes an empty slots_ as the sign of a fresh table, so both vectors are emptied
        // explicitly.
        o.slots_.clear();
        o.hashes_.clear();
    }
    return *this;
}

// Valid only for an index below texts_. The view points into bytes_ and dies when that buffer next
// grows.
std::string_view TextBuilder::text(std::size_t index) const noexcept {
    const auto* offsets = reinterpret_cast<const std::int32_t*>(offsets_.data());
    const auto begin = static_cast<std::size_t>(offsets[index]);
    const auto end = static_cast<std::size_t>(offsets[index + 1]);
    return {reinterpret_cast<const char*>(bytes_.data()) + begin, end - begin};
}

// Returns the dictionary index of `s`, adding it on first sight. slots_ is an open-addressing
// table with linear probing that stores index + 1, leaving 0 to mean a free slot. Interning "C",
// "Fe", "C" returns 0, 1, 0 and leaves offsets {0, 1, 3}.
std::int32_t TextBuilder::intern(std::string_view s) {
    const std::size_t hash = hash_text(s);
    if (slots_.empty()) slots_.assign(kFirstSlots, 0);
    // The slot count starts at 16 and only doubles, so it is a power of two and the mask replaces
    // a division.
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t index = slots_[slot] - 1;
        // The stored hash is compared first, which rules out most collisions without reading the
        // text; the bytes still decide.
        if (hashes_[index] == hash && text(index) == s) return static_cast<std::int32_t>(index);
    }
    // The limits are tested only after the lookup, so a text already present is still found when
    // the dictionary is full. A refused text leaves the dictionary as it was.
    if (s.size() > kMaxTextBytes - bytes_used_ || texts_ == kMaxTexts) return kFull;

    // Everything that may throw comes before the first change.
    offsets_.grow((texts_ + 2) * sizeof(std::int32_t),
                  texts_ == 0 ? 0 : (texts_ + 1) * sizeof(std::int32_t));
    bytes_.grow(bytes_used_ + s.size(), bytes_used_);
    hashes_.push_back(hash);

    auto* offsets = reinterpret_cast<std::int32_t*>(offsets_.data());
    // There is one more offset than there are texts, so the first text also writes the leading 0.
    if (texts_ == 0) offsets[0] = 0;
    if (!s.empty()) std::memcpy(bytes_.data() + bytes_used_, s.data(), s.size());
    bytes_used_ += s.size();
    offsets[texts_ + 1] = static_cast<std::int32_t>(bytes_used_);
    const std::size_t index = texts_++;
    slots_[slot] = static_cast<std::uint32_t>(index + 1);
    // Keeping the table at most half full leaves free slots, without which the probe loop would
    // not end for an absent text. With 16 slots the ninth text triggers the doubling to 32.
    if (texts_ * 2 > slots_.size()) add_slot_room();
    return static_cast<std::int32_t>(index);
}

// Places every text again from its kept hash, without reading the bytes. The texts are all
// distinct, so the first free slot will do and no comparison is needed. A hash ending in 0x13 sits
// at slot 3 of 16 but at slot 19 of 32.
void TextBuilder::add_slot_room() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t index = 0; index < texts_; ++index) {
        std::size_t slot = hashes_[index] & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = static_cast<std::uint32_t>(index + 1);
    }
    slots_ = std::move(slots);
}

Column TextBuilder::finish(std::string name) && {
    Column c = std::move(indices_).finish(std::move(name));
    // The index builder labelled the column int32; the label is replaced because its values are
    // positions in the dictionary attached below.
    c.type_ = ColumnType::text;
    c.texts_length_ = static_cast<std::int64_t>(texts_);
    offsets_.shrink((texts_ + 1) * sizeof(std::int32_t));
    c.text_offsets_ = std::move(offsets_);
    bytes_.shrink(bytes_used_);
    c.text_bytes_ = std::move(bytes_);
    texts_ = bytes_used_ = 0;
    slots_.clear();
    hashes_.clear();
    return c;
}

// ---------------------------------------------------------------------------
// Tables

std::shared_ptr<const Table> Table::make(std::vector<Column> columns) {
    // The first column sets the row count that the others must match; a table without columns has
    // 0 rows.
    const std::int64_t rows = columns.empty() ? 0 : columns.front().length();
    for (const Column& c : columns)
        if (c.length() != rows)
            throw std::invalid_argument("column " + c.name() + " has " +
                                        std::to_string(c.length()) + " rows, not " +
                                        std::to_string(rows));
    return std::shared_ptr<const Table>(new Table(std::move(columns), rows));
}

// ---------------------------------------------------------------------------
// Exports. Each exported struct (a schema, an array, each of their children
// and dictionaries, a stream) has its own node as private data; a node
// releases the children it still holds when it goes, so releasing a parent
// releases what was not moved out of it.

namespace {

// The codes are those of the Arrow C data interface. A text column reports "i" because the format
// describes its indices; the strings are described by the dictionary's own schema.
const char* format_of(ColumnType type) noexcept {
    switch (type) {
        case ColumnType::uint8:
            return "C";
        case ColumnType::int8:
            return "c";
        case ColumnType::uint32:
            return "I";
        case ColumnType::int32:
        case ColumnType::text:
            return "i";
        case ColumnType::float32:
            return "f";
        case ColumnType::float64:
            return "g";
    }
    return "";
}

// Counts itself among the unreleased exports.
struct Counted {
    // Counting is tied to the node's lifetime, so a node dropped halfway through a failed export
    // is subtracted too. The schema of a table with one float and one text column counts four: the
    // root, two children and a dictionary.
    Counted() noexcept { g_exports.fetch_add(1, std::memory_order_relaxed); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { g_exports.fetch_sub(1, std::memory_order_relaxed); }
};

struct SchemaNode : Counted {
    std::string name;
    // Sized once, before they are filled: the structs never move.
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
    std::unique_ptr<ArrowSchema> dictionary;

    // A null release marks a child that the consumer moved out or that was never filled, and both
    // must be skipped.
    ~SchemaNode() {
        for (ArrowSchema& c : children)
            if (c.release != nullptr) c.release(&c);
        if (dictionary && dictionary->release != nullptr) dictionary->release(dictionary.get());
    }
};

void release_schema(ArrowSchema* schema) noexcept {
    // Deleting the node also frees the name and the children that `schema` points to. The struct
    // itself belongs to the consumer or to the parent node, so it can still be written, and a null
    // release then marks it as released.
    delete static_cast<SchemaNode*>(schema->private_data);
    schema->release = nullptr;
    schema->private_data = nullptr;
}

// Fills `out` with a node that is complete; `out` then owns it.
void emit_schema(std::unique_ptr<SchemaNode> node, const char* format, std::int64_t flags,
                 ArrowSchema* out) noexcept {
    out->format = format;
    // These pointers lead into the node on the heap, which stays put until release deletes it.
    out->name = node->name.c_str();
    out->metadata = nullptr;
    out->flags = flags;
    out->n_children = static_cast<std::int64_t>(node->children.size());
    out->children = node->child_pointers.empty() ? nullptr : node->child_pointers.data();
    out->dictionary = node->dictionary.get();
    out->release = release_schema;
    // Ownership leaves the unique_ptr last, after everything has been read through it.
    out->private_data = node.release();
}

// All allocations happen before `out` is written, so an exception leaves it as it was.
void column_schema(const Column& column, ArrowSchema* out) {
    auto node = std::make_unique<SchemaNode>();
    node->name = column.name();
    if (column.type() == ColumnType::text) {
        auto values = std::make_unique<SchemaNode>();
        node->dictionary = std::make_unique<ArrowSchema>();
        emit_schema(std::move(values), "u", 0, node->dictionary.get());
    }
    emit_schema(std::move(node), format_of(column.type()),
                column.nullable() ? ARROW_FLAG_NULLABLE : 0, out);
}

struct ArrayNode : Counted {
    // Keeps the buffers alive. Children and dictionaries hold a reference of their own, so a child
    // moved out of its parent stays usable after the parent is released.
    std::shared_ptr<const Table> table;
    const void* buffers[3] = {nullptr, nullptr, nullptr};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
    std::unique_ptr<ArrowArray> dictionary;

    ~ArrayNode() {
        for (ArrowArray& c : children)
            if (c.release != nullptr) c.release(&c);
        if (dictionary && dictionary->release != nullptr) dictionary->release(dictionary.get());
    }
};

void release_array(ArrowArray* array) noexcept {
    delete static_cast<ArrayNode*>(array->private_data);
    array->release = nullptr;
    array->private_data = nullptr;
}

void emit_array(std::unique_ptr<ArrayNode> node, std::int64_t length, std::int64_t null_count,
                std::int64_t n_buffers, ArrowArray* out) noexcept {
    out->length = length;
    out->null_count = null_count;
    out->offset = 0;
    out->n_buffers = n_buffers;
    out->n_children = static_cast<std::int64_t>(node->children.size());
    out->buffers = node->buffers;
    out->children = node->child_pointers.empty() ? nullptr : node->child_pointers.data();
    out->dictionary = node->dictionary.get();
    out->release = release_array;
    out->private_data = node.release();
}

void column_array(const std::shared_ptr<const Table>& table, const Column& column,
                  ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    node->table = table;
    // Arrow allows the bitmap to be left out when there are no nulls, so a nullable column without
    // any exports none.
    node->buffers[0] = column.null_count() != 0 ? column.validity() : nullptr;
    node->buffers[1] = column.values();
    if (column.type() == ColumnType::text) {
        // The dictionary is a string array with three buffers: validity, offsets and bytes. The
        // first stays null because its entries are never null.
        auto values = std::make_unique<ArrayNode>();
        values->table = table;
        values->buffers[1] = column.text_offsets();
        values->buffers[2] = column.text_bytes();
        node->dictionary = std::make_unique<ArrowArray>();
        emit_array(std::move(values), column.texts_length(), 0, 3, node->dictionary.get());
    }
    emit_array(std::move(node), column.length(), column.null_count(), 2, out);
}

// A stream delivers the table as one batch and then ends; a table with no rows still gives one
// batch, of length 0.
struct StreamNode : Counted {
    std::shared_ptr<const Table> table;
    bool done = false;
    // Points only at string literals, so it never has to be freed.
    const char* error = nullptr;
};

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
    auto* node = static_cast<StreamNode*>(stream->private_data);
    // The consumer may be C code, through which no exception may pass, so a failed allocation
    // becomes an errno code with a message.
    try {
        export_schema(*node->table, out);
    } catch (const std::bad_alloc&) {
        node->error = "out of memory while exporting the schema";
        return ENOMEM;
    }
    node->error = nullptr;
    return 0;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
    auto* node = static_cast<StreamNode*>(stream->private_data);
    if (node->done) {
        // The end: a released array.
        *out = ArrowArray{};
        return 0;
    }
    try {
        // Passes a copy of the shared pointer, so the stream keeps the table and can still answer
        // a schema request later.
        export_array(node->table, out);
    } catch (const std::bad_alloc&) {
        node->error = "out of memory while exporting the batch";
        return ENOMEM;
    }
    node->error = nullptr;
    // Set only after success: a call that ran out of memory can be repeated and still deliver the
    // batch.
    node->done = true;
    return 0;
}

const char* stream_get_last_error(ArrowArrayStream* stream) noexcept {
    return static_cast<StreamNode*>(stream->private_data)->error;
}

void stream_release(ArrowArrayStream* stream) noexcept {
    delete static_cast<StreamNode*>(stream->private_data);
    stream->release = nullptr;
    stream->private_data = nullptr;
}

}  // namespace

void export_schema(const Table& table, ArrowSchema* out) {
    auto node = std::make_unique<SchemaNode>();
    const std::size_t n = table.num_columns();
    // Value-initialized structs have a null release. If a later column throws, the node's
    // destructor releases the children filled so far and skips the rest.
    node->children.resize(n, ArrowSchema{});
    node->child_pointers.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        column_schema(table.column(i), &node->children[i]);
        node->child_pointers[i] = &node->children[i];
    }
    // "+s" is a struct type: Arrow represents a table as a struct with one child per column.
    emit_schema(std::move(node), "+s", 0, out);
}

void export_array(std::shared_ptr<const Table> table, ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    const std::size_t n = table->num_columns();
    node->children.resize(n, ArrowArray{});
    node->child_pointers.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        column_array(table, table->column(i), &node->children[i]);
        node->child_pointers[i] = &node->children[i];
    }
    // Read before the table is moved into the node on the next line, after which `table` is empty.
    const std::int64_t rows = table->num_rows();
    node->table = std::move(table);
    // A struct array has just one buffer, its validity bitmap, which is null here because the rows
    // themselves are never null.
    emit_array(std::move(node), rows, 0, 1, out);
}

void export_stream(std::shared_ptr<const Table> table, ArrowArrayStream* out) {
    // The only step that can throw comes before `out` is touched.
    auto node = std::make_unique<StreamNode>();
    node->table = std::move(table);
    out->get_schema = stream_get_schema;
    out->get_next = stream_get_next;
    out->get_last_error = stream_get_last_error;
    out->release = stream_release;
    out->private_data = node.release();
}

Holdings holdings() noexcept {
    // Three separate loads, so while other threads are working the numbers need not belong to the
    // same instant.
    return {g_buffers.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed),
            g_exports.load(std::memory_order_relaxed)};
}

}  // namespace kelvaro::reader
