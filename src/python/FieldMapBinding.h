// A real place's field for Python: _orvanta.FieldMap (the model's TFieldMap,
// made from masks, pickled with its runs) and the runs on it that give back
// their last states.
#pragma once

#include <pybind11/pybind11.h>

namespace orvanta::python {

void BindFieldMap(pybind11::module_& module);

}  // namespace orvanta::python
