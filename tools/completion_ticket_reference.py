#!/usr/bin/env python3
"""Independent model of the completion ticket registry: per server cycle a group of tickets
{index: [stage, done]}, groups in ascending id, and the walk that decides whether a ticket may
complete. Written from the rules, with plain Python lists and dicts.

Script lines (whitespace separated; T is a ticket number, each ticket starts unassigned):

    acquire T <stage> <group>     mark T      complete T <frame>
    release T                     clear T     advance      reset <cycle>

Output: one line per script line: the answer of acquire (the stage) or complete (0/1), or "-",
followed by " | " and the state: the groups as id:next:lastStage:lastFrame:entries:done, then
"cycle <current> <latched>".
"""
import sys

MASK = 0xFFFFFFFF


class Registry:
    def __init__(self):
        self.groups = []  # ascending id
        self.cycle = 0
        self.latched = 0

    def find(self, gid):
        for g in self.groups:
            if g['id'] == gid:
                return g
        return None

    def find_or_create(self, gid):
        g = self.find(gid)
        if g is not None:
            return g
        g = {'id': gid, 'next': 1, 'entries': {}, 'last_stage': 99, 'last_frame': 0}
        at = len(self.groups)
        while at > 0 and self.groups[at - 1]['id'] > gid:
            at -= 1
        self.groups.insert(at, g)
        return g

    def remove(self, g):
        self.groups.remove(g)

    def acquire(self, t, stage, gid):
        t['stage'] = stage
        t['complete'] = False
        t['marked'] = False
        if gid != 0 and self.cycle <= ((gid & MASK) + 4) & MASK:
            g = self.find_or_create(gid)
            t['group'] = gid
            t['index'] = g['next']
            g['next'] += 1
            g['entries'][t['index']] = [stage, False]
        return t['stage']

    def mark(self, t):
        if t['index'] == -1 or t['marked']:
            return
        t['marked'] = True
        if t['group'] == 0:
            return
        g = self.find(t['group'])
        if g is not None and t['index'] in g['entries']:
            g['entries'][t['index']][1] = True

    def complete(self, t, frame):
        if t['complete']:
            return True
        if t['index'] == -1 or t['group'] == 0:
            t['complete'] = True
            return True
        if (t['group'] & MASK) == self.cycle:
            return False
        for g in self.groups:
            if t['group'] < g['id']:
                t['complete'] = True
                return True
            if t['stage'] >= g['last_stage']:
                if not frame > g['last_frame']:
                    return False
            else:
                if any(not done and stage >= t['stage'] for stage, done in g['entries'].values()):
                    return False
                g['last_stage'] = t['stage']
                if len(g['entries']) > 1:
                    g['last_frame'] = frame
                    return False
                g['last_frame'] = frame - 1
            if g['id'] == t['group']:
                if self.latched == 0:
                    self.latched = self.cycle
                t['complete'] = True
                return True
        return False

    def release(self, t):
        if t['group'] == 0:
            return
        g = self.find(t['group'])
        if t['index'] != -1:
            if g is not None:
                g['entries'].pop(t['index'], None)
            t['index'] = -1
            t['group'] = 0
        if g is not None and not g['entries']:
            self.remove(g)

    def drop_stale(self):
        first = None
        for g in self.groups:
            if all(done for _, done in g['entries'].values()):
                first = g
                break
        if first is None or first['id'] <= 0:
            return
        for h in list(self.groups):
            if h['id'] == first['id']:
                return
            if not h['entries'] and (h['id'] & MASK) != self.cycle:
                self.remove(h)
                return
            if not all(done for _, done in h['entries'].values()):
                if self.latched != 0 and self.cycle > h['id'] + 16 and self.latched < h['id']:
                    h['last_stage'] = 0
                    self.remove(h)
                    return

    def state(self):
        parts = ['%d:%d:%d:%d:%d:%d' % (g['id'], g['next'], g['last_stage'], g['last_frame'], len(g['entries']),
                                        sum(1 for _, done in g['entries'].values() if done)) for g in self.groups]
        return ' '.join(parts + ['cycle', str(self.cycle), str(self.latched)])


def main():
    registry = Registry()
    tickets = {}
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    for line in source:
        words = line.split()
        if not words:
            continue
        op = words[0]
        answer = '-'
        if op in ('acquire', 'mark', 'complete', 'release', 'clear'):
            t = tickets.setdefault(int(words[1]), {'stage': 0, 'index': -1, 'group': 0,
                                                    'complete': False, 'marked': False})
        if op == 'acquire':
            answer = str(registry.acquire(t, int(words[2]), int(words[3])))
        elif op == 'mark':
            registry.mark(t)
        elif op == 'complete':
            answer = '1' if registry.complete(t, int(words[2])) else '0'
        elif op == 'release':
            registry.release(t)
        elif op == 'clear':
            registry.release(t)
            t['index'] = -1
            t['group'] = 0
        elif op == 'advance':
            registry.cycle = (registry.cycle + 1) & MASK
            registry.drop_stale()
        elif op == 'reset':
            registry.cycle = int(words[1])
            registry.latched = 0
        print(answer + ' | ' + registry.state())


if __name__ == '__main__':
    main()
