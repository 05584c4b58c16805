// The button.yml the benchmarks read: about 40 lines with 5 parameters, a group, tags and an
// unknown key, as a hand-written file of a real button looks.
#pragma once

#include <string>

namespace bench {

inline std::string typical_button_yml(const std::string& id, const std::string& title) {
  return "id: " + id + "\ntitle: " + title + R"(
description: Copies the photo library to the backup disk
command: rsync -a {{source}} {{target}} --exclude {{exclude}}
runMode: long
timeout: 600
params:
  - name: source
    type: path
    default: ~/Pictures
    description: Folder to copy
  - name: target
    type: select
    options: [/Volumes/Backup, /Volumes/Spare]
    default: /Volumes/Backup
  - name: exclude
    type: string
    default: "*.tmp"
    group: Advanced
  - name: bandwidth
    type: number
    min: 1
    max: 1000
    step: 10
    group: Advanced
  - name: dry_run
    type: boolean
    default: "false"
    isInternal: true
param_groups:
  - title: Advanced
    collapsed: true
color: '#10B981'
icon: lucide:hard-drive
show_log: true
notify_on_done: true
history_limit: 20
tags: [backup, photos]
created_at: 2024-05-01T10:00:00Z
updated_at: 2024-05-02T08:30:00Z
owner: me
)";
}

}  // namespace bench
