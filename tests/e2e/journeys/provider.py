"""A loopback AI provider for the journeys: OpenAI-style `/v1/models`, `/v1/chat/completions` and
`/v1/responses` on 127.0.0.1 with a port of its own.

Each request takes the next behaviour queued with `then(...)`, or the default one set with
`always(...)`. A behaviour is a dict:
    {"answer": "text"}                   the answer, streamed in a few deltas
    {"reasoning": "text", ...}           reasoning streamed word by word before the answer (as
                                         `reasoning_content` deltas, or reasoning summary deltas
                                         on `/responses`); it counts among the deltas below
    {"answer": "x" * 2_000_000, "delta": 8192}   a long answer in deltas of that size, at full speed
    {"status": 401 | 404 | 500 ...}      an error answer with a JSON error body
    {"stall_after": N, "answer": ...}    N deltas, then nothing until the client goes away
    {"disconnect_after": N, ...}         N deltas, then the connection is cut
    {"pace": seconds, ...}               a pause before each delta (a slow stream)
    {"chat_only": True}                  `/responses` answers 404 (a chat-completions-only server)
Title requests (their system prompt asks to name the chat) take none of these: they are answered
with `title`. Every request is recorded (path, JSON body, kind "chat" or "title") in `requests`.
"""
import json
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Provider:
    def __init__(self, model="journey-model"):
        self.model = model
        self.title = "Loopback journey title"
        self.requests = []
        self._queue = []
        self._default = {"answer": "Hello from the loopback provider."}
        self._lock = threading.Lock()
        self._stop = threading.Event()
        provider = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                provider._record(self, None)
                if self.path.rstrip("/").endswith("/models"):
                    body = {"object": "list", "data": [{"id": provider.model, "object": "model", "owned_by": "loopback"}]}
                    return provider._json(self, 200, body)
                provider._json(self, 404, {"error": {"message": "not found"}})

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                try:
                    body = json.loads(raw or b"null")
                except ValueError:
                    body = None
                if provider._is_title(body):
                    provider._record(self, body, "title")
                    behaviour = {"answer": provider.title}
                else:
                    behaviour = provider._record(self, body)
                path = self.path.rstrip("/")
                if path.endswith("/responses") and behaviour.get("chat_only"):
                    return provider._json(self, 404, {"error": {"message": "Not Found"}})
                if "status" in behaviour:
                    text = {401: "Incorrect API key provided.", 404: "Not Found", 500: "Internal error"}.get(
                        behaviour["status"], "error")
                    return provider._json(self, behaviour["status"], {"error": {"message": text}})
                if path.endswith("/chat/completions"):
                    return provider._stream(self, behaviour, provider._chat_events)
                if path.endswith("/responses"):
                    return provider._stream(self, behaviour, provider._responses_events)
                provider._json(self, 404, {"error": {"message": "not found"}})

        self._handler = Handler
        self._serve(0)
        self.port = self._server.server_address[1]
        self.base_url = f"http://127.0.0.1:{self.port}/v1"

    def _serve(self, port):
        self._server = ThreadingHTTPServer(("127.0.0.1", port), self._handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def down(self):
        """The server goes away: its port refuses connections until `up()`."""
        self._server.shutdown()
        self._server.server_close()

    def up(self):
        self._serve(self.port)

    # What the next requests do.
    def always(self, **behaviour):
        with self._lock:
            self._default = behaviour

    def then(self, **behaviour):
        with self._lock:
            self._queue.append(behaviour)

    def stop(self):
        self._stop.set()
        self._server.shutdown()
        self._server.server_close()

    def chat_requests(self):
        """The answer requests (not model lists, not titles), in order."""
        return [r for r in self.requests if r["kind"] == "chat"]

    def title_requests(self):
        return [r for r in self.requests if r["kind"] == "title"]

    @staticmethod
    def _is_title(body):
        text = json.dumps(body) if body is not None else ""
        return "Name what this chat is about" in text

    def _record(self, handler, body, kind=None):
        kind = kind or ("chat" if handler.command == "POST" else "list")
        with self._lock:
            behaviour = self._queue.pop(0) if self._queue and kind == "chat" else dict(self._default)
            self.requests.append({"method": handler.command, "path": handler.path, "body": body, "kind": kind,
                                  "authorization": handler.headers.get("Authorization")})
        return behaviour

    @staticmethod
    def _json(handler, status, body):
        data = json.dumps(body).encode()
        handler.send_response(status)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(data)))
        # No connection outlives its request, so a server that goes down refuses the next one.
        handler.send_header("Connection", "close")
        handler.close_connection = True
        handler.end_headers()
        handler.wfile.write(data)

    @staticmethod
    def _pieces(text, size=None):
        if size:
            return [text[i:i + size] for i in range(0, len(text), size)]
        words = text.split(" ")
        return [w + (" " if i < len(words) - 1 else "") for i, w in enumerate(words)] if text else []

    def _chat_events(self, pieces, reasoning):
        def chunk(delta, finish=None):
            return {"id": "chatcmpl-journey", "object": "chat.completion.chunk", "model": self.model,
                    "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
        head = [chunk({"role": "assistant", "content": ""})]
        body = [chunk({"reasoning_content": p}) for p in reasoning] + [chunk({"content": p}) for p in pieces]
        tail = [chunk({}, "stop"), "[DONE]"]
        return head, body, tail

    def _responses_events(self, pieces, reasoning):
        text = "".join(pieces)
        item = {"id": "msg_journey", "type": "message", "role": "assistant", "status": "in_progress", "content": []}
        head = [{"type": "response.created", "response": {"id": "resp_journey", "status": "in_progress"}},
                {"type": "response.output_item.added", "output_index": 0, "item": item}]
        body = [{"type": "response.reasoning_summary_text.delta", "item_id": "rs_journey", "output_index": 0,
                 "summary_index": 0, "delta": p} for p in reasoning]
        body += [{"type": "response.output_text.delta", "item_id": "msg_journey", "output_index": 0,
                  "content_index": 0, "delta": p} for p in pieces]
        done_item = dict(item, status="completed", content=[{"type": "output_text", "text": text, "annotations": []}])
        tail = [{"type": "response.output_text.done", "item_id": "msg_journey", "output_index": 0,
                 "content_index": 0, "text": text},
                {"type": "response.output_item.done", "output_index": 0, "item": done_item},
                {"type": "response.completed",
                 "response": {"id": "resp_journey", "status": "completed", "output": [done_item]}}]
        return head, body, tail

    def _stream(self, handler, behaviour, events):
        head, body, tail = events(self._pieces(behaviour.get("answer", ""), behaviour.get("delta")),
                                  self._pieces(behaviour.get("reasoning", "")))
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Cache-Control", "no-cache")
        # Chunked, as providers send it: a connection cut before the last chunk is a broken stream,
        # not the end of the body.
        handler.send_header("Transfer-Encoding", "chunked")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.close_connection = True

        def send(event):
            data = (event if isinstance(event, str) else json.dumps(event))
            payload = f"data: {data}\n\n".encode()
            handler.wfile.write(b"%x\r\n" % len(payload) + payload + b"\r\n")

        try:
            for event in head:
                send(event)
            for index, event in enumerate(body):
                if behaviour.get("stall_after") == index:
                    handler.wfile.flush()
                    self._stop.wait(120)  # no byte more: the client must notice the silence
                    return
                if behaviour.get("disconnect_after") == index:
                    handler.wfile.flush()
                    handler.connection.shutdown(socket.SHUT_RDWR)
                    return
                if behaviour.get("pace"):
                    handler.wfile.flush()
                    time.sleep(behaviour["pace"])
                send(event)
            for event in tail:
                send(event)
            handler.wfile.write(b"0\r\n\r\n")
            handler.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass
