#!/usr/bin/env python3
"""Another program using the settings files and tag lists, written with Python's plistlib.

  replace PATH ROUNDS PREFIX   adds PREFIX-<n> to the dictionary in PATH, ROUNDS times, each time
                               putting a whole new file in place without the writers' lock, and
                               taking in a file someone else put there meanwhile (it swaps its
                               file in and reads what it replaced).
  rewrite PATH ROUNDS PREFIX   the same, but rewriting the file in place through one open file
                               (read, truncate, write in two pieces, close), without the lock.
  dump FILE...                 prints the canonical form of each FILE's value, one per line.
  generate DIR SEED COUNT      writes COUNT generated property lists to DIR (binary and XML
                               alternately, every kind and edge value, tag lists too) with a
                               .canon file beside each holding the canonical form of what
                               plistlib reads back from it.

Canonical form: b:0/1, i:<decimal>, r:<16 hex digits of the IEEE bits> (r:nan for any NaN),
s:<hex UTF-8>, d:<hex>, t:<whole seconds from 2001, rounded down>, a[item,...], m{key=value,...}
with keys in hex UTF-8 and sorted.
"""
import ctypes, datetime, math, os, plistlib, random, struct, sys, tempfile, time

REFERENCE = datetime.datetime(2001, 1, 1)


def canon(value):
    if isinstance(value, bool):
        return "b:%d" % value
    if isinstance(value, int):
        return "i:%d" % value
    if isinstance(value, float):
        return "r:nan" if math.isnan(value) else "r:" + struct.pack(">d", value).hex()
    if isinstance(value, str):
        return "s:" + value.encode("utf-8", "surrogatepass").hex()
    if isinstance(value, bytes):
        return "d:" + value.hex()
    if isinstance(value, datetime.datetime):
        delta = value - REFERENCE
        return "t:%d" % (delta.days * 86400 + delta.seconds)
    if isinstance(value, list):
        return "a[" + ",".join(canon(v) for v in value) + "]"
    if isinstance(value, dict):
        keys = sorted(k.encode("utf-8", "surrogatepass").hex() for k in value)
        by_hex = {k.encode("utf-8", "surrogatepass").hex(): v for k, v in value.items()}
        return "m{" + ",".join(k + "=" + canon(by_hex[k]) for k in keys) + "}"
    raise TypeError(type(value))


RENAME_EXCHANGE = 2
libc = ctypes.CDLL(None, use_errno=True)


def swap_in(path, data):
    """Puts data in place of path in one step and returns the bytes it replaced (None: none)."""
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".peer-")
    with os.fdopen(fd, "wb") as out:
        out.write(data)
    if not os.path.exists(path):
        os.rename(temporary, path)
        return None
    if libc.renameat2(-100, temporary.encode(), -100, path.encode(), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")
    with open(temporary, "rb") as old:
        replaced = old.read()
    os.unlink(temporary)
    return replaced


def load(data):
    try:
        value = plistlib.loads(data)
        return value if isinstance(value, dict) else {}
    except Exception:
        return {}


def replace(path, rounds, prefix):
    for n in range(rounds):
        try:
            with open(path, "rb") as f:
                current = f.read()
        except FileNotFoundError:
            current = b""
        values = load(current) if current else {}
        values["%s-%d" % (prefix, n)] = n
        while True:
            data = plistlib.dumps(values, fmt=plistlib.FMT_BINARY)
            replaced = swap_in(path, data)
            if replaced is None or replaced == current:
                break
            # Somebody wrote in between: keep their keys too and put the union in place.
            theirs = load(replaced)
            theirs.update(values)
            values, current = theirs, data
        time.sleep(random.uniform(0, 0.004))


def rewrite(path, rounds, prefix):
    for n in range(rounds):
        with open(path, "r+b") as f:
            values = load(f.read())
            values["%s-%d" % (prefix, n)] = n
            data = plistlib.dumps(values, fmt=plistlib.FMT_BINARY)
            f.seek(0)
            f.truncate()
            f.write(data[: len(data) // 2])
            f.flush()
            time.sleep(random.uniform(0, 0.002))
            f.write(data[len(data) // 2 :])
        time.sleep(random.uniform(0, 0.004))


def generated_string(rng, xml):
    pool = ["a", "Z", " ", "é", "€", "\u4e2d", "\U0001f600", "\ufeff", "\ufffd", "<", "&", "]]>"]
    if not xml:
        pool += ["\u0000", "\u0001", "\u001f", "\r", "\ufffe", "\uffff"]
    text = "".join(rng.choice(pool) for _ in range(rng.randint(0, 6)))
    if rng.random() < 0.2:
        text = "\ufeff" + text
    return text


def generated_value(rng, depth, xml):
    kinds = ["bool", "int", "real", "string", "data", "date"] + (["array", "dict"] if depth < 4 else [])
    kind = rng.choice(kinds)
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "int":
        return rng.choice([0, 1, -1, 255, 256, 65535, 65536, 2**31, 2**32, 2**63 - 1, -2**63,
                           2**63, 2**64 - 1, rng.randint(-2**63, 2**64 - 1)])
    if kind == "real":
        return rng.choice([0.0, -0.0, 1.5, -2.25, 1e300, -1e-300, math.inf, -math.inf, math.nan,
                           rng.uniform(-1e6, 1e6)])
    if kind == "string":
        return generated_string(rng, xml)
    if kind == "data":
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 20)))
    if kind == "date":
        if xml:
            second = rng.randint(-63113904000, 252423993599)  # years 1 to 9999
            return REFERENCE + datetime.timedelta(seconds=second)
        # Binary dates carry fractions; before 2001 they must round down.
        return REFERENCE + datetime.timedelta(seconds=rng.choice(
            [-0.5, -1.25, 0.75, -1e9 - 0.5, 5e9 + 0.25, rng.randint(-63113904000, 252423993599)]))
    if kind == "array":
        shared = generated_value(rng, depth + 1, xml)
        items = [generated_value(rng, depth + 1, xml) for _ in range(rng.randint(0, 4))]
        return items + [shared, shared]  # a writer stores a repeated string once
    return {generated_string(rng, xml): generated_value(rng, depth + 1, xml) for _ in range(rng.randint(0, 4))}


def generate(directory, seed, count):
    rng = random.Random(seed)
    for n in range(count):
        xml = n % 2 == 1
        if n % 5 == 4:
            tag = rng.choice(["Red\n6", "Work", "\ufeffBOM", "a\u0000b" if not xml else "plain", "é"])
            value = [tag, "Work", tag, generated_string(rng, xml)]
            name = "tags-%03d" % n
        else:
            value = {generated_string(rng, xml): generated_value(rng, 1, xml) for _ in range(rng.randint(1, 6))}
            name = "plist-%03d" % n
        fmt = plistlib.FMT_XML if xml else plistlib.FMT_BINARY
        data = plistlib.dumps(value, fmt=fmt, sort_keys=False)
        with open(os.path.join(directory, name + (".xml" if xml else ".bplist")), "wb") as out:
            out.write(data)
        # What the file holds as plistlib reads it: its writer stores 0.0 and -0.0 once.
        with open(os.path.join(directory, name + ".canon"), "w") as out:
            out.write(canon(plistlib.loads(data)))


def main():
    command = sys.argv[1]
    if command == "replace":
        replace(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif command == "rewrite":
        rewrite(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif command == "dump":
        for path in sys.argv[2:]:
            with open(path, "rb") as f:
                print(canon(plistlib.loads(f.read())))
    elif command == "generate":
        generate(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
