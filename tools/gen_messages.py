#!/usr/bin/env python3
"""Collect the message texts and generate their compressed tables.

Every VR_ERROR_TEXT("...") in the sources is a message, and so is every string
literal given to a function-like macro that passes that parameter on to
VR_ERROR_TEXT. Messages are stored as
canonical Huffman codes over single characters and dictionary entries (frequent
character sequences, symbols 128..204), each preceded by its expanded length.

Usage: gen_messages.py TEXTS_HEADER DATA_HEADER SRC_DIR...

TEXTS_HEADER (included everywhere through translate.h) lists the texts in byte
order so that VR_ERROR_TEXT can find a text's index at compile time.
DATA_HEADER (included by translate.cpp only) holds the compressed bytes and the
decoding tables. Each header is rewritten only when its contents change.
"""
import collections
import heapq
import os
import re
import sys

MACRO_RE = re.compile(r'\bVR_ERROR_TEXT\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)')
LITERAL_RE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')

# Function-like macros that pass one of their parameters to VR_ERROR_TEXT: the
# string literals given for that parameter in their invocations are messages.
DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)", re.M)

QSTR_ESCAPE = 1          # followed by 11 bits: interned string n + 1
DICT_FIRST = 128         # dictionary entries are symbols 128..204
DICT_MAX = 77
WORD_MIN, WORD_MAX = 2, 9
MAX_TEXT_BYTES = 255


def unescape(body, where):
    """The bytes of a C string literal's body."""
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, '"': 34, "'": 39, "\\": 92,
              "a": 7, "b": 8, "f": 12, "v": 11, "?": 63, "e": 27}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        i += 1
        c = body[i]
        if c in simple:
            out.append(simple[c])
            i += 1
        elif c == "x":
            j = i + 1
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 1:j], 16) & 0xFF)
            i = j
        elif c in "01234567":
            j = i
            while j < len(body) and j < i + 3 and body[j] in "01234567":
                j += 1
            out.append(int(body[i:j], 8) & 0xFF)
            i = j
        else:
            sys.exit("%s: unsupported escape \\%s in a message" % (where, c))
    return bytes(out)


def forwarding_macros(src):
    found = {}
    for m in DEFINE_RE.finditer(src):
        params = [x.strip() for x in m.group(2).split(",")]
        for i, prm in enumerate(params):
            if prm and re.search(r"\bVR_ERROR_TEXT\(\s*%s\s*\)" % re.escape(prm), m.group(3)):
                found.setdefault(m.group(1), set()).add(i)
    return found


def macro_arguments(src, name):
    for m in re.finditer(r"\b%s\s*\(" % re.escape(name), src):
        line_start = src.rfind("\n", 0, m.start()) + 1
        if re.match(r"\s*#\s*define\b", src[line_start:m.start()]):
            continue
        depth, i, start, args, in_str = 1, m.end(), m.end(), [], False
        while i < len(src) and depth:
            c = src[i]
            if in_str:
                if c == "\\":
                    i += 1
                elif c == '"':
                    in_str = False
            elif c == '"':
                in_str = True
            elif c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == "," and depth == 1:
                args.append((start, src[start:i]))
                start = i + 1
            i += 1
        args.append((start, src[start:i - 1]))
        yield args


def add_literal_text(texts, body_literals, where):
    raw = b"".join(unescape(b, where) for b in LITERAL_RE.findall(body_literals))
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        sys.exit("%s: a message must be UTF-8 text" % where)
    check_text(text, where)
    texts.add(text)


def collect(src_dirs):
    texts = {""}
    sources = []
    for d in src_dirs:
        for root, dirs, files in os.walk(d):
            dirs[:] = [x for x in dirs if x not in ("genhdr", "build", ".git")]
            for f in sorted(files):
                if not f.endswith((".c", ".cpp", ".h", ".hpp", ".inc")):
                    continue
                p = os.path.join(root, f)
                with open(p, encoding="utf-8", errors="replace") as fh:
                    src = fh.read()
                sources.append((p, src))
                for m in MACRO_RE.finditer(src):
                    line = src.count("\n", 0, m.start()) + 1
                    add_literal_text(texts, m.group(1), "%s:%d" % (p, line))
    macros = {}
    for p, src in sources:
        for name, idx in forwarding_macros(src).items():
            macros.setdefault(name, set()).update(idx)
    for p, src in sources:
        for name, idx in macros.items():
            if name not in src:
                continue
            for args in macro_arguments(src, name):
                for i in idx:
                    if i < len(args) and re.fullmatch(r'\s*(?:"(?:[^"\\\n]|\\.)*"\s*)+', args[i][1]):
                        line = src.count("\n", 0, args[i][0]) + 1
                        add_literal_text(texts, args[i][1], "%s:%d" % (p, line))
    return sorted(texts, key=lambda t: t.encode("utf-8"))


def check_text(text, where):
    for ch in text:
        o = ord(ch)
        # Symbols 0, 1 and 128..204 have meanings of their own; code points
        # above 255 do not fit a symbol byte.
        if o in (0, QSTR_ESCAPE) or DICT_FIRST <= o < DICT_FIRST + DICT_MAX or o > 255:
            sys.exit("%s: character U+%04X cannot be stored in a message" % (where, o))
    if len(text.encode("utf-8")) > MAX_TEXT_BYTES:
        sys.exit("%s: message longer than %d bytes" % (where, MAX_TEXT_BYTES))


def interferes(a, b):
    if a in b or b in a:
        return True
    for k in range(1, min(len(a), len(b))):
        if a[-k:] == b[:k] or b[-k:] == a[:k]:
            return True
    return False


def choose_words(texts):
    """Greedy choice of dictionary entries by estimated saving, one per round.

    Texts are handled as Python strings; a chosen word is replaced by a
    provisional character above U+00FF until the entries are renumbered."""
    seqs = list(texts)
    words = []
    provisional = 0x1000
    while len(words) < DICT_MAX:
        counts = collections.Counter()
        for s in seqs:
            for n in range(WORD_MIN, WORD_MAX + 1):
                for i in range(len(s) - n + 1):
                    counts[s[i:i + n]] += 1
        scored = sorted(((c * (len(w) - 1) - len(w) - 1, w) for w, c in counts.items()
                         if c > 1 and max(w) < "\u0100"), reverse=True)
        # Several words per round, as long as their estimates cannot interfere:
        # neither contains the other and no end of one starts the other.
        picked = []
        for score, w in scored:
            if score <= 0 or len(picked) >= 8 or len(words) + len(picked) >= DICT_MAX:
                break
            if any(interferes(w, p) for p in picked):
                continue
            picked.append(w)
        if not picked:
            break
        for w in picked:
            seqs = [s.replace(w, chr(provisional)) for s in seqs]
            words.append((w, provisional))
            provisional += 1
    # Entries are stored grouped by length, shortest first.
    words.sort(key=lambda e: (len(e[0]), e[0]))
    renumber = {prov: DICT_FIRST + i for i, (w, prov) in enumerate(words)}
    out = [[renumber.get(ord(c), ord(c)) for c in s] for s in seqs]
    return [tuple(ord(c) for c in w) for w, _ in words], out


def code_lengths(freq):
    """Huffman code lengths (at least 2 bits) for the symbols in freq."""
    syms = sorted(freq)
    if not syms:
        return {}
    if len(syms) == 1:
        return {syms[0]: 2}
    heap = [(freq[s], i, [s]) for i, s in enumerate(syms)]
    heapq.heapify(heap)
    depth = collections.Counter()
    tie = len(heap)
    while len(heap) > 1:
        f1, _, a = heapq.heappop(heap)
        f2, _, b = heapq.heappop(heap)
        for s in a + b:
            depth[s] += 1
        heapq.heappush(heap, (f1 + f2, tie, a + b))
        tie += 1
    # Raising a 1-bit code to 2 bits keeps the Kraft sum at or below 1, so the
    # canonical assignment below still yields a prefix code.
    return {s: max(2, depth[s]) for s in syms}


def canonical(lengths):
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    max_len = max(lengths.values()) if lengths else 2
    counts = [0] * (max_len + 1)
    for s in order:
        counts[lengths[s]] += 1
    codes = {}
    code = 0
    prev_len = 2
    for s in order:
        L = lengths[s]
        while prev_len < L:
            code <<= 1
            prev_len += 1
        codes[s] = (code, L)
        code += 1
    # lengths table: entry k counts codes of k + 1 bits (entry 0 unused).
    table = [counts[k + 1] if k + 1 <= max_len else 0 for k in range(max_len)]
    return order, table, codes


def encode(seq, codes, nbytes):
    bits = []
    for s in seq:
        code, L = codes[s]
        bits.extend((code >> (L - 1 - i)) & 1 for i in range(L))
    while len(bits) % 8:
        bits.append(0)
    out = [nbytes]
    for i in range(0, len(bits), 8):
        v = 0
        for b in bits[i:i + 8]:
            v = (v << 1) | b
        out.append(v)
    return out


def write_if_changed(path, content):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    try:
        with open(path) as fh:
            if fh.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w") as fh:
        fh.write(content)
    os.replace(tmp, path)


def c_literal(text):
    parts = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            parts.append("\\" + c)
        elif 32 <= b < 127 and c != "?":
            parts.append(c)
        else:
            # A string break after the escape keeps following hex digits out.
            parts.append('\\x%02x""' % b)
    return '"' + "".join(parts) + '"'


def main():
    texts_path, data_path = sys.argv[1], sys.argv[2]
    texts = collect(sys.argv[3:])
    words, seqs = choose_words(texts)
    freq = collections.Counter()
    for s in seqs:
        freq.update(s)
    lengths = code_lengths(freq)
    values, length_table, codes = canonical(lengths)

    blob = []
    offsets = []
    for t, s in zip(texts, seqs):
        offsets.append(len(blob))
        blob.extend(encode(s, codes, len(t.encode("utf-8"))))

    h = ["// Generated by tools/gen_messages.py; do not edit.", "// clang-format off", "#pragma once", "",
         "// Every message text, in byte order (the index finds its compressed form).",
         "inline constexpr const char *const vr_msg_texts[] = {"]
    h += ["    %s," % c_literal(t) for t in texts]
    h += ["};", "inline constexpr unsigned vr_msg_count = %d;" % len(texts), ""]
    write_if_changed(texts_path, "\n".join(h))

    wbytes = []
    for w in words:
        wbytes.extend(w)
    wlencount = [sum(1 for w in words if len(w) == n) for n in range(WORD_MIN, WORD_MAX + 1)]
    while len(wlencount) > 1 and wlencount[-1] == 0:
        wlencount.pop()

    def arr(vals, per=16):
        lines = []
        for i in range(0, len(vals), per):
            lines.append("    " + ", ".join(str(v) for v in vals[i:i + per]) + ",")
        return lines or ["    0,"]

    d = ["// Generated by tools/gen_messages.py; do not edit.", "// clang-format off", "#pragma once", ""]
    d += ["// Huffman code counts: entry k counts the codes of k + 1 bits.",
          "static const uint8_t translate_lengths[] = {"] + arr(length_table) + ["};"]
    d += ["static const uint8_t translate_values[] = {"] + arr(values) + ["};"]
    d += ["// Dictionary entries back to back, shortest first.",
          "static const uint8_t translate_words[] = {"] + arr(wbytes) + ["};"]
    d += ["// Entries of each length, from length %d." % WORD_MIN,
          "static const uint8_t translate_wlencount[] = {"] + arr(wlencount) + ["};"]
    d += ["static const unsigned translate_max_code_len = %d;" % (len(length_table)), ""]
    d += ["const uint32_t vr_msg_offsets[] = {"] + arr(offsets) + ["};"]
    d += ["const uint8_t vr_msg_blob[] = {"] + arr(blob) + ["};", ""]
    write_if_changed(data_path, "\n".join(d))


if __name__ == "__main__":
    main()
