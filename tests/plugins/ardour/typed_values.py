#!/usr/bin/env python3
"""render.py's check at values a musician types, whose normalized position is
no short binary fraction (the shaper's Y4 at -5 and Y2 at -22.2; the
limiter's threshold at -6 and release at 150 ms): Ardour keeps a VST3
parameter's normalized value in single precision, so the plugin must take the
value typed from it, and the export must be the module's output at those
values bit for bit, in VST3 as in LV2.

    typed_values.py VEXHOST PACK BUILD_DIR SOURCE_DIR WORK_DIR FORMAT CASE RATE

The arguments are render.py's; CASE is one of CASES below.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render  # noqa: E402

CASES = {
    "shaper-typed": ("shaper", {"y4": -5, "y2": -22.2}),
    "limiter-typed": ("limiter", {"threshold": -6, "release": 150}),
}

if __name__ == "__main__":
    render.CASES.update(CASES)
    sys.exit(render.main())
