import { describe, expect, test } from 'vitest';
import type { ParamOption, Params } from '../../api';
import { normalizeButton } from '../../model';
import { dependantsChanged, fetchOptionChain } from './optionChain';

const params = normalizeButton({
  def: {
    id: 'deploy',
    params: [
      { name: 'env', type: 'select', options: ['dev', 'prod'] },
      { name: 'host', type: 'command', sourceCommand: 'hosts {{env}}', isInternal: true },
      { name: 'service', type: 'command', source_command: 'services {{host}}' },
      { name: 'plain', type: 'command' },
      { name: 'tag', type: 'string' },
    ],
  },
}).def.params;

const opt = (value: string): ParamOption => ({ display: value.toUpperCase(), value });

describe('option chains', () => {
  test('fetches in declaration order; a later fetch sees the option an earlier one took', async () => {
    const calls: [string, Params][] = [];
    const loading: string[] = [];
    const chain = await fetchOptionChain(
      'deploy',
      params,
      { env: 'prod', host: '', service: 'api', plain: '', tag: '' },
      async (id, name, values) => {
        calls.push([`${id}/${name}`, values]);
        if (name === 'host') return [opt(`${values.env}-1`), opt(`${values.env}-2`)];
        return [opt('web'), opt('api')];
      },
      { onLoading: (name, on) => loading.push(`${name}:${on}`), isCurrent: () => true },
    );
    expect(calls).toEqual([
      ['deploy/host', { env: 'prod', host: '', service: 'api', plain: '', tag: '' }],
      ['deploy/service', { env: 'prod', host: 'prod-1', service: 'api', plain: '', tag: '' }],
    ]);
    expect(loading).toEqual(['host:true', 'host:false', 'service:true', 'service:false']);
    // "api" is among the options, so it stays; the hidden host took its first option.
    expect(chain?.values).toMatchObject({ host: 'prod-1', service: 'api' });
    expect(chain?.options.service).toEqual([opt('web'), opt('api')]);
    expect(chain?.errors).toEqual({});
  });

  test('a failure is recorded for its parameter and the chain goes on; no options keep the value', async () => {
    const chain = await fetchOptionChain(
      'deploy',
      params,
      { env: 'dev', host: 'kept', service: 'x' },
      async (_, name) => {
        if (name === 'host') return [];
        throw new Error('API 502: {"error":"source_command failed"}');
      },
      { onLoading: () => {}, isCurrent: () => true },
    );
    expect(chain?.values).toMatchObject({ host: 'kept', service: 'x' });
    expect(chain?.errors).toEqual({ service: 'API 502: {"error":"source_command failed"}' });
  });

  test('a pass that is no longer current is dropped', async () => {
    let current = true;
    const loading: string[] = [];
    const chain = await fetchOptionChain(
      'deploy',
      params,
      {},
      async () => {
        current = false;
        return [opt('a')];
      },
      { onLoading: (name, on) => loading.push(`${name}:${on}`), isCurrent: () => current },
    );
    expect(chain).toBeNull();
    expect(loading).toEqual(['host:true']);
  });

  test.each([
    ['env', true],
    ['host', true],
    ['service', false],
    ['tag', false],
    ['unknown', false],
  ])('changing %s asks for new options: %s', (name, expected) => {
    expect(dependantsChanged(params, name)).toBe(expected);
  });
});
