#include "module/parsers/tddft/tddft.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/abort.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::module::parsers::tddft {

using module::outputs::tddft::SOCEigenvector;
using module::outputs::tddft::SOCElement;
using module::outputs::tddft::SOCMatrix;
using module::outputs::tddft::TDDFTOutput;

// Keeps the eigenvectors of the last section: each section start begins a
// new, empty set (a section without a block has none), which its block
// fills. Elements of a state are gathered in one reused list and stored at
// their final size when the next state begins or the block ends.
class RecordSink final : public SOCSink {
public:
    void section_start(std::uint64_t) override {
        matrix_.emplace();
        pending_.clear();
    }
    void block_start(std::uint64_t) override {}
    void state(std::uint32_t n, float energy) override {
        settle();
        matrix_->eigenvectors.push_back(SOCEigenvector{n, energy, {}});
    }
    void element(const SOCRow& row) override {
        // Without wide roots every root is below 256.
        pending_.push_back(SOCElement{row.weight, row.real, row.imag,
                                      static_cast<std::uint8_t>(row.root), row.spin, row.ms});
    }
    void block_end(bool) override { settle(); }

    // The eigenvectors of the last section, if there was one.
    std::optional<SOCMatrix> take() {
        settle();
        return std::exchange(matrix_, std::nullopt);
    }

private:
    void settle() {
        if (!pending_.empty()) {
            matrix_->eigenvectors.back().elements.assign(pending_.begin(), pending_.end());
            pending_.clear();
        }
    }

    std::optional<SOCMatrix> matrix_;
    std::vector<SOCElement> pending_;
};

TddftRecords::TddftRecords(std::unique_ptr<RecordSink> records) noexcept
    : records_(std::move(records)) {}
TddftRecords::~TddftRecords() = default;

TddftParser::TddftParser()
    : TddftRecords(std::make_unique<RecordSink>()), SocBlockParser(*records_) {}
TddftParser::TddftParser(SOCSink& sink, SOCOptions options)
    : TddftRecords(nullptr), SocBlockParser(sink, options) {}
TddftParser::~TddftParser() = default;

TDDFTOutput TddftParser::finish() {
    end();
    if (!had_section()) {
        clear_fault_site();
        runtime::abort_missing();
    }
    TDDFTOutput out;
    if (records_) out.soc_matrix = *records_->take();
    restart();
    return out;
}

TDDFTOutput parse_tddft(std::string_view text) {
    TddftParser parser;
    text::feed_lines(parser, text);
    return parser.finish();
}

}  // namespace kelvaro::module::parsers::tddft
