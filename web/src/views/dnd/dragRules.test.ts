import { describe, expect, test } from 'vitest';
import { dropAction, ghostPlace, insertionIndex, passedThreshold, type Box } from './dragRules';

test('a press becomes a drag at 6 px, straight-line', () => {
  expect(passedThreshold({ x: 0, y: 0 }, { x: 3, y: 5 })).toBe(false);
  expect(passedThreshold({ x: 0, y: 0 }, { x: 0, y: 6 })).toBe(true);
  expect(passedThreshold({ x: 10, y: 10 }, { x: 14, y: 15 })).toBe(true);
});

test('the ghost hangs from the pointer, but never over the sidebar row it targets', () => {
  expect(ghostPlace({ x: 400, y: 300 }, 150)).toEqual({ x: 325, y: 280 });
  // A sidebar row from x 8 to 212: the ghost starts 8 px right of it, whatever the pointer.
  const row = { left: 8, top: 290, width: 204, height: 26 };
  expect(ghostPlace({ x: 100, y: 300 }, 150, row)).toEqual({ x: 220, y: 280 });
  expect(ghostPlace({ x: 500, y: 300 }, 150, row)).toEqual({ x: 425, y: 280 });
});

describe('insertion index', () => {
  // Two rows of three 150 × 110 tiles with 12 px gaps.
  const tiles: Box[] = [0, 1, 2, 3, 4, 5].map((i) => ({
    left: (i % 3) * 162,
    top: Math.floor(i / 3) * 122,
    width: 150,
    height: 110,
  }));

  test.each([
    [{ x: 10, y: 10 }, 0, 'left half of the first tile'],
    [{ x: 100, y: 10 }, 1, 'right half of the first tile'],
    // Only the first qualifying tile of a row is compared.
    [{ x: 300, y: 10 }, 1, 'far right of the first row'],
    [{ x: 10, y: 60 }, 3, 'below the first row middle: the second row decides'],
    [{ x: 10, y: 500 }, 6, 'below everything: the end'],
  ])('%j → %i (%s)', (pointer, index) => {
    expect(insertionIndex(tiles, pointer)).toBe(index);
  });

  test('no other tile: the end, which is 0', () => {
    expect(insertionIndex([], { x: 5, y: 5 })).toBe(0);
  });
});

describe('what a drop changes', () => {
  const inA = { folder: 'a', tags: ['ops'] };

  test.each([
    ['a new tag', 'tag:new', null, { kind: 'tag', tag: 'new' }],
    ['a tag it has', 'tag:ops', 2, null],
    ['an empty tag', 'tag:', 2, null],
    ['another folder', 'b', 2, { kind: 'move', folder: 'b', index: null }],
    ['the root row', '', null, { kind: 'move', folder: '', index: null }],
    ['its own folder: a reorder', 'a', 3, { kind: 'move', folder: 'a', index: 3 }],
    ['between tiles', null, 0, { kind: 'move', folder: 'a', index: 0 }],
    ['back at its own place', null, 1, null],
    ['nowhere known', null, null, null],
  ] as const)('%s', (_, target, index, expected) => {
    expect(dropAction({ target, index, position: 1 }, inA, { kind: 'all' })).toEqual(expected);
  });

  test('selections that are no folder never reorder; folders and tags still work', () => {
    for (const nav of [
      { kind: 'running' },
      { kind: 'services' },
      { kind: 'scheduled' },
      { kind: 'tag', tag: 'ops' },
      { kind: 'mode', mode: 'short' },
    ] as const) {
      expect(dropAction({ target: null, index: 0, position: 1 }, inA, nav)).toBeNull();
      expect(dropAction({ target: 'b', index: 0, position: 1 }, inA, nav)).toEqual({
        kind: 'move',
        folder: 'b',
        index: null,
      });
    }
    for (const nav of [{ kind: 'root' }, { kind: 'folder', folder: 'a' }] as const) {
      expect(dropAction({ target: null, index: 0, position: 1 }, inA, nav)).not.toBeNull();
    }
  });
});
