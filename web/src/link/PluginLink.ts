import { Backoff } from '../lib/backoff';
import type { Incoming, Outgoing } from '../lib/codec';
import { decode, encode } from '../lib/codec';

export type LinkStatus =
  | { kind: 'connecting'; attempt: number }
  | { kind: 'open' }
  | { kind: 'waiting'; retryAt: number }
  | { kind: 'absent' };

export interface SocketLike {
  readyState: number;
  onopen: ((ev: Event) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface PluginLinkOptions {
  url: string | null;
  onStatus(status: LinkStatus): void;
  onMessage(message: Incoming): void;
  onOpen(): void;
  createSocket?: (url: string) => SocketLike;
  backoff?: Backoff;
  now?: () => number;
}

const OPEN = 1;

/** The UI socket to the plug-in, reopened with backoff whenever it closes. */
export class PluginLink {
  private socket: SocketLike | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private attempt = 0;
  private stopped = false;
  private readonly backoff: Backoff;
  private readonly createSocket: (url: string) => SocketLike;
  private readonly now: () => number;

  constructor(private readonly options: PluginLinkOptions) {
    this.backoff = options.backoff ?? new Backoff();
    this.createSocket = options.createSocket ?? ((url) => new WebSocket(url) as SocketLike);
    this.now = options.now ?? (() => Date.now());
  }

  start(): void {
    if (this.options.url === null) {
      this.options.onStatus({ kind: 'absent' });
      return;
    }
    this.open();
  }

  get isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN;
  }

  /** Sends when open; messages are not queued since the plug-in re-sends its state on connect. */
  send(message: Outgoing): boolean {
    if (!this.isOpen) return false;
    this.socket!.send(encode(message));
    return true;
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.socket?.close();
    this.socket = null;
  }

  private open(): void {
    this.timer = null;
    this.attempt++;
    this.options.onStatus({ kind: 'connecting', attempt: this.attempt });
    let socket: SocketLike;
    try {
      socket = this.createSocket(this.options.url!);
    } catch {
      this.retry();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.backoff.reset();
      this.attempt = 0;
      this.options.onStatus({ kind: 'open' });
      this.options.onOpen();
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      const message = decode(event.data);
      if (message !== null) this.options.onMessage(message);
    };
    socket.onerror = () => {};
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.retry();
    };
  }

  private retry(): void {
    if (this.stopped) return;
    const delay = this.backoff.next();
    this.options.onStatus({ kind: 'waiting', retryAt: this.now() + delay });
    this.timer = setTimeout(() => this.open(), delay);
  }
}
