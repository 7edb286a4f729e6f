#!/usr/bin/env python3
"""Builds the test world: its models, materials, textures, animations, terrain, map squares,
scenery, lights and environments, into the archive tree that tools/archive_server.py serves
beside the login tree of tools/ui_content.py.

Each kind of content has its own module in tools/world/; this file only dispatches:

  world_content.py <kind> OUT ... [options of that kind]

`world_content.py --help` lists the kinds; `world_content.py <kind> --help` their options. The
builders are written from the file formats alone and use only python3's standard library.
"""
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# Kind name -> module of tools/world/ whose main(argv) builds it.
KINDS = {
    "animated-models": "animated_models",
    "animations": "animations",
    "arm-animation": "arm_animation",
    "ground-reference": "ground_reference",
    "light-grid": "light_grid",
    "map": "square_map",
    "materials": "materials",
    "model-build": "model_build",
    "model-edits": "model_edits",
    "model-merge": "model_merge",
    "models": "models",
    "particles": "particles",
    "placed-batch": "placed_batch",
    "scene-entities": "scene_entities",
    "square-contents": "square_contents",
    "terrain": "terrain",
    "textures": "textures",
    "world": "test_world",
    "world_map": "world_map",
}


def main(argv):
    if len(argv) < 1 or argv[0] in ("-h", "--help") or argv[0] not in KINDS:
        print(__doc__.strip(), file=sys.stderr)
        print("\nkinds: " + (", ".join(sorted(KINDS)) or "(none yet)"), file=sys.stderr)
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    module = importlib.import_module("world." + KINDS[argv[0]])
    return module.main(argv[1:]) or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
