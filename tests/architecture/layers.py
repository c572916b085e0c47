#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that lies above its own.

The folders are layers: wire < platform < files < toolkit < {netware, swap} <
{nlmlink, recipients} < console < editor < app. host is the plumbing that the
platform layer and qmserver share. qmserver's folders are layers of their own on wire
and host: server/base < server/scan < server/jobs < server/protocol, and server/ itself
(its main) above them. Usage: layers.py <source root>
"""
import pathlib
import re
import sys

# What each folder may include besides itself: the one table of allowed edges.
LOWER = ['wire', 'platform', 'files', 'toolkit']
SERVER = ['server/base', 'server/scan', 'server/jobs', 'server/protocol']
ALLOWED = {
    'wire': [],
    'host': ['wire'],
    'platform': ['wire', 'host'],
    'platform/testing': ['wire', 'host', 'platform'],
    'files': ['wire', 'platform'],
    'toolkit': ['wire', 'platform', 'files'],
    'netware': LOWER,
    'swap': LOWER,
    'nlmlink': LOWER + ['netware', 'swap'],
    'recipients': LOWER + ['netware', 'swap'],
    'console': LOWER + ['netware', 'swap', 'nlmlink', 'recipients'],
    'editor': LOWER + ['netware', 'swap', 'nlmlink', 'recipients', 'console'],
    'app': LOWER + ['netware', 'swap', 'nlmlink', 'recipients', 'console', 'editor'],
    'server/base': ['wire', 'host'],
    'server/scan': ['wire', 'host'] + SERVER[:1],
    'server/jobs': ['wire', 'host'] + SERVER[:2],
    'server/protocol': ['wire', 'host'] + SERVER[:3],
    'server': ['wire', 'host'] + SERVER,
    'tools': ['wire', 'host', 'platform'],
}

# "files/iofile.h" and <files/iofile.h> alike: a header of the project is named by its
# folder, in quotes or in angle brackets; <vector> and <sys/socket.h> name no layer.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def layer_of(path):
    """The layer of a header named as the sources include it ("files/iofile.h")."""
    parts = path.split('/')
    if parts[:2] == ['platform', 'testing']:
        return 'platform/testing'
    if parts[0] == 'server' and len(parts) > 2:
        return 'server/' + parts[1]
    return parts[0] if len(parts) > 1 else None


def source_layer(root, file):
    relative = file.relative_to(root).as_posix()
    if relative.startswith('src/'):
        return layer_of(relative[len('src/'):])
    if relative.startswith('server/'):
        return layer_of(relative)
    return relative.split('/')[0]


def upward_edges(root):
    faults = []
    for top in ('src', 'server', 'tools'):
        for file in sorted((root / top).rglob('*')):
            if file.suffix not in ('.h', '.cpp') or not file.is_file():
                continue
            own = source_layer(root, file)
            allowed = ALLOWED.get(own)
            for number, line in enumerate(file.read_text(errors='replace').splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1) or match.group(2)
                target = layer_of(header)
                if match.group(2) is not None and target not in ALLOWED:
                    continue  # a system header
                if allowed is None:
                    faults.append(f'{file.relative_to(root)}: the folder {own} is no layer')
                    break
                if target is None or target == own or target in allowed:
                    continue
                faults.append(f'{file.relative_to(root)}:{number}: {own} includes '
                              f'{header} of {target}, which it may not use')
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.').resolve()
    faults = upward_edges(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include(s) against the layer order')
        return 1
    print('every include runs down the layer order')
    return 0


if __name__ == '__main__':
    sys.exit(main())
