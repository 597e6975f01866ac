#include "reader/consumer.hpp"

namespace kelvaro::reader {

namespace {

constexpr KindEntry kKinds[] = {
#define KELVARO_KIND_ENTRY(Kind, name, what) \
    {SectionKind::Kind, #name, &Request::name, make_##name##_consumer, name##_columns},
    KELVARO_READER_KINDS(KELVARO_KIND_ENTRY)
#undef KELVARO_KIND_ENTRY
};

static_assert(std::size(kKinds) == kKindCount);
// In the order of SectionKind: section_kinds()[k] is the entry of kind k.
constexpr bool in_order() {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(in_order());

}  // namespace

std::span<const KindEntry> section_kinds() noexcept {
    return kKinds;
}

}  // namespace kelvaro::reader
