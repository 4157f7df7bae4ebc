import type { ConnectParams } from '../lib/params';
import type { LinkStatus } from '../link';
import { LinkStatusText } from '../link';
import type { SessionControls } from '../session';
import { AccountBar } from '../session';

interface TopBarProps {
  params: ConnectParams;
  status: LinkStatus;
  now: number;
  session: SessionControls;
  openLink(url: string): void;
}

/** The brand, the socket's status, Help and About, and the account. */
export function TopBar({ params, status, now, session, openLink }: TopBarProps) {
  // In the editor the plug-in opens pages in the desktop's browser; a page outside it links.
  const pageLink = (path: string, label: string) =>
    params.port !== null ? (
      <button type="button" class="link-button" onClick={() => openLink(new URL(path, location.origin).href)}>{label}</button>
    ) : (
      <a class="link-button" href={path}>{label}</a>
    );

  return (
    <header class="topbar">
      <h1 class="brand">Vantrel</h1>
      <span class="sr-only">{params.version ? `Plug-in ${params.version} (${params.host})` : ''}</span>
      <LinkStatusText status={status} now={now} />
      <span class="spacer" />
      {pageLink('/help.html', 'Help')}
      {pageLink('/about.html', 'About')}
      <AccountBar session={session} />
    </header>
  );
}
