import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { SampleInfo } from '../lib/api';
import { Api, editorClientId } from '../lib/api';
import { CatalogueCache } from '../lib/catalogue';
import type { Incoming, Outgoing, SettingName, UiState } from '../lib/codec';
import { NoteLights } from '../lib/lights';
import { KEY_OFFSETS, MAX_OCTAVE, MIN_OCTAVE, noteForKey, noteName } from '../lib/notes';
import type { ConnectParams } from '../lib/params';
import { socketUrl } from '../lib/params';
import type { LinkStatus } from '../lib/socket';
import { PluginLink } from '../lib/socket';
import { planSlices, sliceForNote } from '../lib/slices';
import { Catalogue } from './Catalogue';
import { ATTACK, DETUNE, RELEASE, SLICE, STRETCH, TEMPO } from './controls';
import { Keyboard } from './Keyboard';
import { useGestures, usePlayer } from './player';
import { PlayerControls } from './PlayerControls';
import { usePreview } from './preview';
import { SampleView } from './SampleView';
import { SignIn } from './SignIn';
import { Slider, Toggle } from './Slider';

const STILL_TRYING_MS = 20_000;
const DEFAULT_RATE = 44_100;

function statusText(status: LinkStatus, now: number): string {
  switch (status.kind) {
    case 'absent': return 'Not opened from the plug-in';
    case 'open': return 'Connected';
    case 'connecting': return status.attempt > 1 ? 'Reconnecting…' : 'Connecting…';
    case 'waiting': {
      const seconds = Math.max(0, Math.ceil((status.retryAt - now) / 1000));
      return `Disconnected; retrying${seconds > 0 ? ` in ${seconds} s` : ''}`;
    }
  }
}

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

export function App({ params }: { params: ConnectParams }) {
  const api = useMemo(() => new Api(), []);
  const lights = useMemo(() => new NoteLights(), []);
  const [state, setState] = useState<UiState>(params.state ?? { loading: false });
  const [status, setStatus] = useState<LinkStatus>({ kind: 'connecting', attempt: 1 });
  const [session, setSession] = useState<'checking' | 'in' | 'out'>(api.hasSession ? 'checking' : 'out');
  const cache = useMemo(() => new CatalogueCache(), []);
  const [, setCacheVersion] = useState(0);
  const [octave, setOctave] = useState(4);
  const [tab, setTab] = useState<'browse' | 'shape'>('browse');
  const [loadingLong, setLoadingLong] = useState(false);
  const [now, setNow] = useState(Date.now());
  useEffect(() => cache.subscribe(() => setCacheVersion((v) => v + 1)), [cache]);
  const sessionRef = useRef(session);
  sessionRef.current = session;

  const linkRef = useRef<PluginLink | null>(null);
  const send = useCallback((message: Outgoing) => linkRef.current?.send(message) ?? false, []);
  const preview = usePreview(send);
  const previews = preview.tracker;

  const pushTokens = useCallback(async () => {
    if (sessionRef.current !== 'in' || !linkRef.current?.isOpen) return;
    try {
      const tokens = await api.pluginTokens(editorClientId());
      send({ type: 'tokens', payload: tokens });
    } catch {
      // The plug-in keeps what it had; the next connect tries again.
    }
  }, [api, send]);

  useEffect(() => {
    const link = new PluginLink({
      url: params.port !== null && params.key !== null ? socketUrl(params.port, params.key) : null,
      onStatus: (s) => {
        setStatus(s);
        if (s.kind !== 'open') {
          lights.clear();
          previews.reset();
        }
      },
      onMessage: (message: Incoming) => {
        if (message.type === 'note') lights.report(message.payload.note, message.payload.on);
        else if (message.type === 'preview') previews.report(message.payload);
        else setState(message.payload);
      },
      onOpen: () => {
        send({ type: 'ping', payload: null });
        void pushTokens();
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

  useEffect(() => {
    if (session !== 'checking') return;
    void api.refresh().then((ok) => setSession(ok ? 'in' : 'out'));
  }, []);
  useEffect(() => {
    if (session === 'in') void pushTokens();
  }, [session]);

  const config = state.config ?? null;
  const sampleId = config?.sampleId ?? null;
  const player = usePlayer(state.player, send);
  const gesture = useGestures(send, state.player !== undefined);

  useEffect(() => {
    setLoadingLong(false);
    if (!state.loading) return undefined;
    const timer = setTimeout(() => setLoadingLong(true), STILL_TRYING_MS);
    return () => clearTimeout(timer);
  }, [state.loading, sampleId]);

  // Details and the outline of the loaded sample.
  useEffect(() => {
    if (sampleId === null || session !== 'in') return undefined;
    let live = true;
    const generation = cache.generation;
    if (cache.info(sampleId) === null) {
      void api.sample(sampleId).then((info) => {
        if (live && info) cache.remember([info], generation);
      }).catch(() => {});
    }
    if (cache.viewPeaks?.id !== sampleId) {
      void api.peaks(sampleId, 1024).then(
        (p) => live && cache.setViewPeaks(sampleId, p, generation),
        () => live && cache.setViewPeaks(sampleId, null, generation),
      );
    }
    return () => {
      live = false;
    };
  }, [sampleId, session]);

  const info = sampleId !== null ? cache.info(sampleId) : null;
  const peaks = cache.viewPeaks;
  const duration = info && info.durationSeconds > 0 ? info.durationSeconds : null;
  const loop = config?.loop;
  const plan = useMemo(() => {
    if (!loop || duration === null) return null;
    const rate = info?.sampleRate ?? DEFAULT_RATE;
    return planSlices(Math.round(duration * rate), rate, loop.bpm, loop.sliceBeats);
  }, [loop?.bpm, loop?.sliceBeats, duration, info?.sampleRate]);
  const sliceLabels = useMemo(() => {
    if (!plan) return null;
    return Array.from({ length: 128 }, (_, note) => {
      const slice = sliceForNote(note, plan);
      return slice === null ? null : slice + 1;
    });
  }, [plan]);

  const play = useCallback((note: number, on: boolean) => {
    send({ type: on ? 'note-on' : 'note-off', payload: note });
  }, [send]);
  const openLink = useCallback((url: string) => {
    send({ type: 'link', payload: url });
  }, [send]);
  const setting = (type: SettingName) => (value: number) => send({ type, payload: value });

  const load = useCallback((sample: SampleInfo) => {
    if (sample.kind === 'loop') {
      const bpm = sample.bpm ?? 120;
      send({ type: 'load', payload: { sample: { id: sample.id, audioId: sample.audioId, bpm }, audioInfo: { audio: { bpm } } } });
    } else {
      send({ type: 'config', payload: { sampleId: sample.id, audioId: sample.audioId, attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false } });
    }
  }, [send]);

  // Computer keys play notes; Z and X move the octave.
  useEffect(() => {
    const held = new Map<string, number>();
    const onDown = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target)) return;
      if (e.code === 'KeyZ' || e.code === 'KeyX') {
        if (!e.repeat) setOctave((o) => Math.min(MAX_OCTAVE, Math.max(MIN_OCTAVE, o + (e.code === 'KeyX' ? 1 : -1))));
        e.preventDefault();
        return;
      }
      if (!(e.code in KEY_OFFSETS)) return;
      e.preventDefault();
      if (e.repeat || held.has(e.code)) return;
      const note = noteForKey(e.code, octaveRef.current);
      if (note === null) return;
      held.set(e.code, note);
      play(note, true);
    };
    const onUp = (e: KeyboardEvent) => {
      const note = held.get(e.code);
      if (note === undefined) return;
      held.delete(e.code);
      play(note, false);
    };
    const releaseAll = () => {
      for (const note of held.values()) play(note, false);
      held.clear();
    };
    window.addEventListener('keydown', onDown);
    window.addEventListener('keyup', onUp);
    window.addEventListener('blur', releaseAll);
    return () => {
      releaseAll();
      window.removeEventListener('keydown', onDown);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener('blur', releaseAll);
    };
  }, [play]);
  const octaveRef = useRef(octave);
  octaveRef.current = octave;

  // Whoever signs in next must see nothing of this user's catalogue.
  const signedOut = () => {
    cache.clear();
    setSession('out');
  };
  const signOut = async () => {
    await api.signOut();
    signedOut();
  };

  const connected = status.kind === 'open';
  const pageLink = (path: string, label: string) =>
    params.port !== null ? (
      <button type="button" class="link-button" onClick={() => openLink(new URL(path, location.origin).href)}>{label}</button>
    ) : (
      <a class="link-button" href={path}>{label}</a>
    );

  return (
    <div class="app">
      <header class="topbar">
        <span class="brand">Vantrel</span>
        <span class={`status ${status.kind}`} role="status" aria-live="polite">
          <span class="dot" aria-hidden="true" />
          {statusText(status, now)}
        </span>
        <span class="spacer" />
        {pageLink('/help.html', 'Help')}
        {pageLink('/about.html', 'About')}
        {session === 'in' && (
          <span class="account">
            <span class="email" title={api.email ?? ''}>{api.email}</span>
            <button type="button" onClick={() => void signOut()}>Sign out</button>
          </span>
        )}
      </header>
      <div class="tabs" role="tablist" aria-label="View">
        {(['browse', 'shape'] as const).map((name) => (
          <button key={name} type="button" role="tab" id={`tab-${name}`} aria-selected={tab === name} aria-controls={`pane-${name}`} onClick={() => setTab(name)}>
            {name === 'browse' ? 'Browse' : state.loading ? 'Sound (loading)' : 'Sound'}
          </button>
        ))}
      </div>
      <main class="panes" data-tab={tab}>
        <div class="pane browse" id="pane-browse">
          {session === 'in' ? (
            <Catalogue
              api={api}
              loadedId={sampleId}
              canLoad={connected}
              onLoad={load}
              preview={preview}
              cache={cache}
              onSignedOut={signedOut}
            />
          ) : session === 'out' ? (
            <SignIn api={api} onSignedIn={() => setSession('in')} />
          ) : (
            <p class="hint">Restoring your session…</p>
          )}
        </div>
        <div class="pane shape" id="pane-shape">
          <SampleView
            config={config}
            loading={state.loading}
            loadingLong={loadingLong}
            info={info}
            peaks={peaks?.id === sampleId ? peaks.peaks : null}
            plan={plan}
            durationSeconds={duration}
            play={play}
            openLink={openLink}
          />
          <div class="control-groups">
            <div class="controls" role="group" aria-label="Sound">
              <Slider def={ATTACK} value={config?.attack ?? 0} disabled={!config} onSend={setting('attack')} onGesture={gesture('attack')} />
              <Slider def={RELEASE} value={config?.release ?? 0.01} disabled={!config} onSend={setting('release')} onGesture={gesture('release')} />
              <Slider def={DETUNE} value={config?.detune ?? 0} disabled={!config} onSend={setting('detune')} onGesture={gesture('detune')} />
              <Slider def={STRETCH} value={config?.stretch ?? 1} disabled={!config} onSend={setting('stretch')} onGesture={gesture('stretch')} />
              {/* Tempo is no host parameter, so its drags are no gesture. */}
              {loop && <Slider def={TEMPO} value={loop.bpm} onSend={setting('bpm')} />}
              {loop && <Slider def={SLICE} value={loop.sliceBeats} onSend={setting('slice')} onGesture={gesture('slice_length')} />}
              <Toggle label="Reverse" value={config?.reversed ?? false} disabled={!config} onSend={(v) => send({ type: 'reverse', payload: v })} />
            </div>
            <PlayerControls player={player} gesture={gesture} />
          </div>
        </div>
      </main>
      <footer class="keys">
        <div class="keys-bar">
          <span>Keys A–' play {noteName(Math.max(0, (octave + 1) * 12))} up; Z/X change octave</span>
          <span class="spacer" />
          <button type="button" aria-label="Octave down" disabled={octave <= MIN_OCTAVE} onClick={() => setOctave((o) => Math.max(MIN_OCTAVE, o - 1))}>−</button>
          <span class="octave" aria-live="polite">Octave {octave}</span>
          <button type="button" aria-label="Octave up" disabled={octave >= MAX_OCTAVE} onClick={() => setOctave((o) => Math.min(MAX_OCTAVE, o + 1))}>+</button>
        </div>
        <Keyboard lights={lights} sliceLabels={sliceLabels} octave={octave} play={play} />
      </footer>
      <span class="sr-only">{params.version ? `Plug-in ${params.version} (${params.host})` : ''}</span>
    </div>
  );
}
