/*
 * Gives each pybind11 class already in the module's dict one shared __reduce_ex__, which refuses a
 * class without __setstate__ and otherwise hands over to object's own reduction. A class bound
 * after the call keeps Python's default.
 */
#include "Pickling.h"

#include <algorithm>
#include <string>

namespace py = pybind11;

namespace orvanta::python {

namespace {

// __reduce_ex__(protocol) of every class: object's own reduction for
// protocol 2 or later, whatever the protocol asked for.
py::object ReduceAsProtocolTwo(py::handle self, int protocol) {
    const py::handle type = py::type::handle_of(self);
    if (!py::hasattr(type, "__setstate__")) {
        const std::string message = "cannot pickle '" + py::str(type.attr("__name__")).cast<std::string>() +
                                    "' object: it has no state to pickle";
        PyErr_SetString(py::module_::import("pickle").attr("PicklingError").ptr(), message.c_str());
        throw py::error_already_set();
    }
    // Taken from object itself: self's own __reduce_ex__ is this function, and calling it would
    // recurse without end.
    const py::handle object = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    // Protocols 0 and 1 become 2; a higher one, such as 5, stays.
    return object.attr("__reduce_ex__")(self, std::max(protocol, 2));
}

// The type check must come first: the cast holds only for type objects, and the dict also has
// functions and plain values.
bool IsBoundClass(py::handle value) {
    return PyType_Check(value.ptr()) && py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr()));
}

}  // namespace

void PickleInEveryProtocol(py::module_& module) {
    for (const auto item : py::reinterpret_borrow<py::dict>(module.attr("__dict__"))) {
        const py::handle type = item.second;
        if (!IsBoundClass(type)) continue;
        py::setattr(type, "__reduce_ex__",
                    py::cpp_function(&ReduceAsProtocolTwo, py::name("__reduce_ex__"), py::is_method(type),
                                     py::arg("protocol"),
                                     "The pickle of every protocol: the state, as protocol 2 pickles it."));
    }
}

}  // namespace orvanta::python
