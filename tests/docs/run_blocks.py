#!/usr/bin/env python3
"""Runs the commands that README.md and docs/ show, as a reader would paste them.

    run_blocks.py ROOT TAVRELIN [FILE.md ...]

Every fenced block says what it holds: ```sh is run whole, ```console runs its `$ ` lines,
anything else named (```text, ```json, ...) is shown only. A sh or console block preceded by
`<!-- not run: REASON -->` is not run. A fence without a kind, or sh spelt another way, is an
error: a block nobody decided about would otherwise pass unrun. Each block runs in a scratch
folder of its own with TAVRELIN's folder first on PATH and the small inputs the docs name.
Links from one page to another ([x](docs/y.md#z)) are checked too: the file must exist, and the
heading the anchor names must be in it.
Exits 0 when every runnable block exits 0, 1 otherwise, 77 (skipped) without ffmpeg.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^(\s*)(`{3,}|~{3,})\s*(.*)$')
NOT_RUN = re.compile(r'^\s*<!--\s*not run:(.*?)-->\s*$')
# Kinds a reader may mean as shell but that would slip past unrun.
SHELL_SPELLINGS = {'bash', 'shell', 'zsh', 'shell-session', 'sh-session'}
BLOCK_SECONDS = 120
LINK = re.compile(r'\[[^\]]*\]\(([^)\s]+)\)')

# The inputs the documented commands name, made from ffmpeg's test pattern: small, a few frames.
FIXTURES = [
    ('capture.mkv', ['-pix_fmt', 'yuv420p', '-c:v', 'ffv1']),
    ('capture.avi', ['-vf', 'setfield=tff', '-pix_fmt', 'yuv422p', '-c:v', 'ffv1']),
    ('capture.y4m', ['-pix_fmt', 'yuv420p', '-f', 'yuv4mpegpipe']),
    ('in.y4m', ['-pix_fmt', 'yuv444p', '-f', 'yuv4mpegpipe']),
    ('m.y4m', ['-pix_fmt', 'yuv444p', '-f', 'yuv4mpegpipe']),
    ('frame.png', ['-frames:v', '1', '-pix_fmt', 'rgb24']),
]


class Block:
    def __init__(self, path, line, kind, body, not_run):
        self.path, self.line, self.kind, self.body, self.not_run = path, line, kind, body, not_run

    def where(self):
        return f'{self.path}:{self.line}'

    def script(self):
        if self.kind == 'sh':
            return '\n'.join(self.body) + '\n'
        # console: `$ ` lines are commands, a trailing backslash carries one onto the next line
        commands, carrying = [], False
        for text in self.body:
            if carrying:
                commands.append(text)
            elif text.startswith('$ '):
                commands.append(text[2:])
            else:
                continue
            carrying = text.endswith('\\')
        return '\n'.join(commands) + '\n'


def parse(path, shown):
    """The blocks of one file, and the errors of convention found in it."""
    blocks, errors = [], []
    lines = open(path, encoding='utf-8').read().split('\n')
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3).strip()
        start = i + 1
        body = []
        i += 1
        while i < len(lines):
            close = FENCE.match(lines[i])
            if close and close.group(2)[0] == fence[0] and len(close.group(2)) >= len(fence) \
                    and not close.group(3).strip():
                break
            text = lines[i]
            body.append(text[indent:] if text[:indent].strip() == '' else text.lstrip())
            i += 1
        else:
            errors.append(f'{shown}:{start}: the block opened here is never closed')
        i += 1
        kind = info.split()[0] if info else ''
        prev = next((lines[j] for j in range(start - 2, -1, -1) if lines[j].strip()), '')
        marker = NOT_RUN.match(prev)
        not_run = None
        if marker:
            not_run = marker.group(1).strip()
            if not not_run:
                errors.append(f'{shown}:{start}: "not run" needs a reason')
        if not kind:
            errors.append(f'{shown}:{start}: a fence must say what it holds: sh (run), console '
                          f'(its $ lines run) or text (shown only)')
        elif kind in SHELL_SPELLINGS:
            errors.append(f'{shown}:{start}: write ```sh (or ```console for a session), '
                          f'not ```{kind}, so that the check runs it')
        elif kind in ('sh', 'console'):
            blocks.append(Block(shown, start, kind, body, not_run))
    return blocks, errors


def slug(heading):
    """The anchor a heading gets on the usual Markdown hosts."""
    text = re.sub(r'[^\w\- ]', '', heading.strip().lower())
    return text.replace(' ', '-')


def anchors(path):
    found, fenced = set(), False
    for text in open(path, encoding='utf-8').read().split('\n'):
        if FENCE.match(text):
            fenced = not fenced
        elif not fenced and text.startswith('#'):
            found.add(slug(text.lstrip('#')))
    return found


def check_links(root, name):
    """Errors for links of one page whose file or heading is missing."""
    errors, path = [], os.path.join(root, name)
    fenced = False
    for number, text in enumerate(open(path, encoding='utf-8').read().split('\n'), 1):
        if FENCE.match(text):
            fenced = not fenced
        if fenced:
            continue
        for target in LINK.findall(text):
            if re.match(r'^[a-z]+:', target):
                continue
            file, _, anchor = target.partition('#')
            goal = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(goal):
                errors.append(f'{name}:{number}: the link to {target} finds no {file}')
            elif anchor and goal.endswith('.md') and anchor not in anchors(goal):
                errors.append(f'{name}:{number}: the link to {target} finds no such heading')
    return errors


def make_fixtures(folder):
    for name, args in FIXTURES:
        command = ['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                   'testsrc2=size=176x144:rate=25', '-frames:v', '8'] + args + [name]
        subprocess.run(command, cwd=folder, check=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root, tavrelin = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    files = sys.argv[3:]
    if not files:
        files = ['README.md']
        for folder, _, names in sorted(os.walk(os.path.join(root, 'docs'))):
            files += sorted(os.path.relpath(os.path.join(folder, n), root)
                            for n in names if n.endswith('.md'))
    if not os.access(tavrelin, os.X_OK):
        sys.exit(f'run_blocks: {tavrelin} is not an executable')
    if shutil.which('ffmpeg') is None:
        print('run_blocks: ffmpeg is needed to make the inputs; skipped')
        sys.exit(77)

    blocks, errors = [], []
    for name in files:
        found, wrong = parse(os.path.join(root, name), name)
        blocks += found
        errors += wrong + check_links(root, name)
    for e in errors:
        print(f'error: {e}')

    env = dict(os.environ)
    env['PATH'] = os.path.dirname(tavrelin) + os.pathsep + env.get('PATH', '')
    ran = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix='tavrelin-docs-') as scratch:
        inputs = os.path.join(scratch, 'inputs')
        os.mkdir(inputs)
        make_fixtures(inputs)
        for n, block in enumerate(blocks):
            if block.not_run is not None:
                skipped += 1
                print(f'not run  {block.where()} ({block.not_run})')
                continue
            folder = os.path.join(scratch, f'block-{n}')
            shutil.copytree(inputs, folder)
            script = block.script()
            try:
                result = subprocess.run(['bash', '-e', '-o', 'pipefail', '-c', script],
                                        cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        timeout=BLOCK_SECONDS)
                status, output = result.returncode, result.stdout.decode(errors='replace')
            except subprocess.TimeoutExpired as e:
                status = f'timed out after {BLOCK_SECONDS} s'
                output = (e.stdout or b'').decode(errors='replace')
            ran += 1
            if status == 0:
                print(f'ok       {block.where()}')
                continue
            failed += 1
            print(f'FAILED   {block.where()} (exit {status})')
            print('  ' + script.rstrip().replace('\n', '\n  '))
            tail = output.rstrip().split('\n')[-15:]
            print('  | ' + '\n  | '.join(tail))
    if ran == 0 and not errors:
        errors.append('no block was run: the check found nothing to check')
        print(f'error: {errors[-1]}')
    print(f'{ran - failed} passed, {failed + len(errors)} failed, {skipped} skipped')
    sys.exit(1 if failed or errors else 0)


if __name__ == '__main__':
    main()
