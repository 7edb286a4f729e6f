#!/usr/bin/env python3
"""Reference model of the objective id lists of client scripts, on random small objective records.

Usage: objective_lists_reference.py SEED

The records (type 85) are written with definition_fixtures.Record. Ids without a record are left
out at random; the last id always has one, so the type has exactly as many entries as the last
id + 1. Prints, one per line:
  objective ID HEX              the record bytes of objective ID
  day DAY                       the day number the open lists are asked for (two lines)
  open DAY N IDS...             objectives open on the day
  category C N IDS...           objectives of category C (-1: records without a category)
  subcategory C S N IDS...      the category's objectives of subcategory S, in the same order
  listed V N IDS...             objectives with a nested-objective progress entry naming V, once
                                per such entry

The model: an objective is listed when it has a record and is not hidden; it is open on a day
when the day is below its last day (-1 without one); the category and subcategory default to -1;
only the nested-objective progress list (opcode 15) names objectives for the listed lists, not
the nested-objective start lists (opcode 11) nor the stat lists (opcodes 8 and 12), whose ids the
generator draws from the same range so that a list mixed up with them shows.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import definition_fixtures as df  # noqa: E402

OBJECTIVES = 48
DAYS = (100, 101)
CATEGORIES = range(-1, 5)
SUBCATEGORIES = range(-1, 4)


def make(rng):
    o = {
        "hidden": rng.random() < 0.15,
        "category": rng.randint(0, 3) if rng.random() < 0.8 else -1,
        "subcategory": rng.randint(0, 2) if rng.random() < 0.7 else -1,
        "last_day": rng.randint(DAYS[0] - 2, DAYS[1] + 2) if rng.random() < 0.7 else -1,
        "nested": [rng.randrange(OBJECTIVES + 3) for _ in range(rng.choice([0, 0, 1, 2, 3]))],
        "start_nested": [rng.randrange(OBJECTIVES + 3) for _ in range(rng.choice([0, 1]))],
        "stats": [rng.randrange(OBJECTIVES + 3) for _ in range(rng.choice([0, 1, 2]))],
    }
    # Now and then an objective names the same one twice, which lists it twice.
    if o["nested"] and rng.random() < 0.2:
        o["nested"].append(o["nested"][0])
    return o


def encode(o, rng):
    rec = df.Record().op(1).u8(0).text("o")
    ops = []
    if o["hidden"]:
        ops.append(lambda r: r.op(17))
    if o["category"] != -1:
        ops.append(lambda r: r.op(3).u16(o["category"]))
    if o["subcategory"] != -1:
        ops.append(lambda r: r.op(16).u16(o["subcategory"]))
    if o["last_day"] != -1:
        ops.append(lambda r: r.op(6).u16(o["last_day"]))
    if o["nested"]:
        def nested(r):
            r.op(15).smart(len(o["nested"]))
            for i in o["nested"]:
                df.goal_id_entry(r, rng.randrange(3), i)
        ops.append(nested)
    if o["start_nested"]:
        def start(r):
            r.op(11).smart(len(o["start_nested"]))
            for i in o["start_nested"]:
                df.goal_id_entry(r, 0, i)
        ops.append(start)
    if o["stats"]:
        def stats(r):
            r.op(12).smart(1)
            df.goal_list_entry(r, 0, 5, o["stats"])
            r.op(8).smart(1)
            df.goal_list_entry(r, 0, 5, o["stats"])
        ops.append(stats)
    rng.shuffle(ops)
    for write in ops:
        write(rec)
    return rec.end()


def main():
    rng = random.Random(int(sys.argv[1]))
    objectives = {}
    for i in range(OBJECTIVES):
        if i == OBJECTIVES - 1 or rng.random() < 0.85:
            objectives[i] = make(rng)
    for i, o in sorted(objectives.items()):
        print("objective %d %s" % (i, encode(o, rng).hex()))

    listed = [i for i, o in sorted(objectives.items()) if not o["hidden"]]

    def line(prefix, ids):
        print(" ".join([prefix, str(len(ids))] + [str(i) for i in ids]))

    for day in DAYS:
        print("day %d" % day)
        line("open %d" % day, [i for i in listed if day < objectives[i]["last_day"]])
    for c in CATEGORIES:
        of_category = [i for i in listed if objectives[i]["category"] == c]
        line("category %d" % c, of_category)
        for s in SUBCATEGORIES:
            line("subcategory %d %d" % (c, s), [i for i in of_category if objectives[i]["subcategory"] == s])
    for v in range(OBJECTIVES + 3):
        line("listed %d" % v, [i for i in listed for n in objectives[i]["nested"] if n == v])


if __name__ == "__main__":
    main()
