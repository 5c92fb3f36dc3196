#!/usr/bin/env python3
# The names test of the ZIP reader (product/tests/zipnames_test.cpp): archives of one entry each,
# whose names hold every byte 0x01-0xFF at the start, in the middle and at the end of the last
# part and of a folder part, and the endings that unpacking programs treat apart (";", ";digits",
# dots and blanks), whole names whose parts readers take apart (drive letters, roots, empty and
# dot parts, a backslash alone), made by the hosts Unix, MS-DOS, OS/2 and NTFS (5.0, whose names
# unzip reads in its OEM table, and 6.3), with the UTF-8 flag (bit 11) and without; and names of
# other code pages with a Unicode Path field, or with a stale one (of another name's checksum,
# which readers pass by). What unzip and python3's zipfile write for each is found by running them
# here; the test compares it with what ours unpacks, and with what ours takes each peer to write.
#   zipnames.py cases OUTDIR             the archives, OUTDIR/nNNNNN.zip, and OUTDIR/manifest
#                                        (file, host, version, flags, name hex, Unicode Path field's
#                                        name hex or -, "names" or "stale" for such a field, the
#                                        extra field hex or -, what)
#   zipnames.py judge CASES OURS WORK    reads OURS (file, then "-" for a refusal or: the name ours
#                                        gives, the file it wrote, and the names ours's model says
#                                        unzip and python3's zipfile write, each hex), runs both
#                                        peers on every archive ours accepts, and prints a line
#                                        for each one where a peer writes another name than ours
#                                        or than the model says
#
# "Another name" is another sequence of bytes once each reader's character set is taken off: the
# bytes python3's zipfile writes, read back in its code page (437, or UTF-8 under bit 11); what
# unzip writes, against the name's bytes through unzip's own table of bytes 0x80-0xFF for the
# entry's host and flags, and whether its header holds a stale field (learned from unzip itself, a
# byte after "tXX_" in a name of its own), or the Unicode Path field's name where one names the
# entry; the name ours gives, read back in the code page ours read it in. Names are compared part
# by part, '/' ending a part: a backslash is a character of a name to every reader, and where unzip
# takes it for a separator (a name of MS-DOS) ours has to refuse the entry.
import concurrent.futures, os, shutil, struct, subprocess, sys, zipfile, zlib

# (host, version, external attributes, label): a Unix mode in the attributes' high 16 bits, or
# MS-DOS attributes alone (0x20, an archived file).
UNIX_FILE = 0o100644 << 16 | 0x20
HOSTS = [(3, 30, UNIX_FILE, 'Unix'), (0, 20, 0x20, 'MS-DOS'), (0, 25, UNIX_FILE, 'MS-DOS 2.5 with Unix attributes'),
         (0, 26, 0x20, 'MS-DOS 2.6'), (6, 20, 0x20, 'OS/2'), (11, 50, 0x20, 'NTFS 5.0'), (11, 63, 0x20, 'NTFS 6.3')]
# The version sweep: every host the format names, every version byte, with and without a Unix mode
# (a whole one, and one of a single bit), under both flags; each archive an entry of each version
# for each probe name.
SWEEP_ATTRIBUTES = [0x20, UNIX_FILE, 1 << 16 | 0x20]
PROBES = [(b'\x82\xff\x98x', None, False, 'bytes 0x82 0xff 0x98'), (b'a\\b', None, False, 'a backslash'),
          (b'\x82y', '\u00e9y', False, 'a Unicode Path field'), (b'\x82z', 'other', True, 'a stale Unicode Path field'),
          (b'\xc3\xa9v', '\u00f6v', False, 'a Unicode Path field naming it otherwise')]
FLAGS = [0, 0x800]
ENDINGS = [b';', b';1', b';0042', b';a', b';1;2', b';1 ', b'; ', b'.', b'..', b' ', b'. ', b' .', b';' + b'9' * 30]
FORMS = [b'c:doc.txt', b'C:/doc.txt', b'c:\\doc.txt', b'dir/c:doc.txt', b'//doc.txt', b'\\\\srv\\doc.txt',
         b'./doc.txt', b'.\\doc.txt', b'dir/./doc.txt', b'dir//doc.txt', b'dir\\\\doc.txt', b'../doc.txt',
         b'..\\doc.txt', b'/../doc.txt', b'dir/../doc.txt', b'dir\\..\\doc.txt', b'.../doc.txt', b'dir/.../doc.txt',
         b'~/doc.txt', b'dir/..doc.txt', b'dir/doc.txt/', b'dir\\doc.txt\\', b'a:', b'/']
# Names of other code pages, each with a Unicode Path field of its text.
PAGES = [('caf\u00e9.txt', 'cp850'), ('caf\u00e9.txt', 'latin-1'), ('\u041e\u0442\u0447\u0451\u0442.txt', 'cp1251'),
         ('\u041e\u0442\u0447\u0451\u0442.txt', 'cp866'), ('\u65e5\u672c.txt', 'shift_jis'),
         ('\u041e\u0442\u0447\u0451\u0442.txt;1', 'cp866'), ('dir/\u041e\u0442\u0447\u0451\u0442 \u21161.txt', 'utf-8'),
         ('caf\u00e9.txt', 'cp437')]


def archive(entries, host, version, flags, attributes=0x20):
    # entries: (name bytes, extra field, data[, version[, local header's name]]), stored, made by
    # `host` (each entry of `version` unless it says otherwise).
    body, central = b'', b''
    for name, extra, data, *rest in entries:
        made = rest[0] if rest else version
        local = rest[1] if len(rest) > 1 else name
        crc = zlib.crc32(data)
        central += struct.pack('<IBBHHHHHIIIHHHHHII', 0x02014b50, made, host, 20, flags, 0, 0x3905, 0x58a6, crc,
                               len(data), len(data), len(name), len(extra), 0, 0, 0, attributes, len(body)) + name + extra
        body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, 0, 0x3905, 0x58a6, crc, len(data), len(data),
                            len(local), len(extra)) + local + extra + data
    return body + central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central),
                                        len(body), 0)


def unicode_path(header_name, text, stale=False):
    data = b'\x01' + struct.pack('<I', zlib.crc32(header_name) ^ (1 if stale else 0)) + text.encode('utf-8')
    return struct.pack('<HH', 0x7075, len(data)) + data


def cases():
    # (name bytes, field text or None, whether the field is stale, what)
    for b in range(1, 256):
        c = bytes([b])
        for where, name in (('at the start of the last part', c + b'doc.txt'), ('in the last part', b'do' + c + b'c.txt'),
                            ('at the end of the last part', b'doc.txt' + c),
                            ('at the start of a folder', c + b'dir/doc.txt'), ('in a folder', b'd' + c + b'ir/doc.txt'),
                            ('at the end of a folder', b'dir' + c + b'/doc.txt')):
            yield name, None, False, 'byte 0x%02x %s' % (b, where)
    cyrillic = '\u041e\u0442\u0447\u0451\u0442.txt'.encode('utf-8')
    for ending in ENDINGS:
        for where, name in (('the last part', b'doc.txt' + ending), ('a folder', b'dir' + ending + b'/doc.txt'),
                            ('a UTF-8 last part', cyrillic + ending), ('the start', ending + b'doc.txt')):
            yield name, None, False, 'ending %r of %s' % (ending.decode(), where)
    # Whole names whose parts readers take apart: drive letters, roots, empty and dot parts, a
    # backslash as the only separator.
    for name in FORMS:
        yield name, None, False, 'the form %r' % name.decode()
    # Backslashes in a name and in its Unicode Path field: unzip takes them for separators in an
    # MS-DOS name without '/', whichever of the two it reads.
    for name, field, stale in ((b'a\\b.txt', 'a\\b.txt', False), (b'a\\b.txt', 'other.txt', True),
                               (b'a/b\\c.txt', 'a/b\\c.txt', False)):
        yield name, field, stale, '%r with %s Unicode Path field %r' % (name.decode(), 'a stale' if stale else 'its',
                                                                         field)
    for text, page in PAGES:
        yield text.encode(page), text, False, '%r in %s with its Unicode Path field' % (text, page)
        yield text.encode(page), 'other.txt', True, '%r in %s with a stale Unicode Path field' % (text, page)


def make_cases(out):
    os.makedirs(out, exist_ok=True)
    n = 0
    with open(os.path.join(out, 'manifest'), 'w') as manifest:
        for host, version, attributes, label in HOSTS:
            for flags in FLAGS:
                for name, field, stale, what in cases():
                    n += 1
                    extra = unicode_path(name, field, stale) if field is not None else b''
                    data = b'case %d\n' % n
                    open(os.path.join(out, 'n%05d.zip' % n), 'wb').write(
                        archive([(name, extra, data)], host, version, flags, attributes))
                    manifest.write('n%05d.zip\t%d\t%d\t%d\t%s\t%s\t%s\t%s\t%s, made by %s%s\t%d\n' % (
                        n, host, version, flags, name.hex(), field.encode('utf-8').hex() if field else '-',
                        'stale' if stale else 'names' if field else '-', extra.hex() or '-', what, label,
                        ', bit 11' if flags else '', attributes))


def written(root):
    # Every file below root, relative to it (bytes), and what else is there.
    files, other = [], []
    for folder, dirs, names in os.walk(os.fsencode(root)):
        for d in list(dirs):
            if os.path.islink(os.path.join(folder, d)):
                other.append(os.path.relpath(os.path.join(folder, d), os.fsencode(root)))
        for name in names:
            path = os.path.join(folder, name)
            (files if os.path.isfile(path) and not os.path.islink(path) else other).append(
                os.path.relpath(path, os.fsencode(root)))
    return sorted(files), other


def run_unzip(archive_path, folder):
    os.makedirs(folder)
    r = subprocess.run(['unzip', '-qq', '-o', archive_path, '-d', folder], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, env=dict(os.environ, LC_ALL='C.UTF-8'))
    files, other = written(folder)
    return r.returncode, files, other, r.stdout.decode('latin-1').strip()


def run_python(archive_path, folder):
    os.makedirs(folder)
    try:
        with zipfile.ZipFile(archive_path) as z:
            z.extractall(folder)
        error = ''
    except Exception as e:
        error = repr(e)
    files, other = written(folder)
    return error, files, other


def parts(name):
    return [p for p in name.split(b'/') if p != b'']


def learn_tables(work):
    # unzip's bytes for 0x80-0xFF, for each host and flags, with a stale Unicode Path field beside
    # each name or without: a name "tXX_" and the byte, each its own entry; the file unzip writes
    # tells. Nothing where a byte is left out.
    tables = {}
    for host, version, attributes, _ in HOSTS:
        for flags in FLAGS:
            for stale in (False, True):
                names = [b't%02x_' % b + bytes([b]) for b in range(0x80, 0x100)]
                data = archive([(n, unicode_path(n, 'other.txt', True) if stale else b'', b'x') for n in names],
                               host, version, flags, attributes)
                key = (host, version, flags, stale)
                path = os.path.join(work, 'table-%d-%d-%d-%d.zip' % key)
                open(path, 'wb').write(data)
                _, files, _, _ = run_unzip(path, path[:-4])
                table = {}
                for f in files:
                    if len(f) >= 4 and f[:1] == b't' and f[3:4] == b'_':
                        table[int(f[1:3], 16)] = f[4:]
                tables[key] = table
    return tables


def through_table(name, table):
    out = b''
    for b in name:
        out += bytes([b]) if b < 0x80 else table.get(b, b'')
    return out


def oem(host, version):
    # The hosts whose names ours reads in code page 866.
    return host in (0, 6) or (host == 11 and version == 50)


def ours_raw(text, host, version, flags, name):
    # The bytes of the name ours gives, in the code page ours read the entry's name in.
    if flags & 0x800:
        return text
    try:
        name.decode('utf-8')
        utf8 = True
    except UnicodeDecodeError:
        utf8 = False
    if oem(host, version) or (host == 11 and not utf8):
        return text.decode('utf-8').encode('cp866')
    return text


def judge(cases_dir, ours_path, work):
    manifest = {}
    for line in open(os.path.join(cases_dir, 'manifest'), encoding='utf-8'):
        f = line.rstrip('\n').split('\t')
        manifest[f[0]] = (int(f[1]), int(f[2]), int(f[3]), bytes.fromhex(f[4]),
                          None if f[5] == '-' else bytes.fromhex(f[5]), f[6], f[8])
    accepted = []
    for line in open(ours_path):
        f = line.rstrip('\n').split('\t')
        if len(f) == 5 and f[1] != '-':
            accepted.append((f[0],) + tuple(bytes.fromhex(x) for x in f[1:]))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tables = learn_tables(work)
    if any(len(t) < 120 for t in tables.values()):
        print('problem: unzip\'s tables could not be learned')

    def one(case):
        file, ours_name, ours_file, model_unzip, model_python = case
        host, version, flags, name, field, state, what = manifest[file]
        if state == 'stale':
            field = None
        path = os.path.join(cases_dir, file)
        folder = os.path.join(work, file[:-4])
        status, unzip_files, unzip_other, said = run_unzip(path, os.path.join(folder, 'unzip'))
        error, python_files, python_other = run_python(path, os.path.join(folder, 'python'))
        shutil.rmtree(folder)
        problems = []
        # ours: the name read back in its code page, and the file it wrote is the name's last part.
        if field is not None:
            if ours_name != field:
                problems.append('ours gives %r where the field says %r' % (ours_name, field))
        elif parts(ours_raw(ours_name, host, version, flags, name)) != parts(name):
            problems.append('ours gives %r' % ours_name)
        if parts(ours_name)[-1:] != [ours_file]:
            problems.append('ours writes %r for the name %r' % (ours_file, ours_name))
        # python3's zipfile: what it wrote, read back in code page 437 or UTF-8.
        page = 'utf-8' if flags & 0x800 else 'cp437'
        if error or python_other or len(python_files) != 1:
            problems.append('python3\'s zipfile: %s%r %r' % (error + ' ' if error else '', python_files, python_other))
        elif parts(python_files[0].decode('utf-8').encode(page)) != parts(name):
            problems.append('python3\'s zipfile writes %r' % python_files[0])
        elif python_files[0] != model_python:
            problems.append('python3\'s zipfile writes %r where ours takes it for %r' % (python_files[0], model_python))
        # unzip: what it wrote, against the field's name or the name through its table.
        expected = field if field is not None else through_table(name, tables[(host, version, flags,
                                                                               state == 'stale')])
        if status != 0 or unzip_other or len(unzip_files) != 1:
            problems.append('unzip (status %d, %s): %r %r' % (status, said, unzip_files, unzip_other))
        elif parts(unzip_files[0]) != parts(expected):
            problems.append('unzip writes %r where its table gives %r' % (unzip_files[0], expected))
        elif unzip_files[0] != model_unzip:
            problems.append('unzip writes %r where ours takes it for %r' % (unzip_files[0], model_unzip))
        return '%s (%s, name %r): %s' % (file, what, name, '; '.join(problems)) if problems else None

    with concurrent.futures.ThreadPoolExecutor(max(2, min(8, os.cpu_count() or 2))) as pool:
        results = list(pool.map(one, accepted))
    for problem in results:
        if problem:
            print('problem: ' + problem)
    print('judged %d archives ours accepts' % len(accepted))
    shutil.rmtree(work, ignore_errors=True)


def make_versions(out):
    # The version sweep: for each host 0-30, external attributes and flags, one archive holding an
    # entry of every version byte 0-255 for each probe name, each name opened by "eNNNN_" (its
    # number), and an entry whose local header names it otherwise than its central record. The
    # manifest: file, entry number, host, version, flags, attributes, name hex, extra field hex or
    # -, what.
    os.makedirs(out, exist_ok=True)
    n = 0
    with open(os.path.join(out, 'manifest'), 'w') as manifest:
        for host in range(31):
            for attributes in SWEEP_ATTRIBUTES:
                for flags in FLAGS:
                    n += 1
                    file = 'v%03d.zip' % n
                    entries = []
                    for version in range(256):
                        for probe, field, stale, what in PROBES:
                            prefix = b'e%04d_' % len(entries)
                            name = prefix + probe
                            extra = unicode_path(name, prefix.decode() + field, stale) if field is not None else b''
                            entries.append((name, extra, b'x', version))
                            manifest.write('%s\t%d\t%d\t%d\t%d\t%d\t%s\t%s\t%s, version %d.%d\n' % (
                                file, len(entries) - 1, host, version, flags, attributes, name.hex(),
                                extra.hex() or '-', what, version // 10, version % 10))
                    # The local header's name: which of the two unzip writes.
                    name = b'e%04d_central' % len(entries)
                    entries.append((name, b'', b'x', 20, b'e%04d_local__' % len(entries)))
                    manifest.write('%s\t%d\t%d\t%d\t%d\t%d\t%s\t-\tlocal name\n' % (
                        file, len(entries) - 1, host, 20, flags, attributes, name.hex()))
                    open(os.path.join(out, file), 'wb').write(archive(entries, host, 20, flags, attributes))


def judge_versions(cases_dir, model_path, work):
    # MODEL: file, entry number, the name ours's model says unzip writes (hex), and 1 where the
    # model says unzip reads its local header's name otherwise and says so, for each entry of the
    # manifest. Prints a line for each entry that unzip writes otherwise, or complains of otherwise.
    model, apart = {}, {}
    for line in open(model_path):
        f = line.rstrip('\n').split('\t')
        if len(f) == 4:
            model[(f[0], int(f[1]))] = bytes.fromhex(f[2])
            apart[(f[0], int(f[1]))] = f[3] == '1'
    what = {}
    for line in open(os.path.join(cases_dir, 'manifest'), encoding='utf-8'):
        f = line.rstrip('\n').split('\t')
        what[(f[0], int(f[1]))] = '%s, host %s, flags 0x%x, attributes 0x%x' % (f[8], f[2], int(f[4]), int(f[5]))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def one(file):
        status, files, other, said = run_unzip(os.path.join(cases_dir, file), os.path.join(work, file[:-4]))
        shutil.rmtree(os.path.join(work, file[:-4]))
        written = {}
        for f in files:
            if f[:1] == b'e' and f[5:6] == b'_':
                written[int(f[1:5])] = f
        # The entries whose names unzip finds apart in their two headers: 'NAME:  mismatching "local"
        # filename (...)', NAME as it writes it.
        complained = set()
        for line in said.encode('latin-1').split(b'\n'):
            if b'mismatching "local" filename' in line and line[:1] == b'e' and line[5:6] == b'_':
                complained.add(int(line[1:5]))
        problems = []
        for (archive_file, number), expected in sorted(model.items()):
            if archive_file != file:
                continue
            got = written.get(number)
            if got != expected:
                problems.append('%s entry %d (%s): unzip writes %r where ours takes it for %r' % (
                    file, number, what[(file, number)], got, expected))
            if (number in complained) != apart[(file, number)]:
                problems.append('%s entry %d (%s): unzip %s of its local header\'s name' % (
                    file, number, what[(file, number)], 'complains' if number in complained else 'says nothing'))
        return problems

    files = sorted({key[0] for key in model})
    with concurrent.futures.ThreadPoolExecutor(max(2, min(8, os.cpu_count() or 2))) as pool:
        results = list(pool.map(one, files))
    count = 0
    for problems in results:
        for problem in problems:
            count += 1
            print('problem: ' + problem)
    print('judged %d entries of %d archives, %d written otherwise' % (len(model), len(files), count))
    shutil.rmtree(work, ignore_errors=True)


def main():
    if sys.argv[1] == 'cases':
        make_cases(sys.argv[2])
    elif sys.argv[1] == 'judge':
        judge(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == 'versions':
        make_versions(sys.argv[2])
    elif sys.argv[1] == 'judgeversions':
        judge_versions(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit('unknown command ' + sys.argv[1])


if __name__ == '__main__':
    main()
