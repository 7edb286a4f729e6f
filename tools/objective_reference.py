#!/usr/bin/env python3
"""Reference model of the objective evaluations of client scripts, on random small objective
records (type 85) written with definition_fixtures.Record.

Usage: objective_reference.py SEED

Prints, one per line:
  objective ID HEX        the record bytes of objective ID (ids 0 .. N-1 all have one)
  var ID VALUE            a client variable's value (unlisted variables read 0)
  bit ID VALUE            a bit variable's value (unlisted ones read 0)
  stat INDEX LEVEL        the stat table, indexes 0 .. n-1
  day DAY                 the current day number
  state ID STATE          the objective's state today, with a fresh memo
  set ID S MET            whether requirement set S of the objective is met today (1 or 0)
  anyset ID MET           whether any of its sets is met today
  total SUM               value M summed over the objectives done on day 0

The model follows the record format and the evaluation as the client's documentation gives them:
completion parts (kinds walked stat sums, variable sums, bit-variable sums, variable bit tests,
bit-variable bit tests, nested objectives; progress shares of 10000 / required parts per part,
divided among the part's entries), the reached states (-3) and the start slots (-1), and for the
requirement sets the set walk with bit tests compared for equality and nested objectives met when
reached or done, one memo per operation. Records stay inside the data model: nested objectives
only name higher ids (no cycles), sums and thresholds are not negative, every part has entries.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import definition_fixtures as df  # noqa: E402

N = 12
VARIABLES = 4
STATS = 3
DAY = 50
STAT, VAR, BITS, VARBIT, BITBIT, TASK, NESTED = range(7)
PART_OPS = {STAT: 12, VAR: 13, BITS: 14, VARBIT: 23, BITBIT: 25, NESTED: 15}
START_OPS = {STAT: 8, VAR: 9, BITS: 10, VARBIT: 22, BITBIT: 24, NESTED: 11}


def entry(rng, oid, key):
    kinds = [STAT, VAR, BITS, VARBIT, BITBIT] + ([NESTED] if oid + 1 < N else [])
    kind = rng.choice(kinds)
    e = {"kind": kind, "key": key, "param": -1, "extra": -1, "ids": []}
    if kind in (STAT, VAR, BITS):
        e["param"] = rng.randint(0, 7)
        limit = STATS if kind == STAT else VARIABLES
        e["ids"] = [rng.randrange(limit) for _ in range(rng.choice([0, 1, 1, 2]))]
    elif kind in (VARBIT, BITBIT):
        e["param"] = rng.randint(0, 1)
        e["extra"] = rng.randint(0, 3)
        e["ids"] = [rng.randrange(VARIABLES)]
    else:
        e["ids"] = [rng.randint(oid + 1, N - 1)]
    return e


def make(rng, oid):
    o = {"hidden": rng.random() < 0.1, "points": rng.randint(0, 4), "last_day": -1}
    if rng.random() < 0.3:
        o["last_day"] = DAY + rng.randint(-1, 1)
    # Completion parts: several parts only with opcode 30 (else every entry is part 0's).
    parts = rng.choice([1, 1, 2, 3])
    o["parts"] = [entry(rng, oid, k) for k in range(parts) for _ in range(rng.randint(1, 3))]
    o["part_counts"] = None
    if parts > 1 or rng.random() < 0.3:
        o["part_counts"] = [rng.randint(0, sum(1 for e in o["parts"] if e["key"] == k)) for k in range(parts)]
    o["required_parts"] = rng.randint(1, parts) if rng.random() < 0.5 else None
    # Start slots: several only with opcode 28.
    o["start"] = []
    o["slot_counts"] = None
    o["required_slots"] = None
    if rng.random() < 0.5:
        slots = rng.choice([1, 2])
        o["start"] = [entry(rng, oid, s) for s in range(slots) for _ in range(rng.randint(1, 2))]
        if slots > 1 or rng.random() < 0.5:
            o["slot_counts"] = [rng.randint(0, sum(1 for e in o["start"] if e["key"] == s)) for s in range(slots)]
            if rng.random() < 0.5:
                o["required_slots"] = rng.randint(1, slots)
    return o


def write_entry(rec, e, start):
    if e["kind"] in (STAT, VAR, BITS):
        wide = e["kind"] != STAT
        df.goal_list_entry(rec, e["key"], e["param"], e["ids"], None, wide=wide)
    elif e["kind"] in (VARBIT, BITBIT):
        df.goal_bit_entry(rec, e["key"], e["ids"][0], e["param"], e["extra"])
    else:
        df.goal_id_entry(rec, e["key"], e["ids"][0])


def encode(o):
    rec = df.Record()
    if o["hidden"]:
        rec.op(17)
    rec.op(5).u8(o["points"])
    if o["last_day"] != -1:
        rec.op(6).u16(o["last_day"])
    for table, key in ((PART_OPS, "parts"), (START_OPS, "start")):
        for kind, opcode in table.items():
            entries = [e for e in o[key] if e["kind"] == kind]
            if entries:
                rec.op(opcode).smart(len(entries))
                for e in entries:
                    write_entry(rec, e, key == "start")
    if o["part_counts"] is not None:
        rec.op(30).smart(len(o["part_counts"]))
        for c in o["part_counts"]:
            rec.smart(c)
    if o["required_parts"] is not None:
        rec.op(31).u8(o["required_parts"])
    if o["slot_counts"] is not None:
        rec.op(28).smart(len(o["slot_counts"]))
        for c in o["slot_counts"]:
            rec.smart(c)
    if o["required_slots"] is not None:
        rec.op(29).u8(o["required_slots"])
    return rec.end()


def post_decode(o):
    """The counts the record implies once decoded."""
    start = o["start"]
    slot_counts = list(o["slot_counts"]) if o["slot_counts"] is not None else []
    if not slot_counts and len(start) > 0:
        slot_counts = [len(start)]
    o["d_slot_counts"] = slot_counts
    o["d_required_slots"] = o["required_slots"] if o["required_slots"] is not None else len(slot_counts)
    total = len(o["parts"])
    counts = list(o["part_counts"]) if o["part_counts"] is not None else [total]
    n = len(counts)
    o["d_required_parts"] = o["required_parts"] if o["required_parts"] is not None else n
    if n == 1:
        o["d_entry_counts"] = [total]
    else:
        per = [sum(1 for e in o["parts"] if e["key"] == k) for k in range(n)]
        counts = [per[k] if counts[k] == 0 else counts[k] for k in range(n)]
        o["d_entry_counts"] = per
    o["d_part_counts"] = counts
    # The lists per start kind, as the decoder makes them: opcode 9 first makes as many lists
    # as it has entries, the others only as many as the highest slot needs.
    lists = {}
    for kind in START_OPS:
        entries = [e for e in start if e["kind"] == kind]
        count = len(entries) if kind == VAR and entries else 0
        for e in entries:
            count = max(count, e["key"] + 1)
        lists[kind] = [[e for e in entries if e["key"] == s] for s in range(count)]
    o["d_lists"] = lists


class Player:
    def __init__(self, rng, objectives):
        self.objectives = objectives
        self.variables = {v: rng.randint(0, 8) for v in range(VARIABLES) if rng.random() < 0.8}
        self.bits = {v: rng.randint(0, 8) for v in range(VARIABLES) if rng.random() < 0.8}
        self.levels = [rng.randint(0, 6) for _ in range(STATS)]

    def value(self, kind, i):
        if kind in (STAT,):
            return self.levels[i]
        if kind in (VAR, VARBIT):
            return self.variables.get(i, 0)
        return self.bits.get(i, 0)

    def sum(self, e):
        return sum(self.value(e["kind"], i) for i in e["ids"])

    def bit(self, e):
        return (self.value(e["kind"], e["ids"][0]) >> (e["extra"] & 31)) & 1

    def prerequisite(self, gid, day, memo, store):
        if gid in memo:
            return memo[gid]
        status = self.evaluate(gid, day, memo)
        if store:
            memo[gid] = status
        return status

    def evaluate(self, oid, day, memo):
        o = self.objectives[oid]
        if o["hidden"]:
            return -4
        R = o["d_required_parts"]
        counts = o["d_part_counts"]
        n = len(counts)
        unit = 10000 // R
        done_count = 0
        combined = [False] * n
        progress = [0] * n
        for k in range(n):
            part_unit = unit // o["d_entry_counts"][k]
            required = counts[k]
            met = 0
            satisfied = 0
            done = False
            for kind in (STAT, VAR, BITS, VARBIT, BITBIT, TASK, NESTED):
                for e in o["parts"]:
                    if e["kind"] != kind or e["key"] != k:
                        continue
                    is_met = False
                    if kind in (STAT, VAR, BITS):
                        s = self.sum(e)
                        if s < e["param"]:
                            progress[k] += s * part_unit // e["param"]
                        else:
                            is_met = True
                    elif kind in (VARBIT, BITBIT):
                        is_met = self.bit(e) >= e["param"]
                    else:
                        status = self.prerequisite(e["ids"][0], day, memo, True)
                        if status == -2:
                            is_met = True
                        elif status == -3:
                            satisfied += 1
                        elif status >= 1:
                            progress[k] += status * part_unit // 10000
                    if not is_met:
                        continue
                    met += 1
                    if met == required and not done:
                        done = True
                        done_count += 1
                        if done_count == R:
                            return -2
                    progress[k] += part_unit
            combined[k] = done or (satisfied != 0 and required <= met + satisfied)
        if n >= 1 and sum(combined) >= R:
            return -3
        if day < o["last_day"]:
            return -3
        if o["d_required_slots"] > 0 and not self.start_met(o, day, memo):
            memo[oid] = -1
            return -1
        if R >= n:
            return sum(progress)
        return sum(sorted(progress, reverse=True)[:R])

    def start_met(self, o, day, memo):
        slot_counts = o["d_slot_counts"]
        if not slot_counts:
            return False
        flagged = 0
        for s, required in enumerate(slot_counts):
            met = 0
            for kind in (STAT, VAR, BITS, VARBIT, BITBIT, TASK, NESTED):
                lists = o["d_lists"].get(kind, [])
                if len(lists) <= s:
                    continue
                for e in lists[s]:
                    if kind in (STAT, VAR, BITS):
                        is_met = self.sum(e) >= e["param"]
                    elif kind in (VARBIT, BITBIT):
                        is_met = self.bit(e) != e["param"]
                    else:
                        is_met = self.prerequisite(e["ids"][0], day, memo, False) in (-3, -2)
                    if not is_met:
                        continue
                    met += 1
                    if met == required:
                        flagged += 1
                        if flagged == o["d_required_slots"]:
                            return True
                        break
        return False

    # The requirement set operations.
    def set_count(self, o):
        return max(len(lists) for lists in o["d_lists"].values())

    def set_met(self, o, s, day, memo):
        required = o["d_slot_counts"][s] if s < len(o["d_slot_counts"]) else 0
        met = 0
        for kind in (STAT, VAR, BITS, VARBIT, BITBIT, TASK, NESTED):
            lists = o["d_lists"].get(kind, [])
            if len(lists) <= s:
                continue
            for e in lists[s]:
                if kind in (STAT, VAR, BITS):
                    is_met = self.sum(e) >= e["param"]
                elif kind in (VARBIT, BITBIT):
                    is_met = self.bit(e) == e["param"]
                else:
                    gid = e["ids"][0]
                    if gid not in memo:
                        memo[gid] = self.evaluate(gid, day, memo)
                    is_met = memo[gid] in (-3, -2)
                if is_met:
                    met += 1
                    if met == required:
                        return True
        return False


def main():
    rng = random.Random(int(sys.argv[1]))
    objectives = [make(rng, i) for i in range(N)]
    for i, o in enumerate(objectives):
        print("objective %d %s" % (i, encode(o).hex()))
        post_decode(o)
    p = Player(rng, objectives)
    for v, value in sorted(p.variables.items()):
        print("var %d %d" % (v, value))
    for v, value in sorted(p.bits.items()):
        print("bit %d %d" % (v, value))
    for s, level in enumerate(p.levels):
        print("stat %d %d" % (s, level))
    print("day %d" % DAY)
    for i, o in enumerate(objectives):
        print("state %d %d" % (i, p.evaluate(i, DAY, {})))
        sets = p.set_count(o)
        if o["hidden"]:
            print("set %d 0 0" % i)
            print("anyset %d 0" % i)
        elif sets == 0:
            print("set %d 0 1" % i)
            print("anyset %d 1" % i)
        else:
            for s in range(sets):
                print("set %d %d %d" % (i, s, p.set_met(o, s, DAY, {})))
            memo = {}
            print("anyset %d %d" % (i, any(p.set_met(o, s, DAY, memo) for s in range(sets))))
    memo = {}
    for i, o in enumerate(objectives):
        if o["points"] != 0 and i not in memo:
            memo[i] = p.evaluate(i, 0, memo)
    print("total %d" % sum(objectives[i]["points"] for i, status in memo.items() if status == -2))


if __name__ == "__main__":
    main()
