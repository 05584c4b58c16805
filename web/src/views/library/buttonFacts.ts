// Small facts about one button that tiles, rows, menus and the sidebar all read.
import type { JsonObject, PageButton, PageDef } from '../../model';

/** A tile's key, "<folder>/<id>" (so "/<id>" for a button in the root). */
export function tileKey(button: PageButton): string {
  return `${button.folder}/${button.def.id}`;
}

/** "<folder>/<id>", or the id alone for a button in the root. */
export function buttonPath(button: PageButton): string {
  return button.folder ? `${button.folder}/${button.def.id}` : button.def.id;
}

export function buttonTitle(def: PageDef): string {
  return typeof def.title === 'string' ? def.title : String(def.title ?? '');
}

/** The button's tags; anything that is not a text is left out. */
export function buttonTags(def: PageDef): string[] {
  return Array.isArray(def.tags)
    ? def.tags.filter((tag): tag is string => typeof tag === 'string')
    : [];
}

/** "#a #b" for the tags a and b. */
export function tagsText(def: PageDef): string {
  return buttonTags(def)
    .map((tag) => `#${tag}`)
    .join(' ');
}

export function scheduleText(def: PageDef): string {
  return typeof def.schedule === 'string' ? def.schedule : '';
}

export function iconValue(def: JsonObject): string {
  return typeof def.icon === 'string' ? def.icon : '';
}
