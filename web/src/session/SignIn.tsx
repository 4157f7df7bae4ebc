import { useEffect, useState } from 'preact/hooks';
import type { Api } from '../service';

interface SignInProps {
  api: Api;
  onSignedIn(): void;
}

export function SignIn({ api, onSignedIn }: SignInProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [demo, setDemo] = useState<{ email: string; password: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void api.demoAccount().then((account) => {
      if (!live || account === null) return;
      setDemo(account);
      // Prefill only an untouched form.
      setEmail((old) => old || account.email);
      setPassword((old) => old || account.password);
    });
    return () => {
      live = false;
    };
  }, [api]);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      onSignedIn();
    } catch (e) {
      setError(e instanceof Error ? e.message : 'Signing in failed.');
    } finally {
      setBusy(false);
    }
  };

  const valid = /\S+@\S+/.test(email) && password.length > 0;

  return (
    <section class="sign-in" aria-label="Account">
      <h2>Sign in to browse samples</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (valid) void run(() => api.signIn(email.trim(), password));
        }}
        onKeyDown={(e) => e.stopPropagation()}
      >
        <label>
          <span>Email</span>
          <input type="email" autoComplete="username" value={email} required onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <label>
          <span>Password</span>
          <input type="password" autoComplete="current-password" value={password} required onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)} />
        </label>
        {error && <p class="error" role="alert">{error}</p>}
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy || !valid}>Sign in</button>
          <button type="button" disabled={busy || !valid} onClick={() => void run(() => api.signUp(email.trim(), password))}>
            Create account
          </button>
        </div>
        {demo && (
          <p class="demo">
            This service offers a demo account.{' '}
            <button type="button" class="link-button" disabled={busy} onClick={() => void run(() => api.signIn(demo.email, demo.password))}>
              Use the demo account
            </button>
          </p>
        )}
      </form>
    </section>
  );
}
