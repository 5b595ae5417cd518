// Records from the desktop program come with their members in either order: a command reply
// keeps the record's declared order, the workspace orders every object's members by name. Two
// values are the same when they hold the same members, whatever their order.

/** The JSON text of `value` with every object's members ordered by name. */
export function orderedJson(value: unknown): string {
  return JSON.stringify(value, (_key, item: unknown) => {
    if (item === null || typeof item !== "object" || Array.isArray(item)) return item;
    const ordered: Record<string, unknown> = {};
    for (const key of Object.keys(item).sort()) ordered[key] = (item as Record<string, unknown>)[key];
    return ordered;
  });
}

export const sameJson = (a: unknown, b: unknown): boolean => orderedJson(a) === orderedJson(b);
