// How the file pickers change a parameter's value: chosen host paths join a multi-value list or
// replace a single value, and an item can be taken out again. Also the staging of browser files.
import { stageParamFile } from '../../api';
import { joinItems, splitItems } from '../run/paramRules';

/** The value after choosing `paths`: appended for a multiple picker, else the first replaces. */
export function applyPaths(value: string, paths: readonly string[], multiple: boolean): string {
  if (paths.length === 0) return value;
  return multiple ? joinItems([...splitItems(value), ...paths]) : paths[0]!;
}

/** The value without its item at `index` (an item chosen twice is listed, and removed, once each). */
export function removeItem(value: string, index: number): string {
  return joinItems(splitItems(value).filter((_, position) => position !== index));
}

/**
 * Uploads the files one after another for a parameter and answers their host paths. The first
 * failure ends the staging; the paths staged before it are not answered.
 */
export async function stageFiles(
  buttonId: string,
  param: string,
  files: readonly File[],
): Promise<string[]> {
  const paths: string[] = [];
  for (const file of files) paths.push(await stageParamFile(buttonId, param, file));
  return paths;
}
