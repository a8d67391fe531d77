// Manager: a loading window that plays in a child process for the length of a `with` block.
//
// The child is a separate interpreter process, not a thread: the form's own thread is blocked in
// the data request, and Tk must run its event loop on the thread that made the window. The two
// processes exchange nothing; leaving the block ends the child and reaps it.
//
// The child is always a fresh interpreter ("spawn"), as on Windows. A forked child would inherit
// the form's Tk with its open display connection: Tk reuses that connection for the child's new
// window, and the two processes writing to one connection break the form's window.
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {

// How long leaving the block waits for the child to go after each signal. Ending a Tk event loop
// takes milliseconds; the bound only keeps a stuck child from holding the form.
constexpr double kReapSeconds = 5.0;

constexpr int kSide = 150;  // the window's width and height in pixels

velquor::LateBound multiprocessing, tkinter, gif_widget;

// The two modules themselves are held, and looked up at each use like the widget.
const velquor::Import imports[] = {
    velquor::Import::late("multiprocessing", nullptr, &multiprocessing),
    velquor::Import::late("tkinter", nullptr, &tkinter),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.gif.widget", "Gif", &gif_widget),
};

// ---- The parent's side --------------------------------------------------------------------------

void init(py::object self) {
    py::object target = py::type::of(self).attr("build_gif"_name);
    py::object context = multiprocessing.get().attr("get_context"_name)("spawn");
    self.attr("process"_name) = context.attr("Process"_name)(py::arg("target") = target);
}

void enter(py::object self) { self.attr("process"_name).attr("start"_name)(); }

// The child is told to end (the operating system ends it) and then reaped, so that no process is
// left behind, also when the block failed; a child that ignores the request is killed.
void exit(py::object self, py::args) {
    py::object process = self.attr("process"_name);
    process.attr("terminate"_name)();
    process.attr("join"_name)(kReapSeconds);
    if (process.attr("exitcode"_name).is_none()) {
        process.attr("kill"_name)();
        process.attr("join"_name)(kReapSeconds);
    }
}

// ---- The child's side ---------------------------------------------------------------------------

void build_gif(py::object cls) {
    py::object root_window = cls.attr("_construct_root_window"_name)();
    cls.attr("_build_gif"_name)(root_window);
}

// Borderless, 30 % opaque, 150 by 150 pixels, centred on the screen.
py::object construct_root_window() {
    py::object root_window = tkinter.get().attr("Tk"_name)();
    // Tk on X11 drops an opacity set before the root has its outer window, which Tk makes at idle time.
    root_window.attr("update_idletasks"_name)();
    root_window.attr("overrideredirect"_name)(1);
    root_window.attr("attributes"_name)("-alpha", 0.3);
    root_window.attr("geometry"_name)(py::str("{}x{}").format(kSide, kSide));
    // tk::PlaceWindow centres the window's requested size, not its geometry: a root without children
    // requests Tk's default size until it is told its own.
    root_window.attr("configure"_name)(py::arg("width") = kSide, py::arg("height") = kSide);
    root_window.attr("eval"_name)("tk::PlaceWindow . center");
    return root_window;
}

// The widget keeps the window alive and animating until the process is ended.
void _build_gif(py::object cls, py::object root_window) {
    py::object gif = gif_widget(root_window, py::arg("gif_file_path") = cls.attr("GIF_FILE_PATH"_name));
    gif.attr("pack"_name)();
    gif.attr("animate"_name)();
}

// ---- Module -------------------------------------------------------------------------------------

void define_manager(py::module_ m) {
    py::dict ns = velquor::class_constants(
        m, {{"GIF_FILE_PATH", "Final", "str", velquor::this_directory_file("loading.gif")}});
    ns["__annotations__"]["process"] = velquor::annotation(m, "multiprocessing.Process");
    ns["__doc__"] = "Shows the loading animation in a child process while a `with` block runs.";
    velquor::ClassBuilder(m, "Manager", py::make_tuple(velquor::type_handle(PyBaseObject_Type)), ns)
        .method("__init__", &init, "Prepares the child process; it starts when the block is entered.")
        .method("__enter__", &enter, "Starts the child process that shows the loading window.")
        .method("__exit__", &exit, "Ends the child process and reaps it; never suppresses an exception.")
        .classmethod("build_gif", &build_gif, py::arg("cls"), "The child's entry point: the window and its animation.")
        .staticmethod("_construct_root_window", &construct_root_window,
                      "A new borderless, translucent 150x150 Tk root window in the middle of the screen.")
        .classmethod("_build_gif", &_build_gif, py::arg("cls"), py::arg("root_window"),
                     "Plays the loading picture in `root_window` until the process ends.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The loading window of the add-in's forms.";
    velquor::define_directory_constants(m);
    define_manager(m);
}
