"""Every extension module survives hostile input: no call crashes the process, hangs or raises SystemError.

Each module listed in src/modules.cmake is driven in a child process of its own (this file run as a
script): its functions, its classes' constructors, methods, properties and slots, a bare
`cls.__new__(cls)` and a subclass that uses the instance before the base constructor ran, each
called with a small table of hostile values. Any other exception is a fine answer. Modules added
later are driven without a change here.

Nothing driven may reach the outside world: the child runs in a temporary folder, with a temporary
home, a settings file whose addresses refuse every connection at once, and every path that points
into the package folder redirected into the temporary folder. Skipped: nothing.
"""

import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import velquor

from tests.support.modules import REPOSITORY, extension_module_names

TIME_LIMIT = 120  # seconds per module; a hang is the only way to reach it
UNREACHABLE = "127.0.0.9"  # loopback, where nothing listens: every connection is refused at once
PARALLEL_DRIVES = 4
PACKAGE_ROOT = str(Path(velquor.__file__).resolve().parent.parent)


def settings():
    from cryptography.fernet import Fernet

    return {
        "CIPHER_KEY": Fernet.generate_key().decode(),
        "COMMUNITY_API_KEY": "community0key0of025chars0",
        "DATABASE_PASSWORD_SUFFIX": "suffix",
        "DATABASE_PUBLIC_ADDRESS": UNREACHABLE,
        "DATABASE_PRIVATE_ADDRESSES": {UNREACHABLE: UNREACHABLE},
        "CA_BUNDLE_DOWNLOAD_LOCATION": f"https://{UNREACHABLE}:9/bundles/",
        "WEB_HOST_ADDRESS": f"https://{UNREACHABLE}:9",
        "PACKAGE_INDEX_ADDRESS": f"https://{UNREACHABLE}:9",
        "user_name": "someone",
        "api_key": "someone0key0of025chars00",
    }


def drive_in_child(module, folder, settings_file):
    """The drive's outcome: the child's exit code (None after a hang) and what it printed."""
    folder.mkdir()
    env = dict(os.environ, HOME=str(folder), VELQUOR_SETTINGS_FILE=str(settings_file),
               VELQUOR_QUERY_CACHE_FILE=str(folder / "query-cache.json"), PYTHONFAULTHANDLER="1")
    # The child imports the package from where this process found it: the source tree in a development
    # run, site-packages once installed (the source tree then holds no built modules).
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, str(REPOSITORY), env.get("PYTHONPATH")]))
    # Without a display a window module refuses to open its windows; with one, a modal box would wait
    # for an answer that never comes.
    env.pop("DISPLAY", None)
    try:
        child = subprocess.run([sys.executable, __file__, module], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired as hang:
        return None, hang.stdout.decode(errors="replace") if hang.stdout else "", ""
    return child.returncode, child.stdout, child.stderr


@pytest.fixture(scope="module")
def drives(request, tmp_path_factory):
    """The selected modules' drives, started together and run a few at a time."""
    folder = tmp_path_factory.mktemp("hostile")
    settings_file = folder / "settings.json"
    settings_file.write_text(json.dumps(settings()))
    selected = [item.callspec.params["module"] for item in request.session.items
                if getattr(item, "originalname", None) == "test_module_survives_hostile_calls"]
    with ThreadPoolExecutor(PARALLEL_DRIVES) as pool:
        futures = {module: pool.submit(drive_in_child, module, folder / module, settings_file) for module in selected}
        yield futures
        for future in futures.values():
            future.cancel()


@pytest.mark.parametrize("module", extension_module_names())
def test_module_survives_hostile_calls(module, drives):
    exit_code, printed, errors = drives[module].result()
    last_calls = "\n".join(printed.splitlines()[-5:])
    assert exit_code is not None, f"{module} hangs; last calls:\n{last_calls}"
    faults = [line for line in printed.splitlines() if line.startswith("FAULT")]
    assert exit_code == 0, "\n".join(faults or [f"{module} ended with {exit_code}; last calls:", last_calls, errors[-3000:]])


# The driver, run in the child process.


def hostile_values():
    class ListSubclass(list):
        pass

    class StrSubclass(str):
        pass

    return {
        "None": None, "0": 0, "-1": -1, "2**70": 2**70, "''": "", "'\\ud800'": "\ud800", "b'\\xff'": b"\xff",
        "object()": object(), "nan": float("nan"), "list subclass": ListSubclass(["x"]),
        "str subclass": StrSubclass("x"), "huge str": "x" * (1 << 20),
    }


class Driver:
    def __init__(self, module):
        self.module = module
        self.values = hostile_values()
        self.faults = []

    def attempt(self, label, call):
        # Printed first: after a crash or a hang, the last line names the call.
        print(label, flush=True)
        try:
            return call()
        except SystemError as error:
            self.faults.append(f"{label}: SystemError: {error}")
        except BaseException:
            pass
        return None

    def drive_callable(self, label, function):
        names = parameter_names(function)
        results = [self.attempt(f"{label}()", function)]
        for value_name, value in self.values.items():
            for count in (1, 2, 3):
                results.append(self.attempt(f"{label}({value_name} x{count})", lambda: function(*[value] * count)))
            if names:
                results.append(self.attempt(f"{label}(**{value_name})",
                                            lambda: function(**dict.fromkeys(names, value))))
        return results

    def drive_class(self, label, cls):
        made = [result for result in self.drive_callable(label, cls) if isinstance(result, cls)]
        bare = self.attempt(f"{label}.__new__({label})", lambda: cls.__new__(cls))
        for instance in ([bare] if bare is not None else []) + made[:3]:
            self.drive_instance(label, instance, cls)
        self.drive_subclass_before_init(label, cls)
        for name, member in own_members(cls):
            if isinstance(member, (staticmethod, classmethod)):
                self.drive_callable(f"{label}.{name}", getattr(cls, name))

    def drive_instance(self, label, instance, cls):
        for name, member in own_members(cls):
            # Bound from the defining class's dictionary, so that a subclass's override is not what runs.
            bind = getattr(type(member), "__get__", None)
            bound = self.attempt(f"{label}().{name}", lambda: bind(member, instance, type(instance)) if bind else member)
            if callable(bound) and not isinstance(member, (staticmethod, classmethod, type)):
                self.drive_callable(f"{label}().{name}", bound)
        for operation, apply in instance_operations().items():
            self.attempt(f"{operation} on {label}()", lambda: apply(instance))
        for operation, apply in value_operations().items():
            for value_name, value in self.values.items():
                self.attempt(f"{operation} on {label}() with {value_name}", lambda: apply(instance, value))

    def drive_subclass_before_init(self, label, cls):
        driver = self
        used = False

        def early_use(self, *args, **kwargs):
            nonlocal used
            # Once: a copy made while driving builds another instance through this very __init__.
            if not used:
                used = True
                driver.drive_instance(f"{label} subclass before its base __init__", self, cls)

        try:
            probe = type(f"{cls.__name__}Probe", (cls,), {"__init__": early_use})
        except TypeError:  # final
            return
        self.attempt(f"{label} subclass()", probe)

    def run(self):
        import importlib

        module = self.attempt(f"import {self.module}", lambda: importlib.import_module(self.module))
        if module is None:
            self.faults.append(f"{self.module} cannot be imported")
            return
        redirect_package_paths(Path.cwd())
        for name, member in sorted(vars(module).items()):
            if getattr(member, "__module__", None) != module.__name__ or not callable(member):
                continue
            if isinstance(member, type):
                self.drive_class(f"{module.__name__}.{name}", member)
            else:
                self.drive_callable(f"{module.__name__}.{name}", member)


def own_members(cls):
    """The members that the package's own classes in `cls`'s ancestry define, by name."""
    members = {}
    for ancestor in reversed(cls.__mro__):
        if getattr(ancestor, "__module__", "").startswith("velquor."):
            members.update(vars(ancestor))
    return sorted(members.items())


def instance_operations():
    """The slots every instance is put through once."""
    import copy
    import pickle

    def with_block(instance):
        with instance:
            pass

    return {
        "repr": repr, "str": str, "hash": hash, "bool": bool, "len": len, "format": lambda x: format(x, ""),
        "format with a width": lambda x: format(x, ">10"), "next of iter": lambda x: next(iter(x)),
        "pickle": pickle.dumps, "copy": copy.copy, "with block": with_block,
    }


def value_operations():
    """The slots every instance is put through with each hostile value."""
    import operator

    return {
        "==": operator.eq, "!=": operator.ne, "<": operator.lt, "+": operator.add, "*": operator.mul,
        "right +": lambda x, v: v + x, "right *": lambda x, v: v * x, "[]": operator.getitem,
        "in": lambda x, v: v in x,
    }


def parameter_names(function):
    """Names to pass by keyword: from the signature, else from the docstring's signature lines."""
    import inspect

    try:
        return [parameter.name for parameter in inspect.signature(function).parameters.values()
                if parameter.kind not in (parameter.VAR_POSITIONAL, parameter.VAR_KEYWORD)]
    except (TypeError, ValueError):
        pass
    names = []
    for line in (getattr(function, "__doc__", None) or "").splitlines():
        match = re.match(r"\s*[\w.]+\((.*)\)", line)
        if match:
            parameters = re.sub(r"\[[^\[\]]*\]", "", re.sub(r"\[[^\[\]]*\]", "", match.group(1)))
            names += re.findall(r"(?:^|,)\s*(\w+)", parameters)
    return [name for name in dict.fromkeys(names) if name not in ("self", "cls")]


def redirect_package_paths(folder):
    """Points every path of the package's modules and classes that lies in the package folder into `folder`."""
    import velquor

    package = str(Path(velquor.__file__).parent)
    for name, module in list(sys.modules.items()):
        if not name.startswith("velquor."):
            continue
        holders = [module] + [cls for cls in vars(module).values() if isinstance(cls, type)]
        for holder in holders:
            for attribute, value in list(vars(holder).items()):
                if isinstance(value, str) and value.startswith(package) and not attribute.startswith("__"):
                    moved = folder / "package" / os.path.relpath(value, package)
                    moved.parent.mkdir(parents=True, exist_ok=True)
                    try:
                        setattr(holder, attribute, str(moved))
                    except (AttributeError, TypeError):
                        pass


if __name__ == "__main__":
    driver = Driver(sys.argv[1])
    driver.run()
    import gc

    gc.collect()
    for fault in driver.faults:
        print("FAULT", fault, flush=True)
    sys.exit(1 if driver.faults else 0)
