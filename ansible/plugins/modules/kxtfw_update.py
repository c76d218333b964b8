#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: kxtfw_update
short_description: Update the firmware of Kavrix USB-to-SATA bridges with kxtfw
description:
  - Brings every Kavrix KXT850/KXT861 bridge of the managed host that needs it (or those
    O(devices) names) to the firmware kxtfw carries, one C(kxtfw update --device PATH --yes)
    run per bridge.
  - Reads only kxtfw's C(--json) documents and exit statuses, never its text.
  - Before each write kxtfw saves the bridge's flash as it was; the result names each backup
    with its SHA-256, so the controller can keep a record and fetch the files.
  - A bridge whose update failed fails the task with kxtfw's reason and failure kind. A bridge
    kxtfw could not examine (no permission, authorisation for its helper refused) fails the
    task with kxtfw's advice. A bridge that was busy fails the task with C(retryable=true).
  - Run it as root (C(become)), where kxtfw talks to the kernel directly. An unprivileged run
    sees only the devices the user may open, and kxtfw asks polkit for its helper, which no
    one answers on a managed host; such bridges come back as not examined.
version_added: "0.2.0"
author:
  - kxtfw developers (@kxtfw)
requirements:
  - kxtfw 0.2 or later on the managed host
options:
  state:
    description:
      - V(latest) updates every bridge that needs it (or each of O(devices) that does).
    type: str
    choices: [latest]
    default: latest
  devices:
    description:
      - The bridges to update, by path (C(/dev/sg2), or C(emu:ID) for an emulated one), as
        C(kxtfw scan) lists them. Empty or omitted, every bridge that needs the update.
      - An entry that names no bridge of the host fails the task before anything is written.
    type: list
    elements: str
    default: []
  firmware_dir:
    description:
      - Firmware images to use before the built-in ones (C(kxtfw --firmware-dir)).
    type: path
  backups_dir:
    description:
      - Where the backups taken before each write go (C(kxtfw --backups-dir)); the folder
        must be the user's alone. Omitted, the user's backup folder
        (C(~/.local/state/kxtfw/backups), for root C(/root/.local/state/kxtfw/backups)).
    type: path
  emulate:
    description:
      - A scenario file of emulated enclosures to work on instead of the kernel's devices
        (C(kxtfw --emulate)), for trying a playbook out.
    type: path
  emulate_state:
    description:
      - With O(emulate), a folder where the emulated flashes are kept between runs
        (C(kxtfw --emulate-state)), so an emulated host is updated once and is current after.
    type: path
attributes:
  check_mode:
    support: full
    description: Says which bridges would be updated; writes nothing.
  diff_mode:
    support: none
    description: A flash image has no useful text difference.
notes:
  - Each bridge takes a few seconds; a KXT850 resets itself at the end and the run waits
    until it is back. A KXT861 needs its power cycled to start the new firmware.
seealso:
  - module: kavrix.kxtfw.kxtfw_info
  - module: kavrix.kxtfw.kxtfw_restore
'''

EXAMPLES = r'''
- name: Update every bridge that needs it
  kavrix.kxtfw.kxtfw_update:
    state: latest
  become: true
  register: firmware

- name: Update one bridge, keeping the backups in a folder of our own
  kavrix.kxtfw.kxtfw_update:
    devices: [/dev/sg2]
    backups_dir: /var/lib/kxtfw-backups
  become: true

- name: Try it on an emulated enclosure that keeps its flash between runs
  kavrix.kxtfw.kxtfw_update:
    emulate: /usr/share/kxtfw/examples/kxt850.json
    emulate_state: /tmp/kxtfw-emulated

- name: Fetch each backup to the controller
  ansible.builtin.fetch:
    src: "{{ item.backup.path }}"
    dest: "backups/{{ inventory_hostname }}/"
    flat: true
  loop: "{{ firmware.bridges | selectattr('backup') | list }}"
'''

RETURN = r'''
bridges:
  description:
    - One entry per bridge the task looked at, in kxtfw's order.
  returned: always
  type: list
  elements: dict
  contains:
    path:
      description: The bridge's path.
      type: str
      sample: /dev/sg2
    chip:
      description: The chip, as kxtfw names it.
      type: str
      sample: KXT850 Series
    outcome:
      description:
        - V(updated), V(would-update) (check mode), V(current) (already runs the firmware),
          V(failed), V(busy) (retry later) or V(not-examined).
      type: str
      sample: updated
    version_before:
      description: The firmware the bridge ran before, as kxtfw reports it.
      type: str
      sample: "1.05"
    version_after:
      description:
        - What the chip reports once it is back; null when it did not come back, for chips
          that need a power cycle first, and when nothing was written.
      type: str
    flash_written:
      description: A request that erases or writes the flash was sent.
      type: bool
    backup:
      description: The copy of the flash taken before writing, or null.
      type: dict
      contains:
        path:
          description: The backup's absolute path on the managed host.
          type: str
        sha256:
          description: The SHA-256 of the backup file as the module read it.
          type: str
    error:
      description: Why the bridge failed or was not examined (kxtfw's kind, reason and advice).
      type: dict
      contains:
        kind:
          description: kxtfw's failure kind, such as V(device) or V(permission-denied).
          type: str
        reason:
          description: kxtfw's reason, the words a person reads.
          type: str
        advice:
          description: What to do about it, or null.
          type: str
    retryable:
      description: The bridge was busy; the same task may succeed later.
      type: bool
failed_bridges:
  description: The paths of the bridges that failed or were not examined.
  returned: always
  type: list
  elements: str
retryable:
  description: Every failed bridge was only busy; running the task again may succeed.
  returned: always
  type: bool
kxtfw_version:
  description: The version of kxtfw that ran.
  returned: success
  type: str
  sample: "0.2"
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kavrix.kxtfw.plugins.module_utils.kxtfw import (
    COMMON_ARGUMENT_SPEC, FAILURE, NOTHING_TO_DO, PERMISSION, SUCCESS, USAGE, Kxtfw, KxtfwError,
    backup_paths, bridge_facts, error_of, is_retryable, sha256_of, version_text)


def chosen_bridges(module, bridges):
    """The bridges the task works on; fails the module on a name that is no bridge."""
    named = module.params['devices']
    if not named:
        return [bridge for bridge in bridges if bridge['state'] != 'older']
    by_path = dict((bridge['path'], bridge) for bridge in bridges)
    unknown = [name for name in named if name not in by_path]
    if unknown:
        module.fail_json(
            msg='%s: no bridge of this host by that name; the bridges: %s'
            % (', '.join(unknown), ', '.join(sorted(by_path)) or 'none'),
            bridges=[], failed_bridges=unknown, retryable=False)
    return [by_path[name] for name in named]


def outcome_of_scan(bridge, check_mode):
    """A bridge's outcome when no update runs for it."""
    outcome = dict(path=bridge['path'], chip=bridge['chip'], version_before=bridge['firmware'],
                   version_after=bridge['firmware'], flash_written=False, backup=None,
                   error=None, retryable=False)
    if bridge['state'] == 'not-examined':
        outcome.update(outcome='not-examined', version_after=None,
                       error=dict(kind=bridge['kind'], reason=bridge['reason'],
                                  advice=bridge['advice']))
    elif bridge['state'] == 'older':
        outcome.update(outcome='failed', version_after=None, error=dict(
            kind='usage', reason='an older bridge of the maker, which kxtfw_update does not '
            'update (kxtfw rd does)', advice=None))
    elif bridge['needs_update']:
        outcome.update(outcome='would-update' if check_mode else 'updated', version_after=None)
    else:
        outcome['outcome'] = 'current'
    return outcome


def backup_of(module, document):
    paths = backup_paths(document)
    path = document.get('backup') or (paths[0] if paths else None)
    if not path:
        return None
    return dict(path=path, sha256=sha256_of(module, path))


def update_bridge(module, kxtfw, bridge):
    """Runs kxtfw update on one bridge and says how it went."""
    outcome = outcome_of_scan(bridge, False)
    rc, document = kxtfw.run_json(['update', '--device', bridge['path'], '--yes'],
                                  accepted=(SUCCESS, FAILURE, USAGE, NOTHING_TO_DO, PERMISSION))
    outcome.update(version_before=document.get('versionBefore') or bridge['firmware'],
                   version_after=document.get('versionAfter'),
                   flash_written=bool(document.get('flashWritten')),
                   backup=backup_of(module, document))
    if rc == SUCCESS and document.get('updated'):
        outcome['outcome'] = 'updated'
    elif rc == NOTHING_TO_DO:
        outcome.update(outcome='current', version_after=outcome['version_before'])
    else:
        outcome.update(outcome='busy' if is_retryable(document) else
                       'not-examined' if rc == PERMISSION else 'failed',
                       error=error_of(document), retryable=is_retryable(document))
        if not outcome['error']['reason']:
            outcome['error']['reason'] = 'kxtfw update ended with status %s' % document.get('status')
    return outcome


def summary(outcomes):
    failed = [o for o in outcomes if o['outcome'] in ('failed', 'busy', 'not-examined')]
    lines = []
    for o in failed:
        error = o['error']
        line = '%s: %s (%s)' % (o['path'], error['reason'], error['kind'])
        if o['outcome'] == 'busy':
            line += ', busy: retry later'
        if error.get('advice'):
            line += '; %s' % error['advice']
        lines.append(line)
    return failed, lines


def main():
    argument_spec = dict(
        state=dict(type='str', default='latest', choices=['latest']),
        devices=dict(type='list', elements='str', default=[]),
    )
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_by=dict(emulate_state=['emulate']))
    try:
        kxtfw = Kxtfw(module)
        bridges = chosen_bridges(module, bridge_facts(kxtfw.scan()))
        outcomes = []
        for bridge in bridges:
            if module.check_mode or not bridge['needs_update']:
                outcomes.append(outcome_of_scan(bridge, module.check_mode))
            else:
                outcomes.append(update_bridge(module, kxtfw, bridge))
    except KxtfwError as error:
        module.fail_json(msg=error.msg, bridges=[], failed_bridges=[],
                         retryable=bool(error.details.pop('retryable', False)), **error.details)

    changed = any(o['outcome'] in ('updated', 'would-update') or o['flash_written']
                  for o in outcomes)
    failed, lines = summary(outcomes)
    result = dict(changed=changed, bridges=outcomes,
                  failed_bridges=[o['path'] for o in failed],
                  retryable=bool(failed) and all(o['retryable'] for o in failed),
                  kxtfw_version=version_text(kxtfw.version))
    if failed:
        module.fail_json(msg='; '.join(lines), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
