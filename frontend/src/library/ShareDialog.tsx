// "输入配置码": previews a shared profile, a game group or a community entry, then adds it.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/client";
import type { Profile } from "../bridge/types";
import { translateText } from "../i18n/translate";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import { inputChordLabel, outputChordLabel } from "../vocab/inputs";
import { gyroModeText } from "../workbench/summary";
import { type CommunityEntry, checkCommunityPreview, OUTPUT_NAMES } from "./catalogue";
import type { SharedGamePreview, SharedProfilePreview, ShareSource } from "./commands";
import { communityCatalogue } from "./CommunityList";
import { Destination } from "./Destination";
import { gamesOf } from "./games";
import { destinationArgs, destinationReady, gameNameTaken, NAME_LIMIT, SHARE_CODE_LIMIT, shareCodeKind, uniqueGameName } from "./names";
import { format } from "./text";
import { libraryView } from "./view-state";

type Preview =
  | { kind: "profile"; source: ShareSource; preview: SharedProfilePreview; entry?: CommunityEntry }
  | { kind: "game"; code: string; preview: SharedGamePreview };

export const INVALID_CODE = "请输入有效的配置码";

function ProfileSummary({ profile }: { profile: Profile }) {
  const gyro = profile.gyro;
  const mode = gyroModeText(profile);
  const passThrough = gyro?.output === "ds4_imu" || gyro?.output === "dualsense_imu";
  const activation = (gyro?.activation ?? "").trim();
  const layers = [{ name: translateText("基础层"), actions: profile.actions }, ...(profile.layers ?? []).map((l) => ({ name: l.name ?? "", actions: l.actions }))];
  return (
    <>
      <dl className="share-summary">
        <dt>输出方式</dt>
        <dd>{OUTPUT_NAMES[profile.virtual_gamepad ?? "none"] ?? profile.virtual_gamepad}</dd>
        <dt>体感控制</dt>
        <dd>{gyro?.enabled ? mode : "体感已关闭"}</dd>
        {gyro?.enabled && (
          <>
            <dt>开启方式</dt>
            <dd translate="no">
              {activation === ""
                ? translateText("始终开启")
                : `${translateText(gyro.activation_mode === "toggle" ? "切换" : "按住")} · ${inputChordLabel(activation)}`}
            </dd>
            {!passThrough && (
              <>
                <dt>体感灵敏度</dt>
                <dd translate="no">{`${(typeof gyro.sensitivity === "number" ? gyro.sensitivity : 1).toFixed(2)}×`}</dd>
              </>
            )}
          </>
        )}
      </dl>
      <details className="share-actions">
        <summary>查看动作映射</summary>
        {layers.map((layer, i) => (
          <div key={i}>
            <p className="choice-heading" translate="no">
              {layer.name}
            </p>
            <ul className="plain-list" translate="no">
              {layer.actions.map((a, j) => (
                <li key={j}>{`${a.name ?? ""}  ${a.input ? inputChordLabel(a.input) : translateText("待绑定手柄")} → ${outputChordLabel(a.output ?? "")}`}</li>
              ))}
            </ul>
          </div>
        ))}
      </details>
    </>
  );
}

export function ShareDialog({ store, state, entry, destination: given }: PageProps & { entry?: CommunityEntry; destination?: string }) {
  const games = gamesOf(state.workspace?.settings);
  const [code, setCode] = useState("");
  const [checking, setChecking] = useState(false);
  const [preview, setPreview] = useState<Preview>();
  const [failedEntry, setFailedEntry] = useState<CommunityEntry | undefined>(undefined);
  const [error, setError] = useState<string>();
  const [destination, setDestination] = useState(given ?? "");
  const [gameName, setGameName] = useState("");
  const [groupName, setGroupName] = useState("");
  const [saving, setSaving] = useState(false);
  const bridge = store.bridge!;

  const showProfile = (next: Preview & { kind: "profile" }) => {
    const sharer = next.preview.game_name ?? next.entry?.game ?? "";
    const match = games.find((g) => g.name.trim().toLowerCase() === sharer.trim().toLowerCase());
    setDestination(given ?? match?.id ?? "");
    setGameName(sharer);
    setPreview(next);
  };

  const previewCommunity = async (found: CommunityEntry) => {
    setFailedEntry(found);
    const content = await communityCatalogue.profile(found);
    const source: ShareSource = { kind: "community", content, sha256: found.sha256 };
    const result = await bridge.invoke("preview_shared_profile", { source });
    checkCommunityPreview(found, result.profile);
    setFailedEntry(undefined);
    showProfile({ kind: "profile", source, preview: result, entry: found });
  };

  const check = async (text: string, community?: CommunityEntry) => {
    setError(undefined);
    const kind = community ? "community" : shareCodeKind(text);
    if (!kind) {
      setError(INVALID_CODE);
      return;
    }
    setChecking(true);
    try {
      await store.runner.run(
        async () => {
          if (community) await previewCommunity(community);
          else if (kind === "game") {
            const result = await bridge.invoke("preview_shared_game", { code: text.trim() });
            setGroupName(uniqueGameName(result.name, games));
            setPreview({ kind: "game", code: text.trim(), preview: result });
          } else if (kind === "community") await previewCommunity(await communityCatalogue.find(text));
          else {
            const source: ShareSource = { kind: "code", code: text.trim() };
            showProfile({ kind: "profile", source, preview: await bridge.invoke("preview_shared_profile", { source }) });
          }
        },
        { reportToCaller: true },
      );
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setChecking(false);
    }
  };

  useEffect(() => {
    if (entry) void check(entry.code, entry);
  }, []);

  const paste = async () => {
    setError(undefined);
    try {
      const text = (await bridge.invoke("read_profile_code")) ?? "";
      setCode(text);
      await check(text);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const submit = async () => {
    if (!preview) return;
    setSaving(true);
    setError(undefined);
    try {
      await store.runner.run(
        async () => {
          if (preview.kind === "profile") {
            const added = await bridge.invoke("import_shared_profile", { source: preview.source, ...destinationArgs(destination, gameName) });
            const keep = store.flags.dirty || store.measuring;
            await store.loadWorkspace(keep ? undefined : added.id);
            libraryView(store).set({ source: "local" });
            store.closeDialog();
            store.toast("已添加到本地", false);
          } else {
            if (gameNameTaken(groupName, games)) throw new Error("已有同名游戏");
            const id = await bridge.invoke("import_shared_game", { code: preview.code, name: groupName.trim() });
            store.closeDialog();
            libraryView(store).set({ source: "local", browse: id, selection: new Set() });
            try {
              await reloadOrThrow(store);
              store.toast("已添加整组配置", false);
            } catch (failure) {
              store.toast(`${translateText("整组配置已导入，刷新配置库失败：")}${errorText(failure)}`, true);
            }
          }
        },
        { reportToCaller: true },
      );
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const title = preview?.kind === "game" ? "预览整组配置" : entry || (preview?.kind === "profile" && preview.entry) ? "预览配置" : "输入配置码";
  const busy = state.busy || checking || saving;
  const close = () => !saving && store.closeDialog();
  const community = preview?.kind === "profile" ? preview.entry : undefined;
  const ready =
    preview?.kind === "profile"
      ? destinationReady(destination, gameName)
      : preview?.kind === "game"
        ? groupName.trim() !== ""
        : code.trim() !== "";

  return (
    <Dialog
      title={title}
      description={preview ? undefined : "粘贴好友分享的单份或整组配置码，也支持社区短码。"}
      className="wide"
      onClose={close}
      onSubmit={() => {
        if (busy || !ready) return;
        if (failedEntry && !preview) void check(failedEntry.code, failedEntry);
        else if (preview) void submit();
        else void check(code);
      }}
      error={error}
      actions={
        <>
          {preview && !entry && (
            <button type="button" className="button" disabled={busy} onClick={() => setPreview(undefined)}>
              换一个配置码
            </button>
          )}
          <button type="button" className="button" disabled={saving} onClick={close}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={busy || (!ready && !failedEntry)}>
            {failedEntry && !preview ? "重试" : !preview ? "预览配置" : preview.kind === "game" ? "导入整组配置" : "添加到本地"}
          </button>
        </>
      }
    >
      {checking && <p className="muted">正在检查配置…</p>}
      {!preview && !entry && (
        <>
          <label className="stacked">
            <span className="field-label">配置码</span>
            <textarea
              className="text-entry code-entry"
              rows={3}
              maxLength={SHARE_CODE_LIMIT}
              placeholder="PV1.… / PVG1.…"
              value={code}
              disabled={busy}
              onChange={(e) => setCode(e.target.value)}
            />
          </label>
          <div className="row">
            <button type="button" className="button" disabled={busy} onClick={() => void paste()}>
              粘贴并预览
            </button>
          </div>
        </>
      )}
      {preview?.kind === "profile" && (
        <>
          <p className="preview-name" translate="no">
            {preview.preview.profile.name}
          </p>
          {preview.source.kind === "code" && preview.preview.game_name && (
            <p className="muted">
              分享者的游戏<span translate="no">{` · ${preview.preview.game_name}`}</span>
            </p>
          )}
          {community && (
            <div className="community-source">
              <p className="muted plain" translate="no">
                {[community.game, community.controller, community.author].join(" · ")}
              </p>
              <p className="plain" translate="no">
                {community.description}
              </p>
              {community.notes && (
                <p className="plain muted" translate="no">
                  {community.notes}
                </p>
              )}
              <button
                type="button"
                className="button small"
                disabled={busy}
                onClick={() => void store.runner.run(() => bridge.invoke("copy_community_code", { code: community.code }), { success: "配置码已复制" })}
              >
                复制短码 · <span translate="no">{community.code}</span>
              </button>
            </div>
          )}
          <Destination games={games} value={destination} newGameName={gameName} disabled={busy} onChange={setDestination} onNewGameName={setGameName} />
          <ProfileSummary profile={preview.preview.profile} />
          {preview.preview.custom_filters > 0 && <p className="note">此配置包含自定义滤波脚本。导入后脚本为关闭状态，可在进阶设置中查看。</p>}
        </>
      )}
      {preview?.kind === "game" && (
        <>
          <label className="stacked">
            <span className="field-label">导入为新游戏</span>
            <input className="text-entry" maxLength={NAME_LIMIT} value={groupName} disabled={busy} onChange={(e) => setGroupName(e.target.value)} />
          </label>
          <p className="muted">{format("包含 {0} 份配置", preview.preview.profiles.length)}</p>
          <ul className="group-list">
            {preview.preview.profiles.map((p, i) => (
              <li key={i}>
                <span translate="no">{p.name}</span>
                {preview.preview.default_profile === i && <span className="badge">默认配置</span>}
                <span className="muted small">{OUTPUT_NAMES[p.output] ?? p.output}</span>
                <span className="muted small">{format("共 {0} 层", p.layers)}</span>
              </li>
            ))}
          </ul>
          {preview.preview.use_game_rules && <p className="muted">包含游戏专用切换规则</p>}
          {preview.preview.custom_filters > 0 && <p className="note">此配置包含自定义滤波脚本。导入后脚本为关闭状态，可在进阶设置中查看。</p>}
        </>
      )}
    </Dialog>
  );
}

async function reloadOrThrow(store: PageProps["store"]): Promise<void> {
  const bridge = store.bridge!;
  await bridge.invoke("workspace");
  await store.loadWorkspace();
}
