"""A stand-in for Telegram's Bot API on 127.0.0.1, which a launcher under
test reaches through KESTREL_TELEGRAM_API. It refuses what Telegram itself
refuses: a body that is not UTF-8, and a message longer than 4096 UTF-16
code units."""

import http.server
import json
import socket
import threading

MESSAGE_LIMIT = 4096


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def telegram_refusal(body):
    """Telegram's reason for refusing a request body, or None."""
    try:
        parameters = json.loads(body.decode("utf-8", "strict"))
    except UnicodeDecodeError:
        return "Bad Request: strings must be encoded in UTF-8"
    text = parameters.get("text") if isinstance(parameters, dict) else None
    if isinstance(text, str) and utf16_length(text) > MESSAGE_LIMIT:
        return "Bad Request: message is too long"
    return None


class FakeBotApi:
    """Records every sendMessage and answers as `answer(n)` says for the
    n-th request: (status, reply object), "close" (no reply at all) or
    "hang" (never a reply). What Telegram would refuse is answered so and
    kept in `refused` instead."""

    def __init__(self, answer=lambda n: (200, {"ok": True, "result": {}})):
        self.answer = answer
        self.requests = []
        self.refused = []
        self.lock = threading.Lock()
        self.release = threading.Event()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                refusal = telegram_refusal(body)
                if refusal:
                    with fake.lock:
                        fake.refused.append(refusal)
                    self.reply(400, {"ok": False, "error_code": 400, "description": refusal})
                    return
                with fake.lock:
                    fake.requests.append((self.path, json.loads(body)))
                    n = len(fake.requests)
                what = fake.answer(n)
                if what == "close":
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if what == "hang":
                    fake.release.wait(60)
                    return
                self.reply(*what)

            def reply(self, status, reply):
                data = json.dumps(reply).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def texts(self):
        with self.lock:
            return [body["text"] for _, body in self.requests]

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


