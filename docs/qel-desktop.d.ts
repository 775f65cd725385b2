// Type declarations of the page script interface of qel Desktop (window.qelDesktop).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface ShellEvent<T = Json> {
  event: string;
  payload: T;
}

/**
 * Payload of "qel://update-progress", sent while `install_update_now` downloads an update (at
 * most four times a second, and once when the download ends): bytes received so far, and the
 * whole size when the server announced it. An interrupted download that is resumed goes on
 * counting from where it stopped; one started afresh counts from 0 again.
 */
export interface UpdateProgress { bytes: number; total: number | null }

/** The first step that failed when the shell checked the way to the hosted application. */
export type DiagnosisKind =
  | "offline"
  | "name"
  | "refused"
  | "timeout"
  | "proxy"
  | "tls"
  | "portal"
  | "server"
  | "reachable";

/**
 * Answer of `invoke("diagnose_connection")`, granted to the shell's start page only: the kind,
 * one line of detail, the proxy routes tried (never with credentials), the hosted origin and
 * the shell's version.
 */
export interface ConnectionDiagnosis {
  kind: DiagnosisKind;
  detail: string;
  proxy: string;
  origin: string;
  version: string;
}

export interface Size { width: number; height: number }
export interface Position { x: number; y: number }
export interface MonitorInfo { position: Position; size: Size; scaleFactor: number }

export interface CurrentWindow {
  startDragging(): Promise<null>;
  close(): Promise<null>;
  minimize(): Promise<null>;
  toggleMaximize(): Promise<null>;
  setFullscreen(value: boolean): Promise<null>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  isDecorated(): Promise<boolean>;
  title(): Promise<string>;
  innerSize(): Promise<Size>;
  outerSize(): Promise<Size>;
  innerPosition(): Promise<Position | null>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<MonitorInfo | null>;
  primaryMonitor(): Promise<MonitorInfo | null>;
  print(): Promise<null>;
}

export interface QelDesktop {
  /** Invokes an application command or a shell operation; rejects with a text. */
  invoke<T = Json>(name: string, args?: { [key: string]: Json }): Promise<T>;
  event: {
    listen<T = Json>(name: string, handler: (event: ShellEvent<T>) => void): Promise<() => void>;
    once<T = Json>(name: string, handler: (event: ShellEvent<T>) => void): Promise<() => void>;
    emit(name: string, payload?: Json): Promise<null>;
    emitTo(windowLabel: string, name: string, payload?: Json): Promise<null>;
  };
  window: {
    getCurrent(): CurrentWindow;
    windows(): Promise<string[]>;
  };
  app: {
    getVersion(): Promise<string>;
    getName(): Promise<string>;
    getIdentifier(): Promise<string>;
  };
  opener: { openUrl(url: string): Promise<null> };
  deepLink: { getCurrent(): Promise<string[] | null> };
  sql: {
    load(db: string): Promise<string>;
    execute(db: string, query: string, values?: Json[]): Promise<{ rowsAffected: number; lastInsertId: number }>;
    select<Row = { [column: string]: Json }>(db: string, query: string, values?: Json[]): Promise<Row[]>;
    close(db?: string): Promise<boolean>;
  };
  path: {
    join(...paths: string[]): Promise<string>;
    resolve(...paths: string[]): Promise<string>;
    dirname(path: string): Promise<string>;
    basename(path: string): Promise<string>;
    extname(path: string): Promise<string>;
    normalize(path: string): Promise<string>;
    isAbsolute(path: string): Promise<boolean>;
    appDataDir(): Promise<string>;
    appLocalDataDir(): Promise<string>;
    appCacheDir(): Promise<string>;
  };
}

declare global {
  interface Window {
    readonly qelDesktop?: QelDesktop;
  }
}
