"""Run inside gdb attached to the back-end (gdb -p PID -batch -x heap_arenas.py):
prints one line per glibc malloc arena,
    arena=<n> base=<address> system_kb=<heap size> top_kb=<top chunk>
      free_kb=<free chunks in its bins> free_chunks=<how many> free_small_kb=<those under a page>
read from the process's memory only (no call into it, so a thread holding
an arena's lock cannot hang it). What the heap holds live is about
system - top - free; what it keeps resident beyond that (the smaps of its
mapping) are freed pieces no trim returns. `base` is an address inside the
arena's first heap (for the main arena, its top chunk): an arena that grew
past one 64 MB heap has the rest of its pages elsewhere. Needs glibc's debugging symbols;
without them it prints "arenas unreadable".
"""

import gdb  # noqa: F401  (provided by gdb)

PAGE = 4096


def chunk_size(chunk):
    return int(chunk["mchunk_size"]) & ~7


def bin_chunks(arena, i, limit=200000):
    """The chunks of the doubly linked bin i (1 is the unsorted bin)."""
    chunk_ptr = gdb.lookup_type("struct malloc_chunk").pointer()
    fd_offset = int(gdb.parse_and_eval("(long)&((struct malloc_chunk *)0)->fd"))
    head = int(arena["bins"][(i - 1) * 2].address) - fd_offset
    node = int(arena["bins"][(i - 1) * 2])
    while node != head and limit > 0:
        c = gdb.Value(node).cast(chunk_ptr).dereference()
        yield c
        node = int(c["fd"])
        limit -= 1


def fast_chunks(arena, limit=200000):
    """The chunks of the fast bins, their links mangled as glibc stores them."""
    chunk_ptr = gdb.lookup_type("struct malloc_chunk").pointer()
    fast = arena["fastbinsY"]
    for i in range(fast.type.sizeof // fast[0].type.sizeof):
        node = int(fast[i])
        while node and limit > 0:
            c = gdb.Value(node).cast(chunk_ptr).dereference()
            yield c
            field = int(c["fd"].address)
            node = (field >> 12) ^ int(c["fd"])
            limit -= 1


def main():
    try:
        first = gdb.parse_and_eval("&main_arena")
        nbins = int(gdb.parse_and_eval("sizeof(main_arena.bins) / sizeof(main_arena.bins[0])")) // 2 + 1
    except gdb.error:
        print("arenas unreadable")
        return
    arena, n = first, 0
    while True:
        a = arena.dereference()
        free = small = count = 0
        chunks = list(fast_chunks(a))
        for i in range(1, nbins):
            chunks.extend(bin_chunks(a, i))
        for c in chunks:
            size = chunk_size(c)
            free += size
            count += 1
            if size < PAGE:
                small += size
        top = chunk_size(a["top"].dereference())
        base = int(a["top"]) if n == 0 else int(arena) & ~(64 * 1024 * 1024 - 1)
        print(f"arena={n} base={base:#x} system_kb={int(a['system_mem']) // 1024} top_kb={top // 1024} "
              f"free_kb={free // 1024} free_chunks={count} free_small_kb={small // 1024}")
        arena, n = a["next"], n + 1
        if int(arena) == int(first):
            break


main()
