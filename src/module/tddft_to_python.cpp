#include "module/outputs/tddft.hpp"

#include <utility>

#include "module/convert.hpp"
#include "module/keys.hpp"
#include "module/to_python.hpp"

namespace kelvaro::module::outputs::tddft {

namespace {

// Key strs, made once per conversion and shared by all its dicts; each
// record's values below are set in the order of its key list.
struct Keys {
    KeyStrs<keys::TDDFTOutput.size()> output{keys::TDDFTOutput};
    KeyStrs<keys::SOCMatrix.size()> matrix{keys::SOCMatrix};
    KeyStrs<keys::SOCEigenvector.size()> eigenvector{keys::SOCEigenvector};
    KeyStrs<keys::SOCElement.size()> element{keys::SOCElement};
    // Six keys: more than a fresh dict holds without regrowing its table.
    DictShape element_shape{element};
    DictShape eigenvector_shape{eigenvector};
    Floats floats;
};

Ref element_to_python(Keys& k, const SOCElement& e) {
    Ref d = k.element_shape.make();
    dict_set(d, k.element[0], k.floats.get(e.weight));
    dict_set(d, k.element[1], k.floats.get(e.real));
    dict_set(d, k.element[2], k.floats.get(e.imag));
    dict_set(d, k.element[3], make_int(e.root));
    dict_set(d, k.element[4], make_int(e.spin));
    dict_set(d, k.element[5], make_int(e.ms));
    return d;
}

Ref eigenvector_to_python(Keys& k, const SOCEigenvector& v) {
    Ref elements =
        list_of(v.elements, [&](const SOCElement& e) { return element_to_python(k, e); });
    Ref d = k.eigenvector_shape.make();
    dict_set(d, k.eigenvector[0], make_uint(v.n));
    dict_set(d, k.eigenvector[1], make_float(v.energy));
    dict_set(d, k.eigenvector[2], elements);
    return d;
}

}  // namespace

PyObject* to_python(TDDFTOutput out) {
    Keys k;
    // Each state's components are released once converted.
    auto& states = out.soc_matrix.eigenvectors;
    Ref eigenvectors = make_list(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        list_set(eigenvectors, i, eigenvector_to_python(k, states[i]));
        std::vector<SOCElement>().swap(states[i].elements);
    }
    Ref matrix = make_dict();
    dict_set(matrix, k.matrix[0], eigenvectors);
    Ref result = make_dict();
    dict_set(result, k.output[0], matrix);
    return result.release();
}

}  // namespace kelvaro::module::outputs::tddft
