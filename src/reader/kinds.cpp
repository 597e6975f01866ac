#include "reader/consumer.hpp"

namespace kelvaro::reader {

namespace {

// One line per kind of section; a new kind adds its SectionKind, its Request
// flag, its consumer and its line here.
constexpr KindEntry kKinds[] = {
    {SectionKind::SOC, "soc", &Request::soc, make_soc_consumer},
    {SectionKind::Loewdin, "loewdin", &Request::loewdin, make_loewdin_consumer},
    {SectionKind::RocisSoc, "rocis_soc", &Request::rocis_soc, make_rocis_soc_consumer},
    {SectionKind::Spectrum, "spectrum", &Request::spectrum, make_spectrum_consumer},
    {SectionKind::SOCME, "socme", &Request::socme, make_socme_consumer},
    {SectionKind::States, "states", &Request::states, make_states_consumer},
    {SectionKind::LoewdinGrids, "loewdin_grids", &Request::loewdin_grids,
     make_loewdin_grids_consumer},
};

}  // namespace

std::span<const KindEntry> section_kinds() noexcept {
    return kKinds;
}

}  // namespace kelvaro::reader
