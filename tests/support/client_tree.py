"""Generated client trees for tests and benchmarks: the same tree from the same seed, shaped as
a real client's data folders are (nested folders, many small files, text-like and already
compressed content). Names stay within what Windows accepts."""

import random

WORDS = ("data", "maps", "sound", "textures", "ui", "lang", "fonts", "models", "effects",
         "scripts", "music", "icons", "shaders", "world", "npc", "items", "quests", "skills")
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def _vocabulary(rng):
    return ["".join(rng.choice(LETTERS) for _ in range(rng.randint(2, 9))).encode()
            for _ in range(300)]


def _text(rng, vocabulary, size):
    """Text-like bytes: words of a small vocabulary, as help pages and scripts are."""
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocabulary)
        out += b"\r\n" if rng.random() < 0.1 else b" "
    return bytes(out[:size])


def _folders(rng, count, depth):
    folders = {""}
    while len(folders) < count:
        parent = rng.choice(sorted(folders))
        if parent.count("\\") < depth:
            folders.add(f"{parent}{rng.choice(WORDS)}{rng.randint(0, 99)}\\")
    return sorted(folders)


def small_files(count, seed=1, depth=4, incompressible_share=0.3, sizes=(200, 4000)):
    """count small files in folders nested up to depth levels: {windows_path: bytes}. About a
    third are incompressible (as compressed help pages and sounds are), the rest text-like."""
    rng = random.Random(seed)
    vocabulary = _vocabulary(rng)
    folders = _folders(rng, max(1, count // 40), depth)
    files = {}
    while len(files) < count:
        path = f"{rng.choice(folders)}{rng.choice(WORDS)}_{len(files)}.dat"
        size = rng.randint(*sizes)
        if rng.random() < incompressible_share:
            files[path] = rng.randbytes(size)
        else:
            files[path] = _text(rng, vocabulary, size)
    return files
