// Plays the user's part on the built page inside the plug-in's own browser, the way a
// browser automation tool would: it watches the page's socket and works the page's
// controls by their accessible names. Each step is reported in a request path that the
// service logs ("GET /e2e/<step>"). Loaded before the page's own script.
(() => {
  const report = (step) => fetch('/e2e/' + encodeURIComponent(step)).catch(() => {});
  window.addEventListener('error', (event) => report('error ' + event.message));

  const wanted = 'Bass Line 120 BPM';
  let loadedAudio = null;
  let pressed = false;

  const NativeSocket = window.WebSocket;
  class WatchedSocket extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('open', () => report('open'));
      this.addEventListener('message', (message) => received(JSON.parse(message.data)));
    }
    send(data) {
      sent(JSON.parse(data));
      super.send(data);
    }
  }
  window.WebSocket = WatchedSocket;

  function sent(message) {
    if (message.type === 'tokens' && message.payload.accessToken && message.payload.refreshToken)
      report('sent-tokens');
    if (message.type === 'load') {
      loadedAudio = message.payload.sample.audioId;
      report('sent-load-bpm-' + message.payload.sample.bpm);
    }
    if (message.type === 'note-on') report('sent-note-on-' + message.payload);
    if (message.type === 'preview') report('sent-preview-bpm-' + message.payload.bpm);
  }

  function received(message) {
    const config = message.payload && message.payload.config;
    if (message.type === 'config' && !pressed && loadedAudio !== null && message.payload.loading === false
        && config && config.audioId === loadedAudio && config.loop) {
      pressed = true;
      report('loaded');
      press('C4');
    }
    if (message.type === 'note_on') {
      const { channel, note, bpm } = message.payload;
      report(`note_on-channel-${channel}-note-${note}-bpm-${bpm}`);
      // The page lights the key on the next animation frame.
      setTimeout(() => {
        if (named('button', 'C4')?.classList.contains('lit')) report('lit-C4');
        // Then the loop is auditioned from its row, beside the loaded sample.
        named('button', 'Preview ' + wanted)?.click();
      }, 200);
    }
    if (message.type === 'preview') report('preview-' + message.payload.state);
  }

  // A catalogue row or a button by its name; a key that plays a slice is named after it
  // first ("Slice 1, C4").
  function named(role, name) {
    const selector = role === 'row' ? '[role="row"]' : 'button';
    return [...document.querySelectorAll(selector)].find((element) => {
      const label = element.getAttribute('aria-label');
      return label === name || element.textContent.trim() === name || (role === 'button' && /^Slice \d+, /.test(label ?? '') && label.endsWith(', ' + name));
    }) || null;
  }

  function press(keyName) {
    const key = named('button', keyName);
    if (key === null) return report('error no key ' + keyName);
    key.focus();
    key.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    setTimeout(() => key.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true, cancelable: true })), 500);
  }

  // Waits for an element the page shows, then acts on it once.
  function when(find, act) {
    const timer = setInterval(() => {
      const element = find();
      if (element === null || element.disabled) return;
      clearInterval(timer);
      act(element);
    }, 100);
  }

  report('driver-ready');
  when(() => named('button', 'Use the demo account'), (button) => {
    report('demo-offered');
    button.click();
  });
  when(() => named('row', wanted), (row) => {
    report('signed-in');
    row.click();
  });
})();
