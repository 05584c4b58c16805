import { describe, expect, test } from 'vitest';
import { button, folderRecord } from './library/testButtons';
import { folderIndent, folderTree, sidebarCounts, type FolderNode } from './SidebarRows';

describe('sidebar counts', () => {
  test('no services, scheduled or running buttons and no tags give zeros', () => {
    const counts = sidebarCounts([button('', 'a'), button('', 'b')], new Set());
    expect(counts).toEqual({
      all: 2,
      running: 0,
      services: 0,
      scheduled: 0,
      short: 2,
      long: 0,
      tags: [],
    });
  });

  test('run modes: exact "service", scheduled words, the pseudo-tags; tags sorted once each', () => {
    const counts = sidebarCounts(
      [
        button('', 'sched', { runMode: 'scheduled', notify_on_done: false, tags: ['b'] }),
        button('', 'short', { runMode: 'short', tags: ['a', 'b'] }),
        button('', 'cap', { run_mode: 'Service' }),
        button('', 'svc', { runMode: 'service' }),
        button('', 'long', { notify_on_done: true }),
        button('', 'typo', { runMode: 'schedule' }),
      ],
      new Set(['svc', 'x']),
    );
    expect(counts).toMatchObject({
      all: 6,
      running: 2,
      services: 1,
      scheduled: 1,
      short: 2,
      long: 1,
      tags: ['a', 'b'],
    });
  });
});

function shape(node: FolderNode): unknown {
  return [node.path, node.count, node.children.map(shape)];
}

describe('the folder tree', () => {
  test('buttons in a and a/b with a record for c', () => {
    const tree = folderTree(
      [button('a', 'x'), button('a/b', 'y'), button('', 'r')],
      [folderRecord('c')],
    );
    expect(shape(tree)).toEqual([
      '',
      3,
      [
        ['a', 2, [['a/b', 1, []]]],
        ['c', 0, []],
      ],
    ]);
  });

  test('every folder above a button is in the tree, even when it holds nothing', () => {
    const tree = folderTree([button('a/b/c', 'x'), button('q/r', 'y')], [folderRecord('n/m')]);
    expect(shape(tree)).toEqual([
      '',
      3,
      [
        ['a', 1, [['a/b', 1, [['a/b/c', 1, []]]]]],
        ['n', 1, [['n/m', 0, []]]],
        ['q', 1, [['q/r', 1, []]]],
      ],
    ]);
  });

  test.each([
    ['', 0],
    ['a', 14],
    ['a/b', 28],
    ['a/b/c', 42],
    ['a/b/c/d/e', 42],
  ])('indent of %j is %i px', (path, indent) => {
    expect(folderIndent(path)).toBe(indent);
  });
});
