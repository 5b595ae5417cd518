// The page global `window.__PIVORA__` (see PAGE_GLOBAL.md), the same in every backend. The
// shell puts its transport settings in place of the marker below and the window's start script
// after this file; both run before any script of the page.
(() => {
  "use strict";
  const config = /*PIVORA_CONFIG*/ {};
  if (window.__PIVORA__) return;

  const listeners = new Map(); // local id -> {event, handler}
  const channels = new Map(); // channel id -> onmessage
  let nextListener = 1;
  let nextChannel = 1;
  // Items from the shell carry a rising sequence number; a reply names the last item sent before
  // it, and settles only once that item was delivered, so progress always comes before the end.
  let delivered = 0;
  let waiters = [];

  const report = (error) => setTimeout(() => { throw error; });

  function deliver(item) {
    if (typeof item.seq !== "number" || item.seq <= delivered) return;
    delivered = item.seq;
    if (item.kind === "event") {
      for (const l of [...listeners.values()]) {
        if (l.event !== item.event) continue;
        try { l.handler({ event: item.event, payload: item.payload }); } catch (e) { report(e); }
      }
    } else if (item.kind === "channel") {
      const onmessage = channels.get(item.id);
      if (onmessage) {
        try { onmessage(item.message); } catch (e) { report(e); }
      }
    }
    const ready = waiters.filter((w) => w.seq <= delivered);
    waiters = waiters.filter((w) => w.seq > delivered);
    for (const w of ready) w.resolve();
  }

  function delivered_through(seq) {
    if (!(seq > delivered)) return Promise.resolve();
    return new Promise((resolve) => {
      waiters.push({ seq, resolve });
      // A stream that stopped must not hold a reply for ever.
      setTimeout(resolve, 5000);
    });
  }

  const transports = {
    webkit() {
      const handler = window.webkit.messageHandlers.pivora;
      return {
        call(kind, body) {
          return handler.postMessage(JSON.stringify({ kind, body })).then((text) => JSON.parse(text));
        },
        start() {},
        report_focus() {},
      };
    },
    bridge() {
      const base = config.base;
      // Tells this page's calls from those of the page the window showed before it.
      const instance = Math.random().toString(36).slice(2) + Date.now().toString(36);
      const post = (path, body) =>
        fetch(base + path, {
          method: "POST",
          cache: "no-store",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(Object.assign({ instance }, body)),
        });
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

      // Once the program behind the page has ended, the page asks nothing more of it: calls fail
      // at once, a note says so, and one slow probe looks for a program that answers at this
      // address again, whereupon the page loads afresh from it.
      const CLOSED = "bridge: the program has closed";
      // The focus the program was last told of and the one to tell it.
      const focus = { told: null, want: null, busy: false };
      let closed = false;
      let probing = null;
      // Whether a program answers at this address at all: a refusal (403: the window or its
      // token has gone) is an answer, a failed connection is not. Reloading needs a page that
      // knows this window's token again.
      const reachable = () =>
        fetch(base + "global.js", { cache: "no-store" }).then(() => true, () => false);
      const alive = () =>
        fetch(base + "global.js", { cache: "no-store" }).then((r) => r.ok, () => false);
      function show_closed() {
        let english = false;
        try { english = window.localStorage.getItem("pivora-language") === "en"; } catch (e) {}
        const note = document.createElement("div");
        note.id = "pivora-closed";
        note.setAttribute("role", "status");
        note.textContent = english
          ? "Pivora has closed. This page reconnects by itself when Pivora runs again."
          : "Pivora 已关闭。再次运行 Pivora 后，此页面会自动重新连接。";
        Object.assign(note.style, {
          margin: "0", border: "none", padding: "10px 16px", background: "#b3261e", color: "#fff",
          textAlign: "center", font: "14px/1.5 system-ui, sans-serif",
        });
        // A page that keeps a place for such notices (the main window, under its toolbar) has
        // the note there, in its flow, so that it covers none of the page's controls.
        const place = document.querySelector("[data-pivora-notices]");
        if (place) {
          place.prepend(note);
          return;
        }
        Object.assign(note.style, {
          position: "fixed", inset: "0 0 auto 0", width: "auto", zIndex: "2147483647",
          boxShadow: "0 2px 10px rgba(0, 0, 0, 0.35)",
        });
        (document.body || document.documentElement).appendChild(note);
        // Above an open modal dialog too, which sits in the top layer.
        if (typeof note.showPopover === "function") {
          note.popover = "manual";
          note.showPopover();
        }
      }
      function close() {
        if (closed) return;
        closed = true;
        show_closed();
        let delay = 1000;
        const probe = async () => {
          if (await alive()) return window.location.reload();
          delay = Math.min(delay * 2, 5000);
          setTimeout(probe, delay);
        };
        setTimeout(probe, delay);
      }
      // A request failed to connect: one probe tells a program that has gone from a passing
      // failure.
      function suspect() {
        if (closed) return Promise.resolve(true);
        if (!probing) {
          probing = reachable().then((up) => {
            probing = null;
            if (!up) close();
            return !up;
          });
        }
        return probing;
      }

      return {
        async call(kind, body) {
          if (closed) return { ok: false, error: CLOSED, seq: 0 };
          let r;
          try {
            r = await post(kind, body);
          } catch (e) {
            return { ok: false, error: (await suspect()) ? CLOSED : "bridge: " + e.message, seq: 0 };
          }
          if (r.ok) return r.json();
          return { ok: false, error: "bridge: HTTP " + r.status, seq: 0 };
        },
        async start() {
          const decoder = new TextDecoder();
          while (!closed) {
            let response;
            try {
              response = await post("events", {});
            } catch (e) {
              if (await suspect()) return;
              await sleep(200);
              continue;
            }
            if (response.status === 403) return; // the window is gone
            if (!response.ok || !response.body) {
              await sleep(200);
              continue;
            }
            const reader = response.body.getReader();
            let pending = "";
            try {
              for (;;) {
                const { value, done } = await reader.read();
                if (done) break;
                pending += decoder.decode(value, { stream: true });
                let end;
                while ((end = pending.indexOf("\n")) >= 0) {
                  const line = pending.slice(0, end);
                  pending = pending.slice(end + 1);
                  if (line) deliver(JSON.parse(line));
                }
              }
            } catch (e) {
              // the connection dropped: open a new stream
            }
          }
        },
        // One report at a time, each of the latest state: reports sent side by side could reach
        // the program in another order than the page's focus changed.
        report_focus(focused) {
          focus.want = focused;
          if (focus.busy || closed) return;
          focus.busy = true;
          (async () => {
            while (!closed && focus.want !== focus.told) {
              const value = focus.want;
              try {
                const response = await post("focus", { focused: value });
                if (!response.ok) break;
              } catch (e) {
                break;
              }
              focus.told = value;
            }
            focus.busy = false;
          })();
        },
      };
    },
  };
  const transport = transports[config.transport]();

  async function call(kind, body) {
    const reply = await transport.call(kind, body);
    await delivered_through(reply.seq);
    if (reply.ok) return reply.value;
    throw String(reply.error);
  }
  const op = (name, args) => call("op", { op: name, args: args || {} });

  class PivoraChannel {
    constructor(onmessage) {
      this.id = nextChannel++;
      channels.set(this.id, onmessage);
      Object.freeze(this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return { __pivora_channel__: this.id }; }
  }

  const global = {
    version: 1,
    invoke(command, args) {
      if (typeof command !== "string") return Promise.reject("invalid arguments for invoke: command");
      let body;
      try {
        body = JSON.stringify({ command, args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject("invalid arguments for invoke: " + e.message);
      }
      return call("invoke", JSON.parse(body));
    },
    async listen(event, handler) {
      if (typeof event !== "string" || typeof handler !== "function") {
        throw "invalid arguments for event.listen: an event name and a function";
      }
      const local = nextListener++;
      listeners.set(local, { event, handler });
      let id;
      try {
        id = await op("event.listen", { event });
      } catch (e) {
        listeners.delete(local);
        throw e;
      }
      let done = false;
      return async () => {
        if (done) return;
        done = true;
        listeners.delete(local);
        await op("event.unlisten", { id });
      };
    },
    channel(onmessage) {
      if (typeof onmessage !== "function") throw "invalid arguments for channel: a function";
      return new PivoraChannel(onmessage);
    },
    theme: Object.freeze({
      get: () => op("window.theme"),
      set: (theme) => op("window.set_theme", { theme: theme === undefined ? null : theme }),
    }),
    dialog: Object.freeze({
      open: (options) => op("dialog.open", options || {}),
      save: (options) => op("dialog.save", options || {}),
    }),
  };
  Object.defineProperty(window, "__PIVORA__", { value: Object.freeze(global), enumerable: true });
  Object.defineProperty(window, "__PIVORA_DELIVER__", { value: deliver });

  window.alert = () => {};
  window.confirm = () => false;
  window.prompt = () => null;

  // The program knows a window's focus only from its page. A page that has the focus when it
  // loads gets no focus event, nor does one clicked while it has it: each says so itself.
  const report_focus_now = () => transport.report_focus(document.hasFocus());
  window.addEventListener("focus", () => transport.report_focus(true));
  window.addEventListener("blur", () => transport.report_focus(false));
  window.addEventListener("pointerdown", report_focus_now, true);
  transport.start();
  report_focus_now();
})();
