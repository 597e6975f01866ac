/*
 * Turns a parsed result into nested Python dicts and lists, built from the inside out. Each
 * element becomes a dict, their list goes into the dict of its eigenvector, and the list of those
 * goes under two outer dicts. The key strings travel down by reference, and the caller receives
 * the outermost dict as a raw pointer.
 */
#include "outputs/tddft.hpp"

#include "outputs/convert.hpp"

namespace kelvaro::outputs::tddft {

namespace {

// Dict keys, made once per conversion and shared by all its dicts.
struct Keys {
    Ref soc_matrix = make_str("soc_matrix");
    Ref eigenvectors = make_str("eigenvectors");
    Ref n = make_str("n");
    Ref energy = make_str("energy");
    Ref elements = make_str("elements");
    Ref weight = make_str("weight");
    Ref real = make_str("real");
    Ref imag = make_str("imag");
    Ref root = make_str("root");
    Ref spin = make_str("spin");
    Ref ms = make_str("ms");
    // Six keys: more than a fresh dict holds without regrowing its table.
    DictShape element_shape{&weight, &real, &imag, &root, &spin, &ms};
    // Members are initialised in declaration order, so the keys exist before their addresses are
    // passed here; keep the shapes below them.
    DictShape eigenvector_shape{&n, &energy, &elements};
};

Ref element_to_python(const Keys& k, const SOCElement& e) {
    Ref d = k.element_shape.make();
    dict_set(d, k.weight, make_float(e.weight));
    dict_set(d, k.real, make_float(e.real));
    dict_set(d, k.imag, make_float(e.imag));
    dict_set(d, k.root, make_int(e.root));
    dict_set(d, k.spin, make_int(e.spin));
    dict_set(d, k.ms, make_int(e.ms));
    return d;
}

Ref eigenvector_to_python(const Keys& k, const SOCEigenvector& v) {
    Ref elements =
        list_of(v.elements, [&](const SOCElement& e) { return element_to_python(k, e); });
    Ref d = k.eigenvector_shape.make();
    dict_set(d, k.n, make_uint(v.n));
    dict_set(d, k.energy, make_float(v.energy));
    dict_set(d, k.elements, elements);
    return d;
}

}  // namespace

PyObject* to_python(const TDDFTOutput& out) {
    const Keys k;
    Ref eigenvectors = list_of(out.soc_matrix.eigenvectors, [&](const SOCEigenvector& v) {
        return eigenvector_to_python(k, v);
    });
    Ref matrix = make_dict();
    // Both outer dicts are made even when there are no eigenvectors, so the path soc_matrix, then
    // eigenvectors, exists in each result.
    dict_set(matrix, k.eigenvectors, eigenvectors);
    Ref result = make_dict();
    dict_set(result, k.soc_matrix, matrix);
    return result.release();
}

}  // namespace kelvaro::outputs::tddft
