// A stand-in for the plug-in's UI socket: checks key and origin like the plug-in,
// records what the page sends and answers like the plug-in would.
import { WebSocketServer } from 'ws';

const MAX_CONNECTIONS = 4;
const MAX_BYTES = 64 * 1024;
const f32 = (v) => Math.fround(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

const DEFAULT_PLAYER = { gain: 0, velocity: 100, playMode: 'gate', sliceVoices: 'poly', quality: 'standard' };
const CHOICES = {
  'play-mode': ['playMode', ['gate', 'to-end']],
  'slice-voices': ['sliceVoices', ['poly', 'mono']],
  quality: ['quality', ['standard', 'high']],
};

/** The state as the plug-in would send it: floats widened from single precision. */
function widen(state) {
  const player = state.player && { ...state.player, gain: f32(state.player.gain), velocity: f32(state.player.velocity) };
  if (!state.config) return player ? { loading: state.loading, player } : { loading: state.loading };
  const c = state.config;
  const config = {
    sampleId: c.sampleId, audioId: c.audioId, attack: f32(c.attack), release: f32(c.release),
    detune: f32(c.detune), stretch: f32(c.stretch), reversed: c.reversed,
  };
  if (c.loop) config.loop = { bpm: f32(c.loop.bpm), sliceBeats: f32(c.loop.sliceBeats) };
  return player ? { loading: state.loading, config, player } : { loading: state.loading, config };
}

/**
 * `olderPlugin` stands in for a plug-in from before the host parameters and previews: its
 * state has no "player" and it ignores the messages that came with them.
 * A preview is answered "loading", then "playing" after `preview.loadMs`, then "ended"
 * after `preview.playMs` more; a newer preview or "preview-stop" ends the one playing.
 * @param {{ key: string, origin?: string, state?: object, echoNotes?: boolean, loadDelayMs?: number, olderPlugin?: boolean, preview?: { loadMs?: number, playMs?: number } }} options
 */
export async function startSocketStandin({ key, origin, state = { loading: false }, echoNotes = false, loadDelayMs = 30, olderPlugin = false, preview: previewTimes = {} }) {
  /** @type {Array<{ type: string, payload: any, raw: string, connection: number }>} */
  const messages = [];
  const sockets = new Set();
  let connections = 0;
  /** Fills in the player a current plug-in always sends, or drops it for an older one. */
  const withPlayer = (next) => {
    const { player, ...rest } = structuredClone(next);
    return olderPlugin ? rest : { ...rest, player: player ?? { ...DEFAULT_PLAYER } };
  };
  let current = withPlayer(state);

  const wss = new WebSocketServer({
    host: '127.0.0.1',
    port: 0,
    maxPayload: MAX_BYTES,
    verifyClient: (info, done) => {
      const url = new URL(info.req.url ?? '/', 'http://127.0.0.1');
      const keyRight = url.searchParams.get('key') === key;
      const originRight = origin === undefined || info.origin === origin;
      if (!keyRight || !originRight || sockets.size >= MAX_CONNECTIONS) done(false, 403);
      else done(true);
    },
  });
  await new Promise((resolve) => wss.once('listening', resolve));

  const broadcast = (type, payload) => {
    const text = JSON.stringify({ type, payload });
    for (const ws of sockets) ws.send(text);
  };
  const pushState = () => broadcast('config', widen(current));

  const { loadMs = 60, playMs = 1500 } = previewTimes;
  /** 'play', 'silent' (no answer at all) or { fail: reason }. */
  let previewAnswer = 'play';
  /** @type {{ audioId: string, state: string, timers: ReturnType<typeof setTimeout>[] } | null} */
  let preview = null;
  const reportPreview = (audioId, state, reason) =>
    broadcast('preview', reason === undefined ? { audioId, state } : { audioId, state, reason });
  const endPreview = () => {
    if (!preview) return;
    for (const timer of preview.timers) clearTimeout(timer);
    if (preview.state === 'loading' || preview.state === 'playing') reportPreview(preview.audioId, 'ended');
    preview = null;
  };
  const startPreview = (payload) => {
    // Checked as the plug-in does: an audio id, and a tempo only if it is a positive number.
    const valid = payload && typeof payload === 'object' && typeof payload.audioId === 'string' && payload.audioId !== ''
      && (payload.bpm === undefined || (typeof payload.bpm === 'number' && payload.bpm > 0));
    if (!valid) return;
    endPreview();
    if (previewAnswer === 'silent') return;
    const p = { audioId: payload.audioId, state: 'loading', timers: [] };
    preview = p;
    const later = (ms, next, reason) => p.timers.push(setTimeout(() => {
      p.state = next;
      reportPreview(p.audioId, next, reason);
      if ((next === 'ended' || next === 'failed') && preview === p) preview = null;
    }, ms));
    reportPreview(p.audioId, 'loading');
    if (typeof previewAnswer === 'object') later(loadMs, 'failed', previewAnswer.fail);
    else {
      later(loadMs, 'playing');
      later(loadMs + playMs, 'ended');
    }
  };

  const finishLoading = () => setTimeout(() => {
    current = { ...current, loading: false };
    pushState();
  }, loadDelayMs);

  // Instrument-wide: these apply with or without a sample, and are checked like the plug-in does.
  const editPlayer = (type, payload) => {
    if (olderPlugin || !current.player) return false;
    const p = { ...current.player };
    if (type === 'gain' && typeof payload === 'number') p.gain = clamp(payload, -60, 12);
    else if (type === 'velocity' && typeof payload === 'number') p.velocity = clamp(payload, 0, 100);
    else if (Object.hasOwn(CHOICES, type) && CHOICES[type][1].includes(payload)) p[CHOICES[type][0]] = payload;
    else return Object.hasOwn(CHOICES, type) || type === 'gain' || type === 'velocity';
    current = { ...current, player: p };
    pushState();
    return true;
  };

  const edit = (type, payload) => {
    if (editPlayer(type, payload)) return;
    if (!current.config) return;
    const c = { ...current.config };
    switch (type) {
      case 'attack': c.attack = clamp(payload, 0, 30); break;
      case 'release': c.release = clamp(payload, 0, 30); break;
      case 'detune': c.detune = clamp(payload, -48, 48); break;
      case 'stretch': c.stretch = clamp(payload, 0.25, 4); break;
      case 'reverse': c.reversed = payload; break;
      case 'bpm': c.loop = { sliceBeats: c.loop?.sliceBeats ?? 4, bpm: clamp(payload, 20, 999) }; break;
      case 'slice': if (c.loop) c.loop = { ...c.loop, sliceBeats: clamp(payload, 1 / 64, 64) }; break;
      default: return;
    }
    current = { ...current, config: c };
    pushState();
  };

  wss.on('connection', (ws) => {
    connections++;
    sockets.add(ws);
    ws.on('close', () => sockets.delete(ws));
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString();
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        return;
      }
      messages.push({ ...message, raw: text, connection: connections });
      const { type, payload } = message;
      if (type === 'ping') pushState();
      else if (type === 'load') {
        current = {
          ...current,
          loading: true,
          config: {
            sampleId: payload.sample.id, audioId: payload.sample.audioId, attack: 0, release: 0.01, detune: 0,
            stretch: 1, reversed: false, loop: { bpm: payload.sample.bpm, sliceBeats: 4 },
          },
        };
        pushState();
        finishLoading();
      } else if (type === 'config') {
        current = { ...current, loading: true, config: payload };
        pushState();
        finishLoading();
      } else if (type === 'preview' || type === 'preview-stop') {
        if (olderPlugin) return;
        if (type === 'preview') startPreview(payload);
        else endPreview();
      } else if ((type === 'note-on' || type === 'note-off') && echoNotes) {
        broadcast(type === 'note-on' ? 'note_on' : 'note_off', { channel: 16, note: payload, velocity: 1 });
      } else edit(type, payload);
    });
  });

  const port = wss.address().port;
  return {
    port,
    messages,
    get connections() { return connections; },
    get open() { return sockets.size; },
    get state() { return widen(current); },
    setState(next) { current = withPlayer(next); pushState(); },
    /** Changes player settings as a host automating them would. */
    setPlayer(changes) { current = { ...current, player: { ...current.player, ...changes } }; pushState(); },
    send(type, payload) { broadcast(type, payload); },
    /** How later previews are answered: 'play', 'silent', or { fail: reason }. */
    answerPreviews(answer) { previewAnswer = answer; },
    /** Drops every connection the way a crashed or reloaded plug-in would. */
    dropAll() { for (const ws of sockets) ws.terminate(); },
    async close() {
      for (const timer of preview?.timers ?? []) clearTimeout(timer);
      preview = null;
      for (const ws of sockets) ws.terminate();
      await new Promise((resolve) => wss.close(() => resolve()));
    },
  };
}
