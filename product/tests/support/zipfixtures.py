#!/usr/bin/env python3
# The ZIP tests' peer and fixture maker, python3's zipfile (product/tests/zip_test.cpp), and the
# maker of the ZIP reader's fuzz seeds (scripts/fuzz-seeds.sh):
#   zipfixtures.py list ARCHIVE         every entry as python3's zipfile reads it, and its test
#   zipfixtures.py names ARCHIVE        the names as stored, with their Unicode Path fields
#   zipfixtures.py make KIND OUT ARG... archives of the kinds of make() below, three words each
import hashlib, os, struct, sys, zipfile, zlib

def entries(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        for zi in z.infolist():
            utf8 = zi.flag_bits & 0x800
            raw = zi.filename.encode('utf-8' if utf8 else 'cp437')
            name = raw.decode('utf-8' if utf8 else 'cp866')
            data = z.read(zi)
            print('%s|%d|%d|%04d-%02d-%02d %02d:%02d:%02d|%d|%s' % ((name, zi.compress_type, zi.flag_bits) +
                  zi.date_time + (zi.external_attr, hashlib.sha256(data).hexdigest())))
        print('testzip|%s' % bad)

def unicode_path(extra, header_name):
    # The Info-ZIP Unicode Path field: its name, marked when its checksum does not fit the header.
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from('<HH', extra, at)
        data = extra[at + 4:at + 4 + size]
        at += 4 + size
        if tag == 0x7075:
            ok = data[0] == 1 and struct.unpack_from('<I', data, 1)[0] == zlib.crc32(header_name)
            return data[5:].decode('utf-8') + ('' if ok else ' (stale)')
    return '-'

def names(path):
    # What zipfile gives as the name (which takes a name without the UTF-8 flag for cp437), the
    # flag, and the Unicode Path fields of the central and the local header.
    data = open(path, 'rb').read()
    with zipfile.ZipFile(path) as z:
        for zi in z.infolist():
            utf8 = zi.flag_bits & 0x800
            raw = zi.filename.encode('utf-8' if utf8 else 'cp437')
            n, m = struct.unpack_from('<HH', data, zi.header_offset + 26)
            local_name = data[zi.header_offset + 30:zi.header_offset + 30 + n]
            local_extra = data[zi.header_offset + 30 + n:zi.header_offset + 30 + n + m]
            assert local_name == raw
            print('%s|%s|%d|%s|%s' % (zi.filename, raw.decode('utf-8' if utf8 else 'cp866'), 1 if utf8 else 0,
                                      unicode_path(zi.extra, raw), unicode_path(local_extra, local_name)))

def info(name, method=zipfile.ZIP_DEFLATED, date=(2020, 1, 2, 3, 4, 6)):
    zi = zipfile.ZipInfo(name, date_time=date)
    zi.compress_type = method
    return zi

def headers(data, name):
    # Offsets of the local and the central header of the entry called `name` (bytes).
    out = []
    for sig, name_at in ((b'PK\x03\x04', 26), (b'PK\x01\x02', 28)):
        at = data.find(sig)
        while at >= 0:
            n = struct.unpack_from('<H', data, at + name_at)[0]
            start = at + (30 if sig == b'PK\x03\x04' else 46)
            if data[start:start + n] == name:
                out.append((sig, at))
            at = data.find(sig, at + 4)
    return out

def patch_field(data, name, local_off, central_off, fmt, value):
    data = bytearray(data)
    for sig, at in headers(bytes(data), name):
        struct.pack_into(fmt, data, at + (local_off if sig == b'PK\x03\x04' else central_off), value)
    return bytes(data)

def shared_entry(out, plain, method):
    # Forty central entries share one local entry (method 8: deflated, 0: stored).
    version = 20 if method == 8 else 10
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        kernel = c.compress(plain) + c.flush()
    else:
        kernel = plain
    crc = zlib.crc32(plain)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, version, 0, method, 0, 0x5021, crc, len(kernel), len(plain), 7,
                        0) + b'f00.txt'
    body = local + kernel
    central = b''
    for i in range(40):
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, version, version, 0, method, 0, 0x5021, crc,
                               len(kernel), len(plain), 7, 0, 0, 0, 0, 0, 0) + ('f%02d.txt' % i).encode()
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 40, 40, len(central), len(body), 0)
    open(out, 'wb').write(body + central + end)

def overlap(out):
    # 400 MiB from a few kilobytes.
    shared_entry(out, bytes(10 << 20), 8)

def overlap_stored(out):
    # 40 MiB of entries in a file of 1 MiB, too little for the ratio rule; only the overlap gives
    # it away.
    shared_entry(out, bytes(range(256)) * 4096, 0)

def deflate(plain):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(plain) + c.flush()

def raw(out, entries, end64=None, count=None):
    # An archive written field by field. Each entry: its name, its data ('plain') and method (8 by
    # default); a field given replaces the true value: 'packed' (the stored bytes), 'crc', 'psize'
    # and 'size' (compressed and uncompressed size in both headers), 'c_psize', 'c_size' and
    # 'c_offset' (the central record's 32-bit fields), 'c_extra' (its extra field), 'l_name' and
    # 'l_crc' (the local header's), 'attr' (external attributes). end64: the entry count of a
    # ZIP64 end record, whose end record then holds escapes; count: the end record's count.
    body, central = b'', b''
    for e in entries:
        plain, method = e.get('plain', b''), e.get('method', 8)
        packed = e.get('packed', deflate(plain) if method == 8 else plain)
        crc, psize, size = e.get('crc', zlib.crc32(plain)), e.get('psize', len(packed)), e.get('size', len(plain))
        name, extra = e['name'].encode(), e.get('c_extra', b'')
        lname = e.get('l_name', name)
        offset = len(body)
        body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x5021, e.get('l_crc', crc), psize, size,
                            len(lname), 0) + lname + packed
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0x5021, crc,
                               e.get('c_psize', psize), e.get('c_size', size), len(name), len(extra), 0, 0, 0,
                               e.get('attr', 0), e.get('c_offset', offset)) + name + extra
    n = len(entries) if count is None else count
    tail = b''
    if end64 is not None:
        tail = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, end64, end64, len(central), len(body))
        tail += struct.pack('<IIQI', 0x07064b50, 0, len(body) + len(central), 1)
        n = 0xFFFF if count is None else count
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(central), len(body), 0)
    open(out, 'wb').write(body + central + tail + end)

def raw_kind(kind, out):
    first = {'name': 'first.txt', 'plain': b'harmless'}
    big = {'name': 'big.bin', 'plain': bytes(1000)}
    zeros = bytes(1032 * 4000)
    packed = len(deflate(zeros))
    # The stored entry that declares 10 bytes more: what follows it (the central record's start)
    # with a checksum that fits.
    more = bytes(range(256)) * 20
    central_start = b'PK\x01\x02' + struct.pack('<HHH', 20, 20, 0)
    kinds = {
        'toomany': ([first], {'end64': 1000001}),
        'endmismatch': ([first], {'end64': 1, 'count': 2}),
        'zip64short': ([first, dict(big, c_psize=0xFFFFFFFF, c_size=0xFFFFFFFF,
                                    c_extra=struct.pack('<HHQ', 1, 8, 1000))], {}),
        'zip64missing': ([first, dict(big, c_size=0xFFFFFFFF)], {}),
        'zip64lie': ([first, dict(big, size=0xFFFFFFFF, c_extra=struct.pack('<HHQ', 1, 8, 1 << 40))], {}),
        'zip64overlap': ([first, dict(first, c_offset=0xFFFFFFFF, c_extra=struct.pack('<HHQ', 1, 8, 0))], {}),
        'localname': ([first, dict(big, l_name=b'other.bin')], {}),
        'localcrc': ([first, dict(big, l_crc=zlib.crc32(bytes(1000)) ^ 1)], {}),
        'storedmore': ([first, {'name': 'more.bin', 'plain': more, 'method': 0, 'psize': len(more) + 10,
                                'size': len(more) + 10, 'crc': zlib.crc32(more + central_start)}], {}),
        'short': ([first, dict(big, size=1001)], {}),
        'ratio': ([first, {'name': 'zeros.bin', 'plain': zeros, 'size': 1032 * packed + 1}], {}),
        'ratioexact': ([first, {'name': 'zeros.bin', 'plain': zeros, 'size': 1032 * packed}], {}),
        'emptydeflated': ([{'name': 'none.txt', 'packed': b''}, {'name': 'two.txt'}], {}),
    }
    if kind not in kinds:
        return False
    entries, options = kinds[kind]
    raw(out, entries, **options)
    return True

# ---- the unpacking's data: deflate streams across the reader's output blocks, folder names --------

def edge_text(size):
    # Lines of text that end in a run of one letter: its long matches cross the block edges.
    body = b''.join(b'line %d of the text\n' % i for i in range(size // 10 + 1))
    run = min(3000, size)
    return body[:size - run] + b'x' * run

STRATEGIES = {'default': zlib.Z_DEFAULT_STRATEGY, 'filtered': zlib.Z_FILTERED, 'huffman': zlib.Z_HUFFMAN_ONLY,
              'rle': zlib.Z_RLE, 'fixed': zlib.Z_FIXED}

def made_on_unix(out):
    # Every central record says that the archive was made on Unix (version made by 3.0).
    data = bytearray(open(out, 'rb').read())
    at = data.find(b'PK\x01\x02')
    while at >= 0:
        data[at + 5] = 3
        at = data.find(b'PK\x01\x02', at + 4)
    open(out, 'wb').write(bytes(data))

def unpacking_kind(kind, out, arg):
    if kind == 'edges':
        # arg: a strategy and the entries' sizes ("fixed 262150 524294"); level 9.
        strategy, *sizes = arg.split()
        entries = []
        for size in sizes:
            plain = edge_text(int(size))
            c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, STRATEGIES[strategy])
            entries.append({'name': '%s-%s.txt' % (strategy, size), 'plain': plain,
                            'packed': c.compress(plain) + c.flush()})
        raw(out, entries)
        return True
    data = b'PAY 10 TO BOB, signed.\n'
    first = {'name': 'first.txt', 'plain': b'harmless'}
    folders = {
        # Folders' names on entries that hold data, stored or deflated, or declare it by one size.
        'backslashdata': [first, {'name': 'doc.txt\\', 'plain': data, 'method': 0}],
        'slashdata': [first, {'name': 'doc.txt/', 'plain': data}],
        'packedonly': [first, {'name': 'doc.txt\\', 'plain': data, 'method': 0, 'size': 0}],
        'sizeonly': [first, {'name': 'doc.txt\\', 'packed': b'', 'method': 0, 'size': len(data)}],
        'deflateddata': [first, {'name': 'doc.txt\\', 'plain': data, 'size': 0, 'crc': 0}],
        # Folders as tools write them: stored and empty, or the empty deflate stream.
        'emptyfolders': [first, {'name': 'docs/', 'method': 0}, {'name': 'deflated/'},
                         {'name': 'old\\', 'method': 0}, {'name': 'both\\'}],
    }
    if kind == 'storeddeclares':
        # A stored entry whose uncompressed size declares more than the stored bytes it holds (arg:
        # how many more), while its compressed size is true.
        plain = bytes(range(256)) * 4
        raw(out, [first, {'name': 'more.bin', 'plain': plain, 'method': 0, 'size': len(plain) + int(arg)}])
        return True
    if kind == 'smallfiles':
        # arg: a count and a size; stored entries of that many bytes each.
        count, size = (int(word) for word in arg.split())
        raw(out, [{'name': 'f%04d.bin' % i, 'plain': bytes([i % 251]) * size, 'method': 0} for i in range(count)])
        return True
    if kind != 'foldername':
        return False
    raw(out, folders[arg])
    made_on_unix(out)
    return True

def make(kind, out, arg):
    if unpacking_kind(kind, out, arg):
        return
    if kind == 'overlap':
        return overlap(out)
    if kind == 'overlapstored':
        return overlap_stored(out)
    if raw_kind(kind, out):
        return
    if kind == 'descriptor':
        # Written to a stream that cannot seek: sizes and checksum in data descriptors.
        class Stream:
            def __init__(self):
                self.data = b''
            def write(self, b):
                self.data += bytes(b)
                return len(b)
            def flush(self):
                pass
        stream = Stream()
        with zipfile.ZipFile(stream, 'w') as z:
            with z.open(info('streamed.txt'), 'w') as f:
                f.write(b'streamed ' * 30)
        open(out, 'wb').write(stream.data)
        return
    if kind == 'prefixed':
        # Bytes before the archive, as a self-extractor has them.
        make('peer', out, '')
        data = open(out, 'rb').read()
        open(out, 'wb').write(b'#!/bin/sh\nexit 0\n' + data)
        return
    with zipfile.ZipFile(out, 'w') as z:
        if kind == 'peer':
            z.mkdir('docs')
            z.writestr(info('docs/a.txt'), b'alpha\n' * 1000)
            z.writestr(info('stored.bin', zipfile.ZIP_STORED, (2019, 12, 31, 23, 59, 58)), bytes(range(256)) * 10)
            z.writestr(zipfile.ZipInfo('empty/'), b'')
            z.writestr(info('\u041f\u0440\u0438\u0432\u0435\u0442.txt'), b'privet')
            if arg == 'dup':
                z.writestr(info('old/dup.txt'), b'old')
                z.writestr(info('new/dup.txt'), b'new')
            return
        if kind == 'empty':
            return
        if kind == 'several':
            # Entries named by arg, "|" between them, each holding its own name; "b.txt>a.txt" is
            # the header name b.txt with a Unicode Path field that says a.txt.
            for name in arg.split('|'):
                header, _, field = name.partition('>')
                zi = info(header)
                if field:
                    zi.extra = struct.pack('<HHBI', 0x7075, 5 + len(field.encode()), 1,
                                           zlib.crc32(header.encode())) + field.encode()
                z.writestr(zi, name.encode())
            return
        if kind == 'many':
            # arg empty entries: python3's zipfile writes a ZIP64 end record for more than 65,535.
            for i in range(int(arg)):
                z.writestr(zipfile.ZipInfo('e%06d' % i), b'')
            return
        if kind == 'forcedzip64':
            # A ZIP64 field in the local header of an entry that needs none.
            with z.open(info('forced.txt'), 'w', force_zip64=True) as f:
                f.write(b'forced into ZIP64\n' * 100)
            return
        if kind == 'folderbit':
            # Entries with the folder attribute: a file's name makes them files all the same.
            for name, data in (('report.txt', b'report data'), ('docs/', b''), ('other.txt', b'other data')):
                zi = info(name)
                zi.external_attr = 0x10
                z.writestr(zi, data)
            return
        z.writestr(info('first.txt'), b'harmless')
        if kind == 'name':
            z.writestr(info(arg), b'evil')
        elif kind == 'nul':
            z.writestr(info('goodQevil.txt'), b'evil')
        elif kind in ('forged', 'encrypted'):
            z.writestr(info('big.bin'), bytes(1000))
        elif kind in ('zeros', 'longer', 'prefix'):
            z.writestr(info('zeros.bin'), bytes(80 << 20))
        elif kind == 'member':
            z.writestr(info('noise.bin', zipfile.ZIP_STORED), os.urandom(1 << 20))
            z.writestr(info('zeros.bin'), bytes(70 << 20))
        elif kind == 'crc':
            z.writestr(info('data.bin', zipfile.ZIP_STORED), b'A' * 5000)
        elif kind == 'inflate':
            z.writestr(info('data.bin'), b''.join(b'line %d of some text\n' % i for i in range(5000)))
    data = open(out, 'rb').read()
    if kind == 'nul':
        data = data.replace(b'goodQevil.txt', b'good\x00evil.txt')
    elif kind == 'forged':
        data = patch_field(data, b'big.bin', 22, 24, '<I', 0x7FFF0000)
    elif kind in ('longer', 'prefix'):
        # The data inflate past the size the headers declare (1 MiB); 'prefix' also gives the
        # checksum of the declared part, so that only the data that follow give it away.
        data = patch_field(data, b'zeros.bin', 22, 24, '<I', 1 << 20)
        if kind == 'prefix':
            data = patch_field(data, b'zeros.bin', 14, 16, '<I', zlib.crc32(bytes(1 << 20)))
    elif kind == 'encrypted':
        data = patch_field(data, b'big.bin', 6, 8, '<H', 1)
    elif kind in ('crc', 'inflate'):
        at = headers(data, b'data.bin')[0][1] + 30 + len(b'data.bin') + 40
        data = data[:at] + bytes([data[at] ^ 0x55]) + data[at + 1:]
    open(out, 'wb').write(data)

if sys.argv[1] == 'list':
    entries(sys.argv[2])
elif sys.argv[1] == 'names':
    names(sys.argv[2])
else:
    for i in range(2, len(sys.argv), 3):
        make(*sys.argv[i:i + 3])
