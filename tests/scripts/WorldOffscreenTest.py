#!/usr/bin/env python3
"""The world frames of the road drawn headless: the client under SDL's offscreen video driver (no
X display, no SDL window; it draws into its main context's own surface) plays scripts/run.sh's
road into the world, draws its frames and captures a world frame, which is compared with
tools/world_reference.py as under Xvfb: the flat world's scene target and window frame, and the
served world's scene target.

  WorldOffscreenTest.py CLIENT [unittest arguments]
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import RoadUnderXTest as road  # noqa: E402
import FlatWorldUnderXTest as flat  # noqa: E402
import ServedWorldUnderXTest as served  # noqa: E402

# The client alone gets the offscreen driver; a display the test may run under is kept from it,
# so that nothing can fall back to X.
OFFSCREEN = {"SDL_VIDEODRIVER": "offscreen", "DISPLAY": ""}


class FlatWorldOffscreen(flat.FlatWorldUnderX):
    EXTRA_ENV = dict(flat.FlatWorldUnderX.EXTRA_ENV, **OFFSCREEN)


class ServedWorldOffscreen(served.ServedWorldUnderX):
    EXTRA_ENV = dict(OFFSCREEN)


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    road.main()
