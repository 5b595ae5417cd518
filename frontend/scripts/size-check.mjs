// Packs every built file on its own with Brotli at quality 11, as the desktop program embeds
// them, prints each packed size and the total, and fails when the total reaches the budget the
// whole front-end has to fit in.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

export const PACKED_BUDGET = 1_203_094;

export function packedSizes(dir) {
  const files = [];
  const walk = (folder) => {
    for (const name of readdirSync(folder).sort()) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push(path);
    }
  };
  walk(dir);
  return files.map((path) => {
    const data = readFileSync(path);
    const packed = brotliCompressSync(data, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
      },
    });
    return { path: "/" + relative(dir, path).split("\\").join("/"), unpacked: data.length, packed: packed.length };
  });
}

const dir = process.argv[2];
if (dir) {
  const sizes = packedSizes(dir);
  for (const { path, packed, unpacked } of sizes) {
    console.log(`${String(packed).padStart(9)} ${String(unpacked).padStart(9)}  ${path}`);
  }
  const total = sizes.reduce((sum, s) => sum + s.packed, 0);
  const unpacked = sizes.reduce((sum, s) => sum + s.unpacked, 0);
  console.log(`front-end packed total: ${total} bytes (${unpacked} unpacked, ${sizes.length} files; budget below ${PACKED_BUDGET})`);
  if (sizes.length === 0) {
    console.error(`size check: no files in ${dir}`);
    process.exit(1);
  }
  if (total >= PACKED_BUDGET) {
    console.error(`size check: packed total ${total} bytes reaches the budget of ${PACKED_BUDGET}`);
    process.exit(1);
  }
}
