import type { LinkStatus } from './PluginLink';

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

/** The socket's state in the top bar, with the retry countdown. */
export function LinkStatusText({ status, now }: { status: LinkStatus; now: number }) {
  return (
    <span class={`status ${status.kind}`} role="status" aria-live="polite">
      <span class="dot" aria-hidden="true" />
      {statusText(status, now)}
    </span>
  );
}
