// Runs the page global's round trips inside a WebKit window and reports what it saw.
const pivora = window.__PIVORA__;
const results = {};
const expectRejection = (promise) => promise.then((v) => ({ resolved: v }), (e) => e);
const settle = async (predicate) => {
  for (let i = 0; i < 200; i++) {
    if (await predicate()) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return false;
};

try {
  results.echo = await pivora.invoke("echo", { value: { a: [1, "二"] } });
  results.fail = await expectRejection(pivora.invoke("fail", { message: "请先选择配置" }));
  results.unknown = await expectRejection(pivora.invoke("nope"));
  results.whoami = await pivora.invoke("whoami");

  const heard = [];
  const stop = await pivora.listen("ping", (e) => heard.push(e.payload));
  await pivora.invoke("emit_to", { label: "main", event: "ping", payload: 1 });
  results.heardBeforeReply = [...heard];
  await stop();
  await pivora.invoke("emit_to", { label: "main", event: "ping", payload: 2 });
  await pivora.invoke("echo", {});
  results.heardAfterStop = [...heard];

  const messages = [];
  const channel = pivora.channel((m) => messages.push(m.n));
  results.progress = await pivora.invoke("progress", { channel, count: 5 });
  results.messages = messages;

  results.theme = await pivora.theme.get();
  results.alert = window.alert("这不应出现");
  results.confirm = window.confirm("这也不应出现");

  results.size = await pivora.invoke("window_size", {});
  await pivora.invoke("set_window_size", { width: 300, height: 200 });
  await settle(async () => (await pivora.invoke("window_size", {}))[0] !== results.size[0]);
  results.shrunk = await pivora.invoke("window_size", {});

  const before = await pivora.invoke("refused_navigations");
  const link = document.createElement("a");
  link.href = "https://example.invalid/";
  document.body.appendChild(link);
  link.click();
  results.navigationRefused = await settle(
    async () => (await pivora.invoke("refused_navigations")) > before,
  );
  results.stillHere = location.href;
} catch (e) {
  results.error = String(e);
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
results.passed =
  !results.error &&
  same(results.echo, { a: [1, "二"] }) &&
  results.fail === "请先选择配置" &&
  results.unknown === "command nope not found" &&
  results.whoami === "main" &&
  same(results.heardBeforeReply, [1]) &&
  same(results.heardAfterStop, [1]) &&
  results.progress === "done" &&
  same(results.messages, [1, 2, 3, 4, 5]) &&
  results.theme === "dark" &&
  results.alert === undefined &&
  results.confirm === false &&
  same(results.size, [1120, 780]) &&
  results.shrunk[0] >= 960 &&
  results.shrunk[1] >= 640 &&
  results.navigationRefused === true &&
  results.stillHere.startsWith("pivora://localhost/");
await pivora.invoke("report", results);
