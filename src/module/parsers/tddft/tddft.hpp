// Parser of the eigenvectors of the spin-orbit-coupling matrix, as the
// module reads them: the core's SOC block grammar with 8-bit roots, whose
// last section it keeps as records.
#pragma once

#include <memory>
#include <string_view>

#include "module/outputs/tddft.hpp"
#include "parsers/soc/short_line.hpp"
#include "parsers/soc/soc_block.hpp"

namespace kelvaro::module::parsers::tddft {

using kelvaro::parsers::soc::FaultSite;
using kelvaro::parsers::soc::kSectionNeedle;
using kelvaro::parsers::soc::ShortLine;
using kelvaro::parsers::soc::SOCOptions;
using kelvaro::parsers::soc::SOCRow;
using kelvaro::parsers::soc::SOCSink;

class RecordSink;

// Holds the records' sink, made before the parser that fills it.
class TddftRecords {
protected:
    explicit TddftRecords(std::unique_ptr<RecordSink> records) noexcept;
    ~TddftRecords();
    std::unique_ptr<RecordSink> records_;  // none when a sink was given
};

class TddftParser final : private TddftRecords, public kelvaro::parsers::soc::SocBlockParser {
public:
    // Keeps the eigenvectors of the last section, for finish().
    TddftParser();
    // Gives everything to `sink`, which must outlive the parser.
    explicit TddftParser(SOCSink& sink, SOCOptions options = {});
    ~TddftParser() override;

    // end(), then the eigenvectors of the last section (none when the
    // parser was made with a sink), releasing everything else. Aborts with a
    // missing value when the text has no section.
    module::outputs::tddft::TDDFTOutput finish();
};

// The eigenvectors of the last spin-orbit-coupling section of a whole text,
// read line by line (for tests, fuzzing and benchmarks; the module streams
// the file through a TddftParser).
module::outputs::tddft::TDDFTOutput parse_tddft(std::string_view text);

}  // namespace kelvaro::module::parsers::tddft
