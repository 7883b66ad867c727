"""A stand-in for Telegram's Bot API on 127.0.0.1, which a launcher under
test reaches through KESTREL_TELEGRAM_API. It refuses what Telegram itself
refuses: a body that is not UTF-8, and a message longer than 4096 UTF-16
code units."""

import http.server
import json
import socket
import threading
import time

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


class StandIn:
    """The HTTP side of a stand-in: each POST that Telegram would take goes
    to `answer_request(path, parameters)`, which gives (status, reply
    object), "close" (no reply at all) or "hang" (no reply for a minute).
    What Telegram would refuse is answered so and kept in `refused`."""

    def __init__(self):
        self.refused = []
        self.release = threading.Event()
        self.refusals = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                refusal = telegram_refusal(body)
                if refusal:
                    with fake.refusals:
                        fake.refused.append(refusal)
                    return self.reply(400, {"ok": False, "error_code": 400, "description": refusal})
                what = fake.answer_request(self.path, json.loads(body or b"{}"))
                if what == "close":
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                elif what == "hang":
                    fake.release.wait(60)
                else:
                    self.reply(*what)

            def reply(self, status, reply):
                data = json.dumps(reply).encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:  # the launcher gave up on this request
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


class FakeBotApi(StandIn):
    """Records every sendMessage and answers as `answer(n)` says for the
    n-th request."""

    def __init__(self, answer=lambda n: (200, {"ok": True, "result": {}})):
        self.answer = answer
        self.requests = []
        self.lock = threading.Lock()
        super().__init__()

    def answer_request(self, path, parameters):
        with self.lock:
            self.requests.append((path, parameters))
            n = len(self.requests)
        return self.answer(n)

    def texts(self):
        with self.lock:
            return [body["text"] for _, body in self.requests]


class FakeTelegram(StandIn):
    """The Bot API as a control bot sees it: getMe, getUpdates (a long poll
    that answers as soon as an update at or past its offset is there),
    sendMessage, answerCallbackQuery, editMessageText and getChat. A test
    pushes what users write and reads what the bot did in `calls`, as
    (token, method, parameters). `bots` maps each token Telegram knows to its
    bot's username; `names` gives getChat's answer for a user id.
    `get_updates_answer`, when set, is (status, reply) for every getUpdates.
    A negative offset gives the last updates as Telegram does, forgetting
    those before them.
    A long poll is held at most `hold` seconds: Telegram holds it for its
    whole timeout, but a launcher is listening only once its first poll is
    answered, which the tests wait for. `delivered` and `answered` note when
    each update went out and when each message came in."""

    def __init__(self, bots, names=None, hold=0.5):
        self.hold = hold
        self.delivered = {}
        self.answered = []
        self.bots = dict(bots)
        self.names = dict(names or {})
        self.get_updates_answer = None
        self.get_me_answer = None  # "close" to give no answer
        self.calls = []
        self.updates = []
        self.next_id = 500
        self.next_message = 100
        self.cond = threading.Condition()
        super().__init__()

    def answer_request(self, path, params):
        _, token, method = path.split("/", 2)
        token = token[3:]  # "bot<token>"
        with self.cond:
            self.calls.append((token, method, params))
            self.cond.notify_all()
        if token not in self.bots:
            return 401, {"ok": False, "error_code": 401, "description": "Unauthorized"}
        handler = getattr(self, "_" + method, None)
        if handler is None:
            return 404, {"ok": False, "description": "Not Found"}
        return handler(token, params)

    # What users do.

    def push(self, update):
        with self.cond:
            update["update_id"] = self.next_id
            self.next_id += 1
            self.updates.append(update)
            self.cond.notify_all()
            return update["update_id"]

    def write(self, user, text, chat=None, date=None):
        """`user` is a dict with "id" and names; `chat` a chat dict, by
        default the private chat with that user."""
        chat = chat or {"id": user["id"], "type": "private"}
        return self.push({"message": {"message_id": 1, "from": user, "chat": chat,
                                      "date": int(date if date is not None else time.time()),
                                      "text": text}})

    def press(self, user, data, message_id):
        return self.push({"callback_query": {
            "id": "press-%d" % self.next_id, "from": user, "data": data,
            "message": {"message_id": message_id, "date": int(time.time()),
                        "chat": {"id": user["id"], "type": "private"}}}})

    # What the bot did.

    def sent(self, method, **match):
        with self.cond:
            return [p for _, m, p in self.calls
                    if m == method and all(p.get(k) == v for k, v in match.items())]

    def wait_for(self, predicate, timeout=30, message="the bot"):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out waiting for " + message)
                self.cond.wait(min(left, 0.2))

    def wait_for_sent(self, method, count=1, timeout=30, **match):
        return self.wait_for(lambda: len(self.sent(method, **match)) >= count and
                             self.sent(method, **match), timeout, "%d %s" % (count, method))

    def close(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()
        super().close()

    # The methods.

    def _getMe(self, token, params):
        if self.get_me_answer == "close":
            return "close"
        return 200, {"ok": True, "result": {"id": 1, "is_bot": True,
                                            "first_name": "Ctl", "username": self.bots[token]}}

    def _getChat(self, token, params):
        user = self.names.get(params.get("chat_id"))
        if user is None:
            return 400, {"ok": False, "description": "Bad Request: chat not found"}
        return 200, {"ok": True, "result": dict(user, type="private")}

    def _getUpdates(self, token, params):
        if self.get_updates_answer:
            return self.get_updates_answer
        offset = params.get("offset", 0)
        deadline = time.monotonic() + min(params.get("timeout", 0), self.hold)
        with self.cond:
            if offset < 0:
                # The last -offset updates; Telegram forgets those before.
                self.updates = self.updates[offset:]
            else:
                # Updates before the offset are confirmed: Telegram forgets them.
                self.updates = [u for u in self.updates if u["update_id"] >= offset]
            while not self.updates and time.monotonic() < deadline and \
                    not getattr(self, "closed", False):
                self.cond.wait(deadline - time.monotonic())
            for update in self.updates:
                self.delivered.setdefault(update["update_id"], time.monotonic())
            return 200, {"ok": True, "result": list(self.updates)}

    def _sendMessage(self, token, params):
        with self.cond:
            self.answered.append(time.monotonic())
            self.next_message += 1
            return 200, {"ok": True, "result": {"message_id": self.next_message,
                                                "chat": {"id": params.get("chat_id")},
                                                "text": params.get("text")}}

    def _answerCallbackQuery(self, token, params):
        return 200, {"ok": True, "result": True}

    def _editMessageText(self, token, params):
        return 200, {"ok": True, "result": {"message_id": params.get("message_id")}}
