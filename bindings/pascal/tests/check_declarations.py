#!/usr/bin/python3
"""Checks the Pascal declarations against the C headers: every export of
kvoptical.h and kvoptical_gallery.h declared in bindings/pascal/kvoptical.pas
with the exact types, the header's calling convention and library and the
argument sizes of src/kvoptical.def, every constant with its value; and the
scripting functions the tests declare against kvoptical_sim.h.
    check_declarations.py PROJECT_ROOT"""
import re
import sys

C_TO_PASCAL = {
    "int": "Integer",
    "unsigned int": "Cardinal",
    "unsigned char *": "PByte",
    "const unsigned char *": "PByte",
    "char *": "PAnsiChar",
    "const char *": "PAnsiChar",
    "int *": "PInteger",
    "unsigned int *": "PCardinal",
    "void *": "Pointer",
    "KvGallery *": "PKvGallery",
    "const KvGallery *": "PKvGallery",
    "KvMessageCallback": "TKvMessageCallback",
}
CONVENTION = "{$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;"


def without_comments(text):
    return re.sub(r"//[^\n]*", " ", re.sub(r"/\*.*?\*/", " ", text, flags=re.S))


def c_functions(header):
    functions = {}
    for m in re.finditer(r"KV_API\s+([\w\s*]+?)\s*KV_STDCALL\s+(\w+)\s*\(([^)]*)\)\s*;", without_comments(header)):
        normal = lambda t: re.sub(r"\s*\*", " *", re.sub(r"\s+", " ", t)).strip()
        parameters = m.group(3).strip()
        types = [] if parameters == "void" else [normal(re.sub(r"\w+$", "", p.strip())) for p in parameters.split(",")]
        functions[m.group(2)] = (normal(m.group(1)), types)
    return functions


def pascal_functions(unit):
    functions = {}
    pattern = r"^(function|procedure)\s+(kv\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;\s*(.*)$"
    for m in re.finditer(pattern, unit, flags=re.M):
        kind, name, parameters, result, rest = m.groups()
        types = []
        for group in (parameters or "").split(";"):
            if not group.strip():
                continue
            names, ptype = group.split(":")
            types += [ptype.strip()] * len(names.split(","))
        functions[name] = ("void" if kind == "procedure" else result, types, rest.strip())
    return functions


def check(c, pascal, errors, every=True):
    if every:
        for name in sorted(set(c) ^ set(pascal)):
            errors.append(f"{name}: declared in {'the header' if name in c else 'Pascal'} only")
    for name in sorted(set(c) & set(pascal)):
        c_result, c_types = c[name]
        p_result, p_types, rest = pascal[name]
        expected = [C_TO_PASCAL.get(t, "?" + t) for t in c_types]
        expected_result = "void" if c_result == "void" else C_TO_PASCAL.get(c_result, "?" + c_result)
        if expected != p_types or expected_result != p_result:
            errors.append(f"{name}: ({', '.join(p_types)}): {p_result}, "
                          f"the header has ({', '.join(expected)}): {expected_result}")
        if rest != CONVENTION:
            errors.append(f"{name}: convention and library '{rest}', not '{CONVENTION}'")


def main():
    root = sys.argv[1]
    read = lambda path: open(f"{root}/{path}", encoding="utf-8").read()
    headers = read("include/kvoptical.h") + read("include/kvoptical_gallery.h")
    unit = read("bindings/pascal/kvoptical.pas")
    errors = []
    c = c_functions(headers)
    check(c, pascal_functions(unit), errors)
    # On 32-bit Windows every argument takes 4 bytes of the standard call's stack.
    sizes = dict((n, int(k)) for n, k in re.findall(r"^\s*(kv\w+)@(\d+)\s*$", read("src/kvoptical.def"), flags=re.M))
    unit_functions = pascal_functions(unit)
    for name, size in sorted(sizes.items()):
        if name in unit_functions and 4 * len(unit_functions[name][1]) != size:
            errors.append(f"{name}: {len(unit_functions[name][1])} arguments, the .def gives {size} bytes")
    if not set(sizes) <= set(unit_functions):
        errors.append("the .def exports what the unit lacks: " + str(set(sizes) - set(unit_functions)))
    sim = c_functions(read("include/kvoptical_sim.h"))
    tests = pascal_functions(read("bindings/pascal/tests/kvoptical_tests.pas"))
    if not tests or set(tests) - set(sim):
        errors.append("the tests declare functions that kvoptical_sim.h does not have: " + str(set(tests) - set(sim)))
    check(sim, tests, errors, every=False)

    constants = dict(re.findall(r"#define\s+(KV_\w+)\s+\(?(-?\d+)\)?", without_comments(headers)))
    declared = dict(re.findall(r"^\s*(KV_\w+)\s*=\s*(-?\d+)\s*;", unit, flags=re.M))
    if constants != declared:
        for name in sorted(set(constants) | set(declared)):
            if constants.get(name) != declared.get(name):
                errors.append(f"{name}: header {constants.get(name)}, Pascal {declared.get(name)}")
    for error in errors:
        print("pascal declarations:", error, file=sys.stderr)
    if errors:
        return 1
    print(f"pascal declarations: {len(c)} exports and {len(constants)} constants as in the headers, "
          f"{len(tests)} scripting functions as in kvoptical_sim.h")
    return 0


if __name__ == "__main__":
    sys.exit(main())
