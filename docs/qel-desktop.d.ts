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

/** Payload of "qel://download-started": the download's id, the name it is saved under when no
 * file of that name appears before it ends, and its size when the server said. */
export interface DownloadStarted { id: number; name: string; total: number | null }
/** Payload of "qel://download-progress", at most four times a second and once more at the end. */
export interface DownloadProgress { id: number; bytes: number; total: number | null }
/** Payload of "qel://download-finished": the name of the file in the user's download folder. */
export interface DownloadFinished { id: number; name: string }
/** Payload of "qel://download-failed": "cancelled", or what went wrong. */
export interface DownloadFailed { id: number; reason: string }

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

export type ResizeDirection =
  | "North" | "South" | "East" | "West" | "NorthEast" | "NorthWest" | "SouthEast" | "SouthWest";

/** An image kept by the shell for this document. */
export interface QelImage {
  readonly rid: number;
  rgba(): Promise<Uint8Array>;
  size(): Promise<Size>;
  close(): Promise<null>;
}

export type MenuKind = "Menu" | "Submenu" | "MenuItem" | "Check" | "Icon" | "Predefined";

/** Payload of "qel://menu-item": the chosen item. */
export interface MenuItemEvent { rid: number; id: string }

/** Payload of "qel://tray": a click on a tray icon (position in physical pixels). */
export interface TrayEvent {
  rid: number;
  id: string;
  type: "Click" | "DoubleClick";
  button: "Left" | "Right" | "Middle";
  position: Position;
}

/** A menu, a submenu or an item. The container methods exist on menus and submenus only. */
export interface MenuHandle {
  readonly rid: number;
  readonly id: string;
  readonly kind: MenuKind;
  text(): Promise<string>;
  setText(text: string): Promise<null>;
  isEnabled(): Promise<boolean>;
  setEnabled(enabled: boolean): Promise<null>;
  isChecked(): Promise<boolean>;
  setChecked(checked: boolean): Promise<null>;
  setAccelerator(accelerator: string | null): Promise<null>;
  setIcon(icon: QelImage | number | null): Promise<null>;
  close(): Promise<null>;
  append?(items: MenuHandle | number | Array<MenuHandle | number>): Promise<null>;
  prepend?(items: MenuHandle | number | Array<MenuHandle | number>): Promise<null>;
  insert?(items: MenuHandle | number | Array<MenuHandle | number>, position: number): Promise<null>;
  remove?(item: MenuHandle | number): Promise<null>;
  removeAt?(position: number): Promise<MenuHandle | null>;
  items?(): Promise<MenuHandle[]>;
  get?(id: string): Promise<MenuHandle | null>;
  /** Shows the menu over the calling window: at the point (logical pixels), or at the pointer. */
  popup?(at?: Position): Promise<null>;
}

export interface MenuItemOptions {
  id?: string;
  text?: string;
  enabled?: boolean;
  /** Shown beside the text, e.g. "Ctrl+N"; binds no key. */
  accelerator?: string;
  action?: (event: MenuItemEvent) => void;
}

export interface TrayOptions {
  id?: string;
  icon?: QelImage | number;
  tooltip?: string;
  title?: string;
  menu?: MenuHandle | number;
  visible?: boolean;
  showMenuOnLeftClick?: boolean;
  iconAsTemplate?: boolean;
  tempDirPath?: string;
  action?: (event: TrayEvent) => void;
}

export interface TrayHandle {
  readonly rid: number;
  readonly id: string;
  setIcon(icon: QelImage | number | null): Promise<null>;
  setIconAsTemplate(asTemplate: boolean): Promise<null>;
  setMenu(menu: MenuHandle | number | null): Promise<null>;
  setTooltip(tooltip: string | null): Promise<null>;
  setTitle(title: string | null): Promise<null>;
  setVisible(visible: boolean): Promise<null>;
  setTempDirPath(path: string | null): Promise<null>;
  setShowMenuOnLeftClick(onLeft: boolean): Promise<null>;
  close(): Promise<null>;
}

export interface CurrentWindow {
  startDragging(): Promise<null>;
  startResizeDragging(direction: ResizeDirection): Promise<null>;
  /** The pointer on the screen, in physical pixels. */
  cursorPosition(): Promise<Position>;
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
  download: {
    /** Stops a running download of this document; false when it had already ended. */
    cancel(id: number): Promise<boolean>;
    /** Shows a finished download of this document in the user's file manager. */
    show(id: number): Promise<null>;
  };
  image: {
    new(rgba: ArrayLike<number>, width: number, height: number): Promise<QelImage>;
    /** PNG, JPEG, ICO, GIF, BMP or WebP; at most 32 MiB, 8192 pixels a side, 4096 x 4096 pixels. */
    fromBytes(bytes: ArrayLike<number>): Promise<QelImage>;
    fromPath(path: string): Promise<QelImage>;
  };
  menu: {
    new(options?: { id?: string; items?: Array<MenuHandle | number> }): Promise<MenuHandle>;
    submenu(options: MenuItemOptions & { items?: Array<MenuHandle | number> }): Promise<MenuHandle>;
    item(options: MenuItemOptions): Promise<MenuHandle>;
    check(options: MenuItemOptions & { checked?: boolean }): Promise<MenuHandle>;
    icon(options: MenuItemOptions & { icon?: QelImage | number }): Promise<MenuHandle>;
    separator(): Promise<MenuHandle>;
  };
  tray: {
    new(options?: TrayOptions): Promise<TrayHandle>;
    getById(id: string): Promise<TrayHandle | null>;
    removeById(id: string): Promise<boolean>;
  };
  /** Releases an image, menu, item or tray icon of this document. */
  resources: { close(rid: number): Promise<null> };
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
