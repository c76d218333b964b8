# -*- coding: utf-8 -*-
# Running kxtfw on a managed host for the kavrix.kxtfw modules: its --json documents
# (docs/json.md) and its exit statuses are read, never its text, which is worded for
# people and may change.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re

# The first kxtfw whose documents and options these modules rely on.
MINIMUM_VERSION = (0, 2)
# The layout of the documents these modules read.
SCHEMA = 1

# The exit-status table of kxtfw (docs/json.md).
SUCCESS = 0
FAILURE = 1
USAGE = 2
NOTHING_TO_DO = 3
PERMISSION = 4

# Error kinds after which the same run may succeed later without anyone acting: the
# bridge was in use. kxtfw does not report one yet; a later one that does is
# mapped here without a change of the modules.
RETRYABLE_KINDS = frozenset(['busy', 'device-busy'])
# Exit statuses that say the same, should kxtfw give one its own row.
RETRYABLE_STATUSES = frozenset(['busy'])

# The options every module passes to kxtfw, by module option.
COMMON_ARGUMENT_SPEC = dict(
    firmware_dir=dict(type='path'),
    backups_dir=dict(type='path'),
    emulate=dict(type='path'),
    emulate_state=dict(type='path'),
)


class KxtfwError(Exception):
    """A run of kxtfw that gave no usable answer; `details` go into the module's result."""

    def __init__(self, msg, **details):
        super(KxtfwError, self).__init__(msg)
        self.msg = msg
        self.details = details


def parse_version(text):
    """The version kxtfw --version names on its first line ("kxtfw 0.2"), or None."""
    first = text.splitlines()[0] if text else ''
    match = re.match(r'^kxtfw (\d+)\.(\d+)', first)
    if not match:
        return None
    return (int(match.group(1)), int(match.group(2)))


def version_text(version):
    return '.'.join(str(part) for part in version)


def is_retryable(document):
    """Whether a failed document says the bridge was only busy."""
    error = document.get('error') or {}
    return error.get('kind') in RETRYABLE_KINDS or document.get('status') in RETRYABLE_STATUSES


def error_of(document):
    """The tool's error object, with the three fields always there."""
    error = document.get('error') or {}
    return dict(kind=error.get('kind'), reason=error.get('reason'), advice=error.get('advice'))


def backup_paths(document):
    """The backups a document says were written, by their absolute paths."""
    return [entry['path'] for entry in document.get('files', []) if entry.get('role') == 'backup']


class Kxtfw(object):
    """kxtfw on the managed host, with the module's common options."""

    def __init__(self, module):
        self.module = module
        self.executable = module.get_bin_path('kxtfw')
        if self.executable is None:
            raise KxtfwError(
                'kxtfw is not installed on this host (not found on PATH or in the system '
                'folders): install the kxtfw package')
        self._check_version()
        self.global_options = self._global_options(module.params)

    def _check_version(self):
        rc, out, err = self.module.run_command([self.executable, '--version'])
        version = parse_version(out) if rc == 0 else None
        if version is None:
            raise KxtfwError(
                '%s does not tell its version (exit status %d); the modules need kxtfw %s or '
                'later' % (self.executable, rc, version_text(MINIMUM_VERSION)),
                stderr=err)
        if version < MINIMUM_VERSION:
            raise KxtfwError(
                '%s is kxtfw %s, too old for the kavrix.kxtfw modules, which need %s or later: '
                'update the kxtfw package on this host'
                % (self.executable, version_text(version), version_text(MINIMUM_VERSION)),
                kxtfw_version=version_text(version))
        self.version = version

    @staticmethod
    def _global_options(params):
        options = []
        for name, flag in (('emulate', '--emulate'), ('emulate_state', '--emulate-state'),
                           ('firmware_dir', '--firmware-dir'), ('backups_dir', '--backups-dir')):
            if params.get(name):
                options += [flag, params[name]]
        return options

    def command_line(self, words):
        return [self.executable] + self.global_options + list(words)

    def run_raw(self, words):
        """rc, stdout, stderr of one run."""
        return self.module.run_command(self.command_line(words))

    def run_json(self, words, accepted=(SUCCESS, FAILURE, NOTHING_TO_DO, PERMISSION)):
        """The document of `kxtfw ... WORDS --json`, checked against its own exit status."""
        command = self.command_line(list(words) + ['--json'])
        rc, out, err = self.module.run_command(command)
        try:
            document = json.loads(out)
        except ValueError:
            raise KxtfwError(
                'kxtfw gave no JSON document (exit status %d); its standard error: %s'
                % (rc, err.strip() or '(empty)'),
                rc=rc, stderr=err, cmd=command)
        if not isinstance(document, dict) or document.get('schema') != SCHEMA \
                or document.get('exitStatus') != rc:
            raise KxtfwError(
                'kxtfw gave a document that is not the schema %d layout these modules read '
                '(exit status %d); its standard error: %s' % (SCHEMA, rc, err.strip() or '(empty)'),
                rc=rc, stderr=err, cmd=command)
        if rc not in accepted:
            error = error_of(document)
            raise KxtfwError(
                'kxtfw %s: %s' % (words[0], error['reason'] or document.get('status')),
                rc=rc, error=error, status=document.get('status'), cmd=command,
                retryable=is_retryable(document))
        return rc, document

    def scan(self):
        return self.run_json(['scan'])[1]


def bridge_facts(scan):
    """Every bridge a scan document names, one dict each, in the order the scan gave them.

    state: needs-update, not-compared (the flash could not be read to compare; the update
    takes it all the same), current, older (an older bridge of the maker: `kxtfw rd`) or
    not-examined (no permission, or the helper's authorisation was refused: see advice).
    """
    bridges = []
    for device in scan.get('devices', []):
        bridges.append(dict(path=device['path'], item=device.get('item'), chip=device.get('chip'),
                            name=device.get('name'), firmware=device.get('firmware'),
                            state=device.get('state'),
                            needs_update=device.get('state') in ('needs-update', 'not-compared'),
                            reason=device.get('reason')))
    for device in scan.get('current', []):
        bridges.append(dict(path=device['path'], item=None, chip=device.get('chip'), name=None,
                            firmware=device.get('firmware'), state='current', needs_update=False,
                            reason=None))
    for device in scan.get('older', []):
        bridges.append(dict(path=device['path'], item=None, chip=device.get('chip'), name=None,
                            firmware=None, state='older', needs_update=False, reason=None))
    # A bridge may be listed and yet have refused the requests that would examine it:
    # then it counts as not examined, once.
    error = error_of(scan)
    by_path = dict((bridge['path'], bridge) for bridge in bridges)
    for path in scan.get('permissionDenied', []) + scan.get('unexamined', []):
        if path not in by_path:
            by_path[path] = dict(path=path, item=None, chip=None, name=None, firmware=None)
            bridges.append(by_path[path])
        by_path[path].update(state='not-examined', needs_update=None, kind=error['kind'],
                             reason=error['reason'], advice=error['advice'])
    return bridges


def sha256_of(module, path):
    """The SHA-256 of a file on the managed host, or None when it cannot be read."""
    if path and os.path.isfile(path):
        return module.sha256(path)
    return None
