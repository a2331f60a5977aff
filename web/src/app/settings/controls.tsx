// The settings panel's controls: cards, rows, switches, segmented choices, selects and the
// confirmation slot. Only their labels, values and behaviour matter to the rest of the panel.
import { useId, useState, type ReactElement, type ReactNode } from 'react';
import { ConfirmDialog } from '../dialogs/ConfirmDialog';

export function Card(props: { title?: ReactNode; action?: ReactNode; children: ReactNode; name?: string }): ReactElement {
  return (
    <section className="settings-card" data-card={props.name}>
      {props.title !== undefined || props.action ? (
        <header className="settings-card-header">
          {props.title !== undefined ? <h3>{props.title}</h3> : <span />}
          {props.action}
        </header>
      ) : null}
      <div className="settings-card-body">{props.children}</div>
    </section>
  );
}

/** A card that opens and closes; its content exists only while open. */
export function Collapsible(props: { title: string; name: string; open: boolean; onToggle(open: boolean): void; children: ReactNode }): ReactElement {
  const id = useId();
  return (
    <section className="settings-card collapsible" data-card={props.name} data-open={props.open ? 'true' : 'false'}>
      <button
        type="button"
        className="settings-collapse"
        aria-expanded={props.open}
        aria-controls={id}
        onClick={() => props.onToggle(!props.open)}
      >
        <span>{props.title}</span>
        <span className="settings-chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {props.open ? (
        <div className="settings-card-body" id={id}>
          {props.children}
        </div>
      ) : null}
    </section>
  );
}

export function Row(props: { label: ReactNode; children?: ReactNode; note?: ReactNode; name?: string }): ReactElement {
  return (
    <div className="settings-row" data-row={props.name}>
      <div className="settings-row-main">
        <span className="settings-row-label">{props.label}</span>
        {props.children}
      </div>
      {props.note ? <p className="settings-note">{props.note}</p> : null}
    </div>
  );
}

export function Toggle(props: {
  checked: boolean;
  onChange(checked: boolean): void;
  label: string;
  disabled?: boolean;
  title?: string;
  name?: string;
}): ReactElement {
  return (
    <button
      type="button"
      role="switch"
      className="settings-switch"
      aria-checked={props.checked}
      aria-label={props.label}
      title={props.title}
      disabled={props.disabled}
      data-switch={props.name}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="settings-switch-knob" aria-hidden="true" />
    </button>
  );
}

export function SwitchRow(props: { label: string; checked: boolean; onChange(checked: boolean): void; name?: string; disabled?: boolean; title?: string }) {
  return (
    <Row label={props.label} name={props.name}>
      <Toggle label={props.label} checked={props.checked} onChange={props.onChange} name={props.name} disabled={props.disabled} title={props.title} />
    </Row>
  );
}

export interface Choice<T> {
  value: T;
  label: string;
  disabled?: boolean;
  title?: string;
}

export function Segmented<T extends string | number>(props: {
  label: string;
  value: T;
  choices: readonly Choice<T>[];
  onChange(value: T): void;
  name?: string;
}): ReactElement {
  return (
    <div className="settings-segmented" role="radiogroup" aria-label={props.label} data-segmented={props.name}>
      {props.choices.map((choice) => (
        <button
          key={String(choice.value)}
          type="button"
          role="radio"
          aria-checked={choice.value === props.value}
          disabled={choice.disabled}
          title={choice.title}
          onClick={() => choice.value !== props.value && props.onChange(choice.value)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}

/** A row whose control is a segmented choice named like the row. */
export function SegmentedRow<T extends string | number>(props: Parameters<typeof Segmented<T>>[0] & { note?: ReactNode }): ReactElement {
  return (
    <Row label={props.label} note={props.note}>
      <Segmented {...props} />
    </Row>
  );
}

/** A row whose control is a select named like the row. */
export function SelectRow<T extends string>(props: Parameters<typeof SelectField<T>>[0] & { note?: ReactNode }): ReactElement {
  return (
    <Row label={props.label} note={props.note}>
      <SelectField {...props} />
    </Row>
  );
}

export function SelectField<T extends string>(props: {
  label: string;
  value: T;
  choices: readonly Choice<T>[];
  onChange(value: T): void;
  name?: string;
}): ReactElement {
  return (
    <select
      className="settings-select"
      aria-label={props.label}
      data-select={props.name}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value as T)}
    >
      {props.choices.map((choice) => (
        <option key={choice.value} value={choice.value} disabled={choice.disabled}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

export interface Confirmation {
  title: string;
  body: string;
  action: string;
  /** Red for a confirmation that destroys something. */
  danger?: boolean;
  run(): void;
}

/** A confirmation slot: ask(...) opens it, the returned element shows it. */
export function useConfirmation(): [(c: Confirmation) => void, ReactElement | null] {
  const [open, setOpen] = useState<Confirmation | null>(null);
  const dialog = open ? (
    <ConfirmDialog
      title={open.title}
      body={open.body}
      action={open.action}
      danger={open.danger ?? true}
      onCancel={() => setOpen(null)}
      onConfirm={() => {
        setOpen(null);
        open.run();
      }}
    />
  ) : null;
  return [setOpen, dialog];
}
