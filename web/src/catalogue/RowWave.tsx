import { useEffect, useState } from 'preact/hooks';
import type { Api, Peaks } from '../service';
import { Waveform } from '../waveform';
import type { CatalogueCache } from './CatalogueCache';

const ROW_POINTS = 96;

/** A row's small outline, asked for once per sample and kept in the cache. */
export function RowWave({ api, cache, id }: { api: Api; cache: CatalogueCache; id: string }) {
  const [peaks, setPeaks] = useState<Peaks | null>(null);
  useEffect(() => {
    let live = true;
    void cache.rowPeaks(id, () => api.peaks(id, ROW_POINTS)).then((p) => live && setPeaks(p));
    return () => {
      live = false;
    };
  }, [api, cache, id]);
  return <Waveform peaks={peaks} class="row-wave" color="#9a9a9a" />;
}
