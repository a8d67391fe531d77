// open_sign_in_panel: the sign-in form on the calling workbook, pre-filled with the stored credentials.
#include "velquor/cfunctions.hpp"
#include "velquor/context.hpp"
#include "velquor/files.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/raising.hpp"
#include "velquor/user_folders.hpp"

using namespace velquor::literals;

namespace {

// Module globals looked up at each call, so that callers and tests can replace them.
velquor::LateBound get_stored_sign_in, login_gui;
py::handle logger;
// The bridge is looked up at the call, where Excel is.
const velquor::LateModule xlwings("xlwings");

const velquor::Import imports[] = {
    velquor::Import::late("velquor.velquor.back_end._login", "get_stored_sign_in", &get_stored_sign_in),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.login_gui.sign_in_form", "LoginGUI", &login_gui),
};

// The workbook whose macro called the add-in.
py::object calling_workbook() { return xlwings.attr("Book"_name).attr("caller"_name)(); }

// Exactly two values, with the host's own errors for an iterable that yields fewer or more.
std::pair<py::object, py::object> unpack_pair(py::handle credentials) {
    py::iterator items = py::iter(credentials);
    py::object values[2];
    for (Py_ssize_t got = 0; got < 2; ++got) {
        if (items == py::iterator::sentinel())
            velquor::raise_formatted(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", got);
        values[got] = py::reinterpret_borrow<py::object>(*items);
        ++items;
    }
    if (items != py::iterator::sentinel()) velquor::raise_error(PyExc_ValueError, "too many values to unpack (expected 2)");
    return {values[0], values[1]};
}

// A stored sign-in file that cannot be read must not lock the user out: the form opens empty, as for a
// user who must sign in afresh. Failures with no file there (the settings' cipher key, say) are not
// the file's and reach the caller.
py::object stored_sign_in_or_empty() {
    py::object stored;
    py::object failure = velquor::error_of([&] { stored = get_stored_sign_in(); });
    if (!failure) return stored;
    if (!velquor::stored_sign_in_present()) velquor::raise_again(failure);
    velquor::warn_unreadable(logger, "stored sign-in", velquor::stored_sign_in_location(), failure,
                             "the sign-in form opens empty");
    return py::make_tuple(py::none(), py::none());
}

// METH_NOARGS: any argument is refused with the host's ordinary error before anything runs.
PyObject* open_sign_in_panel(PyObject*, PyObject*) {
    return velquor::guarded([] {
        py::object wb = calling_workbook();
        auto [cached_user_name, cached_api_key] = unpack_pair(stored_sign_in_or_empty());
        py::object form = login_gui(wb, cached_user_name, cached_api_key);
        velquor::with_context(form, [](py::object entered) { entered.attr("main_loop"_name)(); });
        return Py_NewRef(Py_None);
    });
}

PyMethodDef functions[] = {
    {"open_sign_in_panel", open_sign_in_panel, METH_NOARGS,
     "open_sign_in_panel()\n--\n\nOpens the sign-in form on the calling workbook with the stored credentials; "
     "returns when the form is closed."},
    {nullptr, nullptr, 0, nullptr},
};

void define_open_sign_in_panel(py::module_ m) { velquor::add_functions(m, functions); }
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The launcher of the add-in's sign-in form.";
    logger = velquor::keep(velquor::module_logger(m));
    define_open_sign_in_panel(m);
}
