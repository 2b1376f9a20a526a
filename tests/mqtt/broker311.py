#!/usr/bin/python3
"""A broker of MQTT 3.1.1 only, for a test: it answers an MQTT 5 CONNECT with 3.1.1's
"unacceptable protocol version" and closes, takes a 3.1.1 client, acknowledges every
QoS 1 PUBLISH and SUBSCRIBE and answers PINGREQ. It routes nothing. Prints the topics it
was sent, one line each, and "ready PORT" once it listens.

    broker311.py PORT
"""

import socket
import sys
import threading


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_packet(conn):
    first = read_exact(conn, 1)[0]
    length, shift = 0, 0
    while True:
        byte = read_exact(conn, 1)[0]
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    return first, read_exact(conn, length)


def serve(conn):
    try:
        kind, body = read_packet(conn)
        if kind >> 4 != 1:
            return
        name_len = int.from_bytes(body[0:2], "big")
        level = body[2 + name_len]
        if level != 4:
            conn.sendall(bytes([0x20, 2, 0, 1]))  # CONNACK: unacceptable protocol version
            return
        conn.sendall(bytes([0x20, 2, 0, 0]))
        while True:
            kind, body = read_packet(conn)
            packet = kind >> 4
            if packet == 3:  # PUBLISH
                qos = (kind >> 1) & 3
                topic_len = int.from_bytes(body[0:2], "big")
                print(body[2:2 + topic_len].decode("utf-8"), flush=True)
                if qos == 1:
                    mid = body[2 + topic_len:4 + topic_len]
                    conn.sendall(bytes([0x40, 2]) + mid)
            elif packet == 8:  # SUBSCRIBE
                conn.sendall(bytes([0x90, 3]) + body[0:2] + bytes([1]))
            elif packet == 12:  # PINGREQ
                conn.sendall(bytes([0xD0, 0]))
            elif packet == 14:  # DISCONNECT
                return
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[1])))
    server.listen()
    print("ready %s" % sys.argv[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
