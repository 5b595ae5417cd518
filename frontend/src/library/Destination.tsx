// The destination picker "所属游戏": uncategorised, a game, or a new game with its name.
import { useId } from "react";
import type { Game } from "./games";
import { NAME_LIMIT, NEW_GAME } from "./names";

export function Destination(props: {
  games: readonly Game[];
  value: string;
  newGameName: string;
  disabled?: boolean;
  onChange(value: string): void;
  onNewGameName(name: string): void;
}) {
  const id = useId();
  return (
    <div className="destination">
      <label className="stacked">
        <span className="field-label">所属游戏</span>
        <select id={id} value={props.value} disabled={props.disabled} onChange={(e) => props.onChange(e.target.value)}>
          <option value="">未归类</option>
          {props.games.map((g) => (
            <option key={g.id} value={g.id} translate="no">
              {g.name}
            </option>
          ))}
          <option value={NEW_GAME}>新建游戏…</option>
        </select>
      </label>
      {props.value === NEW_GAME && (
        <label className="stacked">
          <span className="field-label">游戏名称</span>
          <input
            className="text-entry"
            required
            maxLength={NAME_LIMIT}
            value={props.newGameName}
            disabled={props.disabled}
            onChange={(e) => props.onNewGameName(e.target.value)}
          />
        </label>
      )}
    </div>
  );
}
