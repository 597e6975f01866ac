#include "reader/consumer.hpp"

namespace kelvaro::reader {

namespace {

// One line per kind of section; a new kind adds its SectionKind, its Request
// flag, its consumer and its line here.
constexpr KindEntry kKinds[] = {
    {SectionKind::SOC, "soc", &Request::soc, make_soc_consumer},
    {SectionKind::Loewdin, "loewdin", &Request::loewdin, make_loewdin_consumer},
    {SectionKind::RocisSoc, "rocis_soc", &Request::rocis_soc, make_rocis_soc_consumer},
};

}  // namespace

std::span<const KindEntry> section_kinds() noexcept {
    return kKinds;
}

}  // namespace kelvaro::reader
