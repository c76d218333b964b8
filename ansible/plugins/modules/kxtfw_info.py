#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: kxtfw_info
short_description: Facts of the Kavrix USB-to-SATA bridges of a host, from kxtfw
description:
  - Gathers every Kavrix KXT850/KXT861 bridge of the managed host with its chip, the firmware
    it runs and whether it needs the update, the bridges kxtfw could not examine and why, the
    firmware images kxtfw would write (their source and SHA-256) and the backups kept per bridge.
  - Runs C(kxtfw scan), C(kxtfw inspect --list-images) and C(kxtfw backups), each with
    C(--json); it never writes to a bridge, and runs the same in check mode.
  - Run it as root (C(become)). An unprivileged run sees only the devices the user may open,
    lists the others as not examined, and lists the user's own backups, not root's.
version_added: "0.2.0"
author:
  - kxtfw developers (@kxtfw)
requirements:
  - kxtfw 0.2 or later on the managed host
options:
  firmware_dir:
    description:
      - Firmware images to compare with before the built-in ones (C(kxtfw --firmware-dir)).
    type: path
  backups_dir:
    description:
      - The folder of backups to list (C(kxtfw --backups-dir)); omitted, the user's.
    type: path
  emulate:
    description:
      - A scenario file of emulated enclosures to look at instead of the kernel's devices.
    type: path
  emulate_state:
    description:
      - With O(emulate), the folder the emulated flashes are kept in between runs.
    type: path
attributes:
  check_mode:
    support: full
    description: The module never writes; it runs as usual.
  diff_mode:
    support: none
    description: A flash image has no useful text difference.
  facts:
    support: full
    description: Sets C(ansible_facts.kxtfw).
seealso:
  - module: kavrix.kxtfw.kxtfw_update
'''

EXAMPLES = r'''
- name: Gather the bridges' facts
  kavrix.kxtfw.kxtfw_info:
  become: true

- name: Name the hosts with a bridge to update
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }}: {{ ansible_facts.kxtfw.bridges | selectattr('needs_update') | map(attribute='path') | list }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts, under C(kxtfw).
  returned: always
  type: dict
  contains:
    kxtfw:
      description: The bridges, images and backups of the host.
      type: dict
      contains:
        version:
          description: The version of kxtfw on the host.
          type: str
          sample: "0.2"
        finding:
          description: >-
            What the scan found: V(needs-update), V(not-compared), V(already-updated) or
            V(no-device).
          type: str
        bridges:
          description: Every bridge the scan named, in its order.
          type: list
          elements: dict
          contains:
            path:
              description: The bridge's path (C(/dev/sg2), C(emu:ID) when emulated).
              type: str
            item:
              description: The number C(kxtfw list) gives it, for the bridges the update takes.
              type: int
            chip:
              description: The chip, as kxtfw names it.
              type: str
            name:
              description: The device list's text, for the bridges the update takes.
              type: str
            firmware:
              description: The firmware version it runs.
              type: str
            state:
              description: >-
                V(needs-update), V(not-compared) (its flash could not be read; see reason),
                V(current), V(older) (the maker's older bridge, for C(kxtfw rd)) or
                V(not-examined) (see reason and advice).
              type: str
            needs_update:
              description: The update takes it; null when it was not examined.
              type: bool
            reason:
              description: Why it was not compared or not examined.
              type: str
            kind:
              description: kxtfw's failure kind for a bridge that was not examined.
              type: str
            advice:
              description: What to do about a bridge that was not examined.
              type: str
        images:
          description: The firmware images kxtfw writes.
          type: list
          elements: dict
          contains:
            name:
              description: TYPE/NAME.
              type: str
            file:
              description: The image file, or null for one built in.
              type: str
            sha256:
              description: Its SHA-256.
              type: str
            size:
              description: Its size in bytes.
              type: int
            stand_in:
              description: A generated stand-in, which programs emulated enclosures only.
              type: bool
        backups:
          description: The backups kept, by the bridge's path at the time, newest first.
          type: dict
          sample: {"/dev/sg2": [{"file": "/root/.local/state/kxtfw/backups/x.bin", "time": "2026-12-13T10:00:00Z", "chip": "KXT850 Series", "length": 65536}]}
        backups_folder:
          description: Where the backups are.
          type: str
        warnings:
          description: What kxtfw warned about (unusable images, backups without a sidecar).
          type: list
          elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kavrix.kxtfw.plugins.module_utils.kxtfw import (
    COMMON_ARGUMENT_SPEC, Kxtfw, KxtfwError, bridge_facts, version_text)


def image_facts(listing):
    return [dict(name=image['name'], file=image['file'], sha256=image['sha256'],
                 size=image['size'], stand_in=image['standIn'])
            for image in listing.get('images', [])]


def backup_facts(listing):
    per_bridge = {}
    for backup in listing.get('backups', []):
        per_bridge.setdefault(backup['device'], []).append(dict(
            file=backup['file'], time=backup['time'], chip=backup['chip'],
            length=backup['length']))
    return per_bridge


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGUMENT_SPEC), supports_check_mode=True,
                           required_by=dict(emulate_state=['emulate']))
    try:
        kxtfw = Kxtfw(module)
        scan = kxtfw.scan()
        images = kxtfw.run_json(['inspect', '--list-images'])[1]
        backups = kxtfw.run_json(['backups'])[1]
    except KxtfwError as error:
        module.fail_json(msg=error.msg, **error.details)
    facts = dict(version=version_text(kxtfw.version), finding=scan.get('finding'),
                 bridges=bridge_facts(scan), images=image_facts(images),
                 backups=backup_facts(backups), backups_folder=backups.get('folder'),
                 warnings=scan.get('warnings', []) + backups.get('warnings', []))
    module.exit_json(changed=False, ansible_facts=dict(kxtfw=facts))


if __name__ == '__main__':
    main()
