#!/usr/bin/python3
"""The consumer example against a real mosquitto on a free loopback port and a station
written with paho: what it books, discards, refuses as a conflict and acknowledges, each
acknowledgement only once the change is in its file; and two copies sharing the stream
through a group, one of them stopping in the middle, still book each change once.

    consumer_test.py [cases] [group]"""

import signal
import subprocess
import sys
import uuid

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from consumer_support import CONSUMER, Scene, change, query, run, wait

SAME = {}  # the first message again
OTHER = [("Count_D", 99.5), ("Count_C", 1.0), ("product", "Рожь"), ("line", 2), ("netNum", 9)]

# name, messages in order ((kind, values changed from the first message)), what the
# consumer says of each, and what stands in the file: "booked", "discarded" or nothing.
CASES = [
    ("a new change", [("book", SAME)], ["booked"], "booked"),
    ("a repeat", [("book", SAME), ("book", SAME), ("book", SAME)], ["booked", "repeat", "repeat"],
     "booked"),
    ("a repeat with another time", [("book", SAME), ("book", {"time": "2026-03-07T09:05:05+03:00"})],
     ["booked", "repeat"], "booked"),
] + [
    ("a repeat with another %s" % key, [("book", SAME), ("book", {key: value})],
     ["booked", "conflict"], "booked") for key, value in OTHER
] + [
    ("a discard", [("discard", SAME)], ["discarded"], "discarded"),
    ("a discard repeated", [("discard", SAME), ("discard", SAME)], ["discarded", "repeat"],
     "discarded"),
    ("a discard of a booked change", [("book", SAME), ("discard", SAME)], ["booked", "conflict"],
     "booked"),
    ("a booking of a discarded change", [("discard", SAME), ("book", SAME)],
     ["discarded", "conflict"], "discarded"),
]


def cases():
    with Scene() as scene:
        consumer = scene.consumer("accounting-1", "--consumer-id", "acc-one")
        consumer.wait_subscribed()
        # No re-publishing: every message is one the test sent.
        station = scene.station(resend=False)
        for name, messages, said, stands in CASES:
            st = str(uuid.uuid4())
            first = change(st, 7)
            for kind, values in messages:
                message = dict(first, **values)
                if kind == "discard":
                    message["discarded"] = True
                # One at a time: a repeat arrives after the first was acknowledged.
                station.publish_and_wait_ack(st, message)
            cid = first["changeId"]
            assert consumer.outcomes(cid) == said, "%s: %r" % (name, consumer.outcomes(cid))
            assert station.acks(cid) == len(messages), name
            cols = "change_id, station, booked_at, line, net_num, product, count_c, count_d"
            row = (cid, st, first["time"], first["line"], first["netNum"], first["product"],
                   first["Count_C"], first["Count_D"])
            for table, kind in (("bookings", "booked"), ("discards", "discarded")):
                got = query(scene.db, "SELECT %s FROM %s WHERE station=?" % (cols, table), (st,))
                assert got == ([row] if stands == kind else []), \
                    "%s: %s holds %r" % (name, table, got)
            conflicts = query(scene.db, "SELECT what FROM conflicts WHERE station=?", (st,))
            assert len(conflicts) == said.count("conflict"), "%s: %r" % (name, conflicts)
        # Every acknowledgement went to the station of its changes, named the consumer,
        # and came after the change was in the file.
        assert station.ack_messages and all(
            consumer_id == "acc-one" and all(i.startswith(st + ":") for i in ids)
            for st, consumer_id, ids in station.ack_messages), station.ack_messages
        assert station.not_stored == [], station.not_stored


def group():
    with Scene() as scene:
        # The first copy ends (as if killed) on its 25th message, before storing it: what
        # the broker had handed it and it did not acknowledge is re-published by the station.
        copies = [scene.consumer("copy-a", "--group", "acc",
                                 env={"KARVEL_CONSUMER_STOP_AFTER": "25"}),
                  scene.consumer("copy-b", "--group", "acc")]
        for c in copies:
            c.wait_subscribed()
        station = scene.station()
        assert wait(lambda: station.online() == ["copy-a", "copy-b"]), station.statuses
        expected = {}
        sent = []
        for seq in range(80):
            st = "st-a" if seq % 2 else "st-b"
            product = ("Пшеница", "Рожь", "Овёс")[seq % 3]
            c = change(st, seq, product=product, Count_D=10.0 + seq)
            expected[c["changeId"]] = (product, 10.0 + seq)
            sent.append((st, c))
        # Every change once, then a third of them again: the repeats go to either copy.
        # The malformed message goes first, while both copies are there to read it.
        station.publish("st-a", b"not json")
        for st, c in sent + sent[::3]:
            station.publish(st, c)
        station.wait_all_acked(list(expected))

        assert copies[0].proc.wait(10) == 75, "copy-a did not stop as told"
        got = {r[0]: (r[1], r[2])
               for r in query(scene.db, "SELECT change_id, product, count_d FROM bookings")}
        assert got == expected, "wrong bookings: %r" % got
        for cid in expected:
            booked = sum(c.outcomes(cid).count("booked") for c in copies)
            assert booked == 1, "%s booked %d times" % (cid, booked)
        shares = [c.out().count("booked ") for c in copies]
        assert all(s > 0 for s in shares), "one copy got nothing: %r" % shares
        assert station.not_stored == [], station.not_stored
        # What copy-a was handed and did not acknowledge went with its session: only the
        # station's re-publishing brought it to copy-b.
        assert station.resent > 0
        assert wait(lambda: "malformed" in copies[0].err() + copies[1].err())
        assert wait(lambda: station.online() == ["copy-b"]), station.statuses

        totals = query(scene.db, "SELECT COUNT(*), SUM(count_d) FROM bookings WHERE product=?",
                       ("Рожь",))
        out = subprocess.run([sys.executable, CONSUMER, "--db", scene.db, "--totals"],
                             capture_output=True, text=True, check=True).stdout
        rye = [l for l in out.splitlines() if l.startswith("Рожь\t")]
        want = [v[1] for v in expected.values() if v[0] == "Рожь"]
        assert rye == ["Рожь\t%d\t%.4f" % (len(want), sum(want))], out
        assert totals == [(len(want), sum(want))]
        copies[1].stop(signal.SIGTERM)


if __name__ == "__main__":
    raise SystemExit(run({"cases": cases, "group": group}))
