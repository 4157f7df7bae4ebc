import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Backoff } from '../../src/lib/backoff';
import type { Incoming } from '../../src/lib/codec';
import type { LinkStatus, SocketLike } from '../../src/link';
import { PluginLink } from '../../src/link';

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((ev: Event) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  sent: string[] = [];
  constructor(readonly url: string) {}
  send(data: string) { this.sent.push(data); }
  close() { this.readyState = 3; }
  open() { this.readyState = 1; this.onopen?.(new Event('open')); }
  drop() { this.readyState = 3; this.onclose?.({} as CloseEvent); }
  receive(data: string) { this.onmessage?.({ data } as MessageEvent); }
}

describe('PluginLink', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const sockets: FakeSocket[] = [];
    const statuses: LinkStatus['kind'][] = [];
    const messages: Incoming[] = [];
    let opens = 0;
    const link = new PluginLink({
      url: 'ws://127.0.0.1:1/?key=k',
      onStatus: (s) => statuses.push(s.kind),
      onMessage: (m) => messages.push(m),
      onOpen: () => opens++,
      createSocket: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      backoff: new Backoff(undefined, () => 0),
    });
    link.start();
    return { link, sockets, statuses, messages, opens: () => opens };
  }

  it('retries after 250, 500, 1000 ms and starts over after an open', () => {
    const { sockets, statuses, opens } = setup();
    for (const delay of [250, 500, 1000]) {
      sockets.at(-1)!.drop();
      const count = sockets.length;
      vi.advanceTimersByTime(delay - 1);
      expect(sockets.length).toBe(count);
      vi.advanceTimersByTime(1);
      expect(sockets.length).toBe(count + 1);
    }
    sockets.at(-1)!.open();
    expect(opens()).toBe(1);
    sockets.at(-1)!.drop();
    vi.advanceTimersByTime(250);
    expect(sockets.length).toBe(5);
    expect(statuses.slice(0, 3)).toEqual(['connecting', 'waiting', 'connecting']);
  });

  it('sends only while open and passes on what it understands', () => {
    const { link, sockets, messages } = setup();
    expect(link.send({ type: 'note-on', payload: 60 })).toBe(false);
    sockets[0]!.open();
    expect(link.send({ type: 'note-on', payload: 60 })).toBe(true);
    expect(sockets[0]!.sent).toEqual(['{"type":"note-on","payload":60}']);
    sockets[0]!.receive('garbage');
    sockets[0]!.receive('{"type":"note_on","payload":{"channel":16,"note":60,"velocity":1}}');
    expect(messages).toEqual([{ type: 'note', payload: { on: true, channel: 16, note: 60, velocity: 1 } }]);
  });

  it('stays down after stop', () => {
    const { link, sockets } = setup();
    link.stop();
    sockets[0]!.drop();
    vi.runAllTimers();
    expect(sockets.length).toBe(1);
  });
});
