import type { SessionControls } from './useSession';

/** The signed-in email and Sign out, in the top bar; nothing while signed out. */
export function AccountBar({ session }: { session: SessionControls }) {
  if (session.state !== 'in') return null;
  return (
    <span class="account">
      <span class="email" title={session.email ?? ''}>{session.email}</span>
      <button type="button" onClick={() => void session.signOut()}>Sign out</button>
    </span>
  );
}
