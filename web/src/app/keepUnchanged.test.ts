import { expect, test } from 'vitest';
import { keepEqual, keepSameSet, keepUnchanged } from './keepUnchanged';

const key = (entry: { id: string }) => entry.id;

test('unchanged entries stay the same objects; changed and new ones are taken', () => {
  const a = { id: 'a', v: 1 };
  const b = { id: 'b', v: 2 };
  const kept = keepUnchanged(
    [a, b],
    [
      { id: 'b', v: 3 },
      { id: 'a', v: 1 },
      { id: 'c', v: 0 },
    ],
    key,
  );
  expect(kept[1]).toBe(a);
  expect(kept[0]).toEqual({ id: 'b', v: 3 });
  expect(kept[0]).not.toBe(b);
  expect(kept.map(key)).toEqual(['b', 'a', 'c']);
});

test('a reload that changes nothing answers the old list itself', () => {
  const old = [
    { id: 'a', v: 1 },
    { id: 'b', v: 2 },
  ];
  expect(
    keepUnchanged(
      old,
      [
        { id: 'a', v: 1 },
        { id: 'b', v: 2 },
      ],
      key,
    ),
  ).toBe(old);
  // The same entries in another order, or one fewer, are a change.
  expect(
    keepUnchanged(
      old,
      [
        { id: 'b', v: 2 },
        { id: 'a', v: 1 },
      ],
      key,
    ),
  ).not.toBe(old);
  expect(keepUnchanged(old, [{ id: 'a', v: 1 }], key)).not.toBe(old);
});

test('sets with the same items keep the old set', () => {
  const old = new Set(['a', 'b']);
  expect(keepSameSet(old, new Set(['b', 'a']))).toBe(old);
  const grown = new Set(['a', 'b', 'c']);
  expect(keepSameSet(old, grown)).toBe(grown);
  const other = new Set(['a', 'c']);
  expect(keepSameSet(old, other)).toBe(other);
});

test('an equal value keeps the old one', () => {
  const old = { a: 1 };
  expect(keepEqual(old, { a: 1 })).toBe(old);
  expect(keepEqual(old, { a: 2 })).toEqual({ a: 2 });
});
