// open_window: the one entry through which the add-in's macros open a window. Whatever error the
// window raises reaches the user in an error box, so that the macro itself always returns.
#include "velquor/abi/text_kit.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kSignInFormName = "LoginGUI";
// Errors of the COM automation layer: Excel reports those to the user itself.
constexpr const char* kAutomationErrorName = "com_error";

py::handle snake_case;
// The launchers, the base window and tkinter are module globals looked up at each call, so that
// callers and tests can replace them.
velquor::LateBound open_guided_panel, open_sign_in_panel, style_main_frame, gui, tkinter;
py::handle typing;

const velquor::Import imports[] = {
    velquor::Import::late("tkinter", nullptr, &tkinter),
    velquor::Import::kept_only(velquor::kTextKitModule, "snake_case", &snake_case),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.guided_panel.open_guided_panel",
                          "open_guided_panel", &open_guided_panel),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.login_gui.open_sign_in_panel",
                          "open_sign_in_panel", &open_sign_in_panel),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.utils", "style_main_frame", &style_main_frame),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.window_base", "GUI", &gui),
    // The module holds no typing names: its alias is made as an object.
    velquor::Import::kept_module("typing", &typing),
};

// The box's parent is a root made for it alone; on failure it goes too, so that no stray window stays.
void show_error_msgbox(py::handle exception) {
    velquor::require_instance(exception, PyExc_Exception, "exception");
    py::object root_window = tkinter.get().attr("Tk"_name)();
    velquor::run_finally(
        [&] {
            style_main_frame(root_window);
            root_window.attr("withdraw"_name)();
            gui.get().attr("show_error_msgbox"_name)(exception, py::arg("parent") = root_window);
        },
        [&] { root_window.attr("destroy"_name)(); });
}

bool is_automation_error(py::handle error) {
    py::object class_name = py::type::of(error).attr("__name__"_name);
    return velquor::equals(py::str(snake_case(class_name).attr("strip"_name)()), kAutomationErrorName);
}

// Interrupts and exits are not the window's errors: they go on to the macro.
void _open_window(py::object my_callable, py::args args) {
    py::object failure = velquor::error_of([&] { my_callable(*args); });
    if (!failure || is_automation_error(failure)) return;
    // A failure of the box itself then carries the window's error as its context.
    velquor::HandlingScope handling(failure);
    show_error_msgbox(failure);
}

void open_window(py::handle GUI_subclass_name) {
    py::str name = velquor::exact_str(GUI_subclass_name, "GUI_subclass_name");
    if (velquor::equals(name, kSignInFormName)) {
        _open_window(open_sign_in_panel.get(), py::args());
        return;
    }
    _open_window(open_guided_panel.get(), py::make_tuple(name));
}

void define_functions(py::module_ m) {
    m.def("open_window", &open_window, py::arg("GUI_subclass_name"),
          "Opens the named window; its errors are shown in an error box, never raised to the macro.");
    m.def("_open_window", &_open_window, py::arg("my_callable"),
          "Calls `my_callable(*args)`; an error is dropped (COM errors) or shown in an error box.");
    m.def("__show_error_msgbox", &show_error_msgbox, py::arg("exception"),
          "Shows one error box about `exception` on a hidden, styled root window made for it.");
}

// The two kinds of launcher: without an argument (the sign-in form), and with the form's name.
void define_callable_type(py::module_ m) {
    py::object callable = typing.attr("Callable"_name);
    py::object no_argument = callable[py::make_tuple(py::list(), py::none())];
    py::object one_text = callable[py::make_tuple(py::make_tuple(velquor::type_handle(PyUnicode_Type)), py::none())];
    m.attr("CALLABLE"_name) = typing.attr("Union"_name)[py::make_tuple(no_argument, one_text)];
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The add-in macros' entry for opening a window by name.";
    define_callable_type(m);
    define_functions(m);
}
