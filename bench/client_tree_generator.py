"""A large generated client shaped as a Linux distribution's shared-data folder is: about 59,100
files and 861 MB in some 6,000 folders, most of them small files in deep folders (documentation
folders of one or two files, message catalogues per language, icon themes per size, library
trees ten levels deep) and a long tail of large ones (sizes roughly log-normal). The content is
a mix whose bzip2 streams come to about 459 MB: incompressible bytes (as compressed documents,
pictures and sounds are), text-like words (sources, markup, help pages), low-entropy binary
(catalogues, fonts, tables) and repetitive data (raw tables, padded images).

The tree comes from a fixed seed: the same files every time, on every machine. Names stay
within what Windows accepts (no device names, no trailing dot or space, none of <>:"|?*, unique
per folder whatever the letter case).

  tree(seed) -> Tree: .files (list of (windows_path, size, kind, seed)), .folders
  write(tree, folder): writes the files under folder (numpy makes it a matter of seconds)

VERSION changes whenever the tree would; caches are keyed by it."""

import multiprocessing
import pathlib
import re

import numpy as np

VERSION = 1
SEED = 20240611
FILE_COUNT = 59_102
TOTAL_BYTES = 861_000_000

INCOMPRESSIBLE, TEXT, BINARY, REPETITIVE, EMPTY = "incompressible", "text", "binary", \
    "repetitive", "empty"

# Extensions by kind, as a shared-data folder holds them.
EXTENSIONS = {
    INCOMPRESSIBLE: [".gz", ".png", ".jpg", ".ogg", ".woff2", ".xz", ".zip", ".jar", ".bz2"],
    TEXT: [".txt", ".xml", ".py", ".pm", ".js", ".html", ".svg", ".json", ".conf", ".css",
           ".desktop", ".sh", ".rb", ".tcl", ".el", ".h", ".lua", ".mk", ""],
    BINARY: [".mo", ".ttf", ".dat", ".bin", ".pyc", ".db", ".otf", ".res"],
    REPETITIVE: [".bmp", ".raw", ".tbl", ".pcf", ".map"],
    EMPTY: ["", ".keep", ".stamp", ".lock"],
}
SYLLABLES = ("ab ac ad al am an ar as at ba be bi bo ca ce ch co cu da de di do du el em en "
             "er es et fa fe fi fo ga ge gi go gu ha he hi ho hu in is it ka ke ki ko la le li "
             "lo lu ma me mi mo mu na ne ni no nu ob od ol om on op or os ot pa pe pi po pu qu "
             "ra re ri ro ru sa se si so su ta te ti to tu ul um un ur us va ve vi vo xa xe ya "
             "yo za ze zo").split()
LANGUAGES = ("af am an ar as ast az be bg bn bo br bs ca ca@valencia ckb cs cy da de dz el "
             "en_AU en_CA en_GB eo es et eu fa fi fr fur ga gd gl gu he hi hr hu hy ia id is "
             "it ja ka kk km kn ko ku ky lt lv mai mk ml mn mr ms my nb nds ne nl nn oc or pa "
             "pl ps pt pt_BR ro ru rw si sk sl sq sr sr@latin sv sw ta te tg th tk tr tt ug uk "
             "ur uz vi wa xh zh_CN zh_HK zh_TW zu").split()
ICON_SIZES = ("8x8 16x16 22x22 24x24 32x32 36x36 48x48 64x64 72x72 96x96 128x128 192x192 "
              "256x256 512x512 scalable symbolic").split()
ICON_CATEGORIES = ("actions apps categories devices emblems mimetypes places status "
                   "animations intl").split()
RESERVED = re.compile(r"^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\$|conout\$)(\..*)?$",
                      re.IGNORECASE)
FORBIDDEN = re.compile(r'[<>:"|?*\\/\x00-\x1f]')


def windows_accepts(name):
    return (bool(name) and not FORBIDDEN.search(name) and not RESERVED.match(name)
            and not name.endswith((".", " ")))


class Tree:
    def __init__(self, folders, files):
        self.folders = folders    # windows paths ending in "\", "" the root
        self.files = files        # (windows_path, size, kind, content seed)

    def total_bytes(self):
        return sum(size for _, size, _, _ in self.files)

    def summary(self):
        depths = [path.count("\\") for path, _, _, _ in self.files]
        by_kind = {}
        for _, size, kind, _ in self.files:
            by_kind[kind] = by_kind.get(kind, 0) + size
        per_folder = {}
        for path, _, _, _ in self.files:
            folder = path.rsplit("\\", 1)[0] if "\\" in path else ""
            per_folder[folder] = per_folder.get(folder, 0) + 1
        sizes = sorted(size for _, size, _, _ in self.files)
        return {
            "files": len(self.files), "bytes": self.total_bytes(),
            "folders": len(per_folder), "max_depth": max(depths),
            "mean_depth": sum(depths) / len(depths),
            "median_size": sizes[len(sizes) // 2], "largest": sizes[-1],
            "files_over_1MB": sum(1 for s in sizes if s > 1_000_000),
            "max_files_in_a_folder": max(per_folder.values()),
            "bytes_by_kind": by_kind,
        }


class _Namer:
    def __init__(self, rng):
        self.rng = rng

    def word(self, low=1, high=4):
        count = int(self.rng.integers(low, high + 1))
        return "".join(SYLLABLES[i] for i in self.rng.integers(0, len(SYLLABLES), count))

    def package(self):
        name = self.word(1, 3)
        roll = self.rng.random()
        if roll < 0.3:
            name += "-" + self.word(1, 3)
        elif roll < 0.4:
            name += str(int(self.rng.integers(1, 10)))
        elif roll < 0.5:
            name = "lib" + name
        elif roll < 0.55:
            name += "." + self.word(1, 2)
        return name


def _unique(taken, make):
    """A name from make() that Windows accepts and that no name in taken matches in any case."""
    while True:
        name = make()
        key = name.casefold()
        if windows_accepts(name) and key not in taken:
            taken.add(key)
            return name


def _folders(rng, namer):
    """The folders and each one's weight for files: (path, weight). Sections as a shared-data
    folder has them, and many package folders with random subtrees of their own."""
    folders = []
    top = set()
    names_of = {"": top}

    def add(path, weight):
        folders.append((path, weight))

    # doc\PACKAGE\: a folder per package with a copyright and a changelog, a few with more.
    doc = _unique(top, lambda: "doc") + "\\"
    taken = set()
    for _ in range(1900):
        add(doc + _unique(taken, namer.package) + "\\", 0.9)
    # locale\LANG\LC_MESSAGES\: message catalogues, one per program and language.
    locale = _unique(top, lambda: "locale") + "\\"
    for language in LANGUAGES:
        add(locale + language + "\\LC_MESSAGES\\", 40.0)
    # man\[LANG\]manN\: manual pages.
    man = _unique(top, lambda: "man") + "\\"
    for language in [""] + LANGUAGES[::6]:
        for section in range(1, 9):
            base = man + (language + "\\" if language else "")
            add(f"{base}man{section}\\", 30.0 if not language else 2.0)
    # icons\THEME\SIZE\CATEGORY\: pictures.
    icons = _unique(top, lambda: "icons") + "\\"
    themes = set()
    for _ in range(9):
        theme = icons + _unique(themes, lambda: namer.word(2, 3).capitalize()) + "\\"
        for size in ICON_SIZES:
            for category in ICON_CATEGORIES:
                if rng.random() < 0.6:
                    add(f"{theme}{size}\\{category}\\", 6.0)
    # Package folders with subtrees up to twelve levels deep, where a few folders hold many
    # files (script libraries, data tables) and most hold a few.
    while len(folders) < 6200:
        root = _unique(top, namer.package) + "\\"
        add(root, 3.0)
        names_of[root] = set()
        stack = [(root, 1, names_of[root])]
        budget = int(min(400, rng.pareto(1.2) * 3))
        while stack and budget > 0:
            path, depth, names = stack.pop(int(rng.integers(0, len(stack))))
            children = int(rng.integers(1, 5)) if depth < 12 else 0
            for _ in range(children):
                child = path + _unique(names, namer.package) + "\\"
                add(child, float(min(300.0, rng.pareto(1.1) + 0.2)))
                names_of[child] = set()
                stack.append((child, depth + 1, names_of[child]))
                stack.append((path, depth, names))  # the folder may get more children
                budget -= 1
    return folders, names_of


def _sizes(rng, count):
    """Log-normal sizes (a median of about 2.5 KB) with a tail of large files, scaled to
    TOTAL_BYTES exactly."""
    sizes = rng.lognormal(mean=np.log(2500), sigma=1.75, size=count)
    big = rng.choice(count, 40, replace=False)
    sizes[big] = rng.lognormal(mean=np.log(6_000_000), sigma=1.0, size=40)
    sizes = np.minimum(sizes, 60_000_000)
    sizes *= TOTAL_BYTES / sizes.sum()
    sizes = np.maximum(sizes.astype(np.int64), 1)
    sizes[int(np.argmax(sizes))] += TOTAL_BYTES - int(sizes.sum())
    return sizes


def _kind(rng, size):
    """The kind of a file's content by its size: the large ones are mostly archives, pictures
    and sounds, a good part of them raw tables and fonts."""
    roll = rng.random()
    if size < 64:
        return EMPTY if roll < 0.15 else TEXT
    if size < 200_000:
        shares = ((INCOMPRESSIBLE, 0.21), (TEXT, 0.57), (BINARY, 0.18), (REPETITIVE, 0.04))
    else:
        shares = ((INCOMPRESSIBLE, 0.33), (TEXT, 0.35), (BINARY, 0.20), (REPETITIVE, 0.12))
    for kind, share in shares:
        if roll < share:
            return kind
        roll -= share
    return shares[-1][0]


def tree(seed=SEED, count=FILE_COUNT):
    rng = np.random.default_rng(seed)
    namer = _Namer(rng)
    folders, taken = _folders(rng, namer)
    weights = np.array([w for _, w in folders])
    sizes = _sizes(rng, count)
    placed = rng.choice(len(folders), size=count, p=weights / weights.sum())
    files = []
    for index in range(count):
        folder = folders[int(placed[index])][0]
        size = int(sizes[index])
        kind = _kind(rng, size)
        if kind == EMPTY:
            size = 0
        names = taken.setdefault(folder, set())
        extensions = EXTENSIONS[kind]

        def name():
            return namer.word(1, 4) + extensions[int(rng.integers(0, len(extensions)))]
        files.append((folder + _unique(names, name), size, kind,
                      int(rng.integers(0, 2**63))))
    # The empty files' bytes go to the largest file, so that the total stays TOTAL_BYTES.
    missing = TOTAL_BYTES - sum(size for _, size, _, _ in files)
    largest = max(range(count), key=lambda i: files[i][1])
    path, size, kind, content_seed = files[largest]
    files[largest] = (path, size + missing, kind, content_seed)
    return Tree(sorted({f for f, _ in folders}), files)


# Content. Text and low-entropy binary are slices of pools made once per write (each file is
# compressed on its own, so files that share pool bytes compress as fresh ones would).

POOL_BYTES = 48 << 20


def _text_pool(rng):
    vocabulary = [("".join(SYLLABLES[i] for i in rng.integers(0, len(SYLLABLES),
                                                             int(rng.integers(1, 5)))))
                  for _ in range(6000)]
    vocabulary += ["the", "of", "and", "to", "in", "is", "for", "return", "if", "else", "=",
                   "{", "}", "(", ")", ";", "<div>", "</div>", "0", "1", "self", "value"]
    width = max(len(w) for w in vocabulary) + 1
    table = np.full((len(vocabulary), width), ord(" "), dtype=np.uint8)
    lengths = np.empty(len(vocabulary), dtype=np.int64)
    for i, word in enumerate(vocabulary):
        table[i, :len(word)] = np.frombuffer(word.encode(), dtype=np.uint8)
        lengths[i] = len(word) + 1
    # Zipf-like use of the words, as in real text: a few very common, a long tail.
    ranks = np.arange(1, len(vocabulary) + 1)
    order = rng.permutation(len(vocabulary))
    probabilities = (1.0 / ranks ** 1.05)[order]
    probabilities /= probabilities.sum()
    chunks = []
    produced = 0
    while produced < POOL_BYTES:
        words = rng.choice(len(vocabulary), size=1 << 20, p=probabilities)
        word_lengths = lengths[words]
        starts = np.cumsum(word_lengths) - word_lengths
        total = int(word_lengths.sum())
        which = np.repeat(words, word_lengths)
        offset = np.arange(total) - np.repeat(starts, word_lengths)
        text = table[which, offset]
        ends = starts + word_lengths - 1
        text[ends[rng.random(len(ends)) < 0.12]] = ord("\n")
        chunks.append(text)
        produced += total
    return np.concatenate(chunks)[:POOL_BYTES].tobytes()


def _binary_pool(rng):
    # Bytes of a skewed (geometric) distribution, small values common, as tables and
    # catalogues hold.
    values = np.floor(np.log1p(-rng.random(POOL_BYTES)) / np.log(0.8))
    return np.minimum(values, 255).astype(np.uint8).tobytes()


def _repetitive(rng, size):
    record = rng.bytes(int(rng.integers(8, 600)))
    data = bytearray((record * (size // len(record) + 1))[:size])
    for position in rng.integers(0, size, size // 500 + 1):
        data[int(position)] = int(rng.integers(0, 256))
    return bytes(data)


_POOLS = {}


def _write_files(job):
    folder, files = job
    for path, size, kind, content_seed in files:
        own = np.random.default_rng(content_seed)
        with open(folder / path.replace("\\", "/"), "wb") as out:
            if kind == INCOMPRESSIBLE:
                for start in range(0, size, 16 << 20):
                    out.write(own.bytes(min(16 << 20, size - start)))
            elif kind in _POOLS:
                pool = _POOLS[kind]
                left = size
                while left:
                    piece = min(left, len(pool) // 2)
                    start = int(own.integers(0, len(pool) - piece + 1))
                    out.write(pool[start:start + piece])
                    left -= piece
            elif kind == REPETITIVE:
                out.write(_repetitive(own, size))
    return len(files)


def write(generated, folder, processes=8):
    """Writes the tree's files under folder (which is made), on several processes."""
    folder = pathlib.Path(folder)
    rng = np.random.default_rng(SEED + 1)
    _POOLS.update({TEXT: _text_pool(rng), BINARY: _binary_pool(rng)})
    for path in {path.rsplit("\\", 1)[0] for path, _, _, _ in generated.files if "\\" in path}:
        (folder / path.replace("\\", "/")).mkdir(parents=True, exist_ok=True)
    folder.mkdir(parents=True, exist_ok=True)
    # Files dealt out largest first, so that no process is left with the big ones at the end.
    ordered = sorted(generated.files, key=lambda f: -f[1])
    jobs = [(folder, ordered[i::processes]) for i in range(processes)]
    with multiprocessing.get_context("fork").Pool(processes) as workers:
        written = sum(workers.map(_write_files, jobs))
    _POOLS.clear()
    assert written == len(generated.files)


if __name__ == "__main__":
    import json
    import sys
    import time
    started = time.monotonic()
    made = tree()
    print(json.dumps(made.summary(), indent=1))
    print(f"tree in {time.monotonic() - started:.1f} s")
    if len(sys.argv) > 1:
        started = time.monotonic()
        write(made, sys.argv[1])
        print(f"written in {time.monotonic() - started:.1f} s")
