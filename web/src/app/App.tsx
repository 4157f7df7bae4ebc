import { useMemo, useState } from 'preact/hooks';
import { Catalogue, CatalogueCache, useSimilarView } from '../catalogue';
import { Keyboard, KeysBar, useComputerKeyboard } from '../keyboard';
import type { ConnectParams } from '../lib/params';
import { usePluginLink } from '../link';
import { PlayerControls, useGestures, usePlayer } from '../player';
import { usePreview } from '../preview';
import { SampleView, SoundControls, useLoadedSample } from '../sample';
import { SaveControls, useSaves } from '../save';
import { Api } from '../service';
import { SignIn, useSession } from '../session';
import { TopBar } from './TopBar';

export function App({ params }: { params: ConnectParams }) {
  const api = useMemo(() => new Api(), []);
  const cache = useMemo(() => new CatalogueCache(), []);
  const link = usePluginLink(params, {
    onOpen: () => {
      void session.pushTokens();
      saves.tracker.opened();
    },
    onPreview: (report) => preview.tracker.report(report),
    onSave: (report) => saves.tracker.report(report),
    onSaveFolder: (folder) => saves.tracker.folderIs(folder),
    onDown: () => {
      preview.tracker.reset();
      saves.tracker.closed();
    },
  });
  const { state, status, send, play, openLink, connected } = link;
  const preview = usePreview(send);
  const session = useSession(api, cache, send, link.isOpen);
  const similar = useSimilarView(api, cache, session.signedOut);
  const sample = useLoadedSample(api, cache, state, link.onsets, session.state, send);
  const keys = useComputerKeyboard(play);
  const player = usePlayer(state.player, send);
  const gesture = useGestures(send, state.player !== undefined);
  const [tab, setTab] = useState<'browse' | 'shape'>('browse');
  const { config } = sample;
  const saves = useSaves(send, sample.info?.name ?? (config ? `Sample ${config.sampleId}` : null));

  return (
    <div class="app">
      <TopBar params={params} status={status} now={link.now} session={session} openLink={openLink} />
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
                similar={similar}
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
              planInSource={sample.planInSource}
              slicing={sample.slicing}
              durationSeconds={sample.durationSeconds}
              play={play}
              openLink={openLink}
              onMoreLike={config && session.state === 'in' ? () => {
                similar.open({ id: config.sampleId, name: sample.info?.name ?? `Sample ${config.sampleId}` });
                setTab('browse');
              } : undefined}
            />
            <div class="control-groups">
              <SoundControls sample={sample} gesture={gesture} />
              <PlayerControls player={player} gesture={gesture} />
            </div>
            {sample.loop && (
              <SaveControls view={saves.view} canSave={!sample.loading} onSave={saves.save} onChooseFolder={saves.chooseFolder} />
            )}
          </div>
        </div>
      </main>
      <footer class="keys">
        <KeysBar keys={keys} />
        <Keyboard
          lights={link.lights}
          sliceLabels={sample.sliceLabels}
          octave={keys.octave}
          rootNote={config && !config.loop ? sample.slicing?.rootNote : undefined}
          play={play}
        />
      </footer>
    </div>
  );
}
