#!/usr/bin/env python3
"""Hostile model files through the commands that open them, with fixed seeds.

  bench/fuzz_model_files.py [--build build] [--seed 1] [--count 40] [--serve]
                            [--memory-cap-mib 4096] [--memory-bound-mib 1024]

Each file is made from a generated test model (build/test-models/) by one
mutation of a category below, then handed to `ardvex --json probe`,
`ardvex import add` and `ardvex run` (and, with --serve, to a server started
on the tiny model, by path on /v1/chat/completions, followed by a request
for the tiny model that must still be answered). Every child runs in its own HOME under
an address-space cap (--memory-cap-mib), so a run never starves the machine.

A finding is: an end by signal, a time-out, a peak resident memory above
--memory-bound-mib, a plain request not answered after a hostile one, or an
error text without a word of Chinese (the engine's messages are Chinese).
Prints one row per category and command, then the findings; exits 1 when
there is any. Not a test: it takes minutes and its verdicts need a reader.
"""
import argparse, collections, copy, json, os, random, resource, shutil, socket, stat, struct, subprocess
import sys, tempfile, time, urllib.error, urllib.request

T_U8, T_I8, T_U16, T_I16, T_U32, T_I32, T_F32, T_BOOL, T_STR, T_ARR, T_U64, T_I64, T_F64 = range(13)
FIXED = {T_U8: 1, T_I8: 1, T_U16: 2, T_I16: 2, T_U32: 4, T_I32: 4, T_F32: 4, T_BOOL: 1, T_U64: 8, T_I64: 8,
         T_F64: 8}
API_KEY = "k7vqtrn"  # the build's fallback key (ARDVEX_FALLBACK_API_KEY)


# --- GGUF reading and writing -------------------------------------------------------------------
class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def unpack(self, fmt):
        value = struct.unpack_from(fmt, self.data, self.at)[0]
        self.at += struct.calcsize(fmt)
        return value

    def string(self):
        n = self.unpack("<Q")
        self.at += n
        return self.data[self.at - n:self.at]

    def value(self, t):
        if t == T_STR:
            return self.string()
        if t == T_ARR:
            item, n = self.unpack("<I"), self.unpack("<Q")
            return item, [self.value(item) for _ in range(n)]
        self.at += FIXED[t]
        return self.data[self.at - FIXED[t]:self.at]


def parse(path):
    data = open(path, "rb").read()
    r = Reader(data)
    assert data[:4] == b"GGUF", path
    r.at = 4
    model = {"version": r.unpack("<I")}
    tensors, pairs = r.unpack("<q"), r.unpack("<q")
    model["kv"] = []
    for _ in range(pairs):
        key, t = r.string(), r.unpack("<I")
        model["kv"].append([key, t, r.value(t)])
    model["tensors"] = []
    for _ in range(tensors):
        name, dims = r.string(), r.unpack("<I")
        shape = [r.unpack("<q") for _ in range(dims)]
        model["tensors"].append([name, shape, r.unpack("<I"), r.unpack("<Q")])
    align = next((struct.unpack("<I", v)[0] for k, t, v in model["kv"] if k == b"general.alignment"), 32)
    model["align"] = align
    model["header_end"] = r.at
    model["data"] = data[(r.at + align - 1) // align * align:]
    return model


def string(b):
    return struct.pack("<Q", len(b)) + b


def value(t, v):
    if t == T_STR:
        return string(v)
    if t == T_ARR:
        item, items = v
        return struct.pack("<IQ", item, len(items)) + b"".join(value(item, i) for i in items)
    return v


def header(model, tensors=None, pairs=None):
    out = b"GGUF" + struct.pack("<Iqq", model["version"], len(model["tensors"]) if tensors is None else tensors,
                                len(model["kv"]) if pairs is None else pairs)
    for k, t, v in model["kv"]:
        out += string(k) + struct.pack("<I", t) + value(t, v)
    for name, shape, t, offset in model["tensors"]:
        out += string(name) + struct.pack("<I", len(shape)) + b"".join(struct.pack("<q", d) for d in shape)
        out += struct.pack("<IQ", t, offset)
    return out


def serialized(model, **counts):
    h = header(model, **counts)
    return h + b"\0" * ((-len(h)) % model["align"]) + model["data"]


def set_key(model, key, t, v):
    for kv in model["kv"]:
        if kv[0] == key:
            kv[1], kv[2] = t, v
            return
    model["kv"].append([key, t, v])


# --- mutations, one category each ------------------------------------------------------------------
def truncations(base, rnd, out):
    whole = serialized(base)
    end = base["header_end"]
    cuts = [0, 3, 4, 8, 16, 24, 30, end // 4, end // 2, end - 1, end, len(whole) // 2, len(whole) - 1]
    cut = cuts[rnd.randrange(len(cuts))] if rnd.random() < 0.7 else rnd.randrange(len(whole))
    open(out, "wb").write(whole[:cut])
    return f"cut at {cut}"


def byte_flips(base, rnd, out):
    h = bytearray(header(base))
    for _ in range(rnd.randint(1, 8)):
        h[rnd.randrange(len(h))] = rnd.randrange(256)
    open(out, "wb").write(bytes(h) + b"\0" * ((-len(h)) % base["align"]) + base["data"])
    return "flipped header bytes"


def structure(base, rnd, out):
    m = copy.deepcopy(base)
    what = rnd.choice(["tensor type", "tensor dim", "tensor rank", "tensor offset", "value type", "integer",
                       "duplicate key", "duplicate tensor", "alignment", "array type", "array length",
                       "version", "tensor count", "pair count", "empty key", "long tensor name"])
    t = rnd.choice(m["tensors"])
    if what == "tensor type":
        t[2] = rnd.choice([2, 3, 8, 12, 30, 39, 40, 41, 1000, 0xFFFFFFFF])
    elif what == "tensor dim":
        i = rnd.randrange(len(t[1]))
        t[1][i] = rnd.choice([0, -1, 2 ** 31, 2 ** 40, 2 ** 62, t[1][i] * 2, max(1, t[1][i] // 2)])
    elif what == "tensor rank":
        t[1] = t[1] + [1] * rnd.randint(1, 3) if rnd.random() < 0.5 else t[1][:1]
    elif what == "tensor offset":
        t[3] = rnd.choice([1, t[3] + 16, t[3] + 32, 2 ** 62, len(m["data"])])
    elif what == "value type":
        kv = rnd.choice(m["kv"])
        if kv[1] in (T_STR, T_ARR):
            kv[1], kv[2] = T_U32, struct.pack("<I", rnd.randrange(2 ** 32))
        else:
            kv[1] = rnd.choice([T_U8, T_I8, T_U16, T_U64, T_F32, T_BOOL, T_F64])
            kv[2] = (kv[2] + b"\0" * 8)[:FIXED[kv[1]]]
    elif what == "integer":
        kv = rnd.choice([kv for kv in m["kv"] if kv[1] in (T_U32, T_I32)])
        kv[2] = struct.pack("<I", rnd.choice([0, 1, 2, 3, 7, 255, 65535, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1]))
    elif what == "duplicate key":
        m["kv"].append(copy.deepcopy(rnd.choice(m["kv"])))
    elif what == "duplicate tensor":
        m["tensors"].append(copy.deepcopy(t))
    elif what == "alignment":
        set_key(m, b"general.alignment", T_U32, struct.pack("<I", rnd.choice([0, 1, 3, 64, 4096, 2 ** 31])))
    elif what == "array type":
        kv = rnd.choice([kv for kv in m["kv"] if kv[1] == T_ARR])
        item, items = kv[2]
        kv[2] = (T_I32, [struct.pack("<i", rnd.randrange(-5, 5)) for _ in items]) if item == T_STR else (
            T_STR, [b"x"] * len(items))
    elif what == "array length":
        kv = rnd.choice([kv for kv in m["kv"] if kv[1] == T_ARR])
        item, items = kv[2]
        kv[2] = (item, items[:rnd.choice([0, 1, len(items) // 2, len(items) - 1])])
    elif what == "version":
        m["version"] = rnd.choice([0, 1, 2, 4, 99])
    elif what == "empty key":
        rnd.choice(m["kv"])[0] = b""
    elif what == "long tensor name":
        t[0] = b"t" * rnd.choice([63, 64, 4096])
    counts = {}
    if what == "tensor count":
        counts["tensors"] = rnd.choice([0, len(m["tensors"]) - 1, len(m["tensors"]) + 1, 2 ** 40, -1])
    if what == "pair count":
        counts["pairs"] = rnd.choice([0, len(m["kv"]) - 1, len(m["kv"]) + 1, 2 ** 40, -1])
    open(out, "wb").write(serialized(m, **counts))
    return what


def sparse_claims(base, rnd, out):
    """Headers that claim gigabytes through holes of a sparse file."""
    what = rnd.choice(["huge string", "many large strings", "huge string array", "huge number array"])
    rest = header(base)[24:]
    entries = []
    if what == "huge string":
        entries.append((b"general.description", T_STR, rnd.choice([200, 900, 1024]) << 20))
    elif what == "many large strings":
        entries += [(b"hostile.k%d" % i, T_STR, 512 << 20) for i in range(rnd.randint(4, 40))]
    elif what == "huge string array":
        entries.append((b"hostile.strings", T_ARR, (T_STR, rnd.choice([1 << 26, 1 << 29]))))
    else:
        entries.append((b"hostile.numbers", T_ARR, (T_U64, rnd.choice([1 << 27, 1 << 30]))))
    with open(out, "wb") as f:
        f.write(b"GGUF" + struct.pack("<Iqq", base["version"], len(base["tensors"]), len(base["kv"]) + len(entries)))
        for key, t, claim in entries:
            f.write(string(key) + struct.pack("<I", t))
            if t == T_STR:
                f.write(struct.pack("<Q", claim))
                f.seek(claim, 1)
            elif claim[0] == T_STR:  # every string empty: only its length, zero, is stored
                f.write(struct.pack("<IQ", T_STR, claim[1]))
                f.seek(claim[1] * 8, 1)
            else:
                f.write(struct.pack("<IQ", claim[0], claim[1]))
                f.seek(claim[1] * 8, 1)
        f.write(rest)
        f.write(b"\0" * ((-f.tell()) % base["align"]))
        f.write(base["data"])
    return what


def vocabulary(base, rnd, out):
    m = copy.deepcopy(base)
    n = rnd.choice([1, 2, 1 << 20, 3 << 20])
    set_key(m, b"tokenizer.ggml.tokens", T_ARR, (T_STR, [b"a%d" % i for i in range(n)]))
    if rnd.random() < 0.5:
        set_key(m, b"tokenizer.ggml.token_type", T_ARR, (T_I32, [struct.pack("<i", 1)] * min(n, 10)))
    open(out, "wb").write(serialized(m))
    return f"{n} tokens"


def templates(base, rnd, out):
    m = copy.deepcopy(base)
    what = rnd.choice(["huge", "nested", "slow", "recursive macro", "not UTF-8"])
    text = {
        "huge": lambda: "{{ messages[0]['content'] }}" + "x" * (rnd.choice([1, 16, 64]) << 20),
        "nested": lambda: "{% if true %}" * 5000 + "x" + "{% endif %}" * 5000,
        "slow": lambda: "{% for a in range(100000) %}{% for b in range(100000) %}{{ a }}{% endfor %}{% endfor %}",
        "recursive macro": lambda: "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}",
        "not UTF-8": lambda: "\udcff",
    }[what]()
    set_key(m, b"tokenizer.chat_template", T_STR, text.encode("utf-8", "surrogateescape"))
    open(out, "wb").write(serialized(m))
    return what


def special_files(base, rnd, out):
    what = rnd.choice(["fifo", "directory", "empty", "device link", "magic only"])
    if what == "fifo":
        os.mkfifo(out)
    elif what == "directory":
        os.mkdir(out)
        shutil.copy(base["path"], os.path.join(out, "inner.gguf"))
    elif what == "empty":
        open(out, "wb").close()
    elif what == "device link":
        os.symlink("/dev/zero", out)
    else:
        open(out, "wb").write(b"GGUF")
    return what


CATEGORIES = {"truncation": truncations, "byte flips": byte_flips, "structure": structure,
              "sparse claims": sparse_claims, "vocabulary": vocabulary, "template": templates,
              "special file": special_files}


# --- running ------------------------------------------------------------------------------------
def run_child(args, home, cap, timeout):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "GGML_NO_BACKTRACE": "1"}
    started = time.monotonic()
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                             preexec_fn=limit, start_new_session=True)
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - started > timeout:
                os.killpg(p.pid, 9)
                pid, status, usage = os.wait4(p.pid, 0)
                status = "timeout"
                break
            time.sleep(0.05)
        out.seek(0)
        text = out.read().decode(errors="replace")
    code = status if status == "timeout" else (-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                                               else os.WEXITSTATUS(status))
    return code, usage.ru_maxrss * 1024, text


def has_chinese(text):
    return any("\u4e00" <= c <= "\u9fff" for c in text)


class Server:
    def __init__(self, ardvex, home, model, cap):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.log = open(os.path.join(home, "serve.log"), "wb")
        self.proc = subprocess.Popen([ardvex, "serve", "--port", str(self.port), "--model", model],
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True,
                                     env={"HOME": home, "PATH": "/usr/bin:/bin", "GGML_NO_BACKTRACE": "1"},
                                     preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (cap, cap)))
        for _ in range(600):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{self.port}/health", timeout=2)
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the server did not start")

    def chat(self, model=None, timeout=120):
        body = {"messages": [{"role": "user", "content": "hi"}], "max_tokens": 2}
        if model:
            body["model"] = model
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}/v1/chat/completions",
                                     data=json.dumps(body).encode(), method="POST",
                                     headers={"Authorization": "Bearer " + API_KEY,
                                              "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, r.read().decode(errors="replace")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")
        except OSError as e:
            return None, str(e)

    def stop(self):
        self.proc.send_signal(2)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        return self.proc.returncode


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=40, help="files per category")
    ap.add_argument("--category", action="append", choices=sorted(CATEGORIES))
    ap.add_argument("--serve", action="store_true")
    ap.add_argument("--memory-cap-mib", type=int, default=4096)
    ap.add_argument("--memory-bound-mib", type=int, default=1024)
    ap.add_argument("--timeout", type=float, default=180)
    ap.add_argument("--keep", help="a folder to keep every file with a finding in")
    a = ap.parse_args()
    ardvex = os.path.abspath(os.path.join(a.build, "bin", "ardvex"))
    source = os.path.abspath(os.path.join(a.build, "test-models", "tiny-qwen2-eog.gguf"))
    base = parse(source)
    base["path"] = source
    cap, bound = a.memory_cap_mib << 20, a.memory_bound_mib << 20
    work = tempfile.mkdtemp(prefix="ardvex-fuzz-")
    rows = collections.OrderedDict()
    findings = []
    server = None
    if a.serve:
        os.makedirs(os.path.join(work, "serve-home"))
        server = Server(ardvex, os.path.join(work, "serve-home"), source, cap)
    try:
        for category in a.category or CATEGORIES:
            rnd = random.Random(f"{a.seed}/{category}")
            for i in range(a.count):
                home = os.path.join(work, f"home-{len(findings)}-{i}")
                os.makedirs(home, exist_ok=True)
                path = os.path.join(work, f"case-{i}.gguf")
                what = CATEGORIES[category](base, rnd, path)
                commands = {"probe": [ardvex, "--json", "probe", path],
                            "import": [ardvex, "import", "add", path, "--id", f"fuzz{i}"],
                            "run": [ardvex, "run", path, "hi"]}
                for name, args in commands.items():
                    code, peak, text = run_child(args, home, cap, a.timeout)
                    row = rows.setdefault((category, name), collections.Counter())
                    row["files"] += 1
                    row["peak"] = max(row["peak"], peak)
                    problem = None
                    if code == "timeout":
                        problem = "timed out"
                    elif code < 0:
                        problem = f"ended by signal {-code}"
                    elif peak > bound:
                        problem = f"peak memory {peak >> 20} MiB"
                    elif code != 0 and not has_chinese(text):
                        problem = "error without the engine's wording"
                    row["refused" if code not in (0, "timeout") and not problem else
                        "ok" if not problem else "finding"] += 1
                    if problem:
                        findings.append((category, what, name, problem, text.strip()[-300:]))
                if server:
                    row = rows.setdefault((category, "serve"), collections.Counter())
                    row["files"] += 1
                    status, body = server.chat(path)
                    again, body2 = server.chat(source)
                    if status is None or again != 200:
                        findings.append((category, what, "serve", f"hostile {status}, then plain {again}",
                                         (body + " | " + body2)[-300:]))
                        row["finding"] += 1
                    else:
                        row["ok" if status == 200 else "refused"] += 1
                if findings and a.keep and findings[-1][1] == what and os.path.isfile(path):
                    os.makedirs(a.keep, exist_ok=True)
                    shutil.copy(path, os.path.join(a.keep, f"{category}-{i}.gguf".replace(" ", "-")))
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                elif os.path.lexists(path):
                    os.remove(path)
                shutil.rmtree(home, ignore_errors=True)
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"seed {a.seed}, {a.count} files per category, cap {a.memory_cap_mib} MiB, bound {a.memory_bound_mib} MiB")
    print(f"{'category':<14} {'command':<7} {'files':>5} {'ok':>4} {'refused':>7} {'findings':>8} {'peak MiB':>8}")
    for (category, command), r in rows.items():
        print(f"{category:<14} {command:<7} {r['files']:>5} {r['ok']:>4} {r['refused']:>7} {r['finding']:>8} "
              f"{r['peak'] >> 20:>8}")
    for f in findings:
        print("FINDING", " | ".join(str(x) for x in f[:4]), "::", f[4].replace("\n", " "))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
