// GuidedPanel: the add-in's data-request form, the base of every concrete request form.
//
// The window itself (root, frame, labels, entries, button, event loop) is the window base's; this
// class adds the workbook it works on, the service's two lookup tables behind its option menus, the
// menus' metric-driven choices, and the typed values that concrete forms read.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/signed_function.hpp"
#include "velquor/text.hpp"
#include "velquor/threads.hpp"
#include "velquor/user_folders.hpp"

using namespace velquor::literals;

namespace {
using velquor::exact_str;

constexpr const char* kWindowBaseModule = "velquor.velquor.front_end.excel_addin.gui.window_base";
constexpr const char* kColumnPickerModule = "velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.column_picker";
// Each keyword is compared with input that has already been lower-cased, so every keyword must
// stay in lower case. For example, "Current Selection" is lowered to "current selection" and
// matches, while " selection" with a leading space does not match, because the input is not
// stripped.
constexpr const char* kSelectionKeywords[] = {"selection", "current selection", "selected range"};
// The rows whose menus follow the picked metric, refreshed in this order.
constexpr const char* kMetricDependentRows[] = {"short_position", "confidence_level"};

// ---- Names bound when the module loads ----------------------------------------------------------

py::handle window_base, request_reader, str_to_bool, tkinter, set_it, thread_pool;
// Each name is resolved in its module when it is used, so a replacement put into that module takes
// effect at the next call.
velquor::LateBound table_fetcher, parse_df_column, dropdown_list;  // looked up at each call
// This stays unbound until `create_data_folder` binds it, so a workbook path can be assembled only
// after the module has finished loading.
velquor::LateBound data_directory_name;  // VELQUOR_DATA_DIRECTORY_NAME, read at each save
py::handle environment, platform, make_directories, join_path, path_exists;
py::handle abc_base, abstract_method, typing;
// This is set by `define_guided_panel_class`. Both `super` and `guided_panel` read it, so that
// definition must run before any section adds members.
py::handle guided_panel_class;
// This is bound in the module entry before any save can run; `private_save_wb` logs its failed
// saves through it.
py::handle logger;

// The string annotations "xw.Book", "pd.DataFrame" and "tk.Entry" name the aliases `xw`, `pd` and
// `tk` bound here, so these aliases must stay as they are.
const velquor::Import imports[] = {
    velquor::Import::kept(kWindowBaseModule, "GUI", &window_base),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.table_fetcher", "table_fetcher",
                          &table_fetcher),
    velquor::Import::late(kColumnPickerModule, "parse_df_column", &parse_df_column),
    velquor::Import::late(kColumnPickerModule, "dropdown_list", &dropdown_list),
    velquor::Import::kept("velquor.velquor.back_end.forecast_book.request_reader._request_reader", "RequestReader",
                          &request_reader),
    velquor::Import::kept("velquor.velquor.back_end.forecast_book._utils.text_kit", "str_to_bool", &str_to_bool),
    velquor::Import::module_object("tkinter", "tk", &tkinter),
    velquor::Import::kept_only("tkinter", "_setit", &set_it),
    velquor::Import::module_object("xlwings", "xw"),
    velquor::Import::module_object("pandas", "pd"),
    velquor::Import::module_object("numpy", "np"),
    velquor::Import::module_object("pydantic"),
    velquor::Import::kept("multiprocessing.pool", "ThreadPool", &thread_pool),
    velquor::Import::kept_only("os", "environ", &environment),
    velquor::Import::kept_only("sys", "platform", &platform),
    velquor::Import::kept_only("os", "makedirs", &make_directories),
    velquor::Import::kept_only("os.path", "join", &join_path),
    velquor::Import::kept_only("os.path", "exists", &path_exists),
    velquor::Import::kept_only("abc", "ABC", &abc_base),
    velquor::Import::kept_only("abc", "abstractmethod", &abstract_method),
    // The module holds no typing names: the declarations that need them are made as objects.
    velquor::Import::kept_module("typing", &typing),
};

// The lookup starts after GuidedPanel in the MRO of self's own type. For an instance of a
// subclass, the call therefore reaches the class after GuidedPanel and never re-enters
// GuidedPanel's overrides.
py::object super(py::handle self) { return velquor::super_of(guided_panel_class, self); }

// ---- The add-in's data folder -------------------------------------------------------------------

// Windows gives every user an AppData folder: its absence there is a broken set-up. Elsewhere the
// add-in's folder in the home folder stands in for it.
void create_data_folder(py::module_ m) {
    // `environ.get` gives None only when the variable is unset; an empty value still counts as
    // present.
    const bool no_app_data = environment.attr("get"_name)("AppData").is_none();
    // This acts like a Python `assert`: it raises only when assertions are enabled and the
    // platform name begins with "win".
    if (no_app_data && velquor::assertions_enabled() && velquor::starts_with(platform, "win")) velquor::raise_assertion();
    py::object folder = join_path(velquor::user_addin_folder(), py::str("excel_files"));
    // The module attribute must exist before the `LateBound` below refers to it. Assigning a new
    // value to this attribute redirects every later save.
    m.attr("VELQUOR_DATA_DIRECTORY_NAME"_name) = folder;
    // With `exist_ok`, a folder that already exists is accepted, so reloading the module does not
    // fail.
    make_directories(folder, py::arg("exist_ok") = true);
    data_directory_name = velquor::LateBound(m, "VELQUOR_DATA_DIRECTORY_NAME");
}

// ---- The class ----------------------------------------------------------------------------------

// The action of the form's button; each concrete form defines it.
void run(py::object) {}

// Abstract through the host's own marker, so that only forms with a button action can be built.
py::object abstract_run(py::module_ m) {
    // This wraps the empty C++ body as a Python function named `GuidedPanel._run` whose only
    // parameter is `self`.
    py::object run_function = velquor::signed_function(py::cpp_function(&run), m, "GuidedPanel._run", {{"self"}},
                                                       "The action of the form's button; each concrete form defines it.");
    // The body is never meant to run. The `abstractmethod` mark alone makes every subclass define
    // `_run` before it can be instantiated.
    return abstract_method(run_function);
}

py::dict annotations_and_constants(py::module_ m) {
    py::handle text = velquor::type_handle(PyUnicode_Type);
    // This builds `Tuple[int, ...]`, the type of the two row-index constants below.
    py::object index_tuple = typing.attr("Tuple"_name)[py::make_tuple(velquor::type_handle(PyLong_Type), py::ellipsis())];
    py::dict ns;
    ns["__doc__"] = "The add-in's data-request form: option menus fed by the service's tables, and typed request values.";
    ns["__annotations__"] = velquor::annotations(
        m, {{"wb", "xw.Book"},
            {"exchanges_df", "pd.DataFrame"},
            {"metrics_df", "pd.DataFrame"},
            {"choices_dict", typing.attr("Dict"_name)[py::make_tuple(text, typing.attr("List"_name)[text])]},
            {"string_var_instances_dict", typing.attr("Dict"_name)[py::make_tuple(text, tkinter.attr("StringVar"_name))]},
            {"option_menu_widgets_dict", typing.attr("Dict"_name)[py::make_tuple(text, tkinter.attr("OptionMenu"_name))]},
            {"first_issue_day_entry_widget", "tk.Entry"},
            {"last_issue_day_entry_widget", "tk.Entry"}});
    // `_run` must be in the namespace when the class is created, because ABC collects
    // `__abstractmethods__` at that moment.
    ns["_run"] = abstract_run(m);
    // The two index tuples are grid rows taken from `snake_case_label_names`. `infer_choices`
    // handles "target", "metric" and "short_position" by name and treats any other name as the
    // confidence level, so the menu rows must name exactly those four.
    return velquor::class_constants(m,
                                    {
                                        {"GEOMETRY", "Final", "str", py::str("455x306")},
                                        {"ENTRY_WIDGETS_PADY", "Final", "int", py::int_(3)},
                                        {"ENTRY_WIDGETS_IPADY", "Final", "int", py::int_(3)},
                                        {"ENTRY_WIDGET_INDEXES", "Final", index_tuple, py::make_tuple(2, 3, 4)},
                                        {"OPTION_MENU_WIDGET_INDEXES", "Final", index_tuple, py::make_tuple(0, 1, 5, 6)},
                                    },
                                    ns);
}

// The members are added section by section below, in the class's declaration order.
void define_guided_panel_class(py::module_ m) {
    // The bases are the window base and `ABC`, in that order, so the window base comes first in
    // attribute lookup after GuidedPanel.
    velquor::ClassBuilder builder(m, "GuidedPanel", py::make_tuple(window_base, abc_base), annotations_and_constants(m));
    guided_panel_class = velquor::keep(builder.get());
}

// The class, for the sections that add its members.
velquor::ClassBuilder guided_panel(py::module_ m) {
    // This wraps the class that already exists instead of creating one, so each section adds its
    // members to the same class object.
    return velquor::ClassBuilder::adopt(m, py::reinterpret_borrow<py::object>(guided_panel_class));
}

// ---- Construction, entry and the workbook save ---------------------------------------------------

void init(py::object self, py::object wb) {
    // The workbook is stored before the window base's constructor runs.
    self.attr("wb"_name) = wb;
    super(self).attr("__init__"_name)();
}

py::object enter(py::object self) {
    // The base is entered first, so the workbook is saved only after the window base has entered.
    super(self).attr("__enter__"_name)();
    self.attr("_save_wb"_name)();
    // Returning the form lets `with GuidedPanel(wb) as form` bind the form itself.
    return self;
}

// Never saved: Excel names such a book without an extension and gives it no folder.
bool is_never_saved(const py::object& wb) {
    py::object name = wb.attr("name"_name);
    // For example, a new book named "Book1" has the full name "Book1", and splitting on "." gives
    // one part, so the result is true. A saved "Report.xlsx" has a full path that differs from its
    // name, so the result is false.
    return py::object(wb.attr("fullname"_name)).equal(name) && py::len(name.attr("split"_name)(".")) == 1;
}

void save_wb(py::object self) {
    py::object wb = self.attr("wb"_name);
    // A saved book is written back to its own full path; a never-saved one gets a fresh path in
    // the data folder.
    py::object path = is_never_saved(wb) ? self.attr("_GuidedPanel__assemble_wb_path"_name)() : wb.attr("fullname"_name);
    self.attr("_GuidedPanel__save_wb"_name)(path);
}

// A new name in the data folder: an earlier book of the same name keeps its file.
py::str assemble_wb_path(py::object self) {
    // The folder is read from the module global at each call.
    py::object folder = data_directory_name.get();
    py::str name = py::str(self.attr("wb"_name).attr("name"_name));
    py::str path = join_path(folder, name + py::str(".xlsx"));
    // Numbering starts at 2 and stops at the first free name. For example, if "Book1.xlsx" and
    // "Book1 (2).xlsx" exist, the result is "Book1 (3).xlsx".
    for (int copy = 2; velquor::truth(path_exists(path)); ++copy)
        path = join_path(folder, py::str("{} ({}).xlsx").format(name, copy));
    return path;
}

// Excel would recalculate every formula first: the save goes without it, and the setting comes back
// whatever the save did. A failed save does not keep the form from opening.
void private_save_wb(py::object self, py::handle path) {
    // A path that is not exactly a `str` is refused before any Excel setting is touched.
    py::str target = exact_str(path, "path");
    py::object api = self.attr("app"_name).attr("api"_name);
    // The caller's setting is kept so that it can be restored exactly, whatever it was.
    py::object previous = api.attr("CalculateBeforeSave"_name);
    api.attr("CalculateBeforeSave"_name) = py::bool_(false);
    // The second callable runs on every exit from the first, including an exception, so
    // `CalculateBeforeSave` is always restored.
    velquor::run_finally(
        [&] {
            // An interrupt or an exit goes on, after the setting is back.
            if (py::object failure = velquor::error_of([&] { self.attr("wb"_name).attr("save"_name)(target); }))
                logger.attr("warning"_name)("The workbook could not be saved at %s", target, py::arg("exc_info") = failure);
        },
        [&] { api.attr("CalculateBeforeSave"_name) = previous; });
}

// The double-underscore members are registered under their mangled `_GuidedPanel__` names. Code
// written in a Python GuidedPanel body as `self.__x` would reach them under those names, and a
// subclass's own `__x` mangles differently and cannot clash with them.
void define_workbook_save(py::module_ m) {
    guided_panel(m)
        .method("__init__", &init, py::arg("wb"), "Keeps the workbook, then builds the window base.")
        .method("__enter__", &enter, "Enters the window base, saves the workbook and returns the form.")
        .method("_save_wb", &save_wb, "Saves the workbook where it is, or, never saved, in the add-in's data folder.")
        .method("_GuidedPanel__assemble_wb_path", &assemble_wb_path,
                "A path in the data folder for a never-saved workbook that overwrites no earlier file.")
        .method("_GuidedPanel__save_wb", &private_save_wb, py::arg("path"),
                "Saves the workbook at `path` without recalculating first; a failed save is logged.");
}

// ---- The lookup tables and the window ------------------------------------------------------------

void main_loop(py::object self) {
    // `infer_choices` reads both tables, so they must be in place before any option menu is built.
    self.attr("_get_exchanges_df_and_metrics_df"_name)();
    super(self).attr("main_loop"_name)();
}

// Side by side, so the form waits for the slower fetch only; nothing is kept unless both succeed.
void get_exchanges_df_and_metrics_df(py::object self) {
    // `map` returns its results in input order, so index 0 is always the exchanges table and index
    // 1 the metrics table.
    py::object tables;
    // `map` waits for both fetches before returning, so leaving the pool afterwards loses no
    // result. If either fetch raised, `map` re-raises that exception here.
    velquor::with_thread_pool(thread_pool(2), [&](py::handle entered) {
        tables = entered.attr("map"_name)(table_fetcher.get(), py::make_tuple("exchanges", "metrics"));
    });
    // These lines run only after `map` has returned, so an exception in either fetch leaves both
    // attributes unset.
    self.attr("exchanges_df"_name) = tables[py::int_(0)];
    self.attr("metrics_df"_name) = tables[py::int_(1)];
}

// Raising each row in row order makes Tab walk the rows from the first to the last.
void set_root_window_tab_order(py::object self) {
    // Every label name needs a matching `<name>_widget` attribute. For example, "metric" reaches
    // the `metric_widget` property and "first_issue_day" reaches `first_issue_day_widget`; a
    // missing one raises AttributeError.
    for (py::handle name : self.attr("snake_case_label_names"_name))
        py::getattr(self, py::str(name) + py::str("_widget")).attr("lift"_name)();
}

// This raises KeyError until `create_option_menu_widgets` has stored the menu for that row.
py::object option_menu_of(const py::object& self, const char* name) { return self.attr("option_menu_widgets_dict"_name)[name]; }

py::object target_widget(py::object self) { return option_menu_of(self, "target"); }

py::object metric_widget(py::object self) { return option_menu_of(self, "metric"); }

py::object first_issue_day_widget(py::object self) { return self.attr("first_issue_day_entry_widget"_name); }

py::object last_issue_day_widget(py::object self) { return self.attr("last_issue_day_entry_widget"_name); }

py::object short_position_widget(py::object self) { return option_menu_of(self, "short_position"); }

py::object confidence_level_widget(py::object self) { return option_menu_of(self, "confidence_level"); }

// For example, a label width of 20 gives entries 24 characters wide.
py::object entry_widgets_width(py::object self) { return py::object(self.attr("label_widgets_width"_name)) + py::int_(4); }

// The text "Selection" lowers to a keyword in `kSelectionKeywords`, so an untouched entry reads
// back as the workbook selection.
py::str default_entry_widget_text(py::object, py::handle snake_case_label_name) {
    py::str name = exact_str(snake_case_label_name, "snake_case_label_name");
    // Only names ending in "issue_day" get the date pattern, as for "first_issue_day" and
    // "last_issue_day".
    return py::str(velquor::ends_with(name, "issue_day") ? "YYYY-MM-DD" : "Selection");
}

void define_window_hooks(py::module_ m) {
    guided_panel(m)
        .method("main_loop", &main_loop, "Fetches the two lookup tables, then runs the window.")
        .method("_get_exchanges_df_and_metrics_df", &get_exchanges_df_and_metrics_df,
                "Fetches the 'exchanges' and 'metrics' tables side by side.")
        .method("_set_root_window_tab_order", &set_root_window_tab_order, "Makes Tab walk the rows in row order.")
        .property("target_widget", &target_widget, "The target's menu.")
        .property("metric_widget", &metric_widget, "The metric's menu.")
        .typed_property("first_issue_day_widget", &first_issue_day_widget, "tk.Entry", "The first issue day's entry.")
        .typed_property("last_issue_day_widget", &last_issue_day_widget, "tk.Entry", "The last issue day's entry.")
        .property("short_position_widget", &short_position_widget, "The short position's menu.")
        .property("confidence_level_widget", &confidence_level_widget, "The confidence level's menu.")
        .property("entry_widgets_width", &entry_widgets_width, "The entries' width: four characters more than the labels'.")
        .method("_default_entry_widget_text", &default_entry_widget_text, py::arg("snake_case_label_name"),
                "An entry's first text: 'YYYY-MM-DD' for the issue days, else 'Selection'.");
}

// ---- Option menus -------------------------------------------------------------------------------

void create_option_menu_widgets(py::object self) {
    // All three dictionaries are replaced at each call, so a rebuild starts from empty records
    // instead of mixing in stale ones.
    self.attr("choices_dict"_name) = py::dict();
    self.attr("string_var_instances_dict"_name) = py::dict();
    self.attr("option_menu_widgets_dict"_name) = py::dict();
    py::object names = self.attr("snake_case_label_names"_name);
    // Each index selects both the grid row and the name. For example, index 5 builds the menu
    // named by `snake_case_label_names[5]`.
    for (py::handle index : self.attr("OPTION_MENU_WIDGET_INDEXES"_name))
        self.attr("_create_option_menu_widget"_name)(index, names[index]);
}

void create_option_menu_widget(py::object self, py::handle idx, py::handle sc_label_name) {
    velquor::require_exact(idx, &PyLong_Type, "idx");
    py::str name = exact_str(sc_label_name, "sc_label_name");
    // The choices are inferred first, so `choices_dict` records the full list before the menu
    // shows it.
    py::list choices = self.attr("_infer_choices"_name)(name);
    // Building rows in index order means the metric's variable is traced while the later dependent
    // menus do not exist yet. Its initial empty value is therefore set before the trace, because a
    // traced write would run `metric_callback` against menus that are still missing and fail with
    // KeyError.
    py::object variable = self.attr("_build_string_var_instance"_name)(name);
    py::list arguments;
    arguments.append(self.attr("top_frame_widget"_name));
    arguments.append(variable);
    for (py::handle choice : choices) arguments.append(choice);
    // `tkinter.OptionMenu` requires a first value, so every row must have at least one choice.
    py::object menu = tkinter.attr("OptionMenu"_name)(*arguments);
    // This takes FONT without its last item.
    py::object font = self.attr("FONT"_name)[py::slice(std::nullopt, -1, std::nullopt)];
    // `takefocus` lets Tab stop on the menus, following the order set by
    // `_set_root_window_tab_order`.
    menu.attr("config"_name)(py::arg("anchor") = self.attr("ANCHOR"_name), py::arg("font") = font,
                        py::arg("width") = self.attr("label_widgets_width"_name), py::arg("takefocus") = true);
    menu.attr("grid"_name)(py::arg("row") = idx, py::arg("column") = 1);
    self.attr("option_menu_widgets_dict"_name)[name] = menu;
}

// "CRYPTO" and "FX" always lead the list, followed by the exchanges in table order.
py::list with_crypto_and_fx(const py::object& exchanges) {
    py::list choices;
    choices.append("CRYPTO");
    choices.append("FX");
    for (py::handle exchange : exchanges) choices.append(exchange);
    return choices;
}

py::object infer_choices(py::object self, py::handle snake_case_label_name) {
    py::str name = exact_str(snake_case_label_name, "snake_case_label_name");
    py::object choices;
    if (velquor::equals(name, "target")) {
        choices = with_crypto_and_fx(parse_df_column(self.attr("exchanges_df"_name)["short_name"]));
    } else if (velquor::equals(name, "metric")) {
        choices = parse_df_column(self.attr("metrics_df"_name)["short_name"]);
    } else if (velquor::equals(name, "short_position")) {
        // The order matters: `short_position_choices` keeps only the first entry, "FALSE", for
        // metrics outside the risk plan.
        choices = py::list(py::make_tuple("FALSE", "TRUE"));
    } else {
        choices = dropdown_list(self.attr("metrics_df"_name)["confidence_level"]);
    }
    // `choices_dict` keeps the full list; the dependent properties slice it each time they are
    // read.
    self.attr("choices_dict"_name)[name] = choices;
    return choices;
}

// Empty at first, so no menu shows a selection when the window opens; the trace comes after.
py::object build_string_var_instance(py::object self, py::handle sc_label_name) {
    py::str name = exact_str(sc_label_name, "sc_label_name");
    // The variable belongs to the form's root window.
    py::object variable = tkinter.attr("StringVar"_name)(py::arg("master") = self.attr("root_window"_name));
    variable.attr("set"_name)("");
    self.attr("_GuidedPanel__conditionally_add_trace"_name)(variable, name);
    self.attr("string_var_instances_dict"_name)[name] = variable;
    return variable;
}

void conditionally_add_trace(py::object self, py::object string_var_instance, py::handle snake_case_label_name) {
    py::str name = exact_str(snake_case_label_name, "snake_case_label_name");
    // Only the metric row is traced, so only a change of metric refreshes other rows.
    if (velquor::equals(name, "metric")) string_var_instance.attr("trace_add"_name)("write", self.attr("metric_callback"_name));
}

// Tk trace callbacks receive the variable name, index and mode; `py::args` absorbs them unused.
void metric_callback(py::object self, py::args) {
    // Both dependent rows are refreshed on each metric write, in the order of
    // `kMetricDependentRows`.
    for (const char* name : kMetricDependentRows) self.attr("_update_option_menu_widget"_name)(name);
}

void update_option_menu_widget(py::object self, py::handle sc_label_name) {
    py::str name = exact_str(sc_label_name, "sc_label_name");
    // The row name selects a property. For example, "short_position" reads
    // `short_position_choices`, and anything that is not a list is refused.
    py::object choices = py::getattr(self, name + py::str("_choices"));
    if (!PyList_Check(choices.ptr())) velquor::raise_expected("list", choices);
    py::object variable = self.attr("string_var_instances_dict"_name)[name];
    // The current pick is read before the entries are replaced, so it can be kept if it is still
    // offered.
    py::object previous = variable.attr("get"_name)();
    self.attr("_GuidedPanel__update_option_menu_widget"_name)(name, choices, variable);
    self.attr("_GuidedPanel__set_string_var_instance"_name)(choices, variable, previous);
}

// Given a full list [a, b, c], a risk-plan metric gives [a, b, c] when `all_but_first` is false
// and [b, c] when it is true. Any other metric gives [a] alone.
py::list dependent_choices(const py::object& self, const char* name, bool all_but_first) {
    py::list full = self.attr("choices_dict"_name)[name];
    const Py_ssize_t size = PyList_GET_SIZE(full.ptr());
    // The metric is looked up afresh on every read, so the slice always follows the current pick.
    if (velquor::truth(self.attr("metric_belongs_to_risk_plan"_name)))
        return velquor::owned(PyList_GetSlice(full.ptr(), all_but_first ? 1 : 0, size));
    return velquor::owned(PyList_GetSlice(full.ptr(), 0, 1));
}

py::list short_position_choices(py::object self) { return dependent_choices(self, "short_position", false); }

py::list confidence_level_choices(py::object self) { return dependent_choices(self, "confidence_level", true); }

bool metric_belongs_to_risk_plan(py::object self) {
    // The metric's text is passed as it stands. Before any pick, that text is the empty string.
    return velquor::truth(request_reader.attr("belongs_to_risk_plan"_name)(self.attr("metric"_name)));
}

py::object variable_text(const py::object& self, const char* name) {
    // This reads the Tk variable, not the menu, so it returns whatever was last set, including "".
    return self.attr("string_var_instances_dict"_name)[name].attr("get"_name)();
}

py::object metric(py::object self) { return variable_text(self, "metric"); }

void private_update_option_menu_widget(py::object self, py::handle sc_label_name, py::handle choices,
                                       py::object string_var_instance) {
    py::str name = exact_str(sc_label_name, "sc_label_name");
    velquor::require_exact(choices, &PyList_Type, "choices");
    // Indexing an OptionMenu with "menu" gives its dropdown Menu, whose entries are replaced
    // below.
    py::object menu = self.attr("option_menu_widgets_dict"_name)[name][py::str("menu")];
    // Deleting from 0 to "end" removes every entry before the new ones are added.
    menu.attr("delete"_name)(0, "end");
    for (py::handle choice : py::reinterpret_borrow<py::list>(choices))
        menu.attr("add_command"_name)(py::arg("label") = choice, py::arg("command") = set_it(string_var_instance, choice));
}

// A lone choice is picked for the user; an earlier pick survives only if it is still offered.
void set_string_var_instance(py::object, py::handle choices, py::object string_var_instance, py::object selected_choice) {
    // `choices` must be exactly a list.
    velquor::require_exact(choices, &PyList_Type, "choices");
    py::list offered = py::reinterpret_borrow<py::list>(choices);
    // For example, ["FALSE"] sets "FALSE" even when nothing was picked. For ["FALSE", "TRUE"], an
    // earlier "TRUE" is kept, and an earlier "" stays empty.
    if (offered.size() == 1) {
        string_var_instance.attr("set"_name)(offered[0]);
    } else if (offered.contains(selected_choice)) {
        string_var_instance.attr("set"_name)(selected_choice);
    } else {
        // A pick that is no longer offered is cleared rather than left showing a value the menu
        // lacks.
        string_var_instance.attr("set"_name)("");
    }
}

// The last member is a classmethod, so it receives the class and not the form.
void define_option_menus(py::module_ m) {
    guided_panel(m)
        .method("create_option_menu_widgets", &create_option_menu_widgets, "Builds the four option menus.")
        .method("_create_option_menu_widget", &create_option_menu_widget, py::arg("idx"), py::arg("sc_label_name"),
                "Builds one option menu at grid row `idx`.")
        .method("_infer_choices", &infer_choices, py::arg("snake_case_label_name"),
                "The full choices of a row, recorded in `choices_dict`.")
        .method("_build_string_var_instance", &build_string_var_instance, py::arg("sc_label_name"),
                "A new, empty variable for a row, recorded in `string_var_instances_dict`.")
        .method("_GuidedPanel__conditionally_add_trace", &conditionally_add_trace, py::arg("string_var_instance"),
                py::arg("snake_case_label_name"), "Attaches the metric trace to the metric's variable.")
        .method("metric_callback", &metric_callback, "Narrows the position and level menus to the picked metric.")
        .method("_update_option_menu_widget", &update_option_menu_widget, py::arg("sc_label_name"),
                "Offers a dependent row's current choices and resets its selection.")
        .property("short_position_choices", &short_position_choices,
                  "'FALSE' and 'TRUE' for a risk-plan metric, else 'FALSE' only.")
        .property("confidence_level_choices", &confidence_level_choices,
                  "The real levels for a risk-plan metric, else the first entry ('N/A') only.")
        .property("metric_belongs_to_risk_plan", &metric_belongs_to_risk_plan, "Whether the picked metric is 'VaR' or 'ES'.")
        .property("metric", &metric, "The picked metric's text.")
        .method("_GuidedPanel__update_option_menu_widget", &private_update_option_menu_widget, py::arg("sc_label_name"),
                py::arg("choices"), py::arg("string_var_instance"), "Replaces a menu's entries by `choices`.")
        .classmethod("_GuidedPanel__set_string_var_instance", &set_string_var_instance, py::arg("cls"),
                     py::arg("choices"), py::arg("string_var_instance"), py::arg("selected_choice"),
                     "Picks a lone choice, keeps a still-offered one, else clears the variable.");
}

// ---- Typed values and entries -------------------------------------------------------------------

py::object target(py::object self) { return variable_text(self, "target"); }

py::object parse_entry_widget_user_input(py::object self, py::handle user_input) {
    // The text is lowered before the keyword check. Typed values therefore always come back in
    // lower case, for example "AAPL" as "aapl".
    py::str lowered = exact_str(user_input, "user_input").attr("lower"_name)();
    for (const char* keyword : kSelectionKeywords)
        if (velquor::equals(lowered, keyword)) return self.attr("selection"_name);
    return lowered;
}

// Read two-dimensional, so that one cell also comes back as a row of one value.
py::object selection(py::object self) {
    // Asking for two dimensions makes xlwings return nested lists even for a single cell. For
    // example, one cell holding 5 comes back as [[5]].
    py::object rows = self.attr("wb"_name).attr("selection"_name).attr("options"_name)(py::arg("ndim") = 2).attr("value"_name);
    if (!PyList_Check(rows.ptr())) velquor::raise_expected("list", rows);
    return rows;
}

// The entry's raw text is returned unchanged, with no date parsing or check.
py::object first_issue_day(py::object self) { return self.attr("first_issue_day_entry_widget"_name).attr("get"_name)(); }

py::object last_issue_day(py::object self) { return self.attr("last_issue_day_entry_widget"_name).attr("get"_name)(); }

// The menu offers only "FALSE" or "TRUE", or "" before any pick, and `str_to_bool` receives that
// text.
py::object short_position(py::object self) { return str_to_bool(variable_text(self, "short_position")); }

py::object confidence_level(py::object self) {
    // Before a pick the text is "", which fails the "N/A" check and then fails the float
    // conversion with ValueError.
    py::object text = variable_text(self, "confidence_level");
    // A Tk variable gives a text; anything else is compared as Python would.
    const bool not_applicable =
        PyUnicode_Check(text.ptr()) ? velquor::equals(text, "N/A") : text.equal(py::str("N/A"));
    if (not_applicable) return py::none();
    // A numeric text such as "0.95" becomes the float 0.95.
    return velquor::owned(PyNumber_Float(text.ptr()));
}

void define_typed_values(py::module_ m) {
    velquor::ClassBuilder form = guided_panel(m);
    // The abstract action was in the namespace the class was made from, where the abstract-base
    // machinery reads it; it is put back at its place among the members.
    py::object abstract = form.get().attr("__dict__"_name)["_run"];
    // The attribute must be removed first, so that adding it again places it after the members
    // added earlier.
    py::delattr(form.get(), "_run");
    form.attr("_run", abstract)
        .property("target", &target, "The picked target's text.")
        .method("_parse_entry_widget_user_input", &parse_entry_widget_user_input, py::arg("user_input"),
                "The typed text in lower case, or the workbook selection for a selection keyword.")
        .property("selection", &selection, "The selected cells' values, as a list of rows.")
        .property("first_issue_day", &first_issue_day, "The first issue day's entry text, unchanged.")
        .property("last_issue_day", &last_issue_day, "The last issue day's entry text, unchanged.")
        .property("short_position", &short_position, "The picked short position as a truth value.")
        .property("confidence_level", &confidence_level, "The picked confidence level as a number; None for 'N/A'.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // The imports are bound first, because every handle above stays empty until this call.
    velquor::bind_imports(m, imports);
    m.doc() = "The add-in's data-request form and its data folder.";
    // The logger is kept before any code that could save a workbook.
    logger = velquor::keep(velquor::module_logger(m));
    // The data folder is set up before the class exists, so `VELQUOR_DATA_DIRECTORY_NAME` is in
    // place for any save.
    create_data_folder(m);
    // This creates the class that every later section adopts, so it must come before those
    // sections.
    define_guided_panel_class(m);
    define_workbook_save(m);
    define_window_hooks(m);
    define_option_menus(m);
    // This section runs last because it moves `_run` behind all the members added earlier.
    define_typed_values(m);
}
