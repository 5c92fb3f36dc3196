#!/usr/bin/env python3
# The sweep of every field of a ZIP archive (product/tests/zippeers_test.cpp): honest archives
# made by the writers people use, and from each of them every variant that changes one field, or
# one field in all of its copies, or the archive's layout in one place. The test reads each
# variant with ours and, wherever ours accepts it, with python3's zipfile and unzip.
#   zipsweep.py bases OUTDIR OURS.zip            the honest archives, OUTDIR/base-NAME.zip
#   zipsweep.py variants OUTDIR BASE.zip...      every variant of each, OUTDIR/vNNNNN.zip, and
#                                                OUTDIR/manifest (file, tab, what it changes)
#   zipsweep.py random OUTDIR SEED COUNT BASE.zip...  COUNT variants of several changes each,
#                                                chosen by SEED (longer runs outside CI)
#   zipsweep.py fields ARCHIVE                   every field the sweep knows, with its place
import hashlib, os, random, shutil, struct, subprocess, sys, tempfile, zipfile, zlib

LOCAL = [('signature', 0, 4), ('version', 4, 2), ('flags', 6, 2), ('method', 8, 2), ('time', 10, 2),
         ('date', 12, 2), ('crc', 14, 4), ('csize', 18, 4), ('usize', 22, 4), ('namelen', 26, 2),
         ('extralen', 28, 2)]
CENTRAL = [('signature', 0, 4), ('madeby', 4, 2), ('version', 6, 2), ('flags', 8, 2), ('method', 10, 2),
           ('time', 12, 2), ('date', 14, 2), ('crc', 16, 4), ('csize', 20, 4), ('usize', 24, 4),
           ('namelen', 28, 2), ('extralen', 30, 2), ('commentlen', 32, 2), ('disk', 34, 2),
           ('internal', 36, 2), ('external', 38, 4), ('offset', 42, 4)]
END = [('signature', 0, 4), ('disk', 4, 2), ('cddisk', 6, 2), ('entrieshere', 8, 2), ('entries', 10, 2),
       ('cdsize', 12, 4), ('cdoffset', 16, 4), ('commentlen', 20, 2)]
END64 = [('signature', 0, 4), ('size', 4, 8), ('madeby', 12, 2), ('version', 14, 2), ('disk', 16, 4),
         ('cddisk', 20, 4), ('entrieshere', 24, 8), ('entries', 32, 8), ('cdsize', 40, 8), ('cdoffset', 48, 8)]
LOCATOR = [('signature', 0, 4), ('disk', 4, 4), ('offset', 8, 8), ('disks', 16, 4)]
ZIP64_ORDER = (('usize', 0xFFFFFFFF, 8), ('csize', 0xFFFFFFFF, 8), ('offset', 0xFFFFFFFF, 8), ('disk', 0xFFFF, 4))


def le(data, at, width):
    return int.from_bytes(data[at:at + width], 'little')


def extra_fields(data, at, size):
    # (tag, where its data begin, their size) of each field that lies whole in the extra field.
    out, end = [], at + size
    while at + 4 <= end:
        tag, length = struct.unpack_from('<HH', data, at)
        if at + 4 + length > end:
            break
        out.append((tag, at + 4, length))
        at += 4 + length
    return out


class Field:
    # One field of one record: where it lies and how wide it is.
    def __init__(self, record, index, name, at, width):
        self.record, self.index, self.name, self.at, self.width = record, index, name, at, width

    def key(self):
        return '%s[%d].%s' % (self.record, self.index, self.name) if self.index >= 0 else '%s.%s' % (self.record,
                                                                                                        self.name)


class Layout:
    # An honest archive taken apart: its records in the order they lie, and every field of them.
    def __init__(self, data):
        self.data = data
        self.fields = []
        self.entries = []  # per central record: dict of its parts (local order may differ)
        e = data.rfind(b'PK\x05\x06')
        self.end_at = e
        self._add('end', -1, END, e)
        entries, cdsize, cdoffset = le(data, e + 10, 2), le(data, e + 12, 4), le(data, e + 16, 4)
        cdend = e
        self.end64_at = self.locator_at = None
        if e >= 20 and data[e - 20:e - 16] == b'PK\x06\x07':
            self.locator_at = e - 20
            self.end64_at = e - 20 - 56
            self._add('locator', -1, LOCATOR, self.locator_at)
            self._add('end64', -1, END64, self.end64_at)
            r = self.end64_at
            entries, cdsize, cdoffset = le(data, r + 32, 8), le(data, r + 40, 8), le(data, r + 48, 8)
            cdend = r
        self.prefix = cdend - cdsize - cdoffset
        self.cd_at, self.cd_end = cdoffset + self.prefix, cdend
        at = self.cd_at
        for i in range(entries):
            c = {name: le(data, at + off, w) for name, off, w in CENTRAL}
            n, m, k = c['namelen'], c['extralen'], c['commentlen']
            self._add('central', i, CENTRAL, at)
            entry = {'central_at': at, 'central': c, 'name': data[at + 46:at + 46 + n],
                     'central_extra': (at + 46 + n, m), 'comment': data[at + 46 + n + m:at + 46 + n + m + k]}
            values = dict(c)
            for tag, xat, xn in extra_fields(data, at + 46 + n, m):
                self.fields.append(Field('central-extra', i, 'tag%04x' % tag, xat - 4, 2))
                self.fields.append(Field('central-extra', i, 'size%04x' % tag, xat - 2, 2))
                if tag == 1:
                    p = xat
                    for name, escape, w in ZIP64_ORDER:
                        if c[name] == escape and p + w <= xat + xn:
                            self.fields.append(Field('central-zip64', i, name, p, w))
                            values[name] = le(data, p, w)
                            p += w
            entry['values'] = values
            self.entries.append(entry)
            at += 46 + n + m + k
        for i, entry in enumerate(self.entries):
            off = entry['values']['offset'] + self.prefix
            local = {name: le(data, off + o, w) for name, o, w in LOCAL}
            self._add('local', i, LOCAL, off)
            n, m = local['namelen'], local['extralen']
            entry.update(local_at=off, local=local, local_extra=(off + 30 + n, m), zip64_local=False)
            for tag, xat, xn in extra_fields(data, off + 30 + n, m):
                self.fields.append(Field('local-extra', i, 'tag%04x' % tag, xat - 4, 2))
                self.fields.append(Field('local-extra', i, 'size%04x' % tag, xat - 2, 2))
                if tag == 1:
                    entry['zip64_local'] = True
                    p = xat
                    for name in ('usize', 'csize'):
                        if p + 8 <= xat + xn:
                            self.fields.append(Field('local-zip64', i, name, p, 8))
                            p += 8
            data_at = off + 30 + n + m
            entry['data'] = (data_at, entry['values']['csize'])
            end = data_at + entry['values']['csize']
            entry['descriptor'] = (end, 0)
            if local['flags'] & 8:
                p = end
                if data[p:p + 4] == b'PK\x07\x08':
                    self.fields.append(Field('descriptor', i, 'signature', p, 4))
                    p += 4
                w = 8 if entry['zip64_local'] else 4
                self.fields.append(Field('descriptor', i, 'crc', p, 4))
                self.fields.append(Field('descriptor', i, 'csize', p + 4, w))
                self.fields.append(Field('descriptor', i, 'usize', p + 4 + w, w))
                entry['descriptor'] = (end, p + 4 + 2 * w - end)

    def _add(self, record, index, table, base):
        for name, off, w in table:
            self.fields.append(Field(record, index, name, base + off, w))

    def field(self, record, index, name):
        for f in self.fields:
            if f.record == record and f.index == index and f.name == name:
                return f
        return None

    def value(self, f):
        return le(self.data, f.at, f.width)

    # ---- rebuilding, for the variants that move bytes -----------------------------------------

    def parts(self):
        # The archive as pieces that can be changed and put together again: the prefix, each
        # entry's local header (without its name and extra field), name, local extra, data and
        # descriptor in the order they lie, then the central records, the ZIP64 end record and
        # its locator (raw), the end record and the comment.
        d = self.data
        order = sorted(range(len(self.entries)), key=lambda i: self.entries[i]['local_at'])
        first = self.entries[order[0]]['local_at'] if order else self.cd_at
        pieces = {'prefix': d[:first], 'order': order, 'locals': [], 'centrals': [],
                  'end64': d[self.end64_at:self.end64_at + 56] if self.end64_at is not None else None,
                  'locator': d[self.locator_at:self.locator_at + 20] if self.locator_at is not None else None,
                  'end': d[self.end_at:self.end_at + 22], 'comment': d[self.end_at + 22:],
                  'between': {}}
        for i, e in enumerate(self.entries):
            la, (xa, xn), (da, dn), (sa, sn) = e['local_at'], e['local_extra'], e['data'], e['descriptor']
            pieces['locals'].append({'header': bytearray(d[la:la + 30]), 'name': e['name'] if d[la + 30:la + 30 + len(
                e['name'])] == e['name'] else d[la + 30:xa], 'extra': d[xa:xa + xn], 'data': d[da:da + dn],
                'descriptor': d[sa:sa + sn]})
            ca, (cxa, cxn) = e['central_at'], e['central_extra']
            pieces['centrals'].append({'header': bytearray(d[ca:ca + 46]), 'name': e['name'], 'extra': d[cxa:cxa + cxn],
                                       'comment': e['comment']})
        return pieces


def set_zip64(extra, name, header, value):
    # Writes `value` into the ZIP64 field of an extra field, where the record's escaped fields put
    # `name`; the extra field unchanged when it has no place for it.
    out = bytearray(extra)
    for tag, at, size in extra_fields(out, 0, len(out)):
        if tag != 1:
            continue
        p = at
        for n, escape, w in ZIP64_ORDER:
            if le(header, dict((k, o) for k, o, _ in CENTRAL)[n], 4 if n != 'disk' else 2) != escape:
                continue
            if n == name and p + w <= at + size:
                out[p:p + w] = value.to_bytes(w, 'little')
            p += w
    return bytes(out)


def build(pieces, gap=None):
    # Puts pieces together, every offset and length recomputed. gap: (where, bytes) inserts bytes:
    # 'local N' before the local header of the Nth entry in place order, 'directory' before the
    # central directory, 'end' before the ZIP64 end record (or the end record), 'after' after the
    # comment.
    def extra_gap(where):
        return gap[1] if gap is not None and gap[0] == where else b''
    out = bytearray(pieces['prefix'])
    offsets = {}
    for place, i in enumerate(pieces['order']):
        out += extra_gap('local %d' % place)
        p = pieces['locals'][i]
        offsets[i] = len(out)
        header = bytearray(p['header'])
        struct.pack_into('<HH', header, 26, len(p['name']), len(p['extra']))
        out += header + p['name'] + p['extra'] + p['data'] + p['descriptor']
    prefix = len(pieces['prefix'])
    out += extra_gap('directory')
    cd_start = len(out)
    for i, c in enumerate(pieces['centrals']):
        header = bytearray(c['header'])
        struct.pack_into('<HHH', header, 28, len(c['name']), len(c['extra']), len(c['comment']))
        offset = offsets[i] - prefix
        extra = c['extra']
        if le(header, 42, 4) == 0xFFFFFFFF:
            extra = set_zip64(extra, 'offset', header, offset)
        else:
            struct.pack_into('<I', header, 42, offset)
        out += header + c['name'] + extra + c['comment']
    cd_size = len(out) - cd_start
    out += extra_gap('end')
    if pieces['end64'] is not None:
        end64_at = len(out) - prefix
        record = bytearray(pieces['end64'])
        struct.pack_into('<QQ', record, 40, cd_size, cd_start - prefix)
        locator = bytearray(pieces['locator'])
        struct.pack_into('<Q', locator, 8, end64_at)
        out += record + locator
    end = bytearray(pieces['end'])
    if le(end, 12, 4) != 0xFFFFFFFF:
        struct.pack_into('<I', end, 12, cd_size)
    if le(end, 16, 4) != 0xFFFFFFFF:
        struct.pack_into('<I', end, 16, cd_start - prefix)
    struct.pack_into('<H', end, 20, len(pieces['comment']))
    out += end + pieces['comment'] + extra_gap('after')
    return bytes(out)


# ---- the honest archives ---------------------------------------------------------------------

DOC = b'PAY 10 TO BOB\n'
NOTES = b''.join(b'line %d of the notes, with some words to pack\n' % i for i in range(12))
INNER = b'inner\n'
WHEN = (2024, 5, 6, 7, 8, 10)


def cp866(text):
    return text.encode('cp866')


def raw_archive(entries, host=0, version=20, comment=b''):
    # entries: (name bytes, data, flags, extra); stored, made by `host`.
    body, central = b'', b''
    for name, data, flags, extra in entries:
        crc = zlib.crc32(data)
        local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, 0, 0x3905, 0x58a6, crc, len(data), len(data),
                            len(name), len(extra))
        central += struct.pack('<IBBHHHHHIIIHHHHHII', 0x02014b50, version, host, 20, flags, 0, 0x3905, 0x58a6, crc,
                               len(data), len(data), len(name), len(extra), 0, 0, 0, 0x20, len(body))
        central += name + extra
        body += local + name + extra + data
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(body),
                      len(comment))
    return body + central + end + comment


def unicode_path(header_name, name):
    data = b'\x01' + struct.pack('<I', zlib.crc32(header_name)) + name.encode('utf-8')
    return struct.pack('<HH', 0x7075, len(data)) + data


def python_archive(path, method, folder=False, force64=False, stream=False, comment=b''):
    import io
    raw = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raw.write(b)
            return len(b)
    with zipfile.ZipFile(Unseekable() if stream else raw, 'w', method) as z:
        if folder:
            z.writestr(zipfile.ZipInfo('sub/', WHEN), b'')
        for name, data in (('doc.txt', DOC), ('notes.txt', NOTES), ('sub/a.txt', INNER)):
            zi = zipfile.ZipInfo(name, WHEN)
            zi.compress_type = method
            with z.open(zi, 'w', force_zip64=force64) as f:
                f.write(data)
        z.comment = comment
    open(path, 'wb').write(raw.getvalue())


def bases(out, ours):
    out, ours = os.path.abspath(out), os.path.abspath(ours)
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix='zipsweep-')
    try:
        src = os.path.join(work, 'src')
        os.makedirs(os.path.join(src, 'sub'))
        for name, data in (('doc.txt', DOC), ('notes.txt', NOTES), ('sub/a.txt', INNER),
                           ('\u041e\u0442\u0447\u0451\u0442.txt', b'report\n')):
            open(os.path.join(src, name), 'wb').write(data)
        for name in ('doc.txt', 'notes.txt', 'sub/a.txt', 'sub', '\u041e\u0442\u0447\u0451\u0442.txt'):
            os.utime(os.path.join(src, name), (1714979290, 1714979290))
        env = dict(os.environ, TZ='UTC', LC_ALL='C.UTF-8')
        files = ['doc.txt', 'notes.txt', 'sub']

        def zip_(name, *options, inputs=files, stdin=None, pipe=False):
            target = os.path.join(out, 'base-%s.zip' % name)
            if os.path.exists(target):
                os.remove(target)
            if pipe:
                # Into a pipe, not a file: zip cannot seek back and writes data descriptors.
                p = subprocess.run(['zip', '-q', '-r'] + list(options) + ['-'] + inputs, cwd=src, env=env,
                                   stdout=subprocess.PIPE, check=True)
                open(target, 'wb').write(p.stdout)
                return
            subprocess.run(['zip', '-q', '-r'] + list(options) + [target] + inputs, cwd=src, env=env, check=True,
                           input=stdin)
        zip_('zip')
        zip_('zip0', '-0')
        zip_('zipfz', '-fz')
        zip_('zipD', '-D')
        zip_('zippipe', pipe=True)
        zip_('zipcomment', '-z', inputs=['doc.txt', 'notes.txt'], stdin=b'the archive comment\n')
        zip_('zipcyrillic', inputs=['doc.txt', '\u041e\u0442\u0447\u0451\u0442.txt'])
        subprocess.run(['7zz', 'a', '-tzip', '-bd', '-bso0', os.path.join(out, 'base-7z.zip')] + files, cwd=src,
                       env=env, check=True)
        python_archive(os.path.join(out, 'base-pydeflated.zip'), zipfile.ZIP_DEFLATED, folder=True)
        python_archive(os.path.join(out, 'base-pystored.zip'), zipfile.ZIP_STORED, comment=b'python comment')
        python_archive(os.path.join(out, 'base-pyzip64.zip'), zipfile.ZIP_DEFLATED, force64=True)
        python_archive(os.path.join(out, 'base-pystream.zip'), zipfile.ZIP_DEFLATED, stream=True)
        shutil.copyfile(ours, os.path.join(out, 'base-ours.zip'))
        # zip reading its standard input: the entry "-" with the mode of a pipe.
        p = subprocess.run(['zip', '-q', '-', '-'], cwd=src, env=env, input=DOC, stdout=subprocess.PIPE, check=True)
        open(os.path.join(out, 'base-zipstdin.zip'), 'wb').write(p.stdout)
        # bsdtar into a file, and into a pipe (which pads its last block with zeros).
        subprocess.run(['bsdtar', '-c', '--format', 'zip', '-f', os.path.join(out, 'base-bsdtar.zip')] + files,
                       cwd=src, env=env, check=True)
        p = subprocess.run(['bsdtar', '-c', '--format', 'zip', '-f', '-'] + files, cwd=src, env=env,
                           stdout=subprocess.PIPE, check=True)
        open(os.path.join(out, 'base-bsdtarpipe.zip'), 'wb').write(p.stdout)
        subprocess.run(['fastjar', 'cf', os.path.join(out, 'base-fastjar.zip')] + files, cwd=src, env=env,
                       check=True)
        # The jar marker, as the JDK's jar writes its first entry (a folder, bit 11, an empty field
        # 0xcafe in both headers).
        open(os.path.join(out, 'base-jarmarker.zip'), 'wb').write(raw_archive(
            [(b'META-INF/', b'', 0x800, struct.pack('<HH', 0xcafe, 0)), (b'doc.txt', DOC, 0x800, b'')], host=0,
            version=20))
        # caf\u00e9.txt in code page 850 with its Unicode Path field, by MS-DOS.
        cafe = '\u0063af\u00e9.txt'
        open(os.path.join(out, 'base-cp850field.zip'), 'wb').write(raw_archive(
            [(cafe.encode('cp850'), DOC, 0, unicode_path(cafe.encode('cp850'), cafe)), (b'notes.txt', NOTES, 0, b'')],
            host=0, version=20))
        report, plan = '\u041e\u0442\u0447\u0451\u0442 \u21161.txt', '\u043f\u043b\u0430\u043d.txt'
        # Names in code page 866 by MS-DOS, without a Unicode Path field; and by Windows NT of
        # another version than 5.0, with one.
        open(os.path.join(out, 'base-fat866.zip'), 'wb').write(raw_archive(
            [(cp866(report), DOC, 0, b''), (cp866('docs/' + plan), INNER, 0, b'')], host=0, version=20))
        open(os.path.join(out, 'base-ntfs866.zip'), 'wb').write(raw_archive(
            [(cp866(report), DOC, 0, unicode_path(cp866(report), report)),
             (cp866(plan), INNER, 0, unicode_path(cp866(plan), plan))], host=11, version=63))
    finally:
        shutil.rmtree(work)


# ---- the variants ----------------------------------------------------------------------------

# Where a field has another copy: (record, name) -> the records and names of its copies.
COPIES = {
    ('local', 'version'): [('central', 'version')], ('local', 'flags'): [('central', 'flags')],
    ('local', 'method'): [('central', 'method')], ('local', 'time'): [('central', 'time')],
    ('local', 'date'): [('central', 'date')], ('local', 'crc'): [('central', 'crc'), ('descriptor', 'crc')],
    ('local', 'csize'): [('central', 'csize'), ('central-zip64', 'csize'), ('descriptor', 'csize')],
    ('local', 'usize'): [('central', 'usize'), ('central-zip64', 'usize'), ('descriptor', 'usize')],
    ('local', 'namelen'): [('central', 'namelen')],
    ('local-zip64', 'csize'): [('central-zip64', 'csize'), ('central', 'csize'), ('descriptor', 'csize')],
    ('local-zip64', 'usize'): [('central-zip64', 'usize'), ('central', 'usize'), ('descriptor', 'usize')],
    ('descriptor', 'crc'): [('central', 'crc')], ('descriptor', 'csize'): [('central-zip64', 'csize'),
                                                                          ('central', 'csize')],
    ('descriptor', 'usize'): [('central-zip64', 'usize'), ('central', 'usize')],
    ('end', 'entries'): [('end64', 'entries')], ('end', 'entrieshere'): [('end64', 'entrieshere')],
    ('end', 'cdsize'): [('end64', 'cdsize')], ('end', 'cdoffset'): [('end64', 'cdoffset')],
    ('end', 'disk'): [('end64', 'disk')], ('end', 'cddisk'): [('end64', 'cddisk')],
    ('end64', 'cdoffset'): [('locator', 'offset')],
}
# The file types of a Unix mode (the high 16 bits of the external attributes).
TYPES = {'fifo': 0o010000, 'chr': 0o020000, 'dir': 0o040000, 'blk': 0o060000, 'reg': 0o100000,
         'lnk': 0o120000, 'sock': 0o140000, 'none': 0}
NAME_FORMS = ['%s/.', '%s/..', './%s', '%s/', '/%s', '%s\\', '%s\\.', 'a//%s', '.', '..', '', 'C:%s', '%s\x7f',
              '%s\x00', '\x01%s', '%s/_', '%s\\..\\x', '%s;1', '%s;', '%s;0042', '%s;1;2', '%s;a', 'sub;1/%s',
              '%s.', '%s ']
# Extra fields, by kind: those the reader knows with values that matter, and kinds it does not.
KNOWN_FIELDS = [
    ('time stamp', struct.pack('<HHBI', 0x5455, 5, 1, 1714979290)), ('time stamp, empty', struct.pack('<HH', 0x5455, 0)),
    ('NTFS times', struct.pack('<HHIHH', 0x000a, 32, 0, 1, 24) + bytes(24)),
    ('Unix owners', struct.pack('<HHBBIBI', 0x7875, 11, 1, 4, 1000, 4, 1000)),
    ('old Unix owners', struct.pack('<HHHH', 0x7855, 4, 1000, 1000)),
    ('oldest Unix times', struct.pack('<HHIIHH', 0x5855, 12, 1714979290, 1714979290, 1000, 1000)),
    ('jar marker', struct.pack('<HH', 0xcafe, 0)), ('alignment', struct.pack('<HHH', 0xd935, 2, 4) + bytes(2)),
    ('zeros of kind 0', bytes(8)), ('kind 0 holding data', struct.pack('<HH', 0, 2) + b'ab'),
    ('a zero after the fields', b'\x00'), ('three zeros after the fields', bytes(3)),
    ('a byte after the fields', b'\x01'), ('a field past the end', struct.pack('<HH', 0x5455, 9) + b'\x01'),
    ('a time stamp twice', struct.pack('<HHBI', 0x5455, 5, 1, 0) * 2),
]
UNKNOWN_FIELDS = [0x4b46, 0x0009, 0x000d, 0x6375, 0x0017, 0x9901, 0x4453, 0x334d, 0x6c78]
# Hosts that unzip takes the ASi field's mode for (Unix, VMS, BeOS), and others (MS-DOS, NTFS).
ASI_HOSTS = [3, 2, 16, 0, 11]


def asi_field(mode, link=b''):
    body = struct.pack('<HIHH', mode, len(link), 0, 0) + link
    return struct.pack('<HHI', 0x756e, 4 + len(body), zlib.crc32(body)) + body


def table(value, width, others):
    top = (1 << (8 * width)) - 1
    values = {0, 1, top, 0xFFFF, 0xFFFFFFFF, value - 1, value + 1} | set(others)
    return sorted(v for v in values if 0 <= v <= top and v != value)


def patched(data, changes):
    out = bytearray(data)
    for f, v in changes:
        out[f.at:f.at + f.width] = v.to_bytes(f.width, 'little')
    return bytes(out)


def copies_of(layout, f):
    # The other copies of a field, as fields of the same entry (a 32-bit copy that the ZIP64 field
    # replaces is left as it is).
    out = []
    for record, name in COPIES.get((f.record, f.name), []):
        g = layout.field(record, f.index, name)
        if g is None:
            continue
        if record in ('central', 'local') and name in ('csize', 'usize') and layout.value(g) == 0xFFFFFFFF:
            continue
        out.append(g)
    return out


def field_variants(layout):
    # (what it changes, the variant's bytes) for every field.
    data = layout.data
    for f in layout.fields:
        value = layout.value(f)
        others = [layout.value(g) for g in layout.fields
                  if g.record == f.record and g.name == f.name and g.index != f.index]
        copies = copies_of(layout, f)
        others += [layout.value(g) & ((1 << (8 * f.width)) - 1) for g in copies]
        values = table(value, f.width, others)
        if f.name == 'flags':
            values = sorted(set(values) | {value ^ (1 << b) for b in range(16)})
        if f.name == 'external':
            values = sorted(set(values) | {(value & 0x0FFFFFFF) | (t << 16) for t in TYPES.values()} |
                            {value ^ 0x10, value & 0xFFFF, (0o100644 << 16) | (value & 0xFFFF)})
        if f.name == 'madeby':
            values = sorted(set(values) | {h << 8 | (value & 0xFF) for h in (0, 3, 6, 10, 11, 19)} |
                            {11 << 8 | 50, 11 << 8 | 20})
        for v in values:
            yield '%s = 0x%x (was 0x%x)' % (f.key(), v, value), patched(data, [(f, v)])
        # The copies changed together, to each value of the table.
        if copies and f.record in ('local', 'local-zip64', 'end'):
            for v in values:
                changes = [(f, v)] + [(g, v) for g in copies if v < (1 << (8 * g.width))]
                yield '%s and its copies = 0x%x (was 0x%x)' % (f.key(), v, value), patched(data, changes)
    # A Unix file type together with a Unix host, for each entry.
    for i in range(len(layout.entries)):
        made, external = layout.field('central', i, 'madeby'), layout.field('central', i, 'external')
        for name, t in TYPES.items():
            v = (layout.value(external) & 0x0FFF0000) | (t << 16) | (layout.value(external) & 0xFFFF)
            yield 'central[%d] made on Unix, type %s' % (i, name), patched(
                data, [(made, 3 << 8 | 30), (external, v or 0o644 << 16)])
        # MS-DOS of the versions whose names unzip keeps as bytes where the attributes hold a Unix
        # mode (learned over every version by the names test), with the entry's attributes and with
        # a regular file's mode in them.
        for version in (25, 26, 40):
            for mode in (None, 0o100644):
                v = layout.value(external) if mode is None else mode << 16 | (layout.value(external) & 0xFFFF)
                yield 'central[%d] made by MS-DOS %d.%d, attributes 0x%x' % (i, version // 10, version % 10, v), \
                    patched(data, [(made, version), (external, v)])


def layout_variants(layout):
    # Variants that move bytes: names of other lengths, bytes between records, descriptors and
    # ZIP64 fields added.
    count = len(layout.entries)
    base = layout.parts()
    if count == 0:
        return
    for where in ['local %d' % i for i in range(count)] + ['directory', 'end', 'after']:
        for extra in (b'\0', b'PK\x03\x04', b'\0' * 400):
            yield 'bytes %r before %s' % (extra[:8], where), build(base, (where, extra))
    names = [e['name'] for e in layout.entries]
    for i, name in enumerate(names):
        text = name.rstrip(b'/').decode('latin-1')
        forms = [form % text if '%s' in form else form for form in NAME_FORMS]
        forms += [o.decode('latin-1') for o in names if o != name]
        forms += [o.rstrip(b'/').decode('latin-1') + '/' + text for o in names if o != name]
        forms += [o.rstrip(b'/').decode('latin-1').upper() for o in names if o != name]
        for form in forms:
            p = layout.parts()
            new = form.encode('latin-1')
            p['locals'][i]['name'] = new
            p['centrals'][i]['name'] = new
            yield 'entry %d named %r (both copies)' % (i, new), build(p)
        for local_name in (text + '/.', text + ' ', text.upper()):
            p = layout.parts()
            p['locals'][i]['name'] = local_name.encode('latin-1')
            yield 'entry %d named %r in its local header only' % (i, p['locals'][i]['name']), build(p)
        # A ZIP64 field in the local header where no size is escaped, and the sizes escaped there
        # with a ZIP64 field that says other sizes.
        values = layout.entries[i]['values']
        for usize, csize in ((values['usize'], values['csize']), (values['usize'] + 40, values['csize'] + 40)):
            field = struct.pack('<HHQQ', 1, 16, usize, csize)
            for escaped in (False, True):
                p = layout.parts()
                local = p['locals'][i]
                if any(tag == 1 for tag, _, _ in extra_fields(local['extra'], 0, len(local['extra']))):
                    continue
                local['extra'] = local['extra'] + field
                if escaped:
                    struct.pack_into('<II', local['header'], 18, 0xFFFFFFFF, 0xFFFFFFFF)
                yield 'entry %d: a local ZIP64 field of %d/%d%s' % (
                    i, usize, csize, ', its sizes escaped' if escaped else ''), build(p)
        # A data descriptor the header does not announce, or announced by one copy of the flags.
        p = layout.parts()
        local, central = p['locals'][i], p['centrals'][i]
        if not local['descriptor']:
            descriptor = struct.pack('<IIII', 0x08074b50, values['crc'], values['csize'] & 0xFFFFFFFF,
                                     values['usize'] & 0xFFFFFFFF)
            for which in ('both', 'local', 'central', 'neither'):
                p = layout.parts()
                local, central = p['locals'][i], p['centrals'][i]
                local['descriptor'] = descriptor
                if which in ('both', 'local'):
                    struct.pack_into('<H', local['header'], 6, le(local['header'], 6, 2) | 8)
                if which in ('both', 'central'):
                    struct.pack_into('<H', central['header'], 8, le(central['header'], 8, 2) | 8)
                yield 'entry %d: a data descriptor, flagged in %s' % (i, which), build(p)
        else:
            for form in ('no signature', 'wide', 'none'):
                p = layout.parts()
                local = p['locals'][i]
                d = local['descriptor']
                if form == 'no signature' and d[:4] == b'PK\x07\x08':
                    local['descriptor'] = d[4:]
                elif form == 'wide' and len(d) in (12, 16):
                    body = d[4:] if d[:4] == b'PK\x07\x08' else d
                    crc, cs, us = struct.unpack('<III', body)
                    local['descriptor'] = d[:len(d) - 12] + struct.pack('<IQQ', crc, cs, us)
                elif form == 'none':
                    local['descriptor'] = b''
                else:
                    continue
                yield 'entry %d: its data descriptor with %s' % (i, form), build(p)
        # Extra fields added in each header and in both, to the first two entries: each known kind
        # with values that matter, kinds the reader does not know, a field running past the extra
        # block's end.
        fields = [(what, data) for what, data in KNOWN_FIELDS]
        fields += [('a field of kind 0x%04x' % k, struct.pack('<HH', k, 4) + b'abcd') for k in UNKNOWN_FIELDS]
        for what, data in fields if i < 2 else []:
            for where in ('centrals', 'locals', 'both'):
                p = layout.parts()
                for header in (('centrals', 'locals') if where == 'both' else (where,)):
                    p[header][i]['extra'] = p[header][i]['extra'] + data
                yield 'entry %d: %s in %s' % (i, what, 'both headers' if where == 'both' else
                                              'its %s header' % where[:-1]), build(p)
        # The ASi Unix field's modes, on hosts that unzip takes its mode for and others, with the
        # external attributes' high 16 bits zero and a regular file's.
        if i == 0:
            for host in ASI_HOSTS:
                for name, t in TYPES.items():
                    for high in (0, 0o100644):
                        p = layout.parts()
                        central = p['centrals'][i]
                        attributes = le(central['header'], 38, 4)
                        central['header'][5] = host
                        struct.pack_into('<I', central['header'], 38, (high << 16) | (attributes & 0xFFFF))
                        field = asi_field(t | 0o644 if t != TYPES['lnk'] else t | 0o777,
                                          b'elsewhere' if name == 'lnk' and high else b'')
                        central['extra'] = central['extra'] + field
                        if high == 0:
                            p['locals'][i]['extra'] = p['locals'][i]['extra'] + field
                        yield 'entry %d made by host %d, attributes 0x%x, an ASi field of type %s' % (
                            i, host, high, name), build(p)
        # A Unicode Path field that names the entry otherwise, in each header.
        for where in ('centrals', 'locals'):
            p = layout.parts()
            header_name = p[where][i]['name']
            p[where][i]['extra'] = p[where][i]['extra'] + unicode_path(header_name, 'other.txt')
            yield 'entry %d: a Unicode Path field "other.txt" in its %s header' % (i, where[:-1]), build(p)
    # Comments.
    p = layout.parts()
    p['comment'] = b'PK\x05\x06'
    yield 'an end record signature as the comment', build(p)


def variants(out, paths):
    os.makedirs(out, exist_ok=True)
    seen = set()
    n = 0
    with open(os.path.join(out, 'manifest'), 'w') as manifest:
        for path in paths:
            data = open(path, 'rb').read()
            layout = Layout(data)
            label = os.path.basename(path)[:-4]
            seen.add(hashlib.sha1(data).digest())
            for what, variant in list(field_variants(layout)) + list(layout_variants(layout)):
                digest = hashlib.sha1(variant).digest()
                if digest in seen:
                    continue
                seen.add(digest)
                n += 1
                name = 'v%05d.zip' % n
                open(os.path.join(out, name), 'wb').write(variant)
                manifest.write('%s\t%s: %s\n' % (name, label, what))


def random_variants(out, seed, count, paths):
    # Several changes at once: each a field set to a value of its table, or a layout change made
    # first and its fields changed after.
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    layouts = [(os.path.basename(p)[:-4], Layout(open(p, 'rb').read())) for p in paths]
    with open(os.path.join(out, 'manifest'), 'w') as manifest:
        for n in range(1, count + 1):
            label, layout = rng.choice(layouts)
            what = []
            if rng.random() < 0.3:
                moved = list(layout_variants(layout))
                change, data = rng.choice(moved)
                what.append(change)
                try:
                    layout = Layout(data)
                except Exception:
                    pass
            data = layout.data
            for _ in range(rng.randint(1, 3)):
                f = rng.choice(layout.fields)
                v = rng.choice(table(layout.value(f), f.width, []) or [0])
                data = patched(data, [(f, v)])
                what.append('%s = 0x%x' % (f.key(), v))
            name = 'r%05d.zip' % n
            open(os.path.join(out, name), 'wb').write(data)
            manifest.write('%s\t%s (seed %d): %s\n' % (name, label, seed, '; '.join(what)))


def main():
    command = sys.argv[1]
    if command == 'bases':
        bases(sys.argv[2], sys.argv[3])
    elif command == 'variants':
        variants(sys.argv[2], sys.argv[3:])
    elif command == 'random':
        random_variants(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:])
    elif command == 'fields':
        layout = Layout(open(sys.argv[2], 'rb').read())
        for f in layout.fields:
            print('%-28s @%-6d %d = 0x%x' % (f.key(), f.at, f.width, layout.value(f)))
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
