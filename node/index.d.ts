// Type declarations of the qvlnk package: receipt printers from Node.js over
// libqvlnkapi's handle interface. Field names are those of `qvlnk ... --json`.

/// <reference types="node" />

export type Kind = 'serial' | 'lpt' | 'usb' | 'net' | 'usbprn' | 'ph' | 'lrs' | 'ph2' | 'lrs2' | 'none';

/** The words of `qvlnk --json`'s error.code, one per result code of the library. */
export type ErrorCode =
  | 'invalid_argument' | 'not_found' | 'permission' | 'busy' | 'refused' | 'timeout' | 'disconnected'
  | 'protocol' | 'io' | 'cancelled' | 'unsupported' | 'firmware' | 'no_memory' | 'too_long' | 'file'
  | 'internal' | 'failed';

export interface OpenOptions {
  /** Default wait for the printer's answers, in milliseconds (the library's default: 2000). */
  timeout?: number;
  /** Default wait for a write to be taken, in milliseconds (0: the kind's own). */
  writeTimeout?: number;
  /** Longest wait for the printer's answer while the port opens, in milliseconds (0: the kind's own). */
  openTimeout?: number;
}

/** The printer's real-time status, as `qvlnk status --json` gives it. */
export interface Status {
  /** On line, cover shut, paper there, no error, not stopped. */
  ready: boolean;
  online: boolean;
  cover_open: boolean;
  paper: 'ok' | 'near_end' | 'end';
  paper_end_stop: boolean;
  drawer_high: boolean;
  feed_button: boolean;
  feeding_by_button: boolean;
  waiting_recovery: boolean;
  errors: Array<'recoverable' | 'cutter' | 'unrecoverable' | 'auto_recoverable' | 'unspecified'>;
  /** The four answers, e.g. "12 12 12 12". */
  raw: string;
}

/** The printer's identity and its interface, as `qvlnk info --json` gives them. */
export interface Info {
  kind: Kind;
  printer_name: string;
  main_version: string;
  serial_number: string;
  language: string;
  printer_id: number | null;
  extended_id: number | null;
  type_id: number | null;
  version_id: number | null;
  interface: {
    product: string;
    name: string;
    hard_version: string;
    soft_version: string;
    serial: string;
    mac_address: string;
    extended_flow: boolean | null;
  };
}

export interface DiscoveredPrinter {
  /** What open() takes: "tcp://ADDRESS". */
  target: string;
  address: string;
  mac_address: string;
  product: string;
  hard_version: string;
  soft_version: string;
  /** Connected to another host; null when the printer did not say. */
  in_use: boolean | null;
}

export interface Port {
  /** What open() takes. */
  target: string;
  kind: Kind;
  /** The classic name: COM1, LPT1, QVUSB000, USB000, RDXPRT000. */
  name: string;
  path: string;
  description: string;
  usb_vendor_id: number | null;
  usb_product_id: number | null;
}

export interface Progress {
  phase: 'identify' | 'write' | 'mode_out' | 'restart' | 'done';
  /** 1-based file being written; 0 outside writing. */
  file_index: number;
  file_count: number;
  file_name: string;
  bytes_done: number;
  bytes_total: number;
  /** The whole run, 0..1000; never goes back. */
  permille: number;
  percent: number;
}

/** The firmware writer's outcome. */
export interface UpdateOutcome {
  /** 0 updated, 4 updated without the boot version checked, 1..3 version outcomes, 100 and up failures. */
  writer_code: number;
  writer_message: string;
  files_written: number | null;
  files_skipped: number | null;
}

export interface UpdateOptions {
  /** Runs on the event loop; throwing cancels the run, which then rejects with the exception. */
  onProgress?: (progress: Progress) => void;
  /** Each of the writer's messages ("INFORMATION : ...", "ERROR : ..."). */
  onMessage?: (text: string) => void;
  /** Cancels the run; it then rejects with a CancelledError whose cause is the signal's reason. */
  signal?: AbortSignal;
  writeAll?: boolean;
  normalFile?: boolean;
  checkInfo03?: boolean;
  checkPrinterId?: boolean;
  highSpeed?: boolean;
  negotiation?: boolean;
}

export interface WriteOptions {
  /** Longest wait for the printer to take the bytes, in milliseconds (default: the printer's). */
  timeout?: number;
}

export interface SendOptions extends WriteOptions {
  /** Wait until the printer confirms it printed everything (see Printer.send). */
  confirm?: boolean;
  /** With confirm: the longest wait for the confirmation, in milliseconds (default: from the job's size). */
  bound?: number;
}

/** What a confirmed send found out, with the field names of `qvlnk send --confirm --json`. */
export interface SendResult {
  outcome: 'printed' | 'held' | 'unknown';
  hold_reason: 'paper_end' | 'cover_open' | 'error' | 'off_line' | null;
  reason: string;
  bytes_written: number;
  bound_ms: number;
  waited_ms: number;
}

export class Printer implements AsyncDisposable {
  private constructor();
  /** The target text the printer was opened with. */
  readonly target: string;
  /** The interface kind; "none" once closed. */
  readonly kind: Kind;
  /** True once close() was called. */
  readonly closed: boolean;
  status(): Promise<Status>;
  info(): Promise<Info>;
  /** Resolves with the count of bytes, once the port took them all. */
  write(data: Uint8Array | ArrayBufferView | ArrayBuffer, options?: WriteOptions): Promise<number>;
  /**
   * Without confirm, write(). With confirm: resolves with the outcome only when printed; rejects with a
   * HeldError when the printer stopped with data still to print, an UnconfirmedError when it did not confirm.
   */
  send(data: Uint8Array | ArrayBufferView | ArrayBuffer, options?: SendOptions & { confirm?: false }): Promise<number>;
  send(data: Uint8Array | ArrayBufferView | ArrayBuffer, options: SendOptions & { confirm: true }): Promise<SendResult>;
  /** Resolves with writer_code 0 or 4; other outcomes reject with a FirmwareError holding it in `update`. */
  update(files: string[], options?: UpdateOptions): Promise<UpdateOutcome>;
  /** Ends an update (or a wait for the printer) running on this printer; never waits. */
  cancel(): void;
  /** Refuses later calls, cancels a running update, lets queued calls finish, closes the port. */
  close(): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;
}

export function open(target: string, options?: OpenOptions): Promise<Printer>;
export function discover(options?: { timeout?: number }): Promise<DiscoveredPrinter[]>;
export function ports(): Promise<Port[]>;
/** Parses a target text without opening anything; throws InvalidArgumentError naming the bad word. */
export function checkTarget(target: string): Kind;
/** The library's version, "MAJOR.MINOR.PATCH". */
export function libraryVersion(): string;
/** This package's version. */
export const version: string;

export class QvlnkError extends Error {
  /** The word of `qvlnk --json`'s error.code. */
  readonly code: ErrorCode;
  /** The library's result code (negative). */
  readonly result: number;
  /** After an update: the writer's outcome as it left it. */
  update?: UpdateOutcome;
}
export class InvalidArgumentError extends QvlnkError { readonly code: 'invalid_argument'; }
export class NotFoundError extends QvlnkError { readonly code: 'not_found'; }
export class PermissionError extends QvlnkError { readonly code: 'permission'; }
export class BusyError extends QvlnkError { readonly code: 'busy'; }
export class RefusedError extends QvlnkError { readonly code: 'refused'; }
export class TimeoutError extends QvlnkError { readonly code: 'timeout'; }
export class DisconnectedError extends QvlnkError { readonly code: 'disconnected'; }
export class ProtocolError extends QvlnkError { readonly code: 'protocol'; }
export class IoError extends QvlnkError { readonly code: 'io'; }
export class CancelledError extends QvlnkError { readonly code: 'cancelled'; }
export class UnsupportedError extends QvlnkError { readonly code: 'unsupported'; }
export class FirmwareError extends QvlnkError { readonly code: 'firmware'; update?: UpdateOutcome; }
export class NoMemoryError extends QvlnkError { readonly code: 'no_memory'; }
export class TooLongError extends QvlnkError { readonly code: 'too_long'; }
export class FileError extends QvlnkError { readonly code: 'file'; }
export class InternalError extends QvlnkError { readonly code: 'internal'; }
export class HeldError extends QvlnkError { readonly code: 'held'; result: SendResult; }
export class UnconfirmedError extends QvlnkError { readonly code: 'unconfirmed'; result: SendResult; }
