#!/usr/bin/env python3
"""The build's layers, proved by compiling probes.

Each probe is one #include compiled with the exact command line of a real
source file of a module (taken from compile_commands.json): its include
directories, definitions and flags. An include across a layer must fail
because the header is not found; the same header must compile from a
module that links its owner, so a refusal cannot come from a broken or
missing header instead of the layering.

usage: include_probes.py <build dir>/compile_commands.json <source dir>
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile

# (what is tried, a source of the module whose command line is used,
#  the include line, whether it must build)
PROBES = [
    ("a back-end file includes a wizard header",
     "src/install/engine.cpp", '"app/effects.hpp"', False),
    ("the wizard includes its own header",
     "src/app/real_effects.cpp", '"app/effects.hpp"', True),
    ("the client includes an install header",
     "src/client/client.cpp", '"install/engine.hpp"', False),
    ("the daemon includes an install header",
     "src/daemon/server.cpp", '"install/engine.hpp"', True),
    ("a back-end file includes the toolkit",
     "src/disks/disks.cpp", "<zem/core/length.hpp>", False),
    ("the wizard includes the toolkit",
     "src/app/view.cpp", "<zem/core/length.hpp>", True),
    ("the client includes the wire protocol",
     "src/client/client.cpp", '"ipc/protocol.hpp"', True),
    ("the wire protocol includes the platform paths",
     "src/ipc/protocol.cpp", '"platform/system_paths.hpp"', False),
    ("the client includes the platform paths",
     "src/client/client.cpp", '"platform/system_paths.hpp"', True),
]

# Arguments of a compile command that name its output or its dependency file.
WITH_VALUE = {"-o", "-MT", "-MF", "-MQ"}
ALONE = {"-c", "-MD", "-MMD"}


def probe_command(entry, probe):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in WITH_VALUE:
            skip = True
            continue
        if a in ALONE:
            continue
        if os.path.realpath(os.path.join(entry["directory"], a)) == source:
            continue
        out.append(a)
    return out + ["-fsyntax-only", probe]


def main():
    database, source_dir = sys.argv[1], sys.argv[2]
    with open(database) as f:
        entries = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in json.load(f)}
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for i, (what, module_file, header, must_build) in enumerate(PROBES):
            entry = entries.get(os.path.realpath(os.path.join(source_dir, module_file)))
            if entry is None:
                print(f"FAIL {what}: no compile command for {module_file}")
                failures += 1
                continue
            probe = os.path.join(scratch, f"probe{i}.cpp")
            with open(probe, "w") as f:
                f.write(f"#include {header}\n")
            run = subprocess.run(probe_command(entry, probe), cwd=entry["directory"],
                                 capture_output=True, text=True)
            if must_build:
                ok = run.returncode == 0
                why = "" if ok else "it did not build:\n" + run.stderr
            else:
                name = header.strip('"<>')
                # g++ says "<name>: No such file or directory", clang
                # "'<name>' file not found".
                ok = run.returncode != 0 and (f"{name}: No such file or directory" in run.stderr
                                              or f"'{name}' file not found" in run.stderr)
                why = "" if ok else ("it built" if run.returncode == 0
                                     else "it failed for another reason:\n" + run.stderr)
            print(f"{'ok  ' if ok else 'FAIL'} {what} ({module_file}: #include {header}) {why}")
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
