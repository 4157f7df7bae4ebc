import { useMemo, useState } from 'preact/hooks';
import { Api } from '../lib/api';
import { CatalogueCache } from '../lib/catalogue';
import { MAX_OCTAVE, MIN_OCTAVE, noteName } from '../lib/notes';
import type { ConnectParams } from '../lib/params';
import type { LinkStatus } from '../lib/socket';
import { Catalogue } from './Catalogue';
import { ATTACK, DETUNE, RELEASE, SLICE, STRETCH, TEMPO } from './controls';
import { Keyboard } from './Keyboard';
import { useGestures, usePlayer } from './player';
import { PlayerControls } from './PlayerControls';
import { usePreview } from './preview';
import { SampleView } from './SampleView';
import { SignIn } from './SignIn';
import { Slider, Toggle } from './Slider';
import { useComputerKeyboard } from './useComputerKeyboard';
import { useLoadedSample } from './useLoadedSample';
import { usePluginLink } from './usePluginLink';
import { useSession } from './useSession';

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

export function App({ params }: { params: ConnectParams }) {
  const api = useMemo(() => new Api(), []);
  const cache = useMemo(() => new CatalogueCache(), []);
  const link = usePluginLink(params, {
    onOpen: () => void session.pushTokens(),
    onPreview: (report) => preview.tracker.report(report),
    onDown: () => preview.tracker.reset(),
  });
  const { state, status, send, play, openLink, connected } = link;
  const preview = usePreview(send);
  const session = useSession(api, cache, send, link.isOpen);
  const sample = useLoadedSample(api, cache, state, session.state, send);
  const keys = useComputerKeyboard(play);
  const player = usePlayer(state.player, send);
  const gesture = useGestures(send, state.player !== undefined);
  const [tab, setTab] = useState<'browse' | 'shape'>('browse');
  const { config, loop, setting } = sample;
  const { octave } = keys;

  const pageLink = (path: string, label: string) =>
    params.port !== null ? (
      <button type="button" class="link-button" onClick={() => openLink(new URL(path, location.origin).href)}>{label}</button>
    ) : (
      <a class="link-button" href={path}>{label}</a>
    );

  return (
    <div class="app">
      <header class="topbar">
        <h1 class="brand">Vantrel</h1>
        <span class="sr-only">{params.version ? `Plug-in ${params.version} (${params.host})` : ''}</span>
        <span class={`status ${status.kind}`} role="status" aria-live="polite">
          <span class="dot" aria-hidden="true" />
          {statusText(status, link.now)}
        </span>
        <span class="spacer" />
        {pageLink('/help.html', 'Help')}
        {pageLink('/about.html', 'About')}
        {session.state === 'in' && (
          <span class="account">
            <span class="email" title={session.email ?? ''}>{session.email}</span>
            <button type="button" onClick={() => void session.signOut()}>Sign out</button>
          </span>
        )}
      </header>
      {/* The tabs switch the main content's panes, so they sit inside it. */}
      <main class="main">
        <div class="tabs" role="tablist" aria-label="View">
          {(['browse', 'shape'] as const).map((name) => (
            <button key={name} type="button" role="tab" id={`tab-${name}`} aria-selected={tab === name} aria-controls={`pane-${name}`} onClick={() => setTab(name)}>
              {name === 'browse' ? 'Browse' : sample.loading ? 'Sound (loading)' : 'Sound'}
            </button>
          ))}
        </div>
        <div class="panes" data-tab={tab}>
          <div class="pane browse" id="pane-browse">
            {session.state === 'in' ? (
              <Catalogue
                api={api}
                loadedId={config?.sampleId ?? null}
                canLoad={connected}
                onLoad={sample.load}
                preview={preview}
                cache={cache}
                onSignedOut={session.signedOut}
              />
            ) : session.state === 'out' ? (
              <SignIn api={api} onSignedIn={session.signedIn} />
            ) : (
              <p class="hint">Restoring your session…</p>
            )}
          </div>
          <div class="pane shape" id="pane-shape">
            <SampleView
              config={config}
              loading={sample.loading}
              loadingLong={sample.loadingLong}
              info={sample.info}
              peaks={sample.peaks}
              plan={sample.plan}
              durationSeconds={sample.durationSeconds}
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
                <Toggle label="Reverse" value={config?.reversed ?? false} disabled={!config} onSend={sample.setReversed} />
              </div>
              <PlayerControls player={player} gesture={gesture} />
            </div>
          </div>
        </div>
      </main>
      <footer class="keys">
        <div class="keys-bar">
          <span>Keys A–' play {noteName(Math.max(0, (octave + 1) * 12))} up; Z/X change octave</span>
          <span class="spacer" />
          <button type="button" aria-label="Octave down" disabled={octave <= MIN_OCTAVE} onClick={keys.octaveDown}>−</button>
          <span class="octave" aria-live="polite">Octave {octave}</span>
          <button type="button" aria-label="Octave up" disabled={octave >= MAX_OCTAVE} onClick={keys.octaveUp}>+</button>
        </div>
        <Keyboard lights={link.lights} sliceLabels={sample.sliceLabels} octave={octave} play={play} />
      </footer>
    </div>
  );
}
