// MotionPlayer: the animated chart of one ticker's forecasts, one frame per issue day: point
// forecasts and the two confidence bands over the horizon, with the frame's issue day above.
//
// Every layout step is a member looked up on the instance, so that a subclass can change one step.
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {
using velquor::exact_str;
using velquor::Import;

// The y axis extends this far beyond the data, in the metric's own units (not a fraction).
constexpr double kSlack = 1.0;

py::handle pyplot, func_animation, numpy, any_non_nan;

const Import imports[] = {
    Import::module_object("numpy", "np", &numpy),
    Import::held("numpy.typing", "NDArray"),
    Import::module_object("matplotlib.pyplot", "plt", &pyplot),
    Import::kept("matplotlib.animation", "FuncAnimation", &func_animation),
    Import::kept("velquor.velquor.back_end.forecast_book._utils.grid_kit", "any_non_nan", &any_non_nan),
};

void define_names(py::module_ m) {
    m.attr("SLACK"_name) = kSlack;
    m.attr("NDARRAY"_name) = velquor::annotation(m, "NDArray[np.float64]");
}

// ---- Construction ------------------------------------------------------------------------------

// Arguments are checked before anything is stored or any figure made.
void init(py::object self, py::object inference_confidence_level, py::object interval, py::object repeat_delay,
          py::object repeat, py::object blit, py::object title, py::object ylabel, py::object issue_days,
          py::object point_forecasts_matrix, py::object upper_confidence_bands_matrix,
          py::object lower_confidence_bands_matrix) {
    exact_str(inference_confidence_level, "inference_confidence_level");
    velquor::require_exact(interval, &PyLong_Type, "interval");
    velquor::require_exact(repeat_delay, &PyLong_Type, "repeat_delay");
    exact_str(title, "title");
    exact_str(ylabel, "ylabel");
    velquor::require_exact(issue_days, &PyList_Type, "issue_days");
    self.attr("inference_confidence_level"_name) = inference_confidence_level;
    self.attr("interval"_name) = interval;
    self.attr("repeat_delay"_name) = repeat_delay;
    self.attr("repeat"_name) = repeat;
    self.attr("blit"_name) = blit;
    self.attr("title"_name) = title;
    self.attr("ylabel"_name) = ylabel;
    self.attr("issue_days"_name) = issue_days;
    self.attr("point_forecasts_matrix"_name) = point_forecasts_matrix;
    self.attr("upper_confidence_bands_matrix"_name) = upper_confidence_bands_matrix;
    self.attr("lower_confidence_bands_matrix"_name) = lower_confidence_bands_matrix;
    py::object figure_and_axes = pyplot.attr("subplots"_name)();
    self.attr("figure"_name) = figure_and_axes[py::int_(0)];
    self.attr("axes"_name) = figure_and_axes[py::int_(1)];
}

// 1 to N, N the number of horizon steps (columns).
py::object time_horizon_vector(py::object self) {
    py::object steps = self.attr("point_forecasts_matrix"_name).attr("shape"_name)[py::int_(1)];
    return numpy.attr("arange"_name)(py::arg("start") = 1, py::arg("stop") = steps + py::int_(1), py::arg("step") = 1,
                                py::arg("dtype") = numpy.attr("int16"_name));
}

// ---- Entering: the three lines -----------------------------------------------------------------

// The diagonal stands in for the data until the first frame; the library's colour cycle tells the
// lines apart in creation order.
py::object placeholder_line(py::handle axes, py::handle horizon) {
    return axes.attr("plot"_name)(horizon, horizon)[py::int_(0)];
}

py::object enter(py::object self) {
    py::object axes = self.attr("axes"_name);
    py::object horizon = self.attr("time_horizon_vector"_name);
    self.attr("point_forecasts_plot"_name) = placeholder_line(axes, horizon);
    self.attr("upper_confidence_bands_plot"_name) = placeholder_line(axes, horizon);
    self.attr("lower_confidence_bands_plot"_name) = placeholder_line(axes, horizon);
    return self;
}

// ---- The call: layout, then the animation ------------------------------------------------------

void set_title(py::object self) {
    self.attr("axes"_name).attr("set_title"_name)(py::arg("label") = self.attr("title"_name), py::arg("loc") = "center",
                                        py::arg("fontsize") = 16, py::arg("x") = 0.5, py::arg("y") = 1.05);
}

// In axes coordinates: centred just above the plot, below the title.
void add_text(py::object self) {
    py::object axes = self.attr("axes"_name);
    self.attr("text"_name) = axes.attr("text"_name)(py::arg("x") = 0.5, py::arg("y") = 1.025, py::arg("s") = "",
                                          py::arg("fontsize") = 14, py::arg("horizontalalignment") = "center",
                                          py::arg("verticalalignment") = "center",
                                          py::arg("transform") = axes.attr("transAxes"_name));
}

// One reduction over the reductions of two matrices, skipping NaN, as a double.
double reduced(const char* reduction, py::handle first, py::handle second) {
    py::object reduce = numpy.attr(reduction);
    return py::cast<double>(py::float_(reduce(py::make_tuple(reduce(first), reduce(second)))));
}

// Fixed for the whole animation: the lower limit ignores the upper band, and the other way round.
void set_ylim(py::object self) {
    py::object point_forecasts = self.attr("point_forecasts_matrix"_name);
    const double lb = reduced("nanmin", point_forecasts, self.attr("lower_confidence_bands_matrix"_name));
    const double ub = reduced("nanmax", point_forecasts, self.attr("upper_confidence_bands_matrix"_name));
    self.attr("axes"_name).attr("set_ylim"_name)(lb - kSlack, ub + kSlack);
}

void format_axes(py::object self) {
    self.attr("_set_title"_name)();
    self.attr("_add_text"_name)();
    py::object axes = self.attr("axes"_name);
    axes.attr("set_xlabel"_name)(py::arg("xlabel") = "Time horizon (in trading days)", py::arg("fontsize") = 12);
    axes.attr("set_ylabel"_name)(py::arg("ylabel") = self.attr("ylabel"_name), py::arg("fontsize") = 12);
    py::object horizon = self.attr("time_horizon_vector"_name);
    axes.attr("set_xlim"_name)(horizon[py::int_(0)], horizon[py::int_(-1)]);
    self.attr("_set_ylim"_name)();
}

// No legend at all unless both bands hold data. It goes below the plot, in one row, so that it
// covers neither the title nor the frame's issue day above the plot; the figure's layout makes
// room for it there.
void set_legend(py::object self) {
    const bool upper = velquor::truth(any_non_nan(self.attr("upper_confidence_bands_matrix"_name)));
    const bool lower = velquor::truth(any_non_nan(self.attr("lower_confidence_bands_matrix"_name)));
    if (!(upper && lower)) return;
    py::object level = self.attr("inference_confidence_level"_name);
    py::list labels;
    labels.append("Point forecasts");
    labels.append(py::str("Upper {}% confidence bands").format(level));
    labels.append(py::str("Lower {}% confidence bands").format(level));
    py::object figure = self.attr("figure"_name);
    figure.attr("set_layout_engine"_name)("constrained");
    figure.attr("legend"_name)(labels, py::arg("loc") = "outside lower center", py::arg("ncols") = 3,
                          py::arg("fontsize") = "small");
}

void format_figure(py::object self) {
    py::object figure = self.attr("figure"_name);
    figure.attr("set_size_inches"_name)(6.4, 4.8);
    figure.attr("set_dpi"_name)(100);
    self.attr("_set_legend"_name)();
}

py::object call(py::object self) {
    self.attr("format_axes"_name)();
    self.attr("format_figure"_name)();
    py::object animation = func_animation(
        py::arg("fig") = self.attr("figure"_name), py::arg("func") = self.attr("update"_name),
        py::arg("frames") = py::len(self.attr("issue_days"_name)), py::arg("interval") = self.attr("interval"_name),
        py::arg("repeat_delay") = self.attr("repeat_delay"_name), py::arg("repeat") = self.attr("repeat"_name),
        py::arg("blit") = self.attr("blit"_name));
    pyplot.attr("show"_name)();
    return animation;
}

// Never suppresses an exception in flight.
void exit(py::object, py::args) {}

// ---- Frames ------------------------------------------------------------------------------------

// Only the artists that change are returned, so that blitting redraws them alone.
py::tuple update(py::object self, py::handle idx) {
    velquor::require_exact(idx, &PyLong_Type, "idx");
    py::object horizon = self.attr("time_horizon_vector"_name);
    py::object point = self.attr("point_forecasts_plot"_name);
    py::object upper = self.attr("upper_confidence_bands_plot"_name);
    py::object lower = self.attr("lower_confidence_bands_plot"_name);
    point.attr("set_data"_name)(horizon, self.attr("point_forecasts_matrix"_name)[idx]);
    upper.attr("set_data"_name)(horizon, self.attr("upper_confidence_bands_matrix"_name)[idx]);
    lower.attr("set_data"_name)(horizon, self.attr("lower_confidence_bands_matrix"_name)[idx]);
    py::object issue_day = self.attr("issue_days"_name)[idx];
    py::object text = self.attr("text"_name);
    text.attr("set_text"_name)(py::str("Issue day @ {}").format(issue_day));
    return py::make_tuple(point, upper, lower, text);
}

// ---- Module ------------------------------------------------------------------------------------

void define_motion_player(py::module_ m) {
    py::dict ns;
    ns["__doc__"] = "The animated chart of one ticker's point forecasts and confidence bands over its issue days.";
    velquor::ClassBuilder(m, "MotionPlayer", py::make_tuple(velquor::type_handle(PyBaseObject_Type)), ns)
        .method("__init__", &init, py::arg("inference_confidence_level"), py::arg("interval"),
                py::arg("repeat_delay"), py::arg("repeat"), py::arg("blit"), py::arg("title"), py::arg("ylabel"),
                py::arg("issue_days"), py::arg("point_forecasts_matrix"), py::arg("upper_confidence_bands_matrix"),
                py::arg("lower_confidence_bands_matrix"), "Checks and keeps the chart's settings and data; makes the figure.")
        .cached_property("time_horizon_vector", &time_horizon_vector, "The horizon steps 1 to N (int16).")
        .method("__enter__", &enter, "Makes the three lines; returns the player.")
        .method("__call__", &call, "Lays the figure out, builds the animation, shows it and returns it.")
        .method("__exit__", &exit, "Does nothing.")
        .method("format_axes", &format_axes, "Title, frame text, axis labels and limits.")
        .method("_set_title", &set_title, "The chart title above the plot.")
        .method("_add_text", &add_text, "The frame text, empty until the first frame.")
        .method("_set_ylim", &set_ylim, "Y limits over every issue day, with a fixed slack.")
        .method("format_figure", &format_figure, "Figure size, resolution and legend.")
        .method("_set_legend", &set_legend, "The legend of the three lines, when both bands hold data.")
        .method("update", &update, py::arg("idx"), "Draws frame `idx`; returns the artists that changed.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The player of the animated forecast chart.";
    define_names(m);
    define_motion_player(m);
}
