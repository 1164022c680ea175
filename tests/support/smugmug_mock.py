#!/usr/bin/env python3
"""A small stand-in for the SmugMug API and upload hosts, over HTTPS on 127.0.0.1.

It checks the OAuth 1.0a signature of every request itself (a wrong one gets 401), records
each request as one JSON line, and serves a few folders whose names choose what goes wrong.
Usage: smugmug_mock.py CERT KEY CONFIG LOG; prints "PORT <n>" once it listens.
"""
import base64
import hashlib
import hmac
import http.server
import json
import re
import ssl
import sys
import threading
import urllib.parse

cert, key, config_path, log_path = sys.argv[1:5]
with open(config_path, encoding="utf-8") as f:
    config = json.load(f)
lock = threading.Lock()
seen_nonces = set()


def album(name, key):
    return {"Name": name, "AlbumKey": key, "Uri": "/api/v2/album/" + key,
            "WebUri": "https://example.smugmug.com/" + key}


folders = {
    "2026": [album("Cumple Ana", "c1"), album("Casamiento Ñandú", "c2"),
             album("casamiento ñandú", "c3")],
    "n99": [album("A%d" % i, "a%d" % i) for i in range(99)],
    "n100": [album("B%d" % i, "b%d" % i) for i in range(100)],
    "sin clave": [],
}
images = {
    "c1": [{"FileName": "img_1.jpg", "ImageKey": "k1"},
           {"FileName": "sin-clave.jpg"},
           {"ImageKey": "k3"}],
}
uploads = 0


def enc(s):
    return urllib.parse.quote(s, safe="-._~")


def oauth_params(header):
    if not header.startswith("OAuth "):
        return None
    pairs = re.findall(r'([a-z_]+)="([^"]*)"', header)
    names = [n for n, _ in pairs]
    if names != sorted(names) or len(names) != 7:
        return None
    return {n: urllib.parse.unquote(v) for n, v in pairs}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass  # nothing of a request, its headers least of all, goes to stderr

    def reply(self, status, body, headers=()):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def signature_ok(self, path, query):
        params = oauth_params(self.headers.get("Authorization", ""))
        if params is None:
            return False
        signature = params.pop("oauth_signature", "")
        nonce = params.get("oauth_nonce", "")
        if not re.fullmatch(r"[0-9A-F]{32}", nonce) or params.get("oauth_version") != "1.0":
            return False
        with lock:
            if nonce in seen_nonces:
                return False
            seen_nonces.add(nonce)
        if params.get("oauth_consumer_key") != config["apiKey"] or \
                params.get("oauth_token") != config["accessToken"]:
            return False
        merged = dict(query)
        merged.update(params)
        pstr = "&".join("%s=%s" % (enc(k), enc(v)) for k, v in sorted(merged.items()))
        url = "https://127.0.0.1:%d%s" % (self.server.server_port, path)
        base = "&".join([self.command, enc(url), enc(pstr)])
        signing_key = enc(config["apiSecret"]) + "&" + enc(config["accessTokenSecret"])
        expected = base64.b64encode(
            hmac.new(signing_key.encode(), base.encode(), hashlib.sha1).digest()).decode()
        return hmac.compare_digest(expected, signature)

    def handle_any(self):
        raw_path, _, raw_query = self.path.partition("?")
        query = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        ok = self.signature_ok(raw_path, query)
        record = {"method": self.command, "path": urllib.parse.unquote(raw_path),
                  "rawPath": raw_path, "query": query, "signatureOk": ok,
                  "bodyBytes": len(body),
                  "headers": {k: v for k, v in self.headers.items()
                              if k.lower() != "authorization"}}
        with lock, open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        if not ok:
            return self.reply(401, {"Message": "oauth_problem=signature_invalid"})
        if raw_path == "/upload/":
            return self.upload(body)
        m = re.fullmatch(r"/api/v2/folder/user/([^/]+)/(.+)!albums", record["path"])
        if m:
            return self.folder(m.group(2), body)
        if self.command == "DELETE":
            return self.reply(200, b"")
        m = re.fullmatch(r"/api/v2/album/([^/!]+)!images", record["path"])
        if m:
            return self.album_images(m.group(1), query)
        return self.reply(404, {"Message": "Not Found"})

    def page(self, entries, query):
        start = int(query.get("start", "1"))
        count = int(query.get("count", "100"))
        return entries[start - 1:start - 1 + count]

    def folder(self, name, body):
        if name == "cortado":
            # Not JSON; byte 300 falls inside the "ñ".
            return self.reply(404, ("x" * 299 + "ñandú no está").encode())
        if name == "roto":
            return self.reply(500, {"Message": "Internal Server Error"})
        if name == "eco":
            # A server that echoes the request: its header as sent, its parameters decoded
            # in a form's way and as JSON, and the signature as it was signed.
            header = self.headers.get("Authorization", "")
            params = oauth_params(header)
            form = "&".join("%s=%s" % item for item in sorted(params.items()))
            return self.reply(401, {"Message": "Authorization: %s · %s · %s · firma %s" % (
                header, form, json.dumps(params), params["oauth_signature"])})
        if name == "mudado":
            return self.reply(302, b"", [("Location", "/api/v2/folder/user/u/2026!albums")])
        if name == "sin fin":
            # Ignores "start": always a full page.
            return self.reply(200, {"Response": {"Album": folders["n100"]}})
        if self.command == "GET":
            if name not in folders:
                return self.reply(404, {"Message": "Not Found"})
            query = dict(urllib.parse.parse_qsl(self.path.partition("?")[2]))
            return self.reply(200, {"Response": {"Album": self.page(folders[name], query)}})
        request = json.loads(body)
        if name == "sin clave":
            return self.reply(201, {"Response": {"Album": {"Uri": "/api/v2/album/zz"}}})
        made = {"AlbumKey": "n%d" % (len(folders.get(name, [])) + 1)}
        if name != "sin uri":
            made = album(request["Name"], made["AlbumKey"])
        folders.setdefault(name, []).append(dict(made, Name=request["Name"]))
        return self.reply(201, {"Response": {"Album": made}})

    def album_images(self, key, query):
        return self.reply(200, {"Response": {"AlbumImage": self.page(images.get(key, []), query)}})

    def upload(self, body):
        global uploads
        name = self.headers.get("X-Smug-FileName", "")
        if self.headers.get("Content-Type") != "image/jpeg" or \
                int(self.headers.get("Content-Length", "-1")) != len(body):
            return self.reply(400, {"Message": "bad upload headers"})
        if name == "falla.jpg":
            return self.reply(200, {"stat": "fail", "message": "archivo dañado"})
        if name == "falla-muda.jpg":
            return self.reply(200, {"stat": "fail"})
        if name == "sin-stat.jpg":
            return self.reply(200, {"Image": {"ImageUri": "/api/v2/image/zz-0"}})
        if name == "sin-uri.jpg":
            return self.reply(200, {"stat": "ok"})
        with lock:
            uploads += 1
            number = uploads
            if not self.headers.get("X-Smug-ImageUri"):
                # A new image joins its album's listing, so a later run finds it by name.
                key = self.headers.get("X-Smug-AlbumUri", "").rpartition("/")[2]
                images.setdefault(key, []).append({"FileName": name, "ImageKey": "u%d" % number})
        return self.reply(200, {"stat": "ok",
                                "Image": {"ImageUri": "/api/v2/image/u%d-0" % number}})

    do_GET = handle_any
    do_POST = handle_any
    do_DELETE = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_port, flush=True)
server.serve_forever()
