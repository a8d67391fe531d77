// ask_upgrade: offers the add-in's user a newer release of the package, at most once every two
// weeks after a refusal. The offer never stands in the add-in's way: a lookup that fails or is
// slow, or a refusal that cannot be remembered, is logged and the add-in goes on.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/files.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/protocols.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/text.hpp"
#include "velquor/user_folders.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kRejectionFileName = "latest_rejection_date.txt";
constexpr const char* kTitle = "Velquor Excel Add-in - New Release Available";
constexpr int kSnoozeWeeks = 2;

// Module globals, looked up at each use as the module's own code would, so that callers and tests
// can replace them.
velquor::LateBound this_version;            // THIS_VERSION
velquor::LateBound rejection_file_path;     // LATEST_REJECTION_DATE_FILE_PATH
velquor::LateBound today;                   // the module's now_date
velquor::LateBound release_catalog;         // _release_catalog
py::handle version_class;                   // packaging's Version
py::handle datetime_class;
py::handle timedelta_class;
py::handle logger;
py::handle make_directories, directory_name, absolute_path, join_path;

const velquor::Import imports[] = {
    velquor::Import::late("velquor.velquor.version", "__version__", &this_version, "THIS_VERSION"),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.package_update.gui._release_catalog", nullptr,
                          &release_catalog, "_release_catalog"),
    velquor::Import::held("velquor.velquor.front_end.excel_addin.package_update.gui.main_frame_shell", "MainFrameShell"),
    velquor::Import::kept("packaging.version", "Version", &version_class),
    velquor::Import::kept_only("datetime", "datetime", &datetime_class),
    velquor::Import::kept_only("datetime", "timedelta", &timedelta_class),
    velquor::Import::kept_only("os", "makedirs", &make_directories),
    velquor::Import::kept_only("os.path", "dirname", &directory_name),
    velquor::Import::kept_only("os.path", "abspath", &absolute_path),
    velquor::Import::kept_only("os.path", "join", &join_path),
};

py::object now_date() { return datetime_class.attr("now"_name)().attr("date"_name)(); }

// Always the ten characters YYYY-MM-DD, whatever the platform's strftime does with early years.
py::str date_text(py::handle date) {
    return py::str("{:04d}-{:02d}-{:02d}").format(date.attr("year"_name), date.attr("month"_name), date.attr("day"_name));
}

// A date is ten characters; the bound keeps a huge file from being read whole.
constexpr Py_ssize_t kMostSnoozeCharacters = 64;

py::object read_snooze_file() {
    py::object file = velquor::open_read_back(rejection_file_path.get(), "r");
    py::str text;
    velquor::with_context(file, [&](py::handle opened) { text = opened.attr("read"_name)(kMostSnoozeCharacters + 1); });
    if (py::len(text) > kMostSnoozeCharacters) velquor::raise_error(PyExc_ValueError, "longer than a date");
    return datetime_class.attr("strptime"_name)(text.attr("strip"_name)(), "%Y-%m-%d").attr("date"_name)();
}

// None when the user has never refused: the file appears with the first refusal. A file that holds
// no date, or one after today, cannot say when the user refused, and it must not silence the offer
// for good: it counts as no refusal, and the next No replaces it.
py::object read_latest_rejection_date() {
    py::object refused;
    if (py::object failure = velquor::error_of([&] { refused = read_snooze_file(); })) {
        if (!velquor::is_instance(failure, PyExc_FileNotFoundError))
            velquor::warn_unreadable(logger, "snooze file", rejection_file_path.get(), failure);
        return py::none();
    }
    if (velquor::compare(refused, today(), Py_GT)) {
        logger.attr("warning"_name)("Ignoring the snooze file %s: its date %s is after today", rejection_file_path.get(),
                               date_text(refused));
        return py::none();
    }
    return refused;
}

py::object get_cutoff_date() { return today() - timedelta_class(py::arg("weeks") = kSnoozeWeeks); }

void update_latest_rejection_date_file() {
    py::object path = rejection_file_path.get();
    make_directories(directory_name(absolute_path(path)), py::arg("exist_ok") = true);
    velquor::replace_text_file(path, date_text(today()));
}

// The index's spelling of the installed version: 1.2.0-alpha.3 is 1.2.0a3, 1.2.0-beta.1 is 1.2.0b1.
py::str parsed_version(py::handle version) {
    py::str text = velquor::exact_str(version, "version");
    if (velquor::contains(text, "-alpha.")) return text.attr("replace"_name)("-alpha.", "a");
    if (velquor::contains(text, "-beta.")) return text.attr("replace"_name)("-beta.", "b");
    return text;
}

py::str assemble_message(py::handle latest_version) {
    return py::str("Velquor Excel add-in version {} is out!\nWould you like to update your installation "
                   "(recommended)?").format(latest_version);
}

// A refusal that cannot be written costs the user one more question later, not the answer now.
void remember_refusal() {
    if (py::object failure = velquor::error_of(update_latest_rejection_date_file)) {
        velquor::HandlingScope scope(failure);
        logger.attr("warning"_name)("The refused update could not be remembered; it will be offered again",
                                    py::arg("exc_info") = true);
    }
}

py::object ask_upgrade(py::handle main_frame_shell, py::handle latest_version) {
    velquor::exact_str(latest_version, "latest_version");
    main_frame_shell.attr("launch"_name)();
    py::object answer = main_frame_shell.attr("askyesno"_name)(py::arg("title") = kTitle,
                                                          py::arg("message") = assemble_message(latest_version));
    if (!velquor::truth(answer)) remember_refusal();
    return answer;
}

// None when the index cannot tell: the add-in must start all the same.
py::object released_versions() {
    py::object versions;
    py::object failure = velquor::error_of([&] { versions = release_catalog.get().attr("get"_name)(); });
    if (!failure) return versions;
    velquor::HandlingScope scope(failure);
    logger.attr("warning"_name)("The released versions could not be looked up; no update is offered",
                                py::arg("exc_info") = true);
    return py::none();
}

// A pre-release is offered only to those who run one already.
py::list offerable(py::handle versions, py::handle installed) {
    const bool installed_is_prerelease = velquor::truth(installed.attr("is_prerelease"_name));
    py::list found;
    for (py::handle text : versions)
        if (installed_is_prerelease || !velquor::truth(version_class(text).attr("is_prerelease"_name))) found.append(text);
    return found;
}

// Only a newer release is offered: never the installed one under another spelling, never a downgrade.
py::tuple _conditionally_ask_upgrade(py::handle main_frame_shell) {
    py::object versions = released_versions();
    if (versions.is_none()) return py::make_tuple(py::none(), py::none());
    py::object installed = version_class(parsed_version(this_version.get()));
    py::list candidates = offerable(versions, installed);
    if (candidates.empty()) return py::make_tuple(py::none(), py::none());
    py::object latest_version = candidates[0];
    py::object answer = py::none();
    if (velquor::compare(version_class(latest_version), installed, Py_GT))
        answer = ask_upgrade(main_frame_shell, latest_version);
    return py::make_tuple(answer, latest_version);
}

py::tuple conditionally_ask_upgrade(py::handle main_frame_shell) {
    py::object latest_rejection = read_latest_rejection_date();
    if (latest_rejection.is_none() || velquor::compare(latest_rejection, get_cutoff_date(), Py_LT))
        return _conditionally_ask_upgrade(main_frame_shell);
    return py::make_tuple(py::none(), py::none());
}

// The snooze file is the user's to write, which the installed package's folder often is not: it
// lives in the add-in's folder of the user's data.
void define_constants(py::module_ m) {
    velquor::module_constants(m, {{"THIS_VERSION", "Final", "str", m.attr("THIS_VERSION"_name)}});
    velquor::define_directory_constants(m);
    py::object rejection_file = join_path(velquor::user_addin_folder(), kRejectionFileName);
    velquor::module_constants(m, {{"LATEST_REJECTION_DATE_FILE_PATH", "Final", "str", rejection_file}});
    rejection_file_path = velquor::LateBound(m, "LATEST_REJECTION_DATE_FILE_PATH");
}

void define_functions(py::module_ m) {
    m.def("now_date", &now_date, "Today's local calendar date; the module's one source of today.");
    m.def("conditionally_ask_upgrade", &conditionally_ask_upgrade, py::arg("main_frame_shell"),
          "Offers a newer release unless the user refused one in the last two weeks: (answer, newest version), "
          "(None, newest version) when nothing newer is out, (None, None) when snoozed or the index cannot tell.");
    m.def("_read_latest_rejection_date", &read_latest_rejection_date,
          "The day of the user's last refusal; None when the user has never refused or the snooze file holds "
          "no past date.");
    m.def("_get_cutoff_date", &get_cutoff_date, "Today minus two weeks.");
    m.def("_conditionally_ask_upgrade", &_conditionally_ask_upgrade, py::arg("main_frame_shell"),
          "Asks when the newest offerable release is newer than the installed version: (answer, newest version).");
    m.def("__ask_upgrade", &ask_upgrade, py::arg("main_frame_shell"), py::arg("latest_version"),
          "Launches the shell and asks whether to update; a refusal is remembered. The boolean answer.");
    m.def("__update_latest_rejection_date_file", &update_latest_rejection_date_file,
          "Writes today's date, YYYY-MM-DD, as the whole content of the snooze file.");
    today = velquor::LateBound(m, "now_date");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The add-in's offer of a newer release, snoozed for two weeks after a refusal.";
    logger = velquor::keep(velquor::module_logger(m));
    define_constants(m);
    define_functions(m);
}
