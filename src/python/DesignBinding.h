// The sweep's design and a run's settings as Python classes.
#pragma once

#include <pybind11/pybind11.h>

namespace orvanta::python {

// _orvanta.Design (orvanta-batch's design: its fields, their text rules and
// checks) and _orvanta.RunSettings (one run of it); both pickle, to go to
// the workers of a cluster.
void BindDesign(pybind11::module_& module);

}  // namespace orvanta::python
