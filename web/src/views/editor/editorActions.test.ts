import { afterEach, describe, expect, test, vi } from 'vitest';
import { installPage } from '../../../test/fakes';
import { normalizeButton } from '../../model';

afterEach(() => {
  vi.unstubAllGlobals();
});

async function loadActions() {
  vi.resetModules();
  return import('./editorActions');
}

const def = normalizeButton({
  def: { id: 'deploy', title: 'Deploy', command: 'make', color: '#ff0000', kept: 'yes' },
}).def;

function windowPage(commands: Record<string, unknown> = {}) {
  return installPage({
    desktop: {
      save_button: null,
      move_button: null,
      delete_button: null,
      rebuild_tray: null,
      ...commands,
    },
  });
}

const commandsOf = (page: ReturnType<typeof installPage>) =>
  page.invoke.mock.calls.map(([cmd, args]) => [cmd, args]);

describe('saving from the editor', () => {
  test('a new button is saved whole in the stored shape, then the tray is rebuilt', async () => {
    const page = windowPage();
    const { saveEdited } = await loadActions();
    await saveEdited(null, 'ops', def);
    expect(commandsOf(page)).toEqual([
      [
        'save_button',
        {
          folder: 'ops',
          def: expect.objectContaining({ id: 'deploy', color: '#ff0000', kept: 'yes' }),
        },
      ],
      ['rebuild_tray', {}],
    ]);
    expect(commandsOf(page)[0]![1]).not.toHaveProperty('def.color_hex');
  });

  test('a changed folder moves the bundle before it is written', async () => {
    const page = windowPage();
    const { saveEdited } = await loadActions();
    await saveEdited('old', 'new/place', def);
    expect(
      commandsOf(page).map(([cmd, args]) =>
        cmd === 'save_button' ? [cmd, (args as { folder: string }).folder] : [cmd, args],
      ),
    ).toEqual([
      ['move_button', { fromFolder: 'old', id: 'deploy', toFolder: 'new/place', toIndex: null }],
      ['save_button', 'new/place'],
      ['rebuild_tray', {}],
    ]);
  });

  test('a refused move saves nothing and fails with its text', async () => {
    const page = windowPage({ move_button: new Error('target already exists') });
    const { saveEdited } = await loadActions();
    await expect(saveEdited('', 'x', def)).rejects.toThrow('target already exists');
    expect(commandsOf(page).map(([cmd]) => cmd)).toEqual(['move_button']);
  });

  test('an empty or invalid id is never sent', async () => {
    const page = windowPage();
    const { saveEdited } = await loadActions();
    for (const id of ['', 'a/b', '..']) {
      await expect(saveEdited(null, '', { ...def, id })).rejects.toThrow('invalid id');
    }
    expect(page.invoke).not.toHaveBeenCalled();
  });

  test('outside the window saving fails with "desktop app only"', async () => {
    const page = installPage();
    const { saveEdited } = await loadActions();
    await expect(saveEdited(null, '', def)).rejects.toThrow('desktop app only');
    expect(page.calls).toEqual([]);
  });
});

describe('deleting from the editor', () => {
  test('inside the window: delete_button, then the tray', async () => {
    const page = windowPage({ rebuild_tray: new Error('no tray here') });
    const { deleteStored } = await loadActions();
    await deleteStored('ops', 'deploy');
    expect(commandsOf(page)).toEqual([
      ['delete_button', { folder: 'ops', id: 'deploy' }],
      ['rebuild_tray', {}],
    ]);
  });

  test('in a browser: POST /api/button/delete', async () => {
    const page = installPage();
    page.storage.setItem('knb-token', 'tok');
    const { deleteStored } = await loadActions();
    await deleteStored('', 'deploy');
    expect(page.calls.map((c) => [c.method, c.url, c.body])).toEqual([
      ['POST', 'http://127.0.0.1:37921/api/button/delete', { folder: '', id: 'deploy' }],
    ]);
  });
});
