#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: kxtfw_restore
short_description: Put a saved flash backup back on its Kavrix bridge with kxtfw
description:
  - Writes a backup that kxtfw saved (or a file of C(kxtfw dump) with its sidecar) back to a
    Kavrix bridge of the managed host, with C(kxtfw restore FILE --yes --json).
  - kxtfw refuses a backup of another enclosure, whose settings would replace this one's,
    unless O(other_device) is true.
  - Reads the bridge's flash first (C(kxtfw dump)); when it already equals the backup nothing is
    written and the task is C(changed=false).
  - kxtfw saves the flash as it was before it writes; the result names that backup with its
    SHA-256.
  - Run it as root (C(become)), where kxtfw talks to the kernel directly.
version_added: "0.2.0"
author:
  - kxtfw developers (@kxtfw)
requirements:
  - kxtfw 0.2 or later on the managed host
options:
  backup:
    description:
      - The backup's flash file on the managed host, as C(kxtfw backups) lists it (its sidecar,
        the same name with C(.json), beside it).
    type: path
    required: true
  device:
    description:
      - The bridge to write, by path or by the number C(kxtfw list) gives it. Omitted, the only
        bridge of the host.
    type: str
  other_device:
    description:
      - Write a backup of another enclosure, putting its settings in place of this one's.
    type: bool
    default: false
  firmware_dir:
    description:
      - Firmware images kxtfw uses before the built-in ones (C(kxtfw --firmware-dir)).
    type: path
  backups_dir:
    description:
      - Where the backup taken before the restore goes (C(kxtfw --backups-dir)).
    type: path
  emulate:
    description:
      - A scenario file of emulated enclosures to work on instead of the kernel's devices.
    type: path
  emulate_state:
    description:
      - With O(emulate), the folder the emulated flashes are kept in between runs.
    type: path
attributes:
  check_mode:
    support: full
    description: Reads the flash and says whether the restore would write; writes nothing.
  diff_mode:
    support: none
    description: A flash image has no useful text difference.
seealso:
  - module: kavrix.kxtfw.kxtfw_update
'''

EXAMPLES = r'''
- name: Roll a bridge back to the flash it had before its update
  kavrix.kxtfw.kxtfw_restore:
    backup: "{{ firmware.bridges[0].backup.path }}"
    device: "{{ firmware.bridges[0].path }}"
  become: true
'''

RETURN = r'''
device:
  description: The bridge written or compared, as C(kxtfw scan) lists it; null when none was.
  returned: always
  type: dict
restored:
  description: The flash was written and reads back equal to the backup.
  returned: always
  type: bool
flash_written:
  description: A request that erases or writes the flash was sent.
  returned: always
  type: bool
backup_before:
  description: The backup of the flash as it was before the restore, or null.
  returned: always
  type: dict
  contains:
    path:
      description: Its absolute path on the managed host.
      type: str
    sha256:
      description: Its SHA-256.
      type: str
error:
  description: kxtfw's kind, reason and advice when the restore failed.
  returned: failure
  type: dict
'''

import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kavrix.kxtfw.plugins.module_utils.kxtfw import (
    COMMON_ARGUMENT_SPEC, FAILURE, PERMISSION, SUCCESS, USAGE, NOTHING_TO_DO, Kxtfw, KxtfwError,
    bridge_facts, error_of, is_retryable, sha256_of)


def target_path(module, kxtfw):
    """The bridge the restore writes: the one named, else the host's only bridge, else None
    (kxtfw then refuses with its own reason)."""
    if module.params['device']:
        return module.params['device']
    paths = [bridge['path'] for bridge in bridge_facts(kxtfw.scan())
             if bridge['state'] in ('needs-update', 'not-compared', 'current')]
    return paths[0] if len(paths) == 1 else None


def flash_equals_backup(kxtfw, path, backup):
    """Whether the bridge's flash already holds the backup's bytes; None when it cannot be
    read (the restore then decides)."""
    folder = tempfile.mkdtemp(prefix='kxtfw-restore-')
    try:
        dumped = os.path.join(folder, 'flash.bin')
        rc = kxtfw.run_raw(['dump', '--device', path, '-o', dumped,
                            '--length', str(os.path.getsize(backup))])[0]
        if rc != SUCCESS or not os.path.isfile(dumped):
            return None
        with open(dumped, 'rb') as flash, open(backup, 'rb') as saved:
            return flash.read() == saved.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    argument_spec = dict(
        backup=dict(type='path', required=True),
        device=dict(type='str'),
        other_device=dict(type='bool', default=False),
    )
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_by=dict(emulate_state=['emulate']))
    backup = module.params['backup']
    result = dict(changed=False, device=None, restored=False, flash_written=False,
                  backup_before=None)
    if not os.path.isfile(backup):
        module.fail_json(msg='%s: no such backup file on this host' % backup, **result)
    try:
        kxtfw = Kxtfw(module)
        path = target_path(module, kxtfw)
        if path is not None:
            result['device'] = dict(path=path)
            if flash_equals_backup(kxtfw, path, backup):
                module.exit_json(**result)
        if module.check_mode:
            result['changed'] = True
            module.exit_json(**result)
        words = ['restore', backup, '--yes']
        if path is not None:
            words += ['--device', path]
        if module.params['other_device']:
            words.append('--other-device')
        rc, document = kxtfw.run_json(
            words, accepted=(SUCCESS, FAILURE, USAGE, NOTHING_TO_DO, PERMISSION))
    except KxtfwError as error:
        result.update(error.details)
        module.fail_json(msg=error.msg, **result)

    before = document.get('backupBefore')
    result.update(device=document.get('device') or result['device'],
                  restored=bool(document.get('restored')),
                  flash_written=bool(document.get('flashWritten')),
                  backup_before=dict(path=before, sha256=sha256_of(module, before)) if before
                  else None)
    result['changed'] = result['flash_written'] or result['restored']
    if rc != SUCCESS:
        error = error_of(document)
        advice = '; ' + error['advice'] if error['advice'] else ''
        module.fail_json(msg='%s (%s)%s' % (error['reason'], error['kind'], advice),
                         error=error, retryable=is_retryable(document), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
