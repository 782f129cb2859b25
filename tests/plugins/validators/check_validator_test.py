#!/usr/bin/env python3
"""check_validator.py's verdicts on a stand-in validator: a run in the
validator's own format passes only when every test passed, the result line
is there, the exit status is 0 and the plugin printed nothing (the runner's
own lines apart).

    check_validator_test.py
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_validator.py")

# The shape of a validator run: its headers, test names, verdicts and result.
CLEAN = """* Loading module...

\t/somewhere/vexlow-limiter.vst3

* Scanning classes...

  Class Info 0:
\tname = Vexlow Limiter

-------------------------------------------------------------
TestSuite : Vexlow Limiter
-------------------------------------------------------------

[Scan Buses]
Info:  ===Scan Buses ====================================
[Succeeded]

[Parameter Bypass persistence]
Info:  ===Parameter Bypass persistence ====================================
[Succeeded]

-------------------------------------------------------------
Result: 2 tests passed, 0 tests failed
-------------------------------------------------------------
"""
FAILED = CLEAN.replace(
    "Info:  ===Parameter Bypass persistence ====================================\n[Succeeded]",
    "Info:  ===Parameter Bypass persistence ====================================\n"
    "ERROR: The bypass parameter was not correctly set!\n[XXXXXXX Failed]").replace(
    "2 tests passed, 0 tests failed", "1 tests passed, 1 tests failed")
CUT = CLEAN[:CLEAN.index("-------------------------------------------------------------\nResult")]
ERROR_IN_PASS = CLEAN.replace("[Succeeded]\n\n-", "ERROR: a late complaint\n[Succeeded]\n\n-")

# name, the stand-in's output, its standard error, its exit status,
# whether the case passes, what the verdict must say
CASES = [
    ("clean", CLEAN, "", 0, True, "clean (2 tests passed)"),
    ("clean_runner_lines", CLEAN, "wine-run: making the win64 prefix /p (once)\n", 0, True, ""),
    ("clean_crlf", CLEAN.replace("\n", "\r\n"), "", 0, True, ""),
    ("failed_test", FAILED, "", 255, False,
     "failed: [Parameter Bypass persistence]\n    ERROR: The bypass parameter"),
    ("exit_status", CLEAN, "", 3, False, "the validator exited with status 3"),
    ("plugin_line", CLEAN,
     "DPF warning: asked to delete component while edit controller still active (refcount 1)\n",
     0, False, "1 lines on standard error (the plugin's)"),
    ("plugin_lines_counted", CLEAN, "\x1b[31massertion\x1b[0m\n" * 3000 + "other\n", 0, False,
     "3001 lines on standard error (the plugin's) (2 distinct)"),
    ("no_result_line", CUT, "", 0, False, "did not reach its result line"),
    ("error_in_a_passed_test", ERROR_IN_PASS, "", 0, False,
     "passed with errors: [Parameter Bypass persistence]"),
]


def main():
    problems = []
    with tempfile.TemporaryDirectory() as work:
        for name, out, err, status, passes, says in CASES:
            for stream, text in (("out", out), ("err", err)):
                with open(os.path.join(work, f"{name}.{stream}"), "w", newline="") as f:
                    f.write(text)
            stand_in = [sys.executable, "-c",
                        "import sys; sys.stdout.write(open(sys.argv[1], newline='').read()); "
                        "sys.stderr.write(open(sys.argv[2], newline='').read()); "
                        "sys.exit(int(sys.argv[3]))",
                        os.path.join(work, f"{name}.out"), os.path.join(work, f"{name}.err"),
                        str(status)]
            run = subprocess.run([sys.executable, CHECK, "vst3", "/x/vexlow-limiter.vst3", "--"] +
                                 stand_in,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if (run.returncode == 0) != passes:
                problems.append(f"{name}: {'failed' if passes else 'passed'}:\n{run.stdout}")
            elif says not in run.stdout:
                problems.append(f"{name}: the verdict does not say {says!r}:\n{run.stdout}")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(CASES)} verdicts as expected")


main()
