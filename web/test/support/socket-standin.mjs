// A stand-in for the plug-in's page socket, kept only where the real plug-in
// (plugin-host.mjs) cannot serve:
// - a plug-in from an older version, whose state has no "player" and which ignores
//   previews (player.test.ts, preview.test.ts: "with an older plug-in");
// - messages the real plug-in never sends: preview states for other audio ids and
//   malformed ones (preview.test.ts: "ignores a state for another audio id");
// - note reports sent at a set pace, a thousand a second (web/scripts/budgets.mjs);
// - a plug-in with slice modes, markers, trim and root note in states the page alone
//   judges: onsets placed for its snapping, a host's list or mode arriving mid-edit
//   (slicing.test.ts "against the stand-in", accessibility.test.ts): given a state with
//   a "sliceMode", it takes those messages as the plug-in does, refusing what the
//   plug-in refuses, and answers each with its state, its slices cut at the markers in
//   Manual. What the real plug-in does with them is slicing.test.ts's second part.
// It checks key, origin and the number of pages as the plug-in does, records what the
// page sends, answers "ping" with its state and otherwise says only what it is told.
import { WebSocketServer } from 'ws';

const MAX_CONNECTIONS = 4;
const MAX_BYTES = 64 * 1024;
const f32 = (v) => Math.fround(v);

const DEFAULT_PLAYER = { gain: 0, velocity: 100, playMode: 'gate', sliceVoices: 'poly', quality: 'standard' };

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
  for (const key of ['sliceMode', 'rootNote']) if (c[key] !== undefined) config[key] = c[key];
  for (const key of ['sensitivity', 'duration']) if (c[key] !== undefined) config[key] = f32(c[key]);
  for (const key of ['markers', 'slices']) if (c[key] !== undefined) config[key] = c[key].map(f32);
  if (c.trim) config.trim = { start: f32(c.trim.start), end: f32(c.trim.end) };
  return player ? { loading: state.loading, config, player } : { loading: state.loading, config };
}

/**
 * `olderPlugin` stands in for a plug-in from before the host parameters and previews: its
 * state has no "player".
 * @param {{ key: string, origin?: string, state?: object, olderPlugin?: boolean }} options
 */
export async function startSocketStandin({ key, origin, state = { loading: false }, olderPlugin = false }) {
  /** @type {Array<{ type: string, payload: any, raw: string, connection: number }>} */
  const messages = [];
  const sockets = new Set();
  let connections = 0;
  /** Fills in the player a current plug-in always sends, or drops it for an older one. */
  const withPlayer = (next) => {
    const { player, ...rest } = structuredClone(next);
    return olderPlugin ? rest : { ...rest, player: player ?? { ...DEFAULT_PLAYER } };
  };
  const current = withPlayer(state);

  /** The plug-in's checks of the slicing messages; true when the state took the change. */
  const slicing = (type, payload) => {
    const c = current.config;
    if (!c || c.sliceMode === undefined) return false;
    const duration = c.duration ?? Number.POSITIVE_INFINITY;
    const finite = (v) => typeof v === 'number' && Number.isFinite(v);
    if (type === 'slice_mode' && ['beats', 'transients', 'manual'].includes(payload)) c.sliceMode = payload;
    else if (type === 'sensitivity' && finite(payload) && payload >= 0 && payload <= 100) c.sensitivity = payload;
    else if (type === 'markers' && Array.isArray(payload) && payload.length <= 127
      && payload.every((m, i) => finite(m) && m > (i > 0 ? payload[i - 1] : 0) && m < duration)) c.markers = [...payload];
    else if (type === 'trim' && finite(payload?.start) && finite(payload?.end) && payload.start >= 0 && payload.end > payload.start
      && payload.end <= duration) c.trim = { start: payload.start, end: payload.end };
    else if (type === 'root_note' && Number.isInteger(payload) && payload >= 0 && payload <= 127) c.rootNote = payload;
    else return false;
    // Slice starts in the order they are heard: from the end of the source when reversed.
    if (c.sliceMode === 'manual') c.slices = c.reversed ? [c.duration, ...[...(c.markers ?? [])].reverse()] : [0, ...(c.markers ?? [])];
    return true;
  };

  const wss = new WebSocketServer({
    host: '127.0.0.1',
    port: 0,
    maxPayload: MAX_BYTES,
    verifyClient: (info, done) => {
      const url = new URL(info.req.url ?? '/', 'http://127.0.0.1');
      const keyRight = url.searchParams.get('key') === key;
      const originRight = origin === undefined || info.origin === origin;
      if (!keyRight || !originRight) done(false, 403);
      else if (sockets.size >= MAX_CONNECTIONS) done(false, 503);
      else done(true);
    },
  });
  await new Promise((resolve) => wss.once('listening', resolve));

  const broadcast = (type, payload) => {
    const text = JSON.stringify({ type, payload });
    for (const ws of sockets) ws.send(text);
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
      if (message.type === 'ping' || slicing(message.type, message.payload)) broadcast('config', widen(current));
    });
  });

  const port = wss.address().port;
  return {
    port,
    messages,
    get state() { return widen(current); },
    send(type, payload) { broadcast(type, payload); },
    async close() {
      for (const ws of sockets) ws.terminate();
      await new Promise((resolve) => wss.close(() => resolve()));
    },
  };
}
