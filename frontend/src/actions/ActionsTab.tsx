// The action mapping tab: a controller diagram with the entries each control carries, a
// searchable table grouped by input, the tools that add entries, the recording bar and the live
// trigger states, and the editors each entry opens.
import { openBatchFill } from "../batch/session";
import { useMemo, useState } from "react";
import type { Action, GamepadBinding, Layer, MotionBinding, Profile, TurnBinding } from "../bridge/types";
import { Controller, ControllerLayoutPicker } from "../controller/Controller";
import { useControllerLayout } from "../controller/layout-preference";
import { layoutLabel } from "../controller/vocabulary";
import { translateText } from "../i18n/translate";
import { selectedDevice } from "../shell/derived";
import type { PageProps } from "../ui/MainWindow";
import { inputChordLabel, outputChordLabel, splitChord } from "../vocab/inputs";
import { ActionEditor } from "./ActionEditor";
import { BindingEditor } from "./BindingEditor";
import { MotionEditor, TurnEditor } from "./MotionEditor";
import {
  controlCounts,
  deleteBinding,
  filterRows,
  groupEntries,
  groupRows,
  isAnalogBinding,
  mappingEntries,
  type MappingEntry,
  MAX_ACTIONS,
  motionOf,
  NEW_MOTION,
  NEW_TURN,
  standardLayoutFill,
  type TableRow,
  tableRows,
  toolStates,
  TRIGGER_NAMES,
} from "./model";

export interface ActionsTabProps extends PageProps {
  view: Profile;
  base: Profile;
  layer?: Layer;
  blocked: boolean;
  touchOnly: boolean;
  onLeaveTouch(): void;
}

type OpenEditor =
  | { kind: "binding"; index: number | null; control?: string }
  | { kind: "motion"; index: number | null }
  | { kind: "turn"; index: number | null };

const REASONS: Readonly<Record<string, string>> = {
  active: "正在输出",
  latched: "输出保持中",
  blocked: "等待松开后重新触发",
  waiting_chord: "等待组合按键",
  waiting_long: "等待长按判定",
  waiting_double: "等待双击判定",
  waiting_release: "等待松开判定",
  claimed: "本次按压由其他触发方式占用",
  consumed: "组合键已优先触发",
};

interface MappingState {
  name: string;
  input: string;
  trigger: string;
  output: string;
  reason: string;
}

export function ActionsTab(props: ActionsTabProps) {
  const { store, state, view, base, layer } = props;
  const device = selectedDevice(state.snapshot, state.devicePath) ?? state.snapshot?.status.device ?? undefined;
  const layout = useControllerLayout(device);
  const split = (device?.touchpads ?? 0) >= 2;
  const [query, setQuery] = useState("");
  const [control, setControl] = useState<string>();
  const [confirm, setConfirm] = useState<string>();
  const [editor, setEditor] = useState<OpenEditor>();
  const capture = store.capture.current;
  const recording = store.capturing;
  const blocked = props.blocked || recording;
  const inputText = (input: string) => splitChord(input).map((part) => layoutLabel(part, layout, split)).join(" + ");
  const outputText = (row: MappingEntry) =>
    row.kind === "binding" ? translateText("虚拟 {0}").replace("{0}", layoutLabel(row.output, layout)) : row.kind === "turn" ? `${(row.source as TurnBinding).degrees}°` : outputChordLabel(row.output);
  const triggerText = (row: MappingEntry) => {
    const trigger = (row.source as Action | undefined)?.trigger;
    return trigger ? translateText(TRIGGER_NAMES[trigger]) : "";
  };

  const entries = useMemo(() => mappingEntries(view, base, layer), [view, base, layer]);
  const rows = useMemo(() => tableRows(view), [view]);
  const chips = controlCounts(rows);
  const shownRows = filterRows(rows, {
    query,
    control,
    touchOnly: props.touchOnly,
    split,
    shown: (row) => [inputText(row.input), outputText(row), triggerText(row), TRIGGER_NAMES[(row.source as Action | undefined)?.trigger ?? "down"]],
  });
  const groups = groupRows(shownRows);
  const tools = toolStates(view, { blocked, touchOnly: props.touchOnly });
  const counts = Object.fromEntries(chips);

  const editAction = (index: number | null, preset: Partial<Action> = {}) =>
    store.openEditorAction({
      index,
      action: index === null ? { name: translateText("新动作"), input: "south", output: "", threshold: 0.5, ...preset } : structuredClone(view.actions[index]!),
    });
  const openEntry = (entry: MappingEntry) => {
    if (entry.kind === "gyro") return store.navigate("games", "motion");
    if (entry.kind === "stick_mouse" || entry.kind === "flick") return store.navigate("games", "sticks");
    if (entry.inherited) {
      store.setEditingLayer("");
      store.toast(translateText("前往基础层编辑：{0}").replace("{0}", entry.name), false);
      return;
    }
    if (entry.kind === "action") return editAction(entry.index);
    setEditor({ kind: entry.kind, index: entry.index });
  };
  const pressControl = (pressed: string) => {
    if ((counts[pressed] ?? 0) > 0) {
      setControl(control === pressed ? undefined : pressed);
      return;
    }
    if (!blocked && view.actions.length < MAX_ACTIONS) editAction(null, { input: pressed });
  };
  const deleteRow = (row: TableRow) =>
    store.update((profile) => {
      if (row.kind === "action") profile.actions.splice(row.index, 1);
      else if (row.kind === "binding") deleteBinding(profile, row.index);
      else if (row.kind === "turn") (motionOf(profile).turns as TurnBinding[]).splice(row.index, 1);
      else if (row.kind === "motion") (motionOf(profile).bindings as MotionBinding[]).splice(row.index, 1);
    });
  const ensureMotion = (profile: Profile) => {
    profile.gyro ??= {};
    profile.gyro.motion ??= {};
    return profile.gyro.motion as Record<string, unknown>;
  };

  const mapping = ((state.snapshot?.status.mapping as MappingState[] | undefined) ?? []).filter((m) => m.reason !== "idle");
  const showLive =
    state.snapshot?.status.emitting === true && state.snapshot.status.profile_id === state.draft?.id && !recording && state.snapshot.status.ui_navigation !== true;
  const recordingRow = capture && capture.index !== null && capture.onRecord === undefined ? capture : undefined;

  const emptyText = query.trim() !== ""
    ? "没有匹配的动作。"
    : control !== undefined
      ? "这个控件还没有自定义动作。"
      : props.touchOnly
        ? "可以添加触摸板点按动作。"
        : (view.virtual_gamepad ?? "none") !== "none"
          ? "添加手柄映射，或填入标准布局。"
          : "添加第一个动作，例如“跳跃 → 空格 → A”。";

  return (
    <div className="actions-tab">
      <section className="card diagram" aria-label="动作映射">
        <div className="diagram-head row">
          <h3 className="block-title">动作映射</h3>
          <ControllerLayoutPicker />
        </div>
        {layer && <p className="hint">预览基础层与当前编辑层叠加，未叠加其他操作层。点击本层条目编辑；继承条目可前往基础层。</p>}
        <div className="diagram-grid">
          <Controller
            className="diagram-controller"
            device={device}
            layout={layout}
            bindingCounts={counts}
            showBindingCounts
            showAllControls
            selectedControl={control ?? null}
            onSelectControl={pressControl}
          />
          {groupEntries(entries).map(({ group, entries: list }) => (
            <div key={group.id} className={`diagram-group g-${group.id}`}>
              <h4>{group.label}</h4>
              {list.length === 0 ? (
                <p className="muted small">—</p>
              ) : (
                list.map((entry, i) => (
                  <button key={`${entry.kind}${entry.index}${i}`} type="button" className="entry-card" disabled={props.blocked} onClick={() => openEntry(entry)}>
                    <span className="entry-name" translate="no">
                      {entry.kind === "binding" ? layoutLabel(entry.name, layout) : entry.kind === "action" || entry.kind === "turn" || entry.kind === "motion" ? entry.name : translateText(entry.name)}
                    </span>
                    {entry.kind !== "gyro" && entry.kind !== "flick" && entry.kind !== "stick_mouse" && (
                      // The output stands in a key cap of its own: a stick direction's name already
                      // ends in an arrow ("左摇杆 →"), so an arrow between the two read "→ →".
                      <span className="entry-line" translate="no">
                        {entry.input ? inputText(entry.input) : translateText("未绑定")} <span className="entry-output">{outputText(entry)}</span>
                      </span>
                    )}
                    <span className="entry-tags">{entryTags(entry, view).map((tag) => <span key={tag} className="tag" translate="no">{tag}</span>)}</span>
                    {layer && <span className={entry.owned ? "tag own" : "tag"}>{entry.owned ? "本层配置" : "继承基础层"}</span>}
                  </button>
                ))
              )}
            </div>
          ))}
        </div>
      </section>

      {showLive && mapping.length > 0 && (
        <section className="card">
          <h3 className="block-title">实时映射状态</h3>
          <ul className="live-list">
            {mapping.map((m, i) => (
              <li key={i} translate="no">
                {m.name} · {inputText(m.input)} · {translateText(TRIGGER_NAMES[m.trigger as keyof typeof TRIGGER_NAMES] ?? m.trigger)} ·{" "}
                <strong>{translateText(REASONS[m.reason] ?? m.reason)}</strong>
              </li>
            ))}
          </ul>
        </section>
      )}

      <section className="card table-card">
        <div className="row table-tools">
          <input
            type="search"
            className="text-entry search"
            placeholder="搜索动作或按键…"
            aria-label="搜索动作或按键…"
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
          <div className="row tool-buttons">
            <button type="button" className="button" disabled={!tools.addAction} onClick={() => editAction(null, props.touchOnly ? { input: "touchpad" } : {})}>
              添加动作
            </button>
            <button type="button" className="button" disabled={!tools.batchFill || state.batchFillOpen} onClick={() => openBatchFill(store, false)}>
              批量填键
            </button>
            <button type="button" className="button" disabled={blocked || state.batchFillOpen} onClick={() => openBatchFill(store, true)}>
              悬浮窗录入
            </button>
            {tools.addBinding !== undefined && (
              <button type="button" className="button" disabled={!tools.addBinding} onClick={() => setEditor({ kind: "binding", index: null, control })}>
                添加手柄映射
              </button>
            )}
            {tools.fillStandard !== undefined && (
              <button type="button" className="button" disabled={!tools.fillStandard} onClick={() => store.update((p) => void (p.gamepad_bindings = standardLayoutFill(p)))}>
                填入标准布局
              </button>
            )}
            {tools.addMotion !== undefined && (
              <button type="button" className="button" disabled={!tools.addMotion} onClick={() => setEditor({ kind: "motion", index: null })}>
                添加体感动作
              </button>
            )}
            {tools.addTurn !== undefined && (
              <button type="button" className="button" disabled={!tools.addTurn} onClick={() => setEditor({ kind: "turn", index: null })}>
                添加定角转身
              </button>
            )}
          </div>
        </div>
        {chips.length > 0 && (
          <div className="row chips">
            {chips.map(([name, count]) => (
              <button key={name} type="button" className="chip" aria-pressed={control === name} onClick={() => setControl(control === name ? undefined : name)}>
                <span translate="no">{name === "unbound" ? translateText("未绑定") : name === "motion" ? translateText("体感") : layoutLabel(name, layout, split)}</span>
                <span className="chip-count">{count}</span>
              </button>
            ))}
          </div>
        )}
        {control !== undefined && (
          <div className="row filter-note">
            <span translate="no">{translateText("正在查看 {0} 的映射").replace("{0}", layoutLabel(control, layout, split))}</span>
            <button type="button" className="button small" onClick={() => setControl(undefined)}>
              显示全部控件
            </button>
          </div>
        )}
        {props.touchOnly && (
          <div className="row filter-note">
            <span>触控绑定</span>
            <button type="button" className="button small" onClick={props.onLeaveTouch}>
              显示全部控件
            </button>
          </div>
        )}
        {recordingRow && (
          <div className="record-bar" role="status">
            <span>{recordingRow.kind === "key" ? "按下组合键或鼠标按钮，全部松开后完成；也可滚动滚轮。" : "同时按住手柄按键或摇杆方向，全部松开后完成。"}</span>
            <strong translate="no">{state.capture?.preview.map((p) => (recordingRow.kind === "key" ? outputChordLabel(p) : inputText(p))).join(" + ")}</strong>
            {recordingRow.kind === "key" && (
              <button type="button" className="button small" data-capture-cancel onClick={() => store.capture.assignEscape()}>
                映射 Esc
              </button>
            )}
            <button type="button" className="button small" data-capture-cancel onClick={() => store.capture.cancel()}>
              取消录入
            </button>
          </div>
        )}
        {groups.length === 0 ? (
          <p className="empty-note">{emptyText}</p>
        ) : (
          groups.map((group) => (
            <div key={group.key} className="row-group">
              <div className="group-head">
                <strong translate="no">
                  {group.key === "" ? translateText("未绑定") : group.key.startsWith("motion:") ? translateText(group.rows[0]!.name) && inputText(group.key.slice(7)) : inputText(group.rows[0]!.input)}
                </strong>
                <span className="muted" translate="no">
                  {group.rows.length === 1 ? translateText("1 个动作") : translateText("{0} 个动作").replace("{0}", String(group.rows.length))}
                </span>
              </div>
              {group.rows.map((row) => {
                const key = `${row.kind}:${row.index}`;
                const action = row.kind === "action" ? (row.source as Action) : undefined;
                const recordingThis = recordingRow?.index === row.index && action !== undefined;
                return (
                  <div key={key} className="action-row" aria-current={recordingThis || undefined}>
                    <div className="row-name" translate="no">
                      {row.kind === "binding" ? translateText("手柄映射") : row.name}
                      {action?.turbo_ms ? <span className="tag">{translateText("连发")}</span> : null}
                      {action?.toggle ? <span className="tag">{translateText("输出保持")}</span> : null}
                      {row.kind === "binding" && isAnalogBinding(row.source as GamepadBinding) ? <span className="tag">{translateText("模拟量")}</span> : null}
                    </div>
                    {action ? (
                      <>
                        <button
                          type="button"
                          className="button chord-button"
                          data-capture-cancel={recordingThis || undefined}
                          disabled={props.blocked || (recording && !recordingThis)}
                          onClick={() => void store.startCapture({ kind: "key", index: row.index })}
                        >
                          <span translate="no">
                            {outputChordLabel(action.output ?? "") || translateText("点击录入键鼠")}
                            {action.repeat_ms ? translateText(" · 每 ") + String(action.repeat_ms) + " ms" : ""}
                          </span>
                        </button>
                        <button
                          type="button"
                          className="button chord-button"
                          disabled={props.blocked || (recording && !recordingThis)}
                          onClick={() => void store.startCapture({ kind: "pad", index: row.index })}
                        >
                          <span translate="no">{inputText(action.input) || translateText("监听手柄输入")}</span>
                          {action.trigger && action.trigger !== "down" && <span className="tag">{triggerText(row)}</span>}
                          {action.allow_simultaneous && <span className="tag">{translateText("同时触发")}</span>}
                        </button>
                      </>
                    ) : (
                      <>
                        <span className="row-output" translate="no">{outputText(row)}</span>
                        <span className="row-input" translate="no">{row.kind === "motion" ? translateText(row.input) : inputText(row.input)}</span>
                      </>
                    )}
                    <div className="row row-actions">
                      <button type="button" className="button small" disabled={blocked} onClick={() => (action ? editAction(row.index) : setEditor({ kind: row.kind as "binding", index: row.index }))}>
                        设置
                      </button>
                      {confirm === key ? (
                        <>
                          <button type="button" className="button small danger" onClick={() => { deleteRow(row); setConfirm(undefined); }}>
                            确认删除
                          </button>
                          <button type="button" className="button small" onClick={() => setConfirm(undefined)}>
                            取消
                          </button>
                        </>
                      ) : (
                        <button type="button" className="button small" disabled={blocked} onClick={() => setConfirm(key)}>
                          删除
                        </button>
                      )}
                    </div>
                  </div>
                );
              })}
            </div>
          ))
        )}
      </section>

      {state.editorAction && <ActionEditor store={store} state={state} view={view} layer={layer} split={split} layout={layout} />}
      {editor?.kind === "binding" && (
        <BindingEditor store={store} state={state} view={view} index={editor.index} control={editor.control} layout={layout} split={split} onClose={() => setEditor(undefined)} />
      )}
      {editor?.kind === "motion" && (
        <MotionEditor
          view={view}
          layout={layout}
          binding={editor.index === null ? NEW_MOTION : (motionOf(view).bindings as MotionBinding[])[editor.index]!}
          onClose={() => setEditor(undefined)}
          onSubmit={(binding) => {
            const index = editor.index;
            store.update((profile) => {
              const motion = ensureMotion(profile);
              const list = ((motion.bindings as MotionBinding[] | undefined) ?? []).slice();
              if (index === null) list.push(binding);
              else list[index] = binding;
              motion.bindings = list;
            });
            setEditor(undefined);
          }}
        />
      )}
      {editor?.kind === "turn" && (
        <TurnEditor
          store={store}
          turn={editor.index === null ? NEW_TURN : (motionOf(view).turns as TurnBinding[])[editor.index]!}
          onClose={() => setEditor(undefined)}
          onSubmit={(turn) => {
            const index = editor.index;
            store.update((profile) => {
              const motion = ensureMotion(profile);
              const list = ((motion.turns as TurnBinding[] | undefined) ?? []).slice();
              if (index === null) list.push(turn);
              else list[index] = turn;
              motion.turns = list;
            });
            setEditor(undefined);
          }}
        />
      )}
    </div>
  );
}

function entryTags(entry: MappingEntry, view: Profile): string[] {
  const tags: string[] = [];
  const source = entry.source as (Action & GamepadBinding & TurnBinding) | undefined;
  if (entry.kind === "action" || entry.kind === "binding") {
    const trigger = source?.trigger ?? "down";
    tags.push(translateText(TRIGGER_NAMES[trigger]) + (trigger !== "down" ? ` ${source?.trigger_ms ?? 250} ms` : ""));
    if (source?.toggle) tags.push(translateText("输出保持"));
    if (source?.turbo_ms) tags.push(`${translateText("连发")} ${source.turbo_ms} ms`);
    if (source?.repeat_ms) tags.push(`${translateText("连续滚动")} ${source.repeat_ms} ms`);
    if (entry.kind === "binding" && isAnalogBinding(source!)) tags.push(translateText("模拟量"));
  }
  if (entry.kind === "turn") tags.push(`${source?.degrees ?? 0}°`);
  if (entry.kind === "gyro") tags.push(entry.input ? inputChordLabel(entry.input) : translateText("始终开启"));
  if (entry.kind === "flick") tags.push(translateText((motionOf(view).flick as { standalone?: boolean } | undefined)?.standalone ? "独立启用" : "随体感启用"));
  if (entry.kind === "stick_mouse") tags.push(translateText("持续移动"));
  return tags;
}
