// The custom filter chain ("自定义处理链（Rhai）"): the list by stage with order, switches, state
// and two-step delete, and the editor with templates, file import, parameters and the preview.
import { useRef, useState } from "react";
import type { Profile } from "../bridge/types";
import { bridgeOf } from "../curves/commands";
import { usePreview } from "../curves/loader";
import { polyline, StaticChart } from "../curves/Chart";
import { useEditor } from "../editor/fields";
import { randomId } from "../editor/layers";
import { translateText } from "../i18n/translate";
import { Dialog } from "../ui/Dialog";
import { Switch } from "./controls";
import {
  canAddFilter, checkFilter, type CustomFilter, FILTER_MESSAGES, fileTooLarge, filterPreviewKey, filterPreviewPlot, type FilterRunState, filterState, MAX_SCRIPT_BYTES,
  moveFilter,
  newFilter, type ParamRow, paramRows, paramsOf, saveFilter, STAGES, TEMPLATES,
} from "./filter-rules";
import { gyroOf, obj, sub } from "./model";

const HELP = [
  "载入模板会替换当前代码与参数。脚本通过 process(sample, params) 返回 [x, y, z]，this 用于保存独立状态。",
  "角速度单位为 °/s，sample.dt 为秒；host_ns 与 sensor_ns 保留原始时间戳。原始阶段处理三轴，其余阶段的 z 为 0。",
  "脚本无文件、网络或输入输出设备接口。单次调用限制运算量和执行时间，异常、无效数值或过大的状态会让该滤波器旁路。",
  "运行耗时显示上次与峰值，状态来自已应用配置。脚本出错或超过预算时自动旁路，重置状态或应用修改后可重试。",
];

const SIGNALS: readonly [string, string][] = [
  ["noise", "静止抖动"],
  ["step", "阶跃转动"],
  ["sine", "连续转动"],
];

export function filtersOf(profile: Profile): CustomFilter[] {
  const list = obj(profile.gyro?.motion).custom_filters;
  return Array.isArray(list) ? (list as CustomFilter[]) : [];
}

function setFilters(profile: Profile, filters: CustomFilter[]): void {
  sub(gyroOf(profile), "motion").custom_filters = filters;
}

export function CustomFilters(props: {
  view: Profile;
  update(edit: (p: Profile) => void): void;
  passThrough: boolean;
  steering: boolean;
  /** Run states by filter id while the engine runs this profile, else undefined. */
  runs: Record<string, FilterRunState> | undefined;
  disabled?: boolean;
}) {
  const store = useEditor()?.store;
  const filters = filtersOf(props.view);
  const [editing, setEditing] = useState<CustomFilter>();
  const [confirming, setConfirming] = useState<string>();
  const useCustom = obj(props.view.gyro?.ds4_imu_filter).use_custom_filters === true;
  const context = { passThrough: props.passThrough, useCustomFilters: useCustom, steering: props.steering };
  const stages = props.passThrough ? STAGES.filter(([s]) => s === "raw_gyro") : STAGES;
  const applies = filters.some((f) => filterState(f, context, undefined).label !== "已关闭" && filterState(f, context, undefined).label !== "此模式未执行");
  return (
    <div className="custom-filters" data-setting-paths="gyro.motion.custom_filters">
      <div className="row curve-head">
        <h4>自定义处理链（Rhai）</h4>
        <div className="row">
          <button type="button" className="button small" disabled={props.disabled || !canAddFilter(filters)} onClick={() => setEditing(newFilter(props.passThrough, randomId()))}>
            添加滤波器
          </button>
          <button
            type="button"
            className="button small"
            disabled={props.disabled || props.runs === undefined || !applies}
            onClick={() => void store?.runner.run(() => store.bridge!.invoke("motion_action", { action: "reset_filters", axis: null, positive: null }))}
          >
            重置脚本状态
          </button>
        </div>
      </div>
      {stages.map(([stage, stageLabel]) => {
        const inStage = filters.filter((f) => f.stage === stage);
        if (inStage.length === 0) return null;
        return (
          <div key={stage} className="filter-stage">
            <h5>{stageLabel}</h5>
            <ul className="filter-list">
              {inStage.map((f, i) => {
                const state = filterState(f, context, props.runs?.[f.id]);
                return (
                  <li key={f.id} className="filter-row">
                    <Switch label={translateText("启用") + " " + f.name} checked={f.enabled} disabled={props.disabled} onChange={(on) => props.update((p) => setFilters(p, filtersOf(p).map((x) => (x.id === f.id ? { ...x, enabled: on } : x))))} />
                    <span className="filter-name" translate="no">
                      {f.name}
                    </span>
                    <span className="tag" title={state.title}>
                      {state.label}
                    </span>
                    {state.timing && <span className="muted" translate="no">{state.timing}</span>}
                    <span className="row filter-buttons">
                      <button type="button" className="button small" aria-label={translateText("上移")} disabled={props.disabled || i === 0} onClick={() => props.update((p) => setFilters(p, moveFilter(filtersOf(p), f.id, -1)))}>
                        ↑
                      </button>
                      <button type="button" className="button small" aria-label={translateText("下移")} disabled={props.disabled || i === inStage.length - 1} onClick={() => props.update((p) => setFilters(p, moveFilter(filtersOf(p), f.id, 1)))}>
                        ↓
                      </button>
                      <button type="button" className="button small" disabled={props.disabled} onClick={() => setEditing(structuredClone(f))}>
                        编辑
                      </button>
                      <button
                        type="button"
                        className="button small danger"
                        disabled={props.disabled}
                        onClick={() => {
                          if (confirming !== f.id) {
                            setConfirming(f.id);
                            return;
                          }
                          setConfirming(undefined);
                          props.update((p) => setFilters(p, filtersOf(p).filter((x) => x.id !== f.id)));
                        }}
                      >
                        {confirming === f.id ? "确认删除" : "删除"}
                      </button>
                    </span>
                  </li>
                );
              })}
            </ul>
          </div>
        );
      })}
      {editing && (
        <FilterEditor
          filter={editing}
          passThrough={props.passThrough}
          onClose={() => setEditing(undefined)}
          onSave={(filter) => {
            props.update((p) => setFilters(p, saveFilter(filtersOf(p), filter)));
            setEditing(undefined);
          }}
        />
      )}
    </div>
  );
}

function FilterEditor(props: { filter: CustomFilter; passThrough: boolean; onClose(): void; onSave(filter: CustomFilter): void }) {
  const bridge = useEditor()?.store.bridge;
  const [filter, setFilter] = useState(props.filter);
  const [rows, setRows] = useState<ParamRow[]>(() => paramRows(props.filter.params));
  const [template, setTemplate] = useState(0);
  const [signal, setSignal] = useState("noise");
  const [axis, setAxis] = useState(0);
  const [error, setError] = useState<string>();
  const [requested, setRequested] = useState<{ key: string; filter: CustomFilter; signal: string }>();
  const file = useRef<HTMLInputElement>(null);
  const params = paramsOf(rows);
  const currentKey = params ? filterPreviewKey({ ...filter, params }, signal) : undefined;
  const preview = usePreview(requested?.key, () => bridgeOf(bridge).invoke("preview_motion_filter", { filter: requested!.filter, signal: requested!.signal }));
  const shown = requested && requested.key === currentKey && preview.fresh ? preview.data : undefined;
  const set = (changes: Partial<CustomFilter>) => {
    setFilter({ ...filter, ...changes });
    setError(undefined);
  };
  const stages = props.passThrough ? STAGES.filter(([s]) => s === "raw_gyro") : STAGES;
  const plot = filterPreviewPlot(shown?.points ?? [], axis);
  return (
    <Dialog
      title="编辑自定义滤波器"
      className="filter-dialog"
      onClose={props.onClose}
      error={error}
      onSubmit={() => {
        const checked = checkFilter(filter, rows);
        if (!checked.ok) setError(checked.message);
        else props.onSave(checked.filter);
      }}
      actions={
        <>
          <button type="button" className="button" onClick={props.onClose}>
            取消
          </button>
          <button type="submit" className="button primary">
            保存
          </button>
        </>
      }
    >
      {HELP.map((text) => (
        <p key={text} className="hint">
          {text}
        </p>
      ))}
      <div className="filter-grid">
        <label className="stacked">
          <span className="field-label">名称</span>
          <input className="text-entry" maxLength={60} value={filter.name} translate="no" onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="stacked">
          <span className="field-label">处理阶段</span>
          <select value={filter.stage} onChange={(e) => set({ stage: e.target.value as CustomFilter["stage"] })}>
            {stages.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <div className="stacked">
          <span className="field-label">需要加速度计</span>
          <Switch label="需要加速度计" checked={filter.requires_accel} onChange={(on) => set({ requires_accel: on })} />
        </div>
      </div>
      <div className="row">
        <select aria-label={translateText("模板")} value={template} onChange={(e) => setTemplate(Number(e.target.value))}>
          {TEMPLATES.map((t, i) => (
            <option key={t.label} value={i}>
              {t.label}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="button small"
          onClick={() => {
            const chosen = TEMPLATES[template]!;
            set({ source: chosen.source, params: { ...chosen.params } });
            setRows(paramRows(chosen.params));
          }}
        >
          载入模板
        </button>
        <button type="button" className="button small" onClick={() => file.current?.click()}>
          导入 .rhai 文件
        </button>
        <input
          ref={file}
          type="file"
          accept=".rhai,.txt"
          hidden
          onChange={(event) => {
            const picked = event.target.files?.[0];
            event.target.value = "";
            if (!picked) return;
            // The size decides before anything is read.
            if (fileTooLarge(picked.size)) {
              setError(FILTER_MESSAGES.size);
              return;
            }
            void picked.text().then((text) => set({ source: text }));
          }}
        />
      </div>
      <textarea className="code-area" aria-label={translateText("脚本")} rows={12} maxLength={MAX_SCRIPT_BYTES} spellCheck={false} translate="no" value={filter.source} onChange={(e) => set({ source: e.target.value })} />
      <div className="param-rows">
        {rows.map((row, i) => (
          <div key={i} className="row">
            <input className="text-entry" aria-label={translateText("参数名")} value={row.name} translate="no" onChange={(e) => setRows(rows.map((r, k) => (k === i ? { ...r, name: e.target.value } : r)))} />
            <input className="number-entry" aria-label={translateText("参数值")} value={row.value} onChange={(e) => setRows(rows.map((r, k) => (k === i ? { ...r, value: e.target.value } : r)))} />
            <button type="button" className="button small" onClick={() => setRows(rows.filter((_, k) => k !== i))}>
              删除参数
            </button>
          </div>
        ))}
        <button type="button" className="button small" onClick={() => setRows([...rows, { name: "", value: "0" }])}>
          添加参数
        </button>
      </div>
      <div className="row">
        <select aria-label={translateText("预览信号")} value={signal} onChange={(e) => setSignal(e.target.value)}>
          {SIGNALS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select aria-label={translateText("预览轴")} value={axis} onChange={(e) => setAxis(Number(e.target.value))}>
          {["X", "Y", "Z"].map((name, i) => (
            <option key={name} value={i}>
              {name}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="button small"
          onClick={() => {
            const checked = checkFilter(filter, rows);
            if (!checked.ok) {
              setError(checked.message);
              return;
            }
            setError(undefined);
            setRequested({ key: filterPreviewKey(checked.filter, signal), filter: checked.filter, signal });
          }}
        >
          验证并预览
        </button>
      </div>
      {requested && requested.key === currentKey && preview.failed && <p className="hint error" role="alert">{preview.error}</p>}
      {shown && (
        <>
          <p className="hint legend-line">
            <span className="legend reference">输入</span>
            <span className="legend current">滤波后</span>
          </p>
          <StaticChart
            label="验证并预览"
            view={plot.view}
            origin={plot.origin}
            underlay={(scale) => (
              <>
                <path className="chart-reference" d={polyline(scale, plot.input)} />
                <path className="chart-curve" d={polyline(scale, plot.output)} />
              </>
            )}
          />
        </>
      )}
    </Dialog>
  );
}
