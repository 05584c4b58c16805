// Reading and writing a typical button.yml (about 40 lines, 5 parameters), and the YAML parse
// that the read stands on.
#include <cstdio>
#include <string>

#include "model/button_def.h"
#include "timing.h"
#include "yaml/node.h"

namespace {

constexpr const char* kButtonYml = R"(id: backup-photos
title: Back up photos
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

}  // namespace

int main() {
  constexpr int kRuns = 20000;
  auto def = model::ButtonDef::from_yaml(kButtonYml);
  if (!def) {
    std::fprintf(stderr, "read failed: %s\n", def.error().c_str());
    return 1;
  }
  size_t sink = 0;
  bench::measure("button.yml read (41 lines, 5 parameters)", kRuns,
                 [&] { sink += model::ButtonDef::from_yaml(kButtonYml)->params.size(); });
  bench::measure("  of which the YAML parse alone", kRuns, [&] { sink += yaml::parse(kButtonYml)->entries.size(); });
  bench::measure("write YAML text", kRuns, [&] { sink += def->to_yaml().size(); });
  bench::measure("write JSON text", kRuns, [&] { sink += def->to_json_text().size(); });
  bench::measure("write JSON value", kRuns, [&] { sink += def->to_json().size(); });
  return sink == 0;
}
