import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import type { ServerResponse } from "node:http";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  CATALOGUE_INVALID,
  checkCommunityPreview,
  COMMUNITY_MISMATCH,
  COMMUNITY_NOT_FOUND,
  CommunityCatalogue,
  CONNECT_FAILED,
  type CommunityEntry,
  filterCommunity,
  NO_CATALOGUE,
  READ_FAILED,
  TOO_LARGE,
  validateCatalogue,
} from "./catalogue";

const sha = (n: number) => n.toString(16).padStart(8, "0").repeat(8);

export function communityEntry(n: number, overrides: Partial<CommunityEntry> = {}): CommunityEntry {
  const sha256 = sha(n);
  return {
    sha256,
    code: `PV-${sha256.slice(0, 8).toUpperCase()}`,
    name: `体感射击 ${n}`,
    game: "Apex",
    author: "maker",
    controller: "DualSense",
    description: "扳机瞄准",
    notes: "",
    verified: true,
    output: "none",
    ...overrides,
  };
}

const doc = (profiles: unknown[]) => ({ version: 1, profiles });

describe("catalogue validator", () => {
  const long = (n: number) => "字".repeat(n);
  it.each([
    ["not an object", []],
    ["version 2", { version: 2, profiles: [] }],
    ["profiles not a list", { version: 1, profiles: {} }],
    ["501 entries", doc(Array.from({ length: 501 }, (_, i) => communityEntry(i + 1)))],
    ["a duplicate code", doc([communityEntry(1), communityEntry(1, { name: "另一份" })])],
    ["a code not matching its digest", doc([communityEntry(1, { code: "PV-00000002" })])],
    ["a lower-case code", doc([communityEntry(0xabcdef, { code: "PV-00abcdef" })])],
    ["an upper-case digest", doc([{ ...communityEntry(0xabcdef), sha256: sha(0xabcdef).toUpperCase() }])],
    ["a short digest", doc([{ ...communityEntry(1), sha256: "00000001" }])],
    ["a blank name", doc([communityEntry(1, { name: "   " })])],
    ["a name of 121 characters", doc([communityEntry(1, { name: long(121) })])],
    ["an empty game", doc([communityEntry(1, { game: "" })])],
    ["a game of 101 characters", doc([communityEntry(1, { game: long(101) })])],
    ["an author of 101 characters", doc([communityEntry(1, { author: long(101) })])],
    ["a controller of 161 characters", doc([communityEntry(1, { controller: long(161) })])],
    ["a description of 601 characters", doc([communityEntry(1, { description: long(601) })])],
    ["notes of 1201 characters", doc([communityEntry(1, { notes: long(1201) })])],
    ["verified as text", doc([{ ...communityEntry(1), verified: "yes" }])],
    ["an unknown output", doc([{ ...communityEntry(1), output: "switch_pro" }])],
    ["a missing field", doc([{ ...communityEntry(1), author: undefined }])],
    ["an entry that is a list", doc([[]])],
  ])("refuses %s", (_, value) => {
    expect(() => validateCatalogue(value)).toThrow(CATALOGUE_INVALID);
  });

  it("accepts 500 entries at the field limits", () => {
    const entries = Array.from({ length: 500 }, (_, i) =>
      communityEntry(i + 1, { name: long(120), game: long(100), author: long(100), controller: long(160), description: long(600), notes: long(1200) }),
    );
    expect(validateCatalogue(doc(entries))).toHaveLength(500);
  });

  it("never throws anything but its own refusal on random documents", () => {
    let seed = 20261218;
    const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    const values: unknown[] = [null, true, 0, -1, 1.5, "", "PV-1", [], {}, sha(7), "none", 1];
    const shape = (depth: number): unknown => {
      const r = random();
      if (depth > 3 || r < 0.4) return values[Math.floor(random() * values.length)];
      if (r < 0.6) return Array.from({ length: Math.floor(random() * 4) }, () => shape(depth + 1));
      const base: Record<string, unknown> = random() < 0.5 ? { ...communityEntry(Math.floor(random() * 9)) } : { version: 1, profiles: [] };
      for (const k of Object.keys(base)) if (random() < 0.3) base[k] = shape(depth + 1);
      if (random() < 0.5) base.profiles = Array.from({ length: Math.floor(random() * 3) }, () => shape(depth + 1));
      return base;
    };
    for (let i = 0; i < 3000; i++) {
      try {
        validateCatalogue(shape(0));
      } catch (error) {
        expect((error as Error).message).toBe(CATALOGUE_INVALID);
      }
    }
  });

  it("searches with every term and filters by output", () => {
    const entries = [communityEntry(1, { name: "Apex 体感" }), communityEntry(2, { game: "Halo", output: "xbox_360" })];
    expect(filterCommunity(entries, "apex   maker", "").map((e) => e.code)).toEqual(["PV-00000001"]);
    expect(filterCommunity(entries, "MAKER", "").map((e) => e.code)).toEqual(["PV-00000001", "PV-00000002"]);
    expect(filterCommunity(entries, "halo", "").map((e) => e.code)).toEqual(["PV-00000002"]);
    expect(filterCommunity(entries, "pv-00000001", "xbox_360")).toEqual([]);
  });

  it("checks a community preview against its entry", () => {
    const entry = communityEntry(3, { output: "dualsense" });
    expect(() => checkCommunityPreview(entry, { name: entry.name, virtual_gamepad: "dualsense" })).not.toThrow();
    expect(() => checkCommunityPreview(entry, { name: "别的名字", virtual_gamepad: "dualsense" })).toThrow(COMMUNITY_MISMATCH);
    expect(() => checkCommunityPreview(entry, { name: entry.name, virtual_gamepad: "none" })).toThrow(COMMUNITY_MISMATCH);
  });
});

// A local HTTPS server with a self-signed certificate, trusted by this test process only.
describe("catalogue over HTTPS", () => {
  let server: Server;
  let base = "";
  let dir = "";
  const routes = new Map<string, (res: ServerResponse) => void>();
  const hits: string[] = [];
  const json = (value: unknown) => (res: ServerResponse) => {
    res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
    res.end(JSON.stringify(value));
  };

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "pivora-tls-"));
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
      "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")], { stdio: "ignore" });
    process.env.NODE_TLS_REJECT_UNAUTHORIZED = "0";
    server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) }, (req, res) => {
      hits.push(req.url ?? "");
      const route = routes.get(req.url ?? "");
      if (route) route(res);
      else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `https://127.0.0.1:${(server.address() as AddressInfo).port}/community-configs/`;
  }, 60_000);
  afterAll(() => {
    server?.closeAllConnections();
    server?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  const at = (name: string) => `/community-configs/${name}`;
  const catalogue = (timeoutMs?: number) => new CommunityCatalogue({ base, timeoutMs });

  it("loads, caches and finds a code typed in lower case", async () => {
    routes.set(at("index.json"), json(doc([communityEntry(0xabc)])));
    const c = catalogue();
    expect((await c.load(false)).fromCache).toBe(false);
    expect((await c.load(false)).fromCache).toBe(true);
    expect((await c.find("pv-00000abc")).name).toBe("体感射击 2748");
  });

  it("fetches once more when a code misses the cache, then reports it missing", async () => {
    routes.set(at("index.json"), json(doc([communityEntry(1)])));
    const c = catalogue();
    await c.load(false);
    routes.set(at("index.json"), json(doc([communityEntry(1), communityEntry(2)])));
    hits.length = 0;
    expect((await c.find("PV-00000002")).code).toBe("PV-00000002");
    expect(hits).toEqual([at("index.json")]);
    hits.length = 0;
    await expect(c.find("PV-00000009")).rejects.toThrow(COMMUNITY_NOT_FOUND);
    expect(hits).toEqual([at("index.json")]);
  });

  it.each([
    ["a duplicate code", json(doc([communityEntry(1), communityEntry(1)])), CATALOGUE_INVALID],
    ["text that is not JSON", (res: ServerResponse) => res.end("{"), CATALOGUE_INVALID],
    ["text that is not UTF-8", (res: ServerResponse) => res.end(Buffer.from([0x7b, 0xff, 0x7d])), CATALOGUE_INVALID],
    ["a failed response", (res: ServerResponse) => { res.writeHead(500); res.end(); }, READ_FAILED],
    ["a redirect", (res: ServerResponse) => { res.writeHead(302, { location: "https://127.0.0.1:1/elsewhere" }); res.end(); }, READ_FAILED],
    ["a declared length too large", (res: ServerResponse) => { res.writeHead(200, { "content-length": String(512 * 1024 + 1) }); res.write("{"); }, TOO_LARGE],
    ["a stream past 512 KiB", (res: ServerResponse) => {
      res.writeHead(200);
      // Keeps writing without an end: the reader must give up on its own.
      const chunk = Buffer.alloc(64 * 1024, 0x20);
      const pump = () => { while (!res.destroyed && res.write(chunk)); if (!res.destroyed) res.once("drain", pump); };
      pump();
    }, TOO_LARGE],
  ])("refuses %s", async (_, route, message) => {
    routes.set(at("index.json"), route);
    await expect(catalogue().load(true)).rejects.toThrow(message);
  });

  it("gives up after its time-out and on the caller's abort", async () => {
    routes.set(at("index.json"), () => undefined);
    await expect(catalogue(200).load(true)).rejects.toThrow(CONNECT_FAILED);
    const abort = new AbortController();
    const pending = catalogue().load(true, abort.signal);
    abort.abort();
    await expect(pending).rejects.toThrow();
  });

  it("says that a build without a catalogue has none, without asking the network", async () => {
    let asked = 0;
    const c = new CommunityCatalogue({
      base: "",
      fetch: () => {
        asked++;
        return Promise.reject(new Error("fetched"));
      },
    });
    await expect(c.load(true)).rejects.toThrow(NO_CATALOGUE);
    await expect(c.find("PV-00000000")).rejects.toThrow(NO_CATALOGUE);
    expect(asked).toBe(0);
  });

  it("reports a connection failure", async () => {
    const c = new CommunityCatalogue({ base: "https://127.0.0.1:1/community-configs/" });
    await expect(c.load(true)).rejects.toThrow(CONNECT_FAILED);
  });

  it("downloads a profile text beside the catalogue", async () => {
    const entry = communityEntry(5);
    routes.set(at(`profiles/${entry.sha256}.toml`), (res) => res.end('name = "体感射击 5"\n'));
    await expect(catalogue().profile(entry)).resolves.toBe('name = "体感射击 5"\n');
  });
});
