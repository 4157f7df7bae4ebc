// The page's sign-in: the hook that owns it, the form, the account in the top bar.
export { AccountBar } from './AccountBar';
export { SignIn } from './SignIn';
export type { SessionControls, SessionState } from './useSession';
export { useSession } from './useSession';
