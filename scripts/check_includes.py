#!/usr/bin/env python3
"""Checks every #include of src/ and tools/ against the rules in DEPS at the tree's root.

  check_includes.py [ROOT]

Prints one line per include the rules forbid, for example
  src/core/x.cpp:3: core/x.cpp includes app/y.h: core may not include app
and exits 1 when there is any. Include cycles among the file pairs of core/ (x.h and x.cpp are one
node) are printed as warnings and do not fail the check.
"""

import pathlib
import re
import sys
from dataclasses import dataclass

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
CHECKED_FOLDERS = ("src", "tools")
SOURCE_SUFFIXES = (".cpp", ".h")
# Where the compiler looks for a quoted include after the including file's own folder, as the
# CMake targets' include directories give them: "core/x.h", "publish/x.h", "tools/packer/x.h".
INCLUDE_ROOTS = ("src", "tools", ".")


@dataclass(frozen=True)
class Include:
    source: str  # the including file, from the root: "src/core/x.cpp"
    line: int
    written: str  # as the line writes it: "app/y.h" or "<windows.h>"
    target: str | None  # a quoted include's file without "src/": "app/y.h"; None if not found


def short_name(path):
    """A file's name in the rules: its path from the root without the leading "src/"."""
    return path.removeprefix("src/")


def load_rules(deps_path):
    scope = {}
    exec(compile(deps_path.read_text(), str(deps_path), "exec"), {"__builtins__": {}}, scope)
    return scope["include_rules"], scope.get("specific_include_rules", {})


def source_files(root):
    for folder in CHECKED_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.is_file() and path.name.endswith(SOURCE_SUFFIXES):
                yield path.relative_to(root).as_posix()


def resolve(root, source, name):
    """The file a quoted include names, from the root, or None when there is none."""
    for folder in [pathlib.PurePosixPath(source).parent.as_posix(), *INCLUDE_ROOTS]:
        candidate = root / folder / name
        # A header the build configures from NAME.in (CMake's configure_file) counts as NAME.
        if candidate.is_file() or candidate.with_name(candidate.name + ".in").is_file():
            path, tree = candidate.resolve(), root.resolve()
            return path.relative_to(tree).as_posix() if path.is_relative_to(tree) else None
    return None


def read_includes(root, source):
    text = (root / source).read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        bracket, name = match.groups()
        if bracket == "<":
            yield Include(source, number, f"<{name}>", None)
        else:
            found = resolve(root, source, name)
            yield Include(source, number, name, found and short_name(found))


def covers(prefix, name):
    return name == prefix or name.startswith(prefix + "/")


def layer_of(include_rules, name):
    layers = [layer for layer in include_rules if covers(layer, name)]
    return max(layers, key=len, default=None)


def forbidden(rules, include):
    """What the include breaks ("app", "<windows.h>"), or None when the rules allow it."""
    if include.target is None:
        lowered = include.written.lower()
        refused = any(rule.startswith("-<") and rule[1:].lower() == lowered for rule in rules)
        return include.written if refused else None
    matching = [rule for rule in rules if rule[1] != "<" and covers(rule[1:], include.target)]
    if not matching:
        # A folder the layer may use some files of is named by the file, else by the folder.
        folder = include.target.split("/")[0]
        partly = any(rule.startswith(f"+{folder}/") for rule in rules)
        return include.target if partly else folder
    deciding = max(matching, key=len)
    return None if deciding[0] == "+" else deciding[1:]


def violation(include_rules, specific_rules, include):
    name = short_name(include.source)
    where = f"{include.source}:{include.line}: {name}"
    if include.target is None and not include.written.startswith("<"):
        return f'{where} includes "{include.written}", which is no file of the tree'
    layer = layer_of(include_rules, name)
    if layer is None:
        return None  # uncovered_files names the file once
    broken = forbidden(include_rules[layer] + specific_rules.get(name, []), include)
    if broken is None:
        return None
    return f"{where} includes {include.target or include.written}: {layer} may not include {broken}"


def uncovered_files(include_rules, includes_by_file):
    for name in includes_by_file:
        if layer_of(include_rules, name) is None:
            yield f"DEPS: no folder of its rules holds {name}"


def stale_allowances(specific_rules, includes_by_file):
    """The DEPS allowances for one file that the file no longer uses: the list only shrinks."""
    for name, rules in sorted(specific_rules.items()):
        if name not in includes_by_file:
            yield f"DEPS: names {name}, which is no file of the tree: take it off its list"
            continue
        used = {include.target for include in includes_by_file.get(name, [])}
        for rule in rules:
            if rule.startswith("+") and rule[1:] not in used:
                yield f"DEPS: {name} no longer includes {rule[1:]}: take it off its list"


def node_of(name):
    return name.rsplit(".", 1)[0]


def core_graph(includes):
    """The includes between core's file pairs: {pair: {pair: [the includes between them]}}."""
    graph = {}
    for include in includes:
        source, target = short_name(include.source), include.target
        if not (source.startswith("core/") and target and target.startswith("core/")):
            continue
        if node_of(source) != node_of(target):
            graph.setdefault(node_of(source), {}).setdefault(node_of(target), []).append(include)
    return graph


def strongly_connected(graph):
    """Tarjan's components of the graph, each a sorted list of nodes."""
    index, low, stack, on_stack, components = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for successor in graph.get(node, {}):
            if successor not in index:
                visit(successor)
                low[node] = min(low[node], low[successor])
            elif successor in on_stack:
                low[node] = min(low[node], index[successor])
        if low[node] == index[node]:
            component = []
            while not component or component[-1] != node:
                component.append(stack.pop())
                on_stack.discard(component[-1])
            components.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return components


def cycle_warnings(includes):
    """One warning per cycle of core's file pairs, with every include inside it (each such
    include lies on a cycle, so these are the lines to change)."""
    graph = core_graph(includes)
    for component in sorted(strongly_connected(graph)):
        if len(component) < 2:
            continue
        yield f"warning: include cycle among {', '.join(component)}:"
        for node in component:
            for successor, found in sorted(graph.get(node, {}).items()):
                if successor in component:
                    yield from (f"  {include.source}:{include.line}: "
                                f"{short_name(include.source)} includes {include.target}"
                                for include in found)


def check(root):
    """The failures and the warnings of the tree at root, each a list of lines."""
    include_rules, specific_rules = load_rules(root / "DEPS")
    includes_by_file = {short_name(source): list(read_includes(root, source))
                        for source in source_files(root)}
    includes = [include for found in includes_by_file.values() for include in found]
    failures = list(uncovered_files(include_rules, includes_by_file))
    failures += [line for include in includes
                 if (line := violation(include_rules, specific_rules, include))]
    failures += stale_allowances(specific_rules, includes_by_file)
    return failures, list(cycle_warnings(includes))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1])
    failures, warnings = check(root)
    for line in warnings + failures:
        print(line, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
