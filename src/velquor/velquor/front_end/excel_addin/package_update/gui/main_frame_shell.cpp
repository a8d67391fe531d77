// MainFrameShell: the hidden Tk root that the update prompt's message boxes need as their parent.
// The root is made only when a box is about to be shown, so a shell that never asks shows nothing,
// and the shell owns at most one root at a time: every root it made is destroyed exactly once.
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pybind_class.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"

using namespace velquor::literals;

namespace {

py::handle tk_root_class;         // tkinter.Tk
velquor::LateBound message_boxes;     // the module's `msgbox`, looked up at each box
velquor::LateBound style_main_frame;  // looked up at each launch

const velquor::Import imports[] = {
    velquor::Import::held("typing", "Optional"),
    velquor::Import::module_object("tkinter", "tk"),
    velquor::Import::kept_only("tkinter", "Tk", &tk_root_class),
    velquor::Import::late("tkinter.messagebox", nullptr, &message_boxes, "msgbox"),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.utils", "style_main_frame", &style_main_frame),
};

struct MainFrameShell {
    py::object root_window = py::none();

    // Forgotten before it is destroyed: whatever the toolkit says, the shell never touches it again.
    void destroy() {
        if (root_window.is_none()) return;
        py::object root = std::exchange(root_window, py::none());
        root.attr("destroy"_name)();
    }

    // A root left over from an earlier launch would stay on the screen's list of windows until the
    // process ends; it goes before the new one is made.
    void launch() {
        destroy();
        root_window = tk_root_class();
        style_main_frame(root_window);
        root_window.attr("withdraw"_name)();
    }
};

py::object root_window(velquor::Self<MainFrameShell> self) { return self.get().root_window; }

void launch(velquor::Self<MainFrameShell> self) { self.get().launch(); }

void destroy(velquor::Self<MainFrameShell> self) { self.get().destroy(); }

velquor::Self<MainFrameShell> enter(velquor::Self<MainFrameShell> self) { return self; }

void exit(velquor::Self<MainFrameShell> self, py::args) { self.get().destroy(); }

void check_box_texts(py::handle title, py::handle message) {
    velquor::exact_strs({{title, "title"}, {message, "message"}});
}

py::object pop_msgbox(velquor::Self<MainFrameShell> self, py::handle title, py::handle message, py::handle variant) {
    velquor::exact_strs({{title, "title"}, {message, "message"}, {variant, "variant"}});
    const py::object& root = self.get().root_window;
    if (velquor::assertions_enabled() && root.is_none()) velquor::raise_assertion();
    py::object show = message_boxes.get().attr(py::str(variant));
    return show(py::arg("title") = title, py::arg("message") = message, py::arg("parent") = root);
}

// The question boxes answer true or false; nothing would mean that the box was never answered.
py::object ask(velquor::Self<MainFrameShell> self, py::handle title, py::handle message, const char* variant) {
    check_box_texts(title, message);
    py::object answer = self.attr("_pop_msgbox"_name)(title, message, py::arg("variant") = variant);
    if (velquor::assertions_enabled() && answer.is_none()) velquor::raise_assertion();
    return answer;
}

py::object askyesno(velquor::Self<MainFrameShell> self, py::handle title, py::handle message) {
    return ask(self, title, message, "askyesno");
}

py::object askokcancel(velquor::Self<MainFrameShell> self, py::handle title, py::handle message) {
    return ask(self, title, message, "askokcancel");
}

void showinfo(velquor::Self<MainFrameShell> self, py::handle title, py::handle message) {
    check_box_texts(title, message);
    self.attr("_pop_msgbox"_name)(title, message, py::arg("variant") = "showinfo");
}

void define_main_frame_shell(py::module_ m) {
    auto cls = velquor::define_class<MainFrameShell>(
        m, "MainFrameShell", "Owns the hidden root window of the update prompt's message boxes; a context manager.");
    cls.def(py::init<>(), "A shell without a window: the root is made by `launch`.")
        .def_property_readonly("root_window", &root_window,
                               "The hidden root made by the last `launch`; None before it and after `destroy`.")
        .def("launch", &launch, "Makes a new hidden, styled root (destroying the shell's earlier one).")
        .def("destroy", &destroy, "Destroys the shell's root, if it has one, and forgets it.")
        .def("__enter__", &enter, "The shell itself; no window yet.")
        .def("__exit__", &exit, "Destroys the shell's root; an error of the block goes on.")
        .def("askyesno", &askyesno, py::kw_only(), py::arg("title"), py::arg("message"),
             "Asks a yes/no question on the root: True for yes, False for no.")
        .def("askokcancel", &askokcancel, py::kw_only(), py::arg("title"), py::arg("message"),
             "Asks an OK/cancel question on the root: True for OK, False for cancel.")
        .def("showinfo", &showinfo, py::kw_only(), py::arg("title"), py::arg("message"),
             "Shows an information box with an OK button on the root.")
        .def("_pop_msgbox", &pop_msgbox, py::arg("title"), py::arg("message"), py::kw_only(), py::arg("variant"),
             "Shows the message box of `tkinter.messagebox` named by `variant` and returns its answer.");
    // A forward reference, kept as text as the class declares it.
    cls.attr("__annotations__"_name) = velquor::annotations(m, {{"root_window", "'Optional[tk.Tk]'"}});
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The hidden root window of the update prompt's message boxes.";
    define_main_frame_shell(m);
}
