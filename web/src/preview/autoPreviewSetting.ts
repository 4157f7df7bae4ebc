// The Auto-preview check box's choice, kept in local storage.
const AUTO_KEY = 'vantrel.autoPreview';

/** Off unless stored as on; storage that is absent or throws reads as off. */
export function readAutoPreview(store: () => Pick<Storage, 'getItem'> | null = localStore): boolean {
  try {
    return store()?.getItem(AUTO_KEY) === '1';
  } catch {
    return false;
  }
}

export function writeAutoPreview(on: boolean, store: () => Pick<Storage, 'setItem'> | null = localStore): void {
  try {
    store()?.setItem(AUTO_KEY, on ? '1' : '0');
  } catch {
    // Without storage the choice lasts until the page closes.
  }
}

function localStore(): Storage | null {
  // Reading localStorage itself throws where storage is denied.
  return typeof localStorage === 'undefined' ? null : localStorage;
}
