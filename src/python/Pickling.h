// Pickles of the module's classes in every protocol, 0 to the highest.
#pragma once

#include <pybind11/pybind11.h>

namespace orvanta::python {

// Gives every pybind11 class of the module a __reduce_ex__ that pickles in
// every protocol as protocol 2 does. Called once, after the classes are
// bound.
//
// Why: with protocol 0 or 1 Python pickles an object through copyreg's
// _reduce_ex, which first makes a copy of it as its nearest base with a
// __new__ of its own. For a pybind11 class that base is pybind11's own
// pybind11_object, for which no C++ type is registered: making one throws
// a C++ exception out of a C callback, and the interpreter aborts. Protocol
// 2 and later make the object with its class's __new__ and then give it its
// state (__setstate__, from py::pickle); protocols 0 and 1 can store that
// same recipe (a call of copyreg.__newobj__). A class without py::pickle
// raises pickle.PicklingError in every protocol.
void PickleInEveryProtocol(pybind11::module_& module);

}  // namespace orvanta::python
