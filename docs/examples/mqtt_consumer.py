#!/usr/bin/python3
"""Books the changes of every Karvel station on a plant MQTT broker, each exactly once.

Every station publishes each booked change to <prefix>/<station id>/booking (QoS 1, JSON
with its change id), and again with the same id when accounting did not acknowledge it in
time. This consumer books every change id once into a SQLite file, then acknowledges it
on <prefix>/<station id>/ack. An id seen again is acknowledged again without booking;
seen again with other values it is a conflict: logged on stderr and recorded, the first
booking stands, and it is acknowledged so that the station stops sending it. A change
the station's administrator discarded comes once more with "discarded": true: it is
recorded as discarded, never booked, and acknowledged. The broker's acknowledgement of a
message (PUBACK) goes only after the change is on the disk, and so does accounting's.

The consumer announces itself: retained "online" on <prefix>/accounting/<consumer id>/status
once subscribed; "offline" on a clean stop, and as its last will when it dies. Stations
re-publish what waits for an acknowledgement only while some consumer is online.

Subscriptions:
  default    <prefix>/+/booking on a persistent session (the fixed --client-id): what
             arrives while the consumer is stopped waits for it at the broker.
  --group G  $share/G/<prefix>/+/booking, shared with the other copies of group G (each
             with its own --client-id), on a session that ends with the consumer: the
             broker hands a shared stream round-robin to every member it knows, online or
             not, so a persistent member that is stopped would hold its share. What a
             copy that went did not acknowledge is re-published by its station.

With --dbus new bookings are also handed to a D-Bus accounting server (the interface of
docs/accounting-interface.md). --totals prints, per product, the number of changes and
the sum of their booked weights (Count_D), and ends. A change that cannot be stored ends
the consumer (exit 1) unacknowledged: run it under a supervisor that restarts it.

Test aids: with KARVEL_CONSUMER_STOP_AFTER=N in the environment the consumer ends at once
(exit 75) on receiving its N-th message, before storing it, as if killed; with
KARVEL_CONSUMER_STOP_BEFORE_ACK=N it ends the same way after it committed its N-th, before
that one is acknowledged.

Needs Debian's python3-paho-mqtt (and python3-dbus for --dbus). See docs/plant-network.md.
"""

import argparse, json, os, signal, socket, sqlite3, sys, threading, time

# bookings: one row per booked change id; discards: the same for the changes a station's
# administrator discarded; conflicts: messages that contradict what is stored under their
# id, each kept once.
CHANGE = """(change_id TEXT PRIMARY KEY, station TEXT NOT NULL, booked_at TEXT NOT NULL,
    line INTEGER NOT NULL, net_num INTEGER NOT NULL, product TEXT NOT NULL,
    count_c REAL NOT NULL, count_d REAL NOT NULL)"""
SCHEMA = """CREATE TABLE IF NOT EXISTS bookings %s; CREATE TABLE IF NOT EXISTS discards %s;
CREATE TABLE IF NOT EXISTS conflicts (change_id TEXT NOT NULL, station TEXT NOT NULL,
    seen_at TEXT NOT NULL, what TEXT NOT NULL, payload TEXT NOT NULL,
    PRIMARY KEY (change_id, payload));""" % (CHANGE, CHANGE)
FIELDS = ("changeId", "time", "line", "netNum", "product", "Count_C", "Count_D")


class Book:
    """The SQLite file."""

    def __init__(self, path):
        # Transactions begin here with BEGIN IMMEDIATE: copies sharing the file then never
        # both find an id new. Made in this thread, used in the MQTT client's.
        self.db = sqlite3.connect(path, timeout=10, isolation_level=None, check_same_thread=False)
        # Copies started together: switching a new file to WAL answers "locked" at once.
        end = time.monotonic() + 10
        while True:
            try:
                self.db.execute("PRAGMA journal_mode=WAL")
                self.db.executescript(SCHEMA)
                break
            except sqlite3.OperationalError as error:
                if "locked" not in str(error) or time.monotonic() > end:
                    raise
                time.sleep(0.05)
        self.db.execute("PRAGMA synchronous=FULL")

    def take(self, station, change, before_commit=None):
        """Stores one checked message and commits. Answers "booked", "discarded", "repeat"
        or "conflict: ...". before_commit runs for a new booking inside the transaction:
        if it fails, nothing is stored."""
        values = check(change)
        row = values[:1] + (station,) + values[1:]
        self.db.execute("BEGIN IMMEDIATE")
        try:
            outcome = self._take(station, change, row, before_commit)
            self.db.execute("COMMIT")
            return outcome
        except BaseException:
            self.db.execute("ROLLBACK")
            raise

    def _take(self, station, change, row, before_commit):
        discard = change.get("discarded") is True
        find = "SELECT * FROM %s WHERE change_id=?"
        booked = self.db.execute(find % "bookings", row[:1]).fetchone()
        dropped = self.db.execute(find % "discards", row[:1]).fetchone()
        stored = booked or dropped
        if stored is None:
            self.db.execute("INSERT INTO %s VALUES (?,?,?,?,?,?,?,?)"
                            % ("discards" if discard else "bookings"), row)
            if before_commit and not discard:
                before_commit(change)
            return "discarded" if discard else "booked"
        # The time is not compared: the values are what accounting books.
        if stored[3:] == row[3:] and (booked is None) == discard:
            return "repeat"
        what = ("a discard of a booked change" if discard and booked else
                "a booking of a discarded change" if dropped and not discard else
                "other values than the first")
        self.db.execute("INSERT OR IGNORE INTO conflicts VALUES (?,?,?,?,?)",
                        (row[0], station, time.strftime("%Y-%m-%dT%H:%M:%S%z"), what,
                         json.dumps(change, ensure_ascii=False, sort_keys=True)))
        return "conflict: " + what

    def totals(self):
        return self.db.execute("SELECT product, COUNT(*), SUM(count_d) FROM bookings "
                               "GROUP BY product ORDER BY product").fetchall()


class DbusAccounting:
    """Hands each new booking to a D-Bus accounting server, as Karvel_Net does."""

    def __init__(self, name):
        import dbus
        self.dbus = dbus
        bus = dbus.SessionBus()
        factory = dbus.Interface(bus.get_object(name, "/" + name.replace(".", "/")),
                                 "KarvelC.ClassFactory")
        self.obj = dbus.Interface(bus.get_object(name, factory.CreateObject()),
                                  "KarvelC.IDataControlServ")

    def add(self, change):
        method = getattr(self.obj, "AddCountLine%d" % int(change["line"]))
        method(self.dbus.Byte(int(change["netNum"])), change["product"],
               float(change["Count_C"]), float(change["Count_D"]))


def check(change):
    """The values of a change as the file keeps them; ValueError when it has none."""
    if not isinstance(change, dict) or not all(k in change for k in FIELDS):
        raise ValueError("not a change: %.80r" % (change,))
    if not 1 <= int(change["line"]) <= 4 or not isinstance(change["product"], str):
        raise ValueError("line %r, product %r" % (change["line"], change["product"]))
    return (str(change["changeId"]), str(change["time"]), int(change["line"]),
            int(change["netNum"]), change["product"], float(change["Count_C"]),
            float(change["Count_D"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__[
        __doc__.index("Subscriptions:"):__doc__.index("With --dbus")],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=1883)
    ap.add_argument("--prefix", default="karvel")
    ap.add_argument("--group", help="share the bookings with the copies of this group "
                    "(sessions that end with the consumer)")
    ap.add_argument("--db", default="bookings.sqlite")
    ap.add_argument("--client-id", help="MQTT client id, fixed: the persistent session "
                    "(default karvel-accounting-<host name>)")
    ap.add_argument("--consumer-id", help="name in acknowledgements and the status topic "
                    "(default: the client id)")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--cafile", help="CA certificate of a TLS broker")
    ap.add_argument("--dbus", metavar="NAME", help="also book into this D-Bus accounting server")
    ap.add_argument("--totals", action="store_true", help="print the totals per product and end")
    args = ap.parse_args()

    book = Book(args.db)
    if args.totals:
        for product, count, total in book.totals():
            print("%s\t%d\t%.4f" % (product, count, total))
        return 0

    import paho.mqtt.client as mqtt
    accounting = DbusAccounting(args.dbus) if args.dbus else None
    client_id = args.client_id or "karvel-accounting-" + socket.gethostname()
    consumer_id = args.consumer_id or client_id
    status_topic = "%s/accounting/%s/status" % (args.prefix, consumer_id)
    topic = "%s/+/booking" % args.prefix
    if args.group:
        topic = "$share/%s/%s" % (args.group, topic)
    # paho-mqtt 2 wants the callbacks' version named; 1.x has no such argument.
    version = {"callback_api_version": mqtt.CallbackAPIVersion.VERSION1} \
        if hasattr(mqtt, "CallbackAPIVersion") else {}
    client = mqtt.Client(client_id=client_id, clean_session=bool(args.group), **version)
    if args.user:
        client.username_pw_set(args.user, args.password)
    if args.cafile:
        client.tls_set(ca_certs=args.cafile)
    client.will_set(status_topic, "offline", qos=1, retain=True)

    stop_after = int(os.environ.get("KARVEL_CONSUMER_STOP_AFTER", "0"))
    stop_before_ack = int(os.environ.get("KARVEL_CONSUMER_STOP_BEFORE_ACK", "0"))
    received = [0]
    lock = threading.Lock()
    acks = {}  # station -> ids committed and not yet acknowledged, in order

    def flush(station=None):
        with lock:
            for st in [station] if station else list(acks):
                ids = acks.pop(st, None)
                if ids:
                    client.publish("%s/%s/ack" % (args.prefix, st), json.dumps(
                        {"consumer": consumer_id, "changeIds": list(ids)}), qos=1)

    def on_connect(c, _userdata, _flags, rc):
        if rc != 0:
            print("consumer: the broker refused: %s" % mqtt.connack_string(rc), file=sys.stderr)
            return
        c.subscribe(topic, qos=1)

    def on_subscribe(c, *_):
        # Online only once subscribed: what stations re-publish for it reaches it.
        c.publish(status_topic, "online", qos=1, retain=True)
        print("consumer: subscribed to %s as %s" % (topic, consumer_id), flush=True)

    def on_message(_c, _userdata, msg):
        # Returning from here lets the client acknowledge the message to the broker: only
        # after the change is on the disk (or was there already).
        received[0] += 1
        if received[0] == stop_after:
            os._exit(75)
        station = msg.topic.split("/")[-2]
        try:
            change = json.loads(msg.payload.decode("utf-8"))
            check(change)
        except (ValueError, TypeError, UnicodeDecodeError) as error:
            print("consumer: skipped a malformed booking on %s: %s" % (msg.topic, error),
                  file=sys.stderr, flush=True)
            return
        try:
            outcome = book.take(station, change, accounting.add if accounting else None)
        except Exception as error:  # not stored: the broker and the station offer it again
            print("consumer: %s not stored, ending: %s" % (change["changeId"], error),
                  file=sys.stderr, flush=True)
            os._exit(1)
        if outcome.startswith("conflict"):
            print("consumer: %s %s, the first stands: %s" % (outcome, change["changeId"],
                  msg.payload.decode("utf-8")), file=sys.stderr, flush=True)
        else:
            print(outcome, change["changeId"], change["product"], change["Count_D"], flush=True)
        if received[0] == stop_before_ack:
            os._exit(75)
        with lock:
            ids = acks.setdefault(station, {})  # a dict keeps the order, once per id
            ids[change["changeId"]] = None
            full = len(ids) >= 500
        if full:
            flush(station)

    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    client.reconnect_delay_set(1, 10)
    client.connect_async(args.host, args.port, keepalive=30)
    client.loop_start()
    while not stop.wait(0.05):
        flush()  # what was committed in the last 50 ms, one message per station
    flush()
    if client.is_connected():
        try:
            client.publish(status_topic, "offline", qos=1, retain=True).wait_for_publish(5)
        except (RuntimeError, ValueError):
            pass  # the broker went first: the last will says "offline"
    client.disconnect()
    client.loop_stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
