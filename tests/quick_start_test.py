#!/usr/bin/env python3
"""The README's quick start builds the two programs alone, and the presets keep the job limits.

    tests/quick_start_test.py <cmake> <ninja>

- the quick start's first command configures a preset and builds a build preset; configured into
  a folder of its own, what that build preset builds takes nothing of the tests or of gtest
  (while the test command's build, everything, does);
- every build preset runs as many jobs as the test preset of its configure preset.
"""
import json
import re
import subprocess
import sys
import tempfile


def quick_start_presets(readme):
    start = readme.index("## Quick start")
    command = re.search(r"^    (cmake --preset .*)$", readme[start:], re.M).group(1)
    configure = re.search(r"cmake --preset (\S+)", command).group(1)
    build = re.search(r"cmake --build --preset (\S+)", command).group(1)
    return configure, build


def main():
    cmake, ninja = sys.argv[1], sys.argv[2]
    presets = json.load(open("CMakePresets.json"))
    failures = []
    configure, build = quick_start_presets(open("README.md").read())
    building = {p["name"]: p for p in presets["buildPresets"]}[build]
    if building["configurePreset"] != configure:
        failures.append("the quick start's build preset %s is not of its configure preset %s"
                        % (build, configure))
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([cmake, "--preset", configure, "-B", folder], check=True,
                       stdout=subprocess.DEVNULL)

        def inputs(targets):
            return subprocess.run([ninja, "-C", folder, "-t", "inputs"] + targets, check=True,
                                  stdout=subprocess.PIPE, text=True).stdout.split()

        def of_tests(paths):
            return [p for p in paths if "/tests/" in p or "gtest" in p.lower()]

        # A build preset without targets builds everything.
        taken = of_tests(inputs(building.get("targets", ["all"])))
        if taken:
            failures.append("the quick start builds %d inputs of the tests, %s first"
                            % (len(taken), taken[0]))
        if not of_tests(inputs(["all"])):
            failures.append("the whole build holds no test: nothing here was seen")
    test_jobs = {p["configurePreset"]: p.get("execution", {}).get("jobs")
                 for p in presets["testPresets"]}
    for preset in presets["buildPresets"]:
        wanted = test_jobs.get(preset["configurePreset"], next(iter(test_jobs.values())))
        if preset.get("jobs") != wanted:
            failures.append("the build preset %s runs %s jobs, its tests %s"
                            % (preset["name"], preset.get("jobs"), wanted))
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("the quick start (%s, %s) builds the programs alone; %d build presets keep the "
              "tests' job limits" % (configure, build, len(presets["buildPresets"])))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
