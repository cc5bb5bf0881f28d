// Pickling a class bound with py::pickle under every protocol.
//
// Protocols 0 and 1 make an object again through copyreg's _reconstructor,
// which allocates it with object.__new__: pybind11 then finds no C++ value
// to construct into, and __setstate__ aborts the process. Protocol 2's
// recipe (copyreg.__newobj__, the class's own __new__, then __setstate__)
// is plain pickle data that every protocol can store, so it is given to all.
#pragma once

#include <pybind11/pybind11.h>

namespace orvanta::python {

template <class Class>
Class& AllProtocols(Class& bound) {
    return bound.def("__reduce_ex__", [](const pybind11::object& self, int) {
        return pybind11::module_::import("builtins").attr("object").attr("__reduce_ex__")(self, 2);
    });
}

}  // namespace orvanta::python
