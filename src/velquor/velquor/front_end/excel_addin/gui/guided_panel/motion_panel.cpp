// MotionPanel: the add-in's animation form. Its button requests a forecast book while the loading
// window plays, asks for the delay between frames and plays the book's first ticker as a chart.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kCrashWarningTitle = "Potential Microsoft Excel Crash";
constexpr const char* kCrashWarning =
    "\n            Running this VBA macro from an Excel instance which"
    "\n            has already called the function 'vq_plot' might crash it."
    "\n\n            Are you sure you want to take the risk and continue?"
    "\n        ";
constexpr const char* kIntervalTitle = "Animation Interval";
constexpr const char* kIntervalPrompt = "Please specify the delay between frames (in milliseconds).";
constexpr int kMinimumInterval = 100;
constexpr const char* kEmptyTickerCell =
    "No ticker to animate: the selected cell is empty. Type a ticker or select a cell that holds one.";

py::handle guided_panel, forecast_book, motion_panel_class;
// Module globals looked up at each call, so that callers and tests can replace them.
velquor::LateBound gif_manager, askyesno, askinteger;
// The top-level package, whose `get` is looked up at each request.
py::handle velquor_package;
py::handle typing, update_abstract_methods;

const velquor::Import imports[] = {
    velquor::Import::kept("velquor.velquor.back_end.forecast_book.forecast_book", "ForecastBook", &forecast_book),
    velquor::Import::kept("velquor.velquor.front_end.excel_addin.gui.guided_panel.guided_panel", "GuidedPanel",
                          &guided_panel),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.gif", "GifManager", &gif_manager),
    velquor::Import::late("tkinter.messagebox", "askyesno", &askyesno),
    velquor::Import::late("tkinter.simpledialog", "askinteger", &askinteger),
    velquor::Import::kept_module("velquor", &velquor_package),
    // The module holds no typing names: the declaration that needs one is made as an object.
    velquor::Import::kept_module("typing", &typing),
    velquor::Import::kept_only("abc", "update_abstractmethods", &update_abstract_methods),
};

py::object super(py::handle self) { return velquor::super_of(motion_panel_class, self); }

// ---- The window loop and the crash warning ------------------------------------------------------

// Answering No leaves before the base loop: no table is fetched and the form takes no input.
void main_loop(py::object self) {
    if (velquor::truth(py::type::of(self).attr("SUCCESSFULLY_CALLED_vq_plot"_name)) &&
        !velquor::truth(self.attr("_ask_whether_user_wants_to_continue"_name)()))
        return;
    super(self).attr("main_loop"_name)();
}

// The form hides behind the question and comes back whatever the answer, also when asking fails.
py::object ask_whether_user_wants_to_continue(py::object self) {
    py::object root_window = self.attr("root_window"_name);
    root_window.attr("withdraw"_name)();
    py::object answer;
    velquor::run_finally(
        [&] {
            answer = askyesno(py::arg("title") = kCrashWarningTitle, py::arg("message") = kCrashWarning,
                              py::arg("parent") = root_window);
        },
        [&] { root_window.attr("deiconify"_name)(); });
    return answer;
}

// ---- The button ---------------------------------------------------------------------------------

// The seven request values, read from the form in this order. An empty selected cell would ask for
// every ticker of the exchange only to animate the first: it is refused before any request.
py::dict request_keywords(const py::object& self) {
    py::dict keywords;
    keywords["target"] = self.attr("target"_name);
    keywords["metric"] = self.attr("metric"_name);
    keywords["tickers"] = self.attr("ticker"_name);
    if (keywords["tickers"].is_none()) velquor::raise_error(PyExc_ValueError, kEmptyTickerCell);
    keywords["first_issue_day"] = self.attr("first_issue_day"_name);
    keywords["last_issue_day"] = self.attr("last_issue_day"_name);
    keywords["short_position"] = self.attr("short_position"_name);
    keywords["confidence_level"] = self.attr("confidence_level"_name);
    return keywords;
}

// The loading window plays while the book is fetched and is gone, also after a failure, before the
// interval dialog shows. The form keeps the animation: a collected animation stops playing.
void run(py::object self) {
    py::object book;
    velquor::with_context(gif_manager(), [&](py::handle) {
        book = velquor_package.attr("get"_name)(**request_keywords(self));
    });
    py::object animate = book.attr("animate"_name);
    py::object interval = self.attr("animation_interval"_name);
    self.attr("animation"_name) = animate(py::arg("interval") = interval, py::arg("blit") = false);
}

// ---- Typed values -------------------------------------------------------------------------------

py::object ticker(py::object self) {
    py::object text = velquor::expect_exact_or_none(self.attr("ticker_widget"_name).attr("get"_name)(), &PyUnicode_Type);
    return velquor::expect_exact_or_none(self.attr("_parse_entry_widget_user_input"_name)(text), &PyUnicode_Type);
}

py::object ticker_widget(py::object self) { return self.attr("ticker_entry_widget"_name); }

// The top-left cell of the selection: one ticker, or nothing for an empty cell.
py::object selection(py::object self) {
    py::object rows = super(self).attr("selection"_name);
    return velquor::expect_exact_or_none(rows[py::int_(0)][py::int_(0)], &PyUnicode_Type);
}

// The dialog refuses values below the minimum itself; None when the user cancels.
py::object animation_interval(py::object self) {
    return askinteger(kIntervalTitle, kIntervalPrompt, py::arg("minvalue") = kMinimumInterval,
                      py::arg("initialvalue") = forecast_book.attr("DEFAULT_ANIMATION_INTERVAL"_name),
                      py::arg("parent") = self.attr("root_window"_name));
}

// ---- The class ----------------------------------------------------------------------------------

py::dict class_constants(py::module_ m) {
    py::object texts = typing.attr("Tuple"_name)[py::make_tuple(velquor::type_handle(PyUnicode_Type), py::ellipsis())];
    py::dict ns = velquor::class_constants(m, {
        {"TITLE", "Final", "str", py::str("Data Animation")},
        {"LABEL_NAMES", "Final", texts,
         py::make_tuple("Target", "Metric", "Ticker", "First issue day", "Last issue day", "Short position",
                        "Confidence level")},
        {"BUTTON_NAME", "Final", "str", py::str("Animate")},
        {"SUCCESSFULLY_CALLED_vq_plot", "ClassVar", "bool", py::bool_(false)},
    });
    ns["__doc__"] = "The add-in's animation form: requests a forecast book and plays it as an animated chart.";
    return ns;
}

void define_motion_panel(py::module_ m) {
    velquor::ClassBuilder builder(m, "MotionPanel", py::make_tuple(guided_panel), class_constants(m));
    motion_panel_class = velquor::keep(builder.get());
    builder.method("main_loop", &main_loop, "Runs the form, after the crash warning when 'vq_plot' ran in this process.")
        .method("_ask_whether_user_wants_to_continue", &ask_whether_user_wants_to_continue,
                "Asks whether to go on despite the crash risk; true for Yes.")
        .method("_run", &run, "Requests the book under the loading window, asks for the frame delay and animates it.")
        .property("ticker", &ticker, "The ticker entry's text in lower case, or the selected cell's ticker.")
        .property("ticker_widget", &ticker_widget, "The ticker's entry.")
        .property("selection", &selection, "The text in the top-left cell of the workbook's selection, or None.")
        .property("animation_interval", &animation_interval,
                  "The delay between frames the user chose, in milliseconds (at least 100); None when cancelled.")
        .final();
    // The members come after the class was made: the abstract-base machinery must see that `_run` is defined.
    update_abstract_methods(builder.get());
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The add-in's animation form.";
    define_motion_panel(m);
}
