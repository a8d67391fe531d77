// animate: plays one ticker's issue days as an animated chart and returns the animation.
#include "velquor/cfunctions.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"

using namespace velquor::literals;

namespace {
using velquor::Import;

py::handle pyplot, motion_player;

const Import imports[] = {
    Import::module_object("matplotlib.pyplot", "plt", &pyplot),
    Import::kept("velquor.velquor.back_end.forecast_book._animation.motion_player", "MotionPlayer", &motion_player),
};

// Each chart starts from a clean slate. Whatever goes wrong while closing old figures must not
// stop a new chart; an interrupt or an exit still goes through.
void close_all_figures() {
    try {
        pyplot.attr("close"_name)("all");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// METH_VARARGS: any keyword is refused before a figure is closed or made.
PyObject* animate(PyObject*, PyObject* args) {
    return velquor::guarded([args] {
        close_all_figures();
        py::object player = velquor::owned(PyObject_Call(motion_player.ptr(), args, nullptr));
        py::object animation;
        velquor::with_context(player, [&](py::object entered) { animation = entered(); });
        // Only an exit that swallows the call's error leaves no animation.
        return animation ? animation.release().ptr() : Py_NewRef(Py_None);
    });
}

PyMethodDef functions[] = {
    {"animate", animate, METH_VARARGS,
     "animate(*args)\n--\n\nCloses every open figure, then builds, enters, calls and leaves a MotionPlayer of "
     "`args`; returns its animation."},
    {nullptr, nullptr, 0, nullptr},
};
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The entry of the animated forecast chart.";
    velquor::add_functions(m, functions);
}
