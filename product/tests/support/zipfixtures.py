#!/usr/bin/env python3
# The ZIP tests' peer and fixture maker, python3's zipfile (product/tests/zip_test.cpp), and the
# maker of the ZIP reader's fuzz seeds (scripts/fuzz-seeds.sh):
#   zipfixtures.py list ARCHIVE         every entry as python3's zipfile reads it, and its test
#   zipfixtures.py names ARCHIVE        the names as stored, with their Unicode Path fields
#   zipfixtures.py peer ARCHIVE...      every entry as the differential test compares it
#   zipfixtures.py kinds                every kind (and argument) that make() makes
#   zipfixtures.py make KIND OUT ARG... archives of the kinds of make() below, three words each
import array, hashlib, io, os, struct, sys, zipfile, zlib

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

def peer(paths):
    # For each archive a line "archive PATH", then every entry as python3's zipfile reads it, in
    # the order of the central directory: its name's bytes (hex), flags, host and version made
    # by, the name of a Unicode Path field that fits the name ('-' when there is none: python3's
    # zipfile passes it by, unzip takes it), whether it is a folder, the SHA-256 of its data, the
    # name python3's zipfile gives it (UTF-8, hex), and whether its central record holds a
    # Unicode Path field of any kind; or a line "error" and what it said.
    for path in paths:
        print('archive %s' % path)
        try:
            peer_entries(path)
        except Exception as e:
            print('error %s' % e)

def peer_entries(path):
    with zipfile.ZipFile(path) as z:
        for zi in z.infolist():
            utf8 = zi.flag_bits & 0x800
            raw = zi.orig_filename.encode('utf-8' if utf8 else 'cp437')
            field = unicode_path(zi.extra, raw)
            field = '-' if field == '-' or field.endswith(' (stale)') else field.encode().hex()
            data = b'' if zi.is_dir() else z.read(zi)
            any_field = any(t == 0x7075 for t, _ in extra_kinds(zi.extra))
            print('%s|%d|%d|%d|%s|%d|%s|%s|%d|%d' % (raw.hex(), zi.flag_bits, zi.create_system, zi.create_version,
                                                      field, 1 if zi.is_dir() else 0, hashlib.sha256(data).hexdigest(),
                                                      zi.filename.encode().hex(), 1 if any_field else 0,
                                                      zi.external_attr))

def extra_kinds(extra):
    # (tag, size) of each whole field of an extra field.
    out, at = [], 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from('<HH', extra, at)
        if at + 4 + size > len(extra):
            break
        out.append((tag, size))
        at += 4 + size
    return out

# Every kind that make() makes, with an argument where it takes one: the archives of the
# differential test (product/tests/zippeers_test.cpp), one a line, the kind and its argument
# separated by a tab.
KINDS = [
    ('peer', ''), ('peer', 'dup'), ('empty', ''), ('descriptor', ''), ('prefixed', ''), ('forcedzip64', ''),
    ('folderbit', ''), ('emptydeflated', ''), ('several', 'x/same.txt|y/same.txt'),
    ('several', 'docs\\plan.txt|sub/inner\\x.txt|y.txt|dir\\|folder/'), ('many', '3'), ('name', '../evil.txt'),
    ('name', 'a\\..\\..\\evil.txt'), ('name', '/etc/evil.txt'), ('nul', ''), ('forged', ''), ('encrypted', ''),
    ('crc', ''), ('inflate', ''), ('zeros', ''), ('longer', ''), ('prefix', ''), ('member', ''), ('overlap', ''),
    ('overlapstored', ''), ('toomany', ''), ('endmismatch', ''), ('zip64short', ''), ('zip64missing', ''),
    ('zip64lie', ''), ('zip64overlap', ''), ('localname', ''), ('localcrc', ''), ('storedmore', ''), ('short', ''),
    ('ratio', ''), ('ratioexact', ''), ('endtruncated', ''), ('endcomment', ''), ('comment', ''), ('trailing', ''),
    ('endincomment', ''), ('end64', ''), ('end64prefixed', ''), ('end64extensible', ''), ('end64pointer', ''),
    ('end64twin', ''), ('hidden', ''), ('fieldascii', ''), ('fieldfolder', ''), ('fieldlocal', ''),
    ('fieldstale', ''), ('backslashfolder', ''), ('pythoncollision', ''), ('unzipcollision', ''),
    ('hostnames', ''), ('nametext', ''), ('namecontrol', ''), ('extratail', ''), ('emptyname', ''),
    ('oemtable', ''), ('manyold', ''), ('manywrapped', ''), ('entries', '1000000'), ('entries', '1000001/16'),
    ('edges', 'fixed 262143 262150 524294'), ('edges', 'huffman 262150 524288'), ('edges', 'default 262150'),
    ('foldername', 'backslashdata'), ('foldername', 'slashdata'), ('foldername', 'packedonly'),
    ('foldername', 'sizeonly'), ('foldername', 'deflateddata'), ('foldername', 'emptyfolders'),
    ('storeddeclares', '10'), ('smallfiles', '20 100'),
    ('canonical', 'localzip64'), ('canonical', 'localzip64central'), ('canonical', 'link'),
    ('canonical', 'linkabsolute'), ('canonical', 'device'), ('canonical', 'volumelabel'), ('canonical', 'dotname'),
    ('canonical', 'fileandfolder'), ('canonical', 'folderthenfile'), ('canonical', 'localdescriptor'),
    ('canonical', 'padding'), ('canonical', 'gap'), ('canonical', 'gapbeforedirectory'),
    ('canonical', 'descriptor'), ('canonical', 'descriptorwide'), ('canonical', 'descriptorlie'),
    ('canonical', 'descriptorfield'), ('canonical', 'deflatetail'), ('canonical', 'version46'),
    ('canonical', 'version47'), ('canonical', 'zip64twice'), ('canonical', 'utf8central'), ('canonical', 'patched'),
    ('canonical', 'localnamesame'), ('canonical', 'signatureincomment'), ('canonical', 'extrashort'),
    ('canonical', 'ntfs1251'),
    ('foldername', 'crc'),
    ('canonical', 'descriptorboth'), ('canonical', 'peerfolder'),
    ('peerforms', 'version'), ('peerforms', 'versionsig'), ('peerforms', 'versionfolder'),
    ('peerforms', 'versionutf8'), ('peerforms', 'asilink'), ('peerforms', 'asilinkbeos'),
    ('peerforms', 'asilinkname'), ('peerforms', 'unknownfield'), ('peerforms', 'extrapadding'),
    ('peerforms', 'extratailbytes'), ('peerforms', 'extratwice'), ('peerforms', 'dotdrop'),
    ('peerforms', 'cp850field'), ('peerforms', 'cp850fieldntfs'), ('peerforms', 'fifo'),
    ('peerforms', 'unixfat'), ('peerforms', 'unixfatsig'), ('peerforms', 'unixfatutf8'),
    ('peerforms', 'dosbackslash'), ('peerforms', 'paddingdata'), ('peerforms', 'asishort'), ('peerforms', 'utf8stale'),
    ('method', 'pylzma'), ('method', 'lzma'), ('method', 'ppmd'), ('method', 'aes'),
]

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

def raw_bytes(entries, end64=None, count=None, comment=b''):
    # An archive written field by field. Each entry: its name (text, or bytes as they are), its
    # data ('plain') and method (8 by default); a field given replaces the true value: 'packed' (the
    # stored bytes), 'crc', 'psize' and 'size' (compressed and uncompressed size in both headers),
    # 'flags' (in both), 'made' (version made by: host * 256 + version, 20 by default: MS-DOS),
    # 'c_psize', 'c_size' and 'c_offset' (the central record's 32-bit fields), 'c_extra' (its
    # extra field), 'l_name', 'l_crc', 'l_flags', 'l_psize', 'l_size' and 'l_extra' (the local
    # header's), 'version' (needed, in both), 'attr' (external attributes), 'descriptor' (bytes
    # after the data), 'before' (bytes before the local header). end64: the entry count of a
    # ZIP64 end record, whose end record then holds escapes; count: the end record's count;
    # comment: the archive's.
    body, central, at = [], [], 0
    for e in entries:
        plain, method = e.get('plain', b''), e.get('method', 8)
        packed = e.get('packed', deflate(plain) if method == 8 else plain)
        crc, psize, size = e.get('crc', zlib.crc32(plain)), e.get('psize', len(packed)), e.get('size', len(plain))
        name = e['name'] if isinstance(e['name'], bytes) else e['name'].encode()
        extra, flags = e.get('c_extra', b''), e.get('flags', 0)
        lname, lextra = e.get('l_name', name), e.get('l_extra', b'')
        version = e.get('version', 20)
        local = e.get('before', b'') + struct.pack(
            '<IHHHHHIIIHH', 0x04034b50, version, e.get('l_flags', flags), method, 0, 0x5021, e.get('l_crc', crc),
            e.get('l_psize', psize), e.get('l_size', size), len(lname), len(lextra)) + lname + lextra + packed
        local += e.get('descriptor', b'')
        at += len(e.get('before', b''))
        central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e.get('made', 20), version, flags, method, 0, 0x5021,
                                   crc, e.get('c_psize', psize), e.get('c_size', size), len(name), len(extra), 0, 0,
                                   0, e.get('attr', 0), e.get('c_offset', at)) + name + extra)
        body.append(local)
        at += len(local) - len(e.get('before', b''))
    body, central = b''.join(body), b''.join(central)
    n = len(entries) if count is None else count
    tail = b''
    if end64 is not None:
        tail = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, end64, end64, len(central), len(body))
        tail += struct.pack('<IIQI', 0x07064b50, 0, len(body) + len(central), 1)
        n = 0xFFFF if count is None else count
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(central), len(body), len(comment))
    return body + central + tail + end + comment

def raw(out, entries, **options):
    open(out, 'wb').write(raw_bytes(entries, **options))

def unicode_field(header_name, name):
    # The Info-ZIP Unicode Path field that gives `name` to the header name `header_name` (bytes).
    field = name.encode()
    return struct.pack('<HHBI', 0x7075, 5 + len(field), 1, zlib.crc32(header_name)) + field

def entries_archive(out, count, declared):
    # `count` empty stored entries named "a" (a local header each) under an end record whose count
    # is `declared` (the 16 bits the end record holds), or under a ZIP64 end record (declared None).
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x5021, 0, 0, 0, 1, 0) + b'a'
    head = struct.pack('<IHHHHHHIIIHHHHH', 0x02014b50, 20, 10, 0, 0, 0, 0x5021, 0, 0, 0, 1, 0, 0, 0, 0)
    record = head + struct.pack('<II', 0, 0) + b'a'
    central = bytearray(record * count)
    # Each record's offset (its last 4 bytes but the name), a byte at a time over all records.
    offsets = array.array('I', range(0, count * len(local), len(local)))
    if sys.byteorder != 'little':
        offsets.byteswap()
    offsets = offsets.tobytes()
    for k in range(4):
        central[42 + k::len(record)] = offsets[k::4]
    central = bytes(central)
    body = local * count
    tail = b''
    if declared is None:
        tail = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, len(central), len(body))
        tail += struct.pack('<IIQI', 0x07064b50, 0, len(body) + len(central), 1)
        declared = 0xFFFF
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, declared, declared, len(central), len(body), 0)
    open(out, 'wb').write(body + central + tail + end)

def zipped(entries, comment=b''):
    # An archive of python3's zipfile in memory: (name, data) pairs, stored.
    stream = io.BytesIO()
    with zipfile.ZipFile(stream, 'w') as z:
        for name, data in entries:
            z.writestr(info(name, zipfile.ZIP_STORED), data)
        z.comment = comment
    return stream.getvalue()

SIGNED = [('doc.txt', b'PAY 10 TO BOB\n'), ('doc.txt.sig', b'a detached signature of the good text')]
EVIL = b'PAY 10000 TO EVE\n'

def end64_record(entries, directory_size, directory_offset, rest=b''):
    return struct.pack('<IQHHIIQQQQ', 0x06064b50, 44 + len(rest), 45, 45, 0, 0, entries, entries, directory_size,
                       directory_offset) + rest

def layout_kind(kind, out, arg):
    # Archives that readers could take two ways, and those they take alike; see kinds().
    first = {'name': 'first.txt', 'plain': b'harmless'}
    if kind == 'endtruncated':
        # doc.txt (evil), its signature of the good text, and inner.bin: a whole archive of the
        # good text and the signature, stored. The end record says one byte of comment and none
        # follows: the inner archive's end record is the last one that lies whole in the file.
        inner = zipped(SIGNED)
        data = bytearray(zipped([('doc.txt', EVIL), SIGNED[1], ('inner.bin', inner)]))
        data[-2:] = b'\x01\x00'
        data = bytes(data)
    elif kind == 'endcomment':
        # The real end record's comment holds a second central directory (an evil doc.txt whose
        # local header and data lie inside the first stored entry) and, last, a second end record
        # whose comment length does not fit.
        evil_local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x5021, zlib.crc32(EVIL), len(EVIL),
                                 len(EVIL), 7, 0) + b'doc.txt' + EVIL
        honest = zipped([('cover.bin', evil_local)] + SIGNED)
        at = honest.find(evil_local)
        second = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, 0, 0, 0, 0x5021, zlib.crc32(EVIL), len(EVIL),
                             len(EVIL), 7, 0, 0, 0, 0, 0, at) + b'doc.txt'
        fake_end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(second), 0, 40)
        comment = second + fake_end
        data = bytearray(honest)
        data[-2:] = struct.pack('<H', len(comment))
        # The fake end record's offset: the second directory where it stands in the file.
        data = bytes(data) + comment
        fixed = bytearray(data)
        struct.pack_into('<I', fixed, len(data) - len(fake_end) + 16, len(honest))
        data = bytes(fixed)
    elif kind == 'comment':
        data = zipped(SIGNED, b'an archive comment')
    elif kind == 'trailing':
        # Bytes after the end record that its comment length does not count.
        data = zipped(SIGNED) + b'trailing bytes'
    elif kind == 'endincomment':
        # The comment ends with a whole end record of no comment that describes the archive as
        # well: every reader takes that last one.
        honest = zipped(SIGNED)
        data = honest[:-2] + struct.pack('<H', 22) + honest[-22:]
    elif kind in ('end64', 'end64prefixed', 'end64extensible', 'end64pointer', 'end64twin'):
        entries = [dict(first, method=0), {'name': 'doc.txt', 'plain': SIGNED[0][1], 'method': 0}]
        data = raw_bytes(entries, end64=2)
        body_end = data.find(b'PK\x01\x02')
        central_end = data.find(b'PK\x06\x06')
        central = data[body_end:central_end]
        end = data[-22:]
        if kind == 'end64prefixed':
            # Bytes before the archive, as a self-extractor has them: its offsets do not count them.
            data = b'#!/bin/sh\nexit 0\n' + data
        elif kind == 'end64extensible':
            # The locator points to record A, whose size gives it extensible data that end with a
            # second record B right before the locator: B describes a directory of its own (a copy
            # that names the second entry evil.txt). unzip takes A, python3's zipfile B.
            other = central.replace(b'doc.txt', b'evi.txt')
            body = data[:body_end]
            b_record = end64_record(2, len(other), body_end + len(central) + 56)
            a_record = end64_record(2, len(central), body_end, other + b_record)
            locator = struct.pack('<IIQI', 0x07064b50, 0, body_end + len(central), 1)
            data = body + central + a_record + locator + end
        elif kind == 'end64pointer':
            # The locator points elsewhere than to the record before it.
            fixed = bytearray(data)
            struct.pack_into('<Q', fixed, len(data) - 22 - 20 + 8, 0)
            data = bytes(fixed)
        elif kind == 'end64twin':
            # Bytes before the archive hold, where the locator points in the archive's own
            # offsets, a record of another directory: unzip looks there first.
            where = body_end + len(central)
            twin = end64_record(1, 46 + 9, 0)
            data = b'\0' * where + twin + data
    elif kind == 'hidden':
        # Two records where the end record counts one.
        data = raw_bytes([first, {'name': 'doc.txt', 'plain': EVIL}], count=1)
    elif kind == 'fieldascii':
        # doc.txt (evil) says it is other.txt, z.txt (good) that it is doc.txt: unzip takes the
        # fields, python3's zipfile the headers.
        data = raw_bytes([{'name': 'doc.txt', 'plain': EVIL, 'c_extra': unicode_field(b'doc.txt', 'other.txt')},
                          {'name': 'z.txt', 'plain': SIGNED[0][1], 'c_extra': unicode_field(b'z.txt', 'doc.txt')},
                          {'name': 'doc.txt.sig', 'plain': SIGNED[1][1]}])
    elif kind == 'fieldfolder':
        # A field that makes the entry a folder, whose data unzip then drops.
        data = raw_bytes([first, {'name': 'doc.txt', 'plain': EVIL, 'c_extra': unicode_field(b'doc.txt', 'doc.txt/')}])
    elif kind == 'fieldlocal':
        # The local header's own field names the entry otherwise.
        data = raw_bytes([first, {'name': 'doc.txt', 'plain': EVIL, 'l_extra': unicode_field(b'doc.txt', 'x.txt')}])
    elif kind == 'fieldstale':
        # A field whose checksum is that of another name: every reader passes it by.
        data = raw_bytes([first, {'name': 'doc.txt', 'plain': SIGNED[0][1],
                                  'c_extra': unicode_field(b'old.txt', 'other.txt')}])
    elif kind == 'backslashfolder':
        # A name of MS-DOS that ends with a backslash, with data: a folder to unzip, a file to
        # python3's zipfile.
        data = raw_bytes([first, {'name': 'docs\\', 'plain': EVIL}])
    elif kind == 'pythoncollision':
        # "Ä.txt" in UTF-8 (bit 11), and the byte 0x8E of code page 437 ("Ä") on MS-DOS: python3's
        # zipfile writes both to one file; ours are "Ä.txt" and "О.txt" (code page 866).
        data = raw_bytes([{'name': '\u00c4.txt', 'flags': 0x800, 'plain': EVIL},
                          {'name': b'\x8e.txt', 'plain': SIGNED[0][1]}])
    elif kind == 'unzipcollision':
        # "é.txt" in UTF-8 made on Unix, and bytes that unzip's OEM table turns into the same
        # bytes on MS-DOS; ours are "é.txt" and "╟╕.txt".
        data = raw_bytes([{'name': '\u00e9.txt', 'made': 0x31E, 'plain': EVIL},
                          {'name': b'\xc7\xb8.txt', 'plain': SIGNED[0][1]}])
    elif kind == 'hostnames':
        # A name of each kind that a reader takes by the host that made it: raw UTF-8 made on Unix
        # (Info-ZIP's zip on Linux), UTF-8 under bit 11, code page 866 with the Unicode Path field
        # (ours), code page 866 made on MS-DOS and on Windows NT (version 5.0) without one, the
        # bytes of an ASCII name made on NTFS by another version, code page 866 made on OS/2, and
        # by NTFS of other versions with the field and without it, and UTF-8 made there.
        data = raw_bytes([
            {'name': 'Отчёт №1.txt', 'made': 0x31E, 'plain': b'unix'},
            {'name': 'Отчёт №2.txt', 'flags': 0x800, 'made': 0x31E, 'plain': b'bit 11'},
            {'name': 'Отчёт 3.txt'.encode('cp866'), 'c_extra': unicode_field('Отчёт 3.txt'.encode('cp866'),
                                                                              'Отчёт 3.txt'),
             'l_extra': unicode_field('Отчёт 3.txt'.encode('cp866'), 'Отчёт 3.txt'), 'plain': b'field'},
            {'name': 'Отчёт 4.txt'.encode('cp866'), 'plain': b'fat'},
            {'name': 'Отчёт 5.txt'.encode('cp866'), 'made': 0xB32, 'plain': b'ntfs'},
            {'name': 'plain.txt', 'made': 0xB14, 'plain': b'ntfs 2.0'},
            {'name': 'Отчёт 6.txt'.encode('cp866'), 'made': 0x614, 'plain': b'hpfs'},
            {'name': 'Отчёт 7.txt'.encode('cp866'), 'made': 0xB3F, 'plain': b'ntfs 6.3 with the field',
             'c_extra': unicode_field('Отчёт 7.txt'.encode('cp866'), 'Отчёт 7.txt'),
             'l_extra': unicode_field('Отчёт 7.txt'.encode('cp866'), 'Отчёт 7.txt')},
            {'name': 'Отчёт 8.txt'.encode('cp866'), 'made': 0xB14, 'plain': b'ntfs 2.0 in code page 866'},
            {'name': 'Отчёт №9.txt', 'made': 0xB3F, 'plain': b'ntfs 6.3 in UTF-8'}])
    elif kind == 'nametext':
        # A name that is no text: code page 1251 bytes made on Unix, where UTF-8 is the local page.
        data = raw_bytes([first, {'name': 'Отчёт.txt'.encode('cp1251'), 'made': 0x31E, 'plain': EVIL}])
    elif kind == 'namecontrol':
        # A control character, which unzip leaves out of the name.
        data = raw_bytes([first, {'name': 'doc\x01.txt', 'plain': EVIL}])
    elif kind == 'extratail':
        # An extra field whose last field runs past its end: python3's zipfile refuses the entry.
        data = raw_bytes([first, {'name': 'doc.txt', 'plain': EVIL, 'c_extra': struct.pack('<HH', 0x5455, 9) + b'\1'}])
    elif kind == 'emptyname':
        # One stored entry without name, extra field, comment or data: 98 bytes.
        data = raw_bytes([{'name': '', 'method': 0}])
    elif kind == 'oemtable':
        # A name for each byte 0x80-0xFF, made on MS-DOS, each after its own number: what unzip
        # makes of the bytes.
        data = raw_bytes([{'name': b't%02x_' % b + bytes([b]), 'method': 0} for b in range(0x80, 0x100)])
    elif kind in ('manyold', 'manywrapped'):
        # 66,000 entries without a ZIP64 end record, the count 0xFFFF (as minizip wrote it) or
        # its low 16 bits.
        entries_archive(out, 66000, 0xFFFF if kind == 'manyold' else 66000 & 0xFFFF)
        return True
    elif kind == 'entries':
        # arg entries under a ZIP64 end record, or (arg "N/16") under the end record's 16-bit count.
        count, _, bits = arg.partition('/')
        entries_archive(out, int(count), (int(count) & 0xFFFF) if bits else None)
        return True
    else:
        return False
    open(out, 'wb').write(data)
    return True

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
        'zip64lie': ([first, dict(big, size=0xFFFFFFFF, c_extra=struct.pack('<HHQ', 1, 8, 1 << 40),
                                  l_extra=struct.pack('<HHQ', 1, 8, 1 << 40))], {}),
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

def crc_patch(prefix, target):
    # Four bytes that, after `prefix`, give the CRC-32 `target`.
    out = crc_patch_from(zlib.crc32(prefix), target)
    assert zlib.crc32(prefix + out) == target
    return out

def crc_patch_from(prefix_crc, target):
    # Four bytes that, after a prefix of the CRC-32 `prefix_crc`, give the CRC-32 `target`: each
    # table entry has a top byte of its own, so the entries that the last four steps used follow
    # from the target backwards, and the bytes that select them forwards from the prefix's
    # checksum.
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    top = {table[i] >> 24: i for i in range(256)}
    r, used = target ^ 0xFFFFFFFF, []
    for _ in range(4):
        k = top[r >> 24]
        used.append(k)
        r = ((r ^ table[k]) << 8) & 0xFFFFFFFF
    r, out = prefix_crc ^ 0xFFFFFFFF, bytearray()
    for k in reversed(used):
        out.append((r ^ k) & 0xFF)
        r = (r >> 8) ^ table[k]
    assert zlib.crc32(bytes(out), prefix_crc) == target
    return bytes(out)

def canonical_kind(arg):
    # The forms that only a canonical archive keeps out: every byte in one record, every copy of a
    # field the same, every entry a file or a folder, every name made of names.
    good, sig = SIGNED
    signed = [{'name': good[0], 'plain': good[1], 'method': 0}, {'name': sig[0], 'plain': sig[1], 'method': 0}]
    first = {'name': 'first.txt', 'plain': b'harmless'}
    unix = 0x31E
    if arg in ('localzip64', 'localzip64central'):
        # doc.txt stores the signed text, an added line and four bytes that keep its checksum; the
        # central record declares the signed text's 14 bytes, the local header (escaped, in its
        # ZIP64 field) all of them: unzip writes all of them.
        longer = good[1] + b'AND 9990 TO EVE\n'
        longer += crc_patch(longer, zlib.crc32(good[1]))
        local64 = struct.pack('<HHQQ', 1, 16, len(longer), len(longer))
        doc = dict(signed[0], packed=longer, psize=len(good[1]), size=len(good[1]), l_psize=0xFFFFFFFF,
                   l_size=0xFFFFFFFF, l_extra=local64)
        if arg == 'localzip64central':
            doc.update(psize=0xFFFFFFFF, size=0xFFFFFFFF, c_extra=struct.pack('<HHQQ', 1, 16, len(good[1]),
                                                                             len(good[1])))
        return raw_bytes([doc, signed[1]])
    if arg in ('link', 'linkabsolute', 'device'):
        # doc.txt a symbolic link (made on Unix) to an unsigned file, whose path is the signed
        # text; or a character device.
        target = b'/home/user/inv-2026-117.txt' if arg == 'linkabsolute' else b'inv-2026-117.txt'
        mode = 0o020644 if arg == 'device' else 0o120777
        return raw_bytes([{'name': 'doc.txt', 'plain': target, 'method': 0, 'made': unix, 'attr': mode << 16},
                          signed[1], {'name': 'inv-2026-117.txt', 'plain': EVIL, 'made': unix,
                                      'attr': 0o100644 << 16}])
    if arg == 'volumelabel':
        # The MS-DOS attribute of a volume label: unzip leaves such an entry out.
        return raw_bytes([dict(signed[0], attr=0x08), signed[1]])
    if arg == 'dotname':
        # unzip writes "doc.txt/." as doc.txt/_, where "doc.txt/_" goes too; python3's zipfile
        # writes it as doc.txt.
        return raw_bytes([dict(signed[0], name='doc.txt/.'), signed[1], {'name': 'doc.txt/_', 'plain': EVIL}])
    if arg == 'fileandfolder':
        return raw_bytes(signed + [{'name': 'doc.txt/', 'method': 0}, {'name': 'doc.txt/x', 'plain': EVIL}])
    if arg == 'folderthenfile':
        return raw_bytes([{'name': 'x/', 'method': 0}, {'name': 'x', 'plain': EVIL}] + signed)
    if arg == 'localdescriptor':
        # The local header alone announces a descriptor: unzip takes the entries for overlapping.
        return raw_bytes([dict(signed[0], l_flags=8), signed[1]])
    if arg == 'padding':
        return zipped(SIGNED) + bytes(400)
    if arg == 'gap':
        return raw_bytes([signed[0], dict(signed[1], before=b'\0' * 16)])
    if arg == 'gapbeforedirectory':
        data = raw_bytes(signed)
        at = data.find(b'PK\x01\x02')
        data = data[:at] + b'\0' * 8 + data[at:]
        fixed = bytearray(data)
        struct.pack_into('<I', fixed, len(data) - 6, at + 8)
        return bytes(fixed)
    if arg in ('descriptor', 'descriptorwide', 'descriptorlie', 'descriptorfield'):
        # Descriptors as writers into a pipe write them (checksum and sizes 0 in the header), with
        # their signature and sizes of 4 bytes, or of 8 after a ZIP64 field; one that says other
        # sizes than the central record; one beside a Unicode Path field of a longer name.
        entries = []
        for e in signed:
            plain = e['plain']
            size = len(plain) + (1 if arg == 'descriptorlie' else 0)
            if arg == 'descriptorwide':
                d = struct.pack('<IIQQ', 0x08074b50, zlib.crc32(plain), len(plain), size)
                extra = struct.pack('<HHQQ', 1, 16, 0, 0)
                entries.append(dict(e, flags=8, l_crc=0, l_psize=0xFFFFFFFF, l_size=0xFFFFFFFF, l_extra=extra,
                                    descriptor=d))
            else:
                d = struct.pack('<IIII', 0x08074b50, zlib.crc32(plain), len(plain), size)
                entries.append(dict(e, flags=8, l_crc=0, l_psize=0, l_size=0, descriptor=d))
        if arg == 'descriptorfield':
            name = '\u041e\u0442\u0447\u0451\u0442.txt'
            field = unicode_field(name.encode('cp866'), name)
            entries[0].update(name=name.encode('cp866'), c_extra=field, l_extra=field)
        return raw_bytes(entries)
    if arg == 'deflatetail':
        # Bytes after the end of the deflate stream, within the compressed size.
        return raw_bytes([dict(signed[0], method=8, packed=deflate(good[1]) + b'tail'), signed[1]])
    if arg in ('version46', 'version47'):
        # unzip skips an entry that needs a later version than 4.6.
        return raw_bytes([dict(signed[0], version=int(arg[-2:])), signed[1]])
    if arg == 'zip64twice':
        field = struct.pack('<HHQ', 1, 8, len(good[1]))
        return raw_bytes([dict(signed[0], size=0xFFFFFFFF, c_extra=field + field, l_size=len(good[1])), signed[1]])
    if arg == 'utf8central':
        # A name that is no ASCII, under bit 11 in the central record only.
        name = '\u041e\u0442\u0447\u0451\u0442.txt'
        return raw_bytes([dict(signed[0], name=name, flags=0x800, l_flags=0), signed[1]])
    if arg == 'patched':
        return raw_bytes([dict(signed[0], flags=0x20), signed[1]])
    if arg == 'localnamesame':
        # The local header names another file of the same length.
        return raw_bytes([dict(signed[0], l_name=b'evi.txt'), signed[1]])
    if arg == 'signatureincomment':
        # An end record signature in the comment's last bytes.
        return zipped(SIGNED, b'comment PK\x05\x06 end')
    if arg == 'ntfs1251':
        # A Windows name in code page 1251 with its Unicode Path field: no code page of its host.
        name = '\u041e\u0442\u0447\u0451\u0442.txt'
        field = unicode_field(name.encode('cp1251'), name)
        return raw_bytes([dict(signed[0], name=name.encode('cp1251'), made=0xB3F, c_extra=field, l_extra=field),
                          signed[1]])
    if arg == 'extrashort':
        # Two bytes after the last whole field of the extra field.
        return raw_bytes([dict(signed[0], c_extra=b'\x00\x00'), signed[1]])
    if arg == 'peerfolder':
        # An MS-DOS entry named by the byte 0x82 (\u0412 in code page 866, \u00e9 in code page 437)
        # and an entry "\u00e9/doc.txt" in UTF-8: python3's zipfile takes the first for the folder
        # of the second.
        return raw_bytes([{'name': b'\x82', 'plain': EVIL}, dict(signed[0], name='\u00e9/doc.txt', flags=0x800, made=unix)])
    raise ValueError(arg)

def descriptor_both(out):
    # A stored entry whose checksum and sizes are all 0x08074b50, the descriptor's signature: its
    # descriptor (written with the signature) reads whole both with and without it. The data are
    # zeros and four bytes that give the checksum, written sparse.
    value = 0x08074b50
    name = b'big.bin'
    prefix_crc = 0
    zeros = bytes(1 << 20)
    left = value - 4
    while left:
        n = min(left, len(zeros))
        prefix_crc = zlib.crc32(zeros[:n], prefix_crc)
        left -= n
    patch = crc_patch_from(prefix_crc, value)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 8, 0, 0, 0x5021, 0, 0, 0, len(name), 0) + name
    descriptor = struct.pack('<IIII', 0x08074b50, value, value, value)
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 8, 0, 0, 0x5021, value, value, value, len(name),
                          0, 0, 0, 0, 0, 0) + name
    data_end = len(local) + value
    with open(out, 'wb') as f:
        f.write(local)
        f.seek(data_end - 4)
        f.write(patch + descriptor)
        directory = f.tell()
        f.write(central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), directory, 0))

def peer_forms_kind(arg):
    # Forms that unzip writes otherwise than their names or types say, and the extra fields and
    # names that honest writers make: doc.txt (signed) and doc.txt.sig, and what each form adds.
    good, sig = SIGNED
    signed = [{'name': good[0], 'plain': good[1], 'method': 0}, {'name': sig[0], 'plain': sig[1], 'method': 0}]
    unix = 0x31E
    if arg == 'version':
        # unzip leaves a VMS version out of a file's name: doc.txt;1 is doc.txt there.
        return raw_bytes(signed + [{'name': 'doc.txt;1', 'plain': EVIL}])
    if arg == 'versionsig':
        return raw_bytes(signed + [{'name': 'doc.txt.sig;2', 'plain': b'another signature'}])
    if arg == 'versionfolder':
        return raw_bytes([dict(e, name='sub/' + e['name'], made=unix) for e in signed] +
                         [{'name': 'sub/doc.txt;0042', 'plain': EVIL, 'made': unix}])
    if arg == 'versionutf8':
        name = '\u041e\u0442\u0447\u0451\u0442.txt'
        return raw_bytes([dict(signed[0], name=name, flags=0x800, made=unix),
                          dict(signed[1], name=name + '.sig', flags=0x800, made=unix),
                          {'name': name + ';1', 'plain': EVIL, 'flags': 0x800, 'made': unix}])
    if arg in ('asilink', 'asilinkbeos', 'asilinkname'):
        # doc.txt with MS-DOS attributes alone (the high 16 bits 0), made by a Unix-like host, with
        # an ASi Unix field of a link's mode: unzip makes doc.txt a link to the file its data name,
        # whatever link name the field holds.
        host = 16 if arg == 'asilinkbeos' else 3
        link = b'elsewhere.txt' if arg == 'asilinkname' else b''
        body = struct.pack('<HIHH', 0o120777, len(link), 0, 0) + link
        field = struct.pack('<HHI', 0x756e, 4 + len(body), zlib.crc32(body)) + body
        return raw_bytes([dict(signed[0], plain=b'inv-2026-117.txt', made=host << 8 | 30, attr=0x20, c_extra=field,
                               l_extra=field), signed[1],
                          {'name': 'inv-2026-117.txt', 'plain': EVIL, 'made': unix, 'attr': 0o100644 << 16}])
    if arg == 'unknownfield':
        # A field of a kind this reader does not read (0x4b46, an MD5 of the data).
        field = struct.pack('<HH', 0x4b46, 19) + b'MD5' + bytes(16)
        return raw_bytes([dict(signed[0], c_extra=field, l_extra=field), signed[1]])
    if arg == 'extrapadding':
        # An aligning writer's padding: a field of kind 0 of zeros, the alignment field, and zeros
        # after the last field.
        times = struct.pack('<HHBI', 0x5455, 5, 1, 1714979290)
        return raw_bytes([dict(signed[0], c_extra=times + bytes(6), l_extra=struct.pack('<HHH', 0xd935, 2, 4) + bytes(3)),
                          signed[1]])
    if arg == 'extratailbytes':
        # Two bytes after the last whole field that are no zeros.
        return raw_bytes([dict(signed[0], c_extra=b'\x01\x02'), signed[1]])
    if arg == 'extratwice':
        times = struct.pack('<HHBI', 0x5455, 5, 1, 1714979290)
        return raw_bytes([dict(signed[0], c_extra=times + times, l_extra=times), signed[1]])
    if arg == 'dotdrop':
        # A folder ".\x98." of MS-DOS: unzip leaves the byte out (its OEM table has nothing for it) and
        # makes ".." of it.
        return raw_bytes([{'name': b'.\x98./notes.txt', 'plain': EVIL}] + signed)
    if arg in ('cp850field', 'cp850fieldntfs'):
        # caf\u00e9.txt in code page 850 with its Unicode Path field, made by MS-DOS or NTFS 3.0.
        name = 'caf\u00e9.txt'.encode('cp850')
        field = unicode_field(name, 'caf\u00e9.txt')
        made = 0xB1E if arg == 'cp850fieldntfs' else 20
        return raw_bytes([dict(signed[0], name=name, made=made, c_extra=field, l_extra=field),
                          dict(signed[1], name=name + b'.sig', made=made, c_extra=unicode_field(name + b'.sig', 'caf\u00e9.txt.sig'),
                               l_extra=unicode_field(name + b'.sig', 'caf\u00e9.txt.sig'))])
    if arg == 'fifo':
        # The mode of a pipe, as zip gives the entry "-" it reads from its standard input.
        return raw_bytes([dict(signed[0], made=unix, attr=0o010600 << 16), signed[1]])
    if arg == 'dosbackslash':
        # A backslash in the file's name of an MS-DOS entry whose name holds '/': a character of the
        # name to unzip too.
        return raw_bytes([dict(signed[0], name='docs/a\\b.txt'), signed[1]])
    if arg == 'paddingdata':
        # A field of kind 0 that holds something else than zeros: no padding.
        return raw_bytes([dict(signed[0], c_extra=struct.pack('<HH', 0, 4) + b'data', l_extra=b''), signed[1]])
    if arg == 'asishort':
        # An ASi Unix field too short for its mode.
        field = struct.pack('<HHI', 0x756e, 4, 0)
        return raw_bytes([dict(signed[0], made=unix, c_extra=field, l_extra=field), signed[1]])
    if arg == 'utf8stale':
        # A UTF-8 name of MS-DOS under bit 11 beside a stale Unicode Path field: unzip keeps its bytes
        # (a field of any kind keeps it from its OEM table), as python3's zipfile does.
        name = 'caf\u00e9.txt'.encode()
        field = unicode_field(b'other', 'other.txt')
        return raw_bytes([dict(signed[0], name=name, flags=0x800, c_extra=field, l_extra=field), signed[1]])
    if arg in ('unixfat', 'unixfatsig', 'unixfatutf8'):
        # A third entry of MS-DOS 2.5 with a Unix mode in its attributes, whose name unzip keeps as
        # bytes (0xFF left out) where others read it in an OEM code page: doc.txt\xff, or
        # doc.txt.sig\xff, is doc.txt or doc.txt.sig there; a UTF-8 name without bit 11 is the name of
        # the signed pair under bit 11.
        fat = {'made': 25, 'attr': 0o100644 << 16 | 0x20}
        if arg == 'unixfatutf8':
            name = '\u041e\u0442\u0447\u0451\u0442.txt'
            return raw_bytes([dict(signed[0], name=name, flags=0x800), dict(signed[1], name=name + '.sig', flags=0x800),
                              dict(fat, name=name.encode(), plain=EVIL)])
        if arg == 'unixfatsig':
            return raw_bytes(signed + [dict(fat, name=b'doc.txt.sig\xff', plain=b'another signature')])
        return raw_bytes(signed + [dict(fat, name=b'doc.txt\xff', plain=EVIL)])
    raise ValueError(arg)

def method_kind(out, arg):
    # Entries of methods and encryption this reader does not unpack, as their writers make them:
    # python3's zipfile's LZMA (version needed 6.3), 7-Zip's LZMA and PPMd, 7-Zip's AES.
    text = b''.join(b'line %d of a text that packs well\n' % i for i in range(400))
    if arg == 'pylzma':
        with zipfile.ZipFile(out, 'w', zipfile.ZIP_LZMA) as z:
            z.writestr('doc.txt', text)
        return
    import shutil, subprocess, tempfile
    work = tempfile.mkdtemp(prefix='zipfixtures-')
    try:
        open(os.path.join(work, 'doc.txt'), 'wb').write(text)
        options = {'lzma': ['-mm=LZMA'], 'ppmd': ['-mm=PPMd'], 'aes': ['-pPW', '-mem=AES256']}[arg]
        target = os.path.join(work, 'out.zip')
        subprocess.run(['7zz', 'a', '-tzip', '-bd', '-bso0'] + options + [target, 'doc.txt'], cwd=work, check=True)
        shutil.copyfile(target, out)
    finally:
        shutil.rmtree(work)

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
        # Folders' names on entries that hold data, stored or deflated, or declare it by one size;
        # and a name that ends with a backslash, which is a file's on Unix.
        'backslashdata': [first, {'name': 'doc.txt\\', 'plain': data, 'method': 0}],
        'slashdata': [first, {'name': 'doc.txt/', 'plain': data}],
        'packedonly': [first, {'name': 'doc.txt/', 'plain': data, 'method': 0, 'size': 0}],
        'sizeonly': [first, {'name': 'doc.txt/', 'packed': b'', 'method': 0, 'size': len(data)}],
        'deflateddata': [first, {'name': 'doc.txt/', 'plain': data, 'size': 0, 'crc': 0}],
        # Folders as tools write them: stored and empty, or the empty deflate stream; and empty
        # files whose names end with a backslash.
        'emptyfolders': [first, {'name': 'docs/', 'method': 0}, {'name': 'deflated/'},
                         {'name': 'old\\', 'method': 0}, {'name': 'both\\'}],
        # The empty deflate stream under a checksum that is not the empty data's.
        'crc': [first, {'name': 'deflated/', 'crc': 1}],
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
    if kind == 'canonical' and arg == 'descriptorboth':
        return descriptor_both(out)
    if kind == 'canonical':
        open(out, 'wb').write(canonical_kind(arg))
        return
    if kind == 'peerforms':
        open(out, 'wb').write(peer_forms_kind(arg))
        return
    if kind == 'method':
        return method_kind(out, arg)
    if kind == 'overlap':
        return overlap(out)
    if kind == 'overlapstored':
        return overlap_stored(out)
    if raw_kind(kind, out) or layout_kind(kind, out, arg):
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
            # Entries named by arg, "|" between them, each holding its own name (one ending with
            # '/' or a backslash, nothing); "b.txt>a.txt" is the header name b.txt with
            # a Unicode Path field that says a.txt.
            for name in arg.split('|'):
                header, _, field = name.partition('>')
                zi = info(header)
                if field:
                    zi.extra = struct.pack('<HHBI', 0x7075, 5 + len(field.encode()), 1,
                                           zlib.crc32(header.encode())) + field.encode()
                z.writestr(zi, b'' if header.endswith(('/', '\\')) else name.encode())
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
        if kind in ('name', 'dosname'):
            # The entry named arg, made on Unix or (dosname) on MS-DOS.
            zi = info(arg)
            if kind == 'dosname':
                zi.create_system = 0
            z.writestr(zi, b'evil')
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
elif sys.argv[1] == 'peer':
    peer(sys.argv[2:])
elif sys.argv[1] == 'kinds':
    for kind, arg in KINDS:
        print('%s\t%s' % (kind, arg))
elif sys.argv[1] == 'names':
    names(sys.argv[2])
else:
    for i in range(2, len(sys.argv), 3):
        make(*sys.argv[i:i + 3])
