// "自动切换": cursor switching, keyboard and controller shortcut rules, and the in-game notice,
// globally or per game.
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/client";
import type { Settings } from "../bridge/types";
import { ChordEditor, Toggle } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { gameOf, gamesOf } from "../library/games";
import { engineActive, selectedDevice } from "../shell/derived";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import { inputChordLabel } from "../vocab/inputs";
import { keyboardKeys } from "../vocab/keys";
import { type SwitchTarget, switchTargetFromValue, switchTargetValue } from "../vocab/switch-target";
import type { PadMode } from "./pad-shortcut";
import { ALLOWED_KEYS, DEBOUNCE_INVALID, effectiveRules, MAX_RULES, parseDebounce, placeRule, type RuleSet, type Shortcut, type ShortcutRule, shortcutLabel } from "./rules";
import { ShortcutRecording } from "./shortcut-recording";

const GLOBAL = "";
const DURATIONS = [1000, 2500, 4000, 6000, 8000];
const NONE: SwitchTarget = { kind: "none" };

interface Option {
  value: string;
  label: string;
}

function targetLabel(target: SwitchTarget | undefined, options: Option[]): string {
  if (!target || target.kind === "none") return translateText("不切换");
  if (target.kind === "restore") return translateText("恢复切换前的配置");
  return options.find((o) => o.value === target.profile_id)?.label ?? target.profile_id;
}

export function SwitchingPage({ store, state }: PageProps) {
  const settings = state.workspace?.settings ?? ({} as Settings);
  const games = gamesOf(settings);
  const profiles = state.workspace?.profiles ?? [];
  const [scope, setScope] = useState(() => gameOf(games, state.draft?.id)?.id ?? GLOBAL);
  const [error, setError] = useState<string>();
  const [editing, setEditing] = useState<{ index: number | null } | undefined>();
  const game = games.find((g) => g.id === scope);
  const status = state.snapshot?.status;
  const runningGame = status && status.state !== "idle" && status.state !== "navigating" ? gameOf(games, status.profile_id ?? undefined) : undefined;
  const useGameRules = game?.use_game_rules === true;
  const ruleSet: RuleSet = game ? ((game.switching ?? {}) as RuleSet) : (settings as RuleSet);
  const rules = effectiveRules(game ? ruleSet : settings);
  const options: Option[] = useMemo(
    () =>
      (game ? profiles.filter((e) => game.profile_ids.includes(e.id)) : profiles).map((e) => {
        const g = gameOf(games, e.id);
        return { value: e.id, label: !game && g ? `${g.name} / ${e.profile.name}` : e.profile.name };
      }),
    [game, profiles, games],
  );
  const blocked = state.busy;

  const saveRules = async (changes: Partial<RuleSet>): Promise<void> => {
    setError(undefined);
    if (!game) {
      await store.runner.run(async () => {
        const bridge = store.bridge!;
        store.replaceSettings(await bridge.invoke("save_settings", { settings: { ...settings, ...changes } as Settings }));
      }, { reportToCaller: true });
      return;
    }
    const switching = {
      cursor_enabled: false,
      cursor_debounce_ms: 250,
      cursor_shown: NONE,
      cursor_hidden: NONE,
      shortcut_rules: rules,
      ...(game.switching ?? {}),
      ...changes,
    };
    await store.runner.run(async () => {
      store.replaceSettings(await store.bridge!.invoke("edit_game_library", { edit: { kind: "set_rules", id: game.id, switching } }));
    }, { reportToCaller: true });
  };
  const save = (changes: Partial<RuleSet>) => saveRules(changes).catch((failure: unknown) => setError(errorText(failure)));

  return (
    <div className="switching">
      {games.length > 0 && (
        <section className="card">
          <div className="row spread">
            <div>
              <h2>切换规则范围</h2>
              <p className="muted">运行时按正在使用的配置所属游戏选择规则。</p>
              {runningGame && (
                <p className="row">
                  <span className="badge live">引擎使用中</span>
                  <span translate="no">{runningGame.name}</span>
                </p>
              )}
            </div>
            <label className="stacked">
              <span className="field-label">编辑规则</span>
              <select value={scope} onChange={(e) => setScope(e.target.value)}>
                <option value={GLOBAL}>全局规则</option>
                {games.map((g) => (
                  <option key={g.id} value={g.id} translate="no">
                    {g.name}
                  </option>
                ))}
              </select>
            </label>
          </div>
          {game && (
            <>
              <Toggle
                label="使用游戏专用规则"
                checked={useGameRules}
                disabled={blocked}
                onChange={(enabled) =>
                  void store.runner
                    .run(async () => {
                      store.replaceSettings(await store.bridge!.invoke("edit_game_library", { edit: { kind: "enable_rules", id: game.id, enabled } }));
                    }, { reportToCaller: true })
                    .catch((failure: unknown) => setError(errorText(failure)))
                }
              />
              {useGameRules ? (
                <p className="muted">快捷键和光标切换都使用此游戏的专用规则。关闭后可恢复全局规则。</p>
              ) : (
                <p className="row">
                  <span className="muted">此游戏使用全局规则。 </span>
                  <button type="button" className="button small" onClick={() => setScope(GLOBAL)}>
                    编辑全局规则
                  </button>
                </p>
              )}
            </>
          )}
        </section>
      )}
      {error && (
        <p className="note error" role="alert">
          {error}
        </p>
      )}
      {(!game || useGameRules) && (
        <>
          <CursorSection ruleSet={ruleSet} options={options} disabled={blocked} onSave={save} />
          <section className="card">
            <div className="row spread">
              <div>
                <h2>快捷键切换</h2>
                <p className="muted">快捷键在映射或观察时生效。</p>
              </div>
              <button
                type="button"
                className="button primary"
                disabled={blocked || options.length === 0 || rules.length >= MAX_RULES}
                onClick={() => setEditing({ index: null })}
              >
                添加切换规则
              </button>
            </div>
            {rules.length === 0 ? (
              <p className="muted">暂无快捷键规则。</p>
            ) : (
              <ul className="rule-list">
                {rules.map((rule, i) => (
                  <li key={i} className="rule-row">
                    <span className="badge">{rule.trigger.kind === "keyboard" ? "键盘快捷键" : "手柄快捷键"}</span>
                    <strong translate="no">
                      {rule.trigger.kind === "keyboard" ? shortcutLabel(rule.trigger.key) : inputChordLabel(rule.trigger.input)}
                    </strong>
                    <span className="muted" translate="no">
                      {`→ ${targetLabel({ kind: "profile", profile_id: rule.target }, options)}`}
                    </span>
                    <span className="muted small">{rule.return_on_repeat ? "再次触发时返回" : "只切换到目标配置"}</span>
                    <span className="row end">
                      <button type="button" className="button small" disabled={blocked} onClick={() => setEditing({ index: i })}>
                        编辑
                      </button>
                      <button
                        type="button"
                        className="button small danger"
                        disabled={blocked}
                        onClick={() => void save({ shortcut_rules: rules.filter((_, j) => j !== i) })}
                      >
                        删除
                      </button>
                    </span>
                  </li>
                ))}
              </ul>
            )}
            <p className="muted small">
              <kbd>F12</kbd> 可停止映射并释放输出。
            </p>
          </section>
          {!game && <NoticeSection store={store} state={state} settings={settings} onSave={save} />}
        </>
      )}
      {editing && (
        <RuleDialog
          store={store}
          state={state}
          rules={rules}
          index={editing.index}
          options={options}
          onSave={(next) => saveRules({ shortcut_rules: next })}
          onClose={() => setEditing(undefined)}
        />
      )}
    </div>
  );
}

function TargetSelect(props: { label: string; value: SwitchTarget | undefined; options: Option[]; disabled: boolean; onChange(target: SwitchTarget): void }) {
  return (
    <label className="stacked">
      <span className="field-label">{props.label}</span>
      <select value={switchTargetValue(props.value ?? NONE)} disabled={props.disabled} onChange={(e) => props.onChange(switchTargetFromValue(e.target.value))}>
        <option value="none">不切换</option>
        <option value="restore">恢复切换前的配置</option>
        {props.options.map((o) => (
          <option key={o.value} value={o.value} translate="no">
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

function CursorSection(props: { ruleSet: RuleSet; options: Option[]; disabled: boolean; onSave(changes: Partial<RuleSet>): void }) {
  const stored = props.ruleSet.cursor_debounce_ms ?? 250;
  const [text, setText] = useState(String(stored));
  const [invalid, setInvalid] = useState(false);
  useEffect(() => setText(String(stored)), [stored]);
  const commit = () => {
    const value = parseDebounce(text);
    if (value === undefined) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    if (value !== stored) props.onSave({ cursor_debounce_ms: value });
  };
  return (
    <section className="card">
      <h2>光标显示状态</h2>
      <p className="muted">分别选择光标显示和隐藏时要使用的配置。</p>
      <Toggle label="启用光标自动切换" checked={props.ruleSet.cursor_enabled === true} disabled={props.disabled} onChange={(on) => props.onSave({ cursor_enabled: on })} />
      <div className="settings-grid">
        <TargetSelect label="光标显示时" value={props.ruleSet.cursor_shown} options={props.options} disabled={props.disabled} onChange={(t) => props.onSave({ cursor_shown: t })} />
        <TargetSelect label="光标隐藏时" value={props.ruleSet.cursor_hidden} options={props.options} disabled={props.disabled} onChange={(t) => props.onSave({ cursor_hidden: t })} />
        <label className="stacked">
          <span className="field-label">状态确认时间</span>
          <span className="row">
            <input
              className="number-entry"
              inputMode="numeric"
              aria-invalid={invalid}
              value={text}
              disabled={props.disabled}
              onChange={(e) => setText(e.target.value)}
              onBlur={commit}
              onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), commit())}
            />
            <span className="muted">ms</span>
          </span>
        </label>
      </div>
      {invalid && (
        <p className="note error" role="alert">
          {DEBOUNCE_INVALID}
        </p>
      )}
      <p className="muted small">光标状态需要保持这段时间才会切换；0 表示不额外等待。检测约每 50 毫秒进行一次。</p>
    </section>
  );
}

function NoticeSection(props: PageProps & { settings: Settings; onSave(changes: Partial<Settings>): void }) {
  const { store, state, settings } = props;
  const [error, setError] = useState<string>();
  const enabled = settings.overlay_enabled !== false;
  const duration = typeof settings.overlay_duration_ms === "number" ? settings.overlay_duration_ms : 2500;
  const choices = [...new Set([...DURATIONS, duration])].sort((a, b) => a - b);
  return (
    <section className="card">
      <h2>游戏内配置提示</h2>
      <Toggle label="启用配置提示" checked={enabled} disabled={state.busy} onChange={(on) => props.onSave({ overlay_enabled: on })} />
      <div className="row">
        <label className="stacked">
          <span className="field-label">显示时长</span>
          <select value={duration} disabled={state.busy} onChange={(e) => props.onSave({ overlay_duration_ms: Number(e.target.value) })}>
            {choices.map((ms) => (
              <option key={ms} value={ms} translate="no">
                {`${ms / 1000}${translateText(" 秒")}`}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className="button"
          disabled={state.busy}
          onClick={() => {
            setError(undefined);
            void store.runner
              .run(() => store.bridge!.invoke("preview_overlay"), { reportToCaller: true })
              .catch((failure: unknown) => setError(errorText(failure)));
          }}
        >
          预览配置提示
        </button>
      </div>
      {error && <p className="note error">{error}</p>}
      <div className="notice-sample" aria-hidden="true">
        <span translate="no">{state.draft?.profile.name ?? translateText("体感瞄准")}</span>
      </div>
      <p className="muted small">提示显示在游戏画面右下角，不抢焦点，也不拦截点击；独占全屏的游戏可能无法显示。</p>
    </section>
  );
}

function RuleDialog(
  props: PageProps & { rules: ShortcutRule[]; index: number | null; options: Option[]; onSave(rules: ShortcutRule[]): Promise<void>; onClose(): void },
) {
  const { store, state, index, options } = props;
  const existing = index === null ? undefined : props.rules[index];
  const [kind, setKind] = useState<"keyboard" | "gamepad">(existing?.trigger.kind ?? "keyboard");
  const [key, setKey] = useState<Shortcut | undefined>(existing?.trigger.kind === "keyboard" ? existing.trigger.key : undefined);
  const [chord, setChord] = useState(existing?.trigger.kind === "gamepad" ? existing.trigger.input : "");
  const [target, setTarget] = useState(existing?.target ?? "");
  const [back, setBack] = useState(existing?.return_on_repeat ?? true);
  const [mode, setMode] = useState<PadMode>("controls");
  const [phase, setPhase] = useState<"idle" | "preparing" | "recording">("idle");
  const [preview, setPreview] = useState<readonly string[]>([]);
  const [message, setMessage] = useState<string>();
  const [error, setError] = useState<string>();
  const recording = useMemo(
    () =>
      new ShortcutRecording(store, store.bridge!, {
        onPhase: setPhase,
        onMessage: setMessage,
        onPreview: setPreview,
        onKey: (shortcut) => {
          setKey(shortcut);
          setMessage(undefined);
        },
        onChord: (value) => {
          setChord(value);
          setMessage(undefined);
        },
      }),
    [store],
  );
  useEffect(() => () => void recording.stop(), [recording]);
  const trigger = kind === "keyboard" ? (key ? { kind, key } : undefined) : chord ? { kind, input: chord } : undefined;
  const ready = trigger !== undefined && options.some((o) => o.value === target) && phase === "idle" && !state.busy;
  const split = (selectedDevice(state.snapshot, state.devicePath)?.touchpads ?? 0) >= 2;
  const submit = async () => {
    if (!trigger) return;
    setError(undefined);
    try {
      await props.onSave(placeRule(props.rules, { trigger: trigger as ShortcutRule["trigger"], target, return_on_repeat: back }, index));
      props.onClose();
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const close = () => {
    void recording.stop();
    props.onClose();
  };
  const hint =
    preview.length > 0
      ? inputChordLabel(preview.join("+"))
      : translateText(mode === "outer" ? "推到要录入的外圈方向，再松开摇杆。" : mode === "regions" ? "请让摇杆回中，再推到要录入的区域并松开。" : "请先松开已有按键，再按住所需组合并全部松开。");
  return (
    <Dialog
      title={index === null ? "添加切换规则" : "编辑切换规则"}
      className="wide"
      onClose={close}
      onSubmit={() => ready && void submit()}
      error={error}
      actions={
        <>
          <button type="button" className="button" onClick={close}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={!ready}>
            保存
          </button>
        </>
      }
    >
      <div className="stacked">
        <span className="field-label">触发条件</span>
        <div className="segmented" role="group" aria-label="触发条件">
          <button type="button" className="button" aria-pressed={kind === "keyboard"} disabled={phase !== "idle"} onClick={() => setKind("keyboard")}>
            键盘快捷键
          </button>
          <button type="button" className="button" aria-pressed={kind === "gamepad"} disabled={phase !== "idle"} onClick={() => setKind("gamepad")}>
            手柄快捷键
          </button>
        </div>
      </div>
      <label className="stacked">
        <span className="field-label">目标配置</span>
        <select value={target} required onChange={(e) => setTarget(e.target.value)}>
          <option value="" disabled>
            选择配置
          </option>
          {options.map((o) => (
            <option key={o.value} value={o.value} translate="no">
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <Toggle label="再次触发时返回" checked={back} onChange={setBack} />
      {kind === "keyboard" ? (
        <div className="shortcut-box">
          <div className="row">
            <strong className="shortcut-current" translate="no">
              {shortcutLabel(key)}
            </strong>
            <label className="stacked">
              <span className="visually-hidden">选择键盘按键</span>
              <select
                aria-label="选择键盘按键"
                value=""
                disabled={phase !== "idle"}
                onChange={(e) => e.target.value && setKey({ key: e.target.value, ctrl: false, alt: false, shift: false })}
              >
                <option value="">选择键盘按键</option>
                {keyboardKeys
                  .filter((k) => ALLOWED_KEYS.includes(k.name))
                  .map((k) => (
                    <option key={k.name} value={k.name} translate="no">
                      {k.label}
                    </option>
                  ))}
              </select>
            </label>
            {phase === "idle" ? (
              <button type="button" className="button" disabled={state.busy} onClick={() => { setMessage(undefined); void recording.startKeyboard(); }}>
                录入快捷键
              </button>
            ) : (
              <>
                <span className="badge live">{phase === "preparing" ? "正在准备…" : "请按下快捷键…"}</span>
                <button type="button" className="button" data-capture-cancel onClick={() => void recording.stop()}>
                  取消录入
                </button>
              </>
            )}
          </div>
          <p className="muted small">请按单键或组合键。Esc 取消录入，录入期间暂停游戏输出和自动切换。</p>
        </div>
      ) : (
        <div className="shortcut-box">
          <p className="muted small">支持手柄单键、触摸、摇杆方向与内外圈，最多可组合 4 个输入。</p>
          <div className="row">
            <strong translate="no">{chord ? inputChordLabel(chord) : translateText("未绑定")}</strong>
            <button type="button" className="button small" disabled={phase !== "idle"} onClick={() => setChord("left_stick_outer")}>
              使用左摇杆外圈
            </button>
          </div>
          <ChordEditor value={chord} onChange={setChord} store={store} disabled={phase !== "idle"} split={split} />
          <div className="row">
            <div className="segmented" role="group" aria-label="录入方式">
              {(
                [
                  ["controls", "按键与方向"],
                  ["regions", "摇杆内外圈"],
                  ["outer", "四向外圈"],
                ] as const
              ).map(([value, label]) => (
                <button key={value} type="button" className="button small" aria-pressed={mode === value} disabled={phase !== "idle"} onClick={() => setMode(value)}>
                  {label}
                </button>
              ))}
            </div>
            {phase === "idle" ? (
              <button type="button" className="button" disabled={state.busy || engineActive(state.snapshot?.status) === undefined} onClick={() => { setMessage(undefined); void recording.startPad(mode, split); }}>
                录入手柄切换快捷键
              </button>
            ) : (
              <button type="button" className="button" data-capture-cancel onClick={() => void recording.stop()}>
                取消录入
              </button>
            )}
            <button type="button" className="button small" disabled={phase !== "idle" || chord === ""} onClick={() => setChord("")}>
              清除手柄快捷键
            </button>
          </div>
          {phase === "recording" && (
            <p className="note" translate="no">
              {`${hint} ${translateText("录入期间暂停游戏输出，手柄保持连接。Esc 取消，录入后点击保存。")}`}
            </p>
          )}
          <p className="muted small">摇杆内外圈使用当前运行配置基础层的死区和外圈设置。View + Menu 保留用于操作界面。</p>
        </div>
      )}
      {message && (
        <p className="note error" role="alert">
          {message}
        </p>
      )}
    </Dialog>
  );
}

