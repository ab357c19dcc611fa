"""Radio peers for the tests, all on 127.0.0.1: Debian's icecast2 fed by an
ffmpeg source, and one small HTTP server that serves playlists, endless MP3
streams (with or without ICY titles), HLS written by ffmpeg's hls muxer,
broken answers, and the radio-browser JSON API."""
import http.server
import json
import os
import shutil
import socket
import subprocess
import threading
import time
import urllib.parse
import urllib.request

FFMPEG = "/usr/bin/ffmpeg"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_mp3(path, freq, seconds=20):
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={freq}:sample_rate=44100:duration={seconds}", "-ac", "2",
                    "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", str(path)],
                   check=True)
    return path.read_bytes()


class Icecast:
    """icecast2 on a free port with an ffmpeg source playing a tone."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.proc = None
        self.source = None
        folder.mkdir(parents=True, exist_ok=True)
        log = folder / "log"
        log.mkdir(exist_ok=True)
        os.chmod(log, 0o777)
        owner = ""
        if os.getuid() == 0:
            # icecast refuses to run as root unless it drops to its own user.
            owner = ("<changeowner><user>icecast2</user><group>icecast</group>"
                     "</changeowner>")
        (folder / "icecast.xml").write_text(f"""<icecast>
  <limits><clients>20</clients><sources>4</sources><burst-size>65536</burst-size>
  <source-timeout>5</source-timeout></limits>
  <authentication><source-password>srcpw</source-password>
  <admin-user>admin</admin-user><admin-password>admpw</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>{self.port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>0</fileserve>
  <paths><logdir>{log}</logdir><webroot>/usr/share/icecast2/web</webroot>
  <adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>1</loglevel></logging>
  <security><chroot>0</chroot>{owner}</security>
</icecast>
""")

    def url(self, mount="/live.mp3"):
        return f"http://127.0.0.1:{self.port}{mount}"

    def start(self, freq=440, title=None):
        self.proc = subprocess.Popen(["icecast2", "-c", str(self.folder / "icecast.xml")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), 0.2):
                    break
            except OSError:
                time.sleep(0.05)
        self.source = subprocess.Popen(
            [FFMPEG, "-v", "error", "-re", "-f", "lavfi", "-i",
             f"sine=frequency={freq}:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame",
             "-b:a", "128k", "-content_type", "audio/mpeg", "-ice_name", "Tone FM", "-f", "mp3",
             f"icecast://source:srcpw@127.0.0.1:{self.port}/live.mp3"],
            stdin=subprocess.DEVNULL)
        # The mount exists once the source has connected.
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.url(), timeout=1) as r:
                    if r.read(1000):
                        break
            except OSError:
                time.sleep(0.1)
        if title:
            self.set_title(title)

    def set_title(self, title):
        query = urllib.parse.urlencode({"mount": "/live.mp3", "mode": "updinfo", "song": title})
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/admin/metadata?{query}")
        request.add_header("Authorization", "Basic YWRtaW46YWRtcHc=")  # admin:admpw
        with urllib.request.urlopen(request, timeout=5) as r:
            assert b"successful" in r.read()

    def stop(self):
        for p in (self.source, self.proc):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        self.source = self.proc = None


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server.owner
        path = urllib.parse.urlsplit(self.path).path
        server.requests.append(self.path)
        route = server.routes.get(path)
        if route is None and path.startswith("/hls/"):
            route = server.hls_file
        if route is None:
            self.send_error(404)
            return
        try:
            route(self)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def reply(self, body, content_type, status=200, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)


class StreamServer:
    """One HTTP server for everything but icecast. routes maps a path to a
    function of the request handler."""

    def __init__(self, folder):
        self.folder = folder
        self.requests = []
        self.routes = {}
        self.stopping = False
        self.missing_segments = set()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.owner = self
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.hls = None

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def text(self, path, body, content_type):
        self.routes[path] = lambda h: h.reply(body, content_type)

    def redirect(self, path, to):
        def go(h):
            h.send_response(302)
            h.send_header("Location", to)
            h.send_header("Content-Length", "0")
            h.end_headers()
        self.routes[path] = go

    def stream(self, path, mp3, titles=None, metaint=8192, cut_after=None):
        """An endless MP3 stream: the file over and over. titles: ICY titles
        sent in turn (each block), when the client asks for them. cut_after:
        bytes after which the connection is dropped (mid-frame)."""
        def serve(h):
            icy = titles is not None and h.headers.get("Icy-MetaData") == "1"
            h.send_response(200)
            h.send_header("Content-Type", "audio/mpeg")
            h.send_header("icy-name", "Local Tone")
            if icy:
                h.send_header("icy-metaint", str(metaint))
            h.end_headers()
            sent = 0
            block = 0
            at = 0
            while not self.stopping:
                n = metaint if icy else 16384
                chunk = (mp3 + mp3)[at:at + n]
                at = (at + n) % len(mp3)
                if cut_after is not None and sent + len(chunk) > cut_after:
                    h.wfile.write(chunk[:cut_after - sent])
                    h.wfile.flush()
                    return
                h.wfile.write(chunk)
                sent += len(chunk)
                if icy:
                    meta = titles[block % len(titles)] if titles else b""
                    block += 1
                    meta = meta[:255 * 16]
                    pad = (-len(meta)) % 16
                    h.wfile.write(bytes([(len(meta) + pad) // 16]) + meta + b"\0" * pad)
                # Faster than real time, but not a busy loop.
                time.sleep(0.02)
        self.routes[path] = serve

    def hls_file(self, h):
        name = urllib.parse.urlsplit(h.path).path[len("/hls/"):]
        f = self.folder / "hls" / name
        if name in self.missing_segments or "/" in name or not f.exists():
            h.send_error(404)
            return
        kind = ("application/vnd.apple.mpegurl" if name.endswith(".m3u8") else
                "video/mp2t" if name.endswith(".ts") else "video/mp4")
        h.reply(f.read_bytes(), kind)

    def start_hls(self, freq, fmp4=False):
        """A live HLS stream written by ffmpeg's hls muxer: AAC in MPEG-TS
        (or fragmented MP4) segments of 1 s, six in the playlist."""
        if self.hls and self.hls.poll() is None:
            self.hls.kill()
            self.hls.wait()
        out = self.folder / "hls"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        args = [FFMPEG, "-v", "error", "-re", "-f", "lavfi", "-i",
                f"sine=frequency={freq}:sample_rate=44100", "-ac", "2", "-c:a", "aac",
                "-b:a", "96k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "6",
                "-hls_flags", "delete_segments+omit_endlist"]
        if fmp4:
            args += ["-hls_segment_type", "fmp4"]
        self.hls = subprocess.Popen(args + [str(out / "index.m3u8")], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            playlist = out / "index.m3u8"
            if playlist.exists() and playlist.read_text().count("#EXTINF") >= 3:
                return
            time.sleep(0.1)
        raise AssertionError("the hls muxer wrote no playlist")

    def stop(self):
        self.stopping = True
        if self.hls and self.hls.poll() is None:
            self.hls.kill()
            self.hls.wait()
        self.httpd.shutdown()
        self.httpd.server_close()


def radio_browser(server, stations, tags, countries):
    """The radio-browser JSON API on server: stations is a list of dicts with
    name, url, favicon and tags, country."""
    def stations_reply(h, chosen):
        h.reply(json.dumps([{"stationuuid": str(i), "name": s["name"], "url": s["url"],
                             "url_resolved": s.get("url_resolved", ""),
                             "favicon": s.get("favicon", ""), "tags": s.get("tags", ""),
                             "country": s.get("country", ""), "codec": "MP3",
                             "bitrate": 128, "clickcount": 10 - i}
                            for i, s in enumerate(chosen)]), "application/json")

    def search(h):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(h.path).query)
        name = q.get("name", [""])[0].lower()
        tag = q.get("tag", [None])[0]
        country = q.get("country", [None])[0]
        chosen = [s for s in stations if name in s["name"].lower() and
                  (tag is None or tag in s.get("tags", "").split(",")) and
                  (country is None or country == s.get("country"))]
        stations_reply(h, chosen)

    server.routes["/json/stations/topclick/50"] = lambda h: stations_reply(h, stations)
    server.routes["/json/stations/search"] = search
    server.routes["/json/tags"] = lambda h: h.reply(json.dumps(
        [{"name": t, "stationcount": n} for t, n in tags]), "application/json")
    server.routes["/json/countries"] = lambda h: h.reply(json.dumps(
        [{"name": c, "iso_3166_1": c[:2].upper(), "stationcount": n} for c, n in countries]),
        "application/json")
