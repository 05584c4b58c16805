// Dynamic options of "command" parameters. Their source commands may name earlier parameters,
// so the options are fetched one after another in declaration order over a working copy of the
// values: a parameter whose value is not among its options takes the first one before the next
// fetch runs, and later source commands see it.
import type { ParamOption, Params } from '../../api';
import { errorText } from '../../api';
import type { PageParam } from '../../model';
import { fieldText, hasSourceCommand, paramName } from './paramRules';

export type FetchOptions = (id: string, name: string, values: Params) => Promise<ParamOption[]>;

export interface OptionChain {
  options: Record<string, ParamOption[]>;
  errors: Record<string, string>;
  values: Params;
}

export interface ChainHooks {
  /** Marks a parameter as loading (true) or done (false). */
  onLoading(name: string, loading: boolean): void;
  /** False once the sheet has closed or a newer pass has started: the rest is dropped. */
  isCurrent(): boolean;
}

/** One pass over every command parameter with a source command; null when it was dropped. */
export async function fetchOptionChain(
  buttonId: string,
  params: readonly PageParam[],
  values: Params,
  fetchOptions: FetchOptions,
  hooks: ChainHooks,
): Promise<OptionChain | null> {
  const chain: OptionChain = { options: {}, errors: {}, values: { ...values } };
  for (const param of params.filter(hasSourceCommand)) {
    const name = paramName(param);
    hooks.onLoading(name, true);
    try {
      const options = await fetchOptions(buttonId, name, { ...chain.values });
      if (!hooks.isCurrent()) return null;
      chain.options[name] = options;
      const current = chain.values[name] ?? '';
      const first = options[0];
      if (first && !options.some((option) => option.value === current)) {
        chain.values[name] = first.value;
      }
    } catch (error) {
      if (!hooks.isCurrent()) return null;
      chain.errors[name] = errorText(error);
    } finally {
      if (hooks.isCurrent()) hooks.onLoading(name, false);
    }
  }
  return chain;
}

/** Whether changing `changed` asks for new options: a later source command names it. */
export function dependantsChanged(params: readonly PageParam[], changed: string): boolean {
  const index = params.findIndex((param) => paramName(param) === changed);
  if (index < 0) return false;
  const placeholder = `{{${changed}}}`;
  return params
    .slice(index + 1)
    .some(
      (param) => hasSourceCommand(param) && fieldText(param.source_command).includes(placeholder),
    );
}
