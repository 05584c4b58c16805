// A library on disk that exercises every corner of the listing and the API document: texts that
// need escapes or are not ASCII, every parameter type and field, unknown keys of every YAML kind
// (mappings whose keys meet as texts, tags, big and non-finite numbers), folders with and without
// folder.yml, an order file, parameters sharing a name, and bundles that fail in each way.
#pragma once

#include <string>

#include "support/temp_home.h"

namespace api_test {

// What write_varied_library puts on disk.
inline constexpr size_t kVariedButtons = 5;
inline constexpr size_t kVariedBroken = 3;
inline constexpr size_t kVariedFolders = 2;

inline void write_varied_library(const test_support::TempHome& home) {
  auto bundle = [&](const std::string& path, const std::string& yaml) {
    home.write(".knobulate/buttons/" + path + "/button.yml", yaml);
  };
  bundle("plain", "id: plain\ncommand: echo hi\n");
  bundle("blank", "id: blank\ntitle: '  '\ndescription: ' '\ncommand: ''\n");
  bundle("Ünïcode ✓/emoji-🚀", R"yml(id: emoji-🚀
title: "Quote \" back \\ tab \t nl \n ctl \u0001 é ✓ 🚀"
description: |
  Two lines,
  the second </script> <!-- too
command: run {{text}} {{num}} {{flag}} {{pick}} {{path}} {{cmd}} {{many}} {{nodefault}} {{dup}}
params:
  - name: text
    type: text
    description: "Free \"text\""
    group: Main
  - name: num
    type: number
    min: -1.5
    max: .inf
    step: 0.25
    default: "3"
  - name: flag
    type: boolean
    default: "true"
  - name: pick
    type: select
    options: [ä, "b\"c", 'd\e']
  - name: path
    type: path
    default: ~/Ordner
  - name: cmd
    type: command
    sourceCommand: ls {{path}} | sort
    outputMode: split
    separator: " = "
    tabSeparated: true
  - name: many
    type: file
    multiple: true
    isInternal: false
  - name: nodefault
  - name: hidden
    isInternal: true
  - name: dup
    type: command
    description: first
  - name: dup
    type: command
    sourceCommand: echo second
    outputMode: all
  - name: z-min-only
    type: number
    min: .nan
param_groups:
  - title: Main
    collapsed: true
  - title: Other
color: '#ABCDEF'
color_tl: '#000000'
color_tr: red
color_br: '#111'
color_bl: '#222222'
size: 1.5
shape: circle
icon: lucide:rocket
show_log: true
enabled: false
runMode: service
notify_on_done: true
restart_on_exit: false
timeout: 90
history_limit: "5"
output_path: ~/out/{{text}}.txt
output_auto_open: true
schedule: '*/5 * * * *'
schedule_enabled: false
tags: [Zeta, alpha, ä]
created_at: 2024-05-01T10:00:00Z
updated_at: 2024-05-02T08:30:00Z
zz_unknown:
  1: int key
  "1": text key
  b: [1, -2, 18446744073709551615, 2.5, .inf, null, true]
  a: !custom tagged
aa_unknown: !thing {x: 1}
Mixed: "ä"
)yml");
  bundle("Ünïcode ✓/sub/deep", "id: deep\ntitle: Deep\ncommand: 'true'\nhistory_limit: 3\noutput_path: [a, b]\n");
  bundle("Ünïcode ✓/bad\xff name", "id: x\ntitle: Bad byte\ncommand: 'true'\n");
  bundle("Ünïcode ✓/sub/plain", "id: plain\ncommand: 'true'\n");  // the id is taken: duplicate_id
  bundle("broken-yaml", "id: broken-yaml\ntitle: [unclosed\n");
  bundle("broken-def", "id: broken-def\ntimeout: [1, 2]\n");
  home.write(".knobulate/buttons/Ünïcode ✓/folder.yml", "icon: lucide:star\norder: -3\n");
  home.write(".knobulate/buttons/Ünïcode ✓/sub/folder.yml", "icon: \"\\u00e9\\\"\"\n");
  home.write(".knobulate/order/_root.json", R"(["plain", "blank"])");
}

}  // namespace api_test
