"""What the consumer tests share: a real mosquitto on a free loopback port, the consumer
example as a process, and a station written with paho that publishes bookings, reads the
acknowledgements and the consumers' status, and re-publishes what was not acknowledged."""

import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import uuid

import paho.mqtt.client as mqtt

HERE = os.path.dirname(os.path.abspath(__file__))
CONSUMER = os.path.join(HERE, "..", "..", "docs", "examples", "mqtt_consumer.py")
PREFIX = "karvel"


def wait(cond, seconds=30):
    """Waits for cond; the time is only how long to wait before failing."""
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return bool(cond())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def query(db, sql, args=()):
    """Rows of a committed state of the file (empty before the consumer made it)."""
    if not os.path.exists(db):
        return []
    con = sqlite3.connect(db)
    try:
        return con.execute(sql, args).fetchall()
    except sqlite3.OperationalError:
        return []
    finally:
        con.close()


def change(station, seq, **values):
    c = {"changeId": "%s:%d" % (station, seq), "time": "2026-03-07T09:05:04.250+03:00",
         "line": 1 + seq % 4, "netNum": 5, "product": "Пшеница",
         "Count_C": 1000.0 + seq, "Count_D": 10.0 + seq}
    c.update(values)
    return c


class Broker:
    def __init__(self, tmp):
        self.port = free_port()
        conf = os.path.join(tmp, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\n" % self.port)
            if os.getuid() == 0:
                f.write("user root\n")
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
        assert wait(lambda: port_open(self.port)), "the broker did not start"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Consumer:
    """The example as a process; its stdout and stderr go to files of their own."""

    def __init__(self, tmp, broker, db, client_id, *extra, env=None):
        self.out_path = os.path.join(tmp, client_id + ".out")
        self.err_path = os.path.join(tmp, client_id + ".err")
        self.args = [sys.executable, CONSUMER, "--port", str(broker.port), "--db", db,
                     "--client-id", client_id] + list(extra)
        self.proc = None
        self.start(env)

    def start(self, env=None):
        starts = self.out().count("subscribed")
        full_env = dict(os.environ, **(env or {}))
        with open(self.out_path, "a") as out, open(self.err_path, "a") as err:
            self.proc = subprocess.Popen(self.args, stdout=out, stderr=err, env=full_env)
        return starts

    def wait_subscribed(self, starts_before=0):
        assert wait(lambda: self.out().count("subscribed") > starts_before), \
            "no subscription: %s" % self.err()[-500:]

    def out(self):
        return open(self.out_path).read() if os.path.exists(self.out_path) else ""

    def err(self):
        return open(self.err_path).read() if os.path.exists(self.err_path) else ""

    def outcomes(self, change_id):
        """What the consumer said about one change id, in order."""
        words = [l.split()[0] for l in self.out().splitlines() if (" %s " % change_id) in l + " "]
        words += ["conflict" for l in self.err().splitlines()
                  if "conflict" in l and (" %s," % change_id) in l]
        return words

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(10) if self.proc else None
        return code


class Station:
    """A station as accounting sees it: publishes bookings (QoS 1), reads P/+/ack and the
    consumers' status, and re-publishes, in order, what no consumer acknowledged while
    some consumer is online. An acknowledgement is checked against the consumer's file
    the moment it arrives: the change must already be there."""

    def __init__(self, broker, db, resend=True, resend_s=1.0):
        self.db = db
        self.resend = resend
        self.resend_s = resend_s
        self.lock = threading.Lock()
        self.sent = {}            # change id -> [topic, payload, last publish time], in order
        self.acked = {}           # change id -> number of acknowledgements
        self.ack_messages = []    # (station of the topic, consumer, change ids)
        self.not_stored = []      # ids acknowledged before they were in the file
        self.statuses = []        # (consumer id, payload, retained)
        self.resent = 0
        self.client = mqtt.Client(client_id="station-test-%s" % uuid.uuid4())
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", broker.port)
        self.client.subscribe([("%s/+/ack" % PREFIX, 1), ("%s/accounting/+/status" % PREFIX, 1)])
        self.client.loop_start()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._resend_loop, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.thread.join()
        self.client.loop_stop()
        self.client.disconnect()

    def publish(self, station, payload):
        """payload: a dict (a change) or raw bytes."""
        topic = "%s/%s/booking" % (PREFIX, station)
        data = payload if isinstance(payload, bytes) else json.dumps(payload, ensure_ascii=False)
        if isinstance(payload, dict):
            with self.lock:
                self.sent.pop(payload["changeId"], None)  # to the end: in order
                self.sent[payload["changeId"]] = [topic, data, time.time()]
        self.client.publish(topic, data, qos=1).wait_for_publish()

    def acks(self, change_id):
        with self.lock:
            return self.acked.get(change_id, 0)

    def publish_and_wait_ack(self, station, payload):
        before = self.acks(payload["changeId"])
        self.publish(station, payload)
        assert wait(lambda: self.acks(payload["changeId"]) > before), \
            "%s not acknowledged" % payload["changeId"]

    def wait_all_acked(self, ids):
        ok = wait(lambda: all(self.acks(i) > 0 for i in ids))
        assert ok, "not acknowledged: %r" % [i for i in ids if self.acks(i) == 0]

    def online(self):
        last = {}
        with self.lock:
            for consumer, payload, _ in self.statuses:
                last[consumer] = payload
        return sorted(c for c, p in last.items() if p == "online")

    def _on_message(self, _c, _u, msg):
        parts = msg.topic.split("/")
        if parts[-1] == "status":
            with self.lock:
                self.statuses.append((parts[-2], msg.payload.decode(), bool(msg.retain)))
            return
        ack = json.loads(msg.payload)
        ids = ack["changeIds"]
        stored = {r[0] for r in query(self.db, "SELECT change_id FROM bookings UNION "
                                      "SELECT change_id FROM discards")}
        with self.lock:
            self.ack_messages.append((parts[-2], ack["consumer"], ids))
            self.not_stored += [i for i in ids if i not in stored]
            for i in ids:
                self.acked[i] = self.acked.get(i, 0) + 1

    def _resend_loop(self):
        while not self.stopping.wait(0.1):
            if not self.resend or not self.online():
                continue
            now = time.time()
            with self.lock:
                due = [(i, s) for i, s in self.sent.items()
                       if i not in self.acked and now - s[2] >= self.resend_s]
                for _, s in due:
                    s[2] = now
                self.resent += len(due)
            for _, (topic, data, _) in due:
                self.client.publish(topic, data, qos=1)


class Scene:
    """A temporary folder, a broker, and whatever consumers and stations a test starts;
    all stopped at the end."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="consumer_test-")
        self.db = os.path.join(self.tmp, "bookings.sqlite")
        self.broker = Broker(self.tmp)
        self.consumers = []
        self.stations = []

    def consumer(self, client_id, *extra, env=None):
        c = Consumer(self.tmp, self.broker, self.db, client_id, *extra, env=env)
        self.consumers.append(c)
        return c

    def station(self, **kw):
        s = Station(self.broker, self.db, **kw)
        self.stations.append(s)
        return s

    def __enter__(self):
        return self

    def __exit__(self, kind, *_):
        for c in self.consumers:
            c.stop(signal.SIGKILL)
        for s in self.stations:
            s.close()
        self.broker.stop()
        if kind is None:
            shutil.rmtree(self.tmp, ignore_errors=True)
        else:
            print("left for a look: %s" % self.tmp, file=sys.stderr)


def run(tests):
    """Runs the named tests (all without arguments) and prints what passed."""
    names = sys.argv[1:] or list(tests)
    for name in names:
        tests[name]()
        print("%s: passed" % name, flush=True)
    return 0
