#!/usr/bin/python3
"""The consumer example coming and going, against a real mosquitto on a free loopback port
and a station written with paho: its retained status (online, offline on a clean stop,
offline as its last will when killed), the bookings that wait in its persistent session
while it is stopped, and a consumer that ends between receiving and storing: restarted,
it books every change once and everything is acknowledged.

    consumer_recovery_test.py [status] [session] [stop_before_commit]"""

import signal
import sys
import uuid

import paho.mqtt.client as mqtt

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from consumer_support import PREFIX, Scene, change, query, run, wait


def retained_status(broker, consumer_id):
    """What a newcomer finds on the consumer's status topic."""
    got = []
    c = mqtt.Client(client_id="reader-%s" % uuid.uuid4())
    c.on_message = lambda _c, _u, m: got.append((m.payload.decode(), bool(m.retain)))
    c.connect("127.0.0.1", broker.port)
    c.subscribe("%s/accounting/%s/status" % (PREFIX, consumer_id), qos=1)
    c.loop_start()
    try:
        assert wait(lambda: got), "nothing retained for %s" % consumer_id
        return got[0]
    finally:
        c.loop_stop()
        c.disconnect()


def status():
    with Scene() as scene:
        station = scene.station()
        consumer = None
        # Online once subscribed; offline when stopped cleanly; online again; offline as
        # the last will when killed (a killed process says nothing itself).
        steps = [("start", None, "online"), ("stop", signal.SIGTERM, "offline"),
                 ("start", None, "online"), ("stop", signal.SIGKILL, "offline")]
        for what, sig, want in steps:
            seen = len(station.statuses)
            if what == "start" and consumer is None:
                consumer = scene.consumer("accounting-host1")  # consumer id: the client id
            elif what == "start":
                consumer.start()
            if sig:
                code = consumer.stop(sig)
                assert code == (0 if sig == signal.SIGTERM else -signal.SIGKILL), code
            assert wait(lambda: len(station.statuses) > seen), "%s: no status" % what
            assert station.statuses[seen][:2] == ("accounting-host1", want), station.statuses
            assert retained_status(scene.broker, "accounting-host1") == (want, True)
        assert [s[1] for s in station.statuses] == [w for _, _, w in steps], station.statuses


def session():
    with Scene() as scene:
        # No re-publishing: what reaches the consumer comes from its session.
        station = scene.station(resend=False)
        consumer = scene.consumer("accounting-1")
        consumer.wait_subscribed()
        st = str(uuid.uuid4())
        first = [change(st, seq) for seq in range(10)]
        for c in first:
            station.publish(st, c)
        station.wait_all_acked([c["changeId"] for c in first])
        assert consumer.stop(signal.SIGTERM) == 0
        assert wait(lambda: station.online() == [])
        later = [change(st, seq) for seq in range(10, 30)]
        for c in later:
            station.publish(st, c)
        assert query(scene.db, "SELECT COUNT(*) FROM bookings") == [(10,)]
        starts = consumer.start()
        consumer.wait_subscribed(starts)
        ids = [c["changeId"] for c in first + later]
        station.wait_all_acked(ids)
        got = [r[0] for r in query(scene.db, "SELECT change_id FROM bookings ORDER BY rowid")]
        assert got == ids, got
        assert station.not_stored == [], station.not_stored


def stop_before_commit():
    with Scene() as scene:
        station = scene.station(resend=False)
        consumer = scene.consumer("accounting-1", env={"KARVEL_CONSUMER_STOP_AFTER": "6"})
        consumer.wait_subscribed()
        st = str(uuid.uuid4())
        changes = [change(st, seq) for seq in range(40)]
        ids = [c["changeId"] for c in changes]
        for c in changes:
            station.publish(st, c)
        assert consumer.proc.wait(10) == 75, "the consumer did not stop as told"
        # It stored the five before the sixth, and not the sixth.
        got = [r[0] for r in query(scene.db, "SELECT change_id FROM bookings ORDER BY rowid")]
        assert got == ids[:5], got
        assert wait(lambda: station.online() == []), "no last will"

        # Restarted: the sixth, which the broker never had acknowledged, and the rest come
        # from its session, without any re-publishing.
        starts = consumer.start(env={"KARVEL_CONSUMER_STOP_AFTER": "0"})
        consumer.wait_subscribed(starts)
        station.wait_all_acked(ids[5:])
        # Acknowledgements of the first five may have gone with the stopped consumer: the
        # station re-publishes them, and they are acknowledged as repeats.
        station.resend = True
        station.wait_all_acked(ids)
        got = [r[0] for r in query(scene.db, "SELECT change_id FROM bookings ORDER BY rowid")]
        assert got == ids, got
        for cid in ids:
            said = consumer.outcomes(cid)
            assert said.count("booked") == 1 and set(said) <= {"booked", "repeat"}, (cid, said)
        assert station.not_stored == [], station.not_stored


if __name__ == "__main__":
    raise SystemExit(run({"status": status, "session": session,
                          "stop_before_commit": stop_before_commit}))
