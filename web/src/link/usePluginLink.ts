import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Outgoing, PreviewReport, PageState, SaveReport } from '../lib/codec';
import type { OnsetsSeen } from '../lib/onsets';
import { rememberOnsets } from '../lib/onsets';
import type { ConnectParams } from '../lib/params';
import { socketUrl } from '../lib/params';
import { NoteLights } from './NoteLights';
import type { LinkStatus } from './PluginLink';
import { PluginLink } from './PluginLink';

export interface LinkHandlers {
  /** Every open: the plug-in has forgotten whatever it was told before. */
  onOpen(): void;
  onPreview(report: PreviewReport): void;
  /** How a save of the slices went, and where saves go. */
  onSave(report: SaveReport): void;
  onSaveFolder(folder: string): void;
  /** The socket is no longer open. */
  onDown(): void;
}

export interface PluginLinkControls {
  /** The plug-in's state; from the page address until the socket brings one. */
  state: PageState;
  /** The onsets the plug-in found in the last few audios, by audio id. */
  onsets: OnsetsSeen;
  status: LinkStatus;
  /** The time the retry countdown is shown against. */
  now: number;
  connected: boolean;
  /** The keys lit by the notes the plug-in plays. */
  lights: NoteLights;
  /** False when the socket is not open; nothing is queued. */
  send(message: Outgoing): boolean;
  isOpen(): boolean;
  play(note: number, on: boolean): void;
  /** The plug-in opens the address in the desktop's browser. */
  openLink(url: string): void;
}

/**
 * Owns the UI socket to the plug-in: its status, the state the plug-in reports, note
 * lights, and sending. The handlers are read when the socket speaks, never during a
 * render, so they may use what hooks called after this one return.
 */
export function usePluginLink(params: ConnectParams, handlers: LinkHandlers): PluginLinkControls {
  const lights = useMemo(() => new NoteLights(), []);
  const [state, setState] = useState<PageState>(params.state ?? { loading: false });
  const [onsets, setOnsets] = useState<OnsetsSeen>(() => new Map());
  const [status, setStatus] = useState<LinkStatus>({ kind: 'connecting', attempt: 1 });
  const [now, setNow] = useState(Date.now());
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;
  const linkRef = useRef<PluginLink | null>(null);
  const send = useCallback((message: Outgoing) => linkRef.current?.send(message) ?? false, []);

  useEffect(() => {
    const link = new PluginLink({
      url: params.port !== null && params.key !== null ? socketUrl(params.port, params.key) : null,
      onStatus: (s) => {
        setStatus(s);
        if (s.kind !== 'open') {
          lights.clear();
          handlersRef.current.onDown();
        }
      },
      onMessage: (message) => {
        if (message.type === 'note') lights.report(message.payload.note, message.payload.on);
        else if (message.type === 'preview') handlersRef.current.onPreview(message.payload);
        else if (message.type === 'save') handlersRef.current.onSave(message.payload);
        else if (message.type === 'save-folder') handlersRef.current.onSaveFolder(message.payload.folder);
        else if (message.type === 'onsets') setOnsets((seen) => rememberOnsets(seen, message.payload));
        else setState(message.payload);
      },
      onOpen: () => {
        send({ type: 'ping', payload: null });
        handlersRef.current.onOpen();
      },
    });
    linkRef.current = link;
    link.start();
    return () => link.stop();
  }, []);

  // Countdown of the retry in the status bar.
  useEffect(() => {
    if (status.kind !== 'waiting') return undefined;
    const timer = setInterval(() => setNow(Date.now()), 500);
    setNow(Date.now());
    return () => clearInterval(timer);
  }, [status]);

  const isOpen = useCallback(() => linkRef.current?.isOpen ?? false, []);
  const play = useCallback((note: number, on: boolean) => {
    send({ type: on ? 'note-on' : 'note-off', payload: note });
  }, [send]);
  const openLink = useCallback((url: string) => {
    send({ type: 'link', payload: url });
  }, [send]);

  return { state, onsets, status, now, connected: status.kind === 'open', lights, send, isOpen, play, openLink };
}
