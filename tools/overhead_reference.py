#!/usr/bin/env python3
"""Independent model of the marks and bars above a character: mark slots with timed marks
placed round robin or by their type's replace mode, and bar slots holding lists of timed
updates ordered by the bars' priorities. Written from the rules with plain Python lists.

Script lines (whitespace separated):

    limits M B L                      mark slots, bar slots (= updates kept per bar), bars in use
    marktype T DURATION MODE          a mark type definition
    bartype ID PRIORITY               a bar type definition
    mark T VALUE T2 VALUE2 NOW DELAY  place a mark
    bar ID TIME V1 V2 SPAN            record a bar update
    remove INDEX                      remove the bar in a slot

Output: one line per mark, bar and remove line:
    next N |{ type,value,end,type2,value2,duration} |{ bar slot / bar slot ...}
where a bar slot is its nodes "id:time,v1,v2,span" separated by spaces, or "-" when empty.
(one group per bar slot, "-" for an empty one).
"""
import sys

M32 = 0xFFFFFFFF


def s32(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def u32(v):
    return v & M32


class Status:
    def __init__(self, marks, bars, limit):
        # Counts from a damaged record: none below 0, at most 256.
        marks = min(max(marks, 0), 256)
        bars = min(max(bars, 0), 256)
        self.next = 0
        self.marks = [[-1, -1, 0, -1, -1, 0] for _ in range(marks)]
        self.update_limit = bars
        self.bar_limit = limit
        self.bars = [[] for _ in range(bars)]  # each: list of [id, priority, time, v1, v2, span]

    def free(self, m, now):
        return m[0] == -1 or u32(m[2]) <= u32(now)

    def add_mark(self, types, t, value, t2, v2, now, delay):
        n = len(self.marks)
        if n == 0:
            return
        running = sum(0 if self.free(m, now) else 1 for m in self.marks)
        busy = running == n
        idle = running == 0

        def round_robin():
            if idle:
                self.next = 0
            i = self.next
            for _ in range(n):
                self.next = (i + 1) % n
                if self.free(self.marks[i], now):
                    return i
                i = self.next
            return -1

        d = types.get(t) if t != -1 else None
        if t == -1 or d is None:
            if busy:
                return
            duration = 0 if t == -1 else 70
            slot = round_robin()
        else:
            duration, mode = d
            if not busy:
                slot = round_robin()
            elif mode == -1:
                return
            elif mode == 0:
                slot = min(range(n), key=lambda i: (self.marks[i][2], i))
            elif mode == 1:
                slot = min(range(n), key=lambda i: (self.marks[i][1], i))
                if not value > self.marks[slot][1]:
                    return
            else:
                slot = 0
        if slot < 0:
            return
        self.marks[slot] = [t, value, s32(now + delay + duration), t2, v2, duration]

    def add_bar(self, bartypes, bid, time, v1, v2, span):
        if bid not in bartypes:
            return
        prio = bartypes[bid]
        node = [bid, prio, u32(time), v1, v2, span]
        last_lower = -1
        k = 0
        while k < len(self.bars):
            lst = self.bars[k]
            if not lst:
                break
            if lst[0][0] == bid:
                for nd in lst:
                    if nd[2] == node[2]:
                        nd[:] = node
                        return
                if not any(nd[2] <= node[2] for nd in lst):
                    lst.append(node)
                    if len(lst) > self.update_limit:
                        lst.pop(0)
                elif len(lst) < self.update_limit:
                    lst.insert(0, node)
                return
            if lst[0][1] < prio:
                last_lower = k
            k += 1
        if k >= self.bar_limit:
            return
        p = last_lower + 1
        if p == len(self.bars):
            return
        # Every list from p on moves up one slot; the last one comes round to p, emptied.
        self.bars = self.bars[:p] + [[node]] + self.bars[p:-1]

    def remove(self, index):
        if index < 0 or index >= len(self.bars):
            return
        del self.bars[index]
        self.bars.append([])

    def line(self):
        marks = ''.join(' ' + ','.join(str(v) for v in m) for m in self.marks)
        bars = ' / '.join(' '.join('%d:%d,%d,%d,%d' % (n[0], n[2], n[3], n[4], n[5]) for n in b) if b else '-'
                          for b in self.bars)
        return 'next %d |%s |%s' % (self.next, marks, ' ' + bars if self.bars else '')


def main():
    types = {}
    bartypes = {}
    status = None
    out = []
    for line in open(sys.argv[1]).read().split('\n'):
        w = line.split()
        if not w:
            continue
        op, a = w[0], [int(x) for x in w[1:]]
        if op == 'limits':
            status = Status(a[0], a[1], a[2])
        elif op == 'marktype':
            types[a[0]] = (a[1], a[2])
        elif op == 'bartype':
            bartypes[a[0]] = a[1]
        elif op == 'mark':
            status.add_mark(types, a[0], a[1], a[2], a[3], a[4], a[5])
            out.append(status.line())
        elif op == 'bar':
            status.add_bar(bartypes, a[0], a[1], a[2], a[3], a[4])
            out.append(status.line())
        elif op == 'remove':
            status.remove(a[0])
            out.append(status.line())
    sys.stdout.write(''.join(l + '\n' for l in out))


if __name__ == '__main__':
    main()
