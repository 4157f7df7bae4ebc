import { useEffect, useRef } from 'preact/hooks';
import type { Peaks } from '../service';

export interface Marker {
  /** 0..1 across the drawn width. */
  at: number;
}

interface WaveformProps {
  peaks: Peaks | null;
  reversed?: boolean;
  markers?: Marker[];
  class?: string;
  color?: string;
}

/** Draws min/max peaks into a canvas sized in device pixels so it stays sharp at any zoom. */
export function drawPeaks(canvas: HTMLCanvasElement, peaks: Peaks | null, reversed: boolean, markers: Marker[], color: string) {
  const ratio = window.devicePixelRatio || 1;
  const cssWidth = canvas.clientWidth;
  const cssHeight = canvas.clientHeight;
  const width = Math.max(1, Math.round(cssWidth * ratio));
  const height = Math.max(1, Math.round(cssHeight * ratio));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.clearRect(0, 0, width, height);
  const mid = height / 2;
  ctx.fillStyle = 'rgba(255,255,255,0.08)';
  ctx.fillRect(0, Math.floor(mid), width, Math.max(1, Math.round(ratio / 2)));
  if (peaks && peaks.min.length > 0) {
    const points = peaks.min.length;
    ctx.fillStyle = color;
    for (let x = 0; x < width; x++) {
      const column = reversed ? width - 1 - x : x;
      const from = Math.floor((column * points) / width);
      const to = Math.max(from + 1, Math.floor(((column + 1) * points) / width));
      let lo = 1;
      let hi = -1;
      for (let i = from; i < to && i < points; i++) {
        lo = Math.min(lo, peaks.min[i]!);
        hi = Math.max(hi, peaks.max[i]!);
      }
      if (hi < lo) continue;
      const top = mid - hi * (mid - 1);
      const bottom = mid - lo * (mid - 1);
      ctx.fillRect(x, top, 1, Math.max(ratio, bottom - top));
    }
  }
  ctx.fillStyle = 'rgba(255,255,255,0.55)';
  const line = Math.max(1, Math.round(ratio));
  for (const marker of markers) ctx.fillRect(Math.round(marker.at * width), 0, line, height);
}

export function Waveform({ peaks, reversed = false, markers = [], class: className = '', color = '#e8a33d' }: WaveformProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const args = useRef({ peaks, reversed, markers, color });
  args.current = { peaks, reversed, markers, color };

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const a = args.current;
    drawPeaks(el, a.peaks, a.reversed, a.markers, a.color);
  }, [peaks, reversed, markers, color]);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return undefined;
    const redraw = () => {
      const a = args.current;
      drawPeaks(el, a.peaks, a.reversed, a.markers, a.color);
    };
    const observer = new ResizeObserver(redraw);
    observer.observe(el);
    // Zooming changes devicePixelRatio without resizing the element in CSS pixels.
    let query: MediaQueryList | null = null;
    const watch = () => {
      query?.removeEventListener('change', onZoom);
      query = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
      query.addEventListener('change', onZoom);
    };
    const onZoom = () => {
      redraw();
      watch();
    };
    watch();
    return () => {
      observer.disconnect();
      query?.removeEventListener('change', onZoom);
    };
  }, []);

  return <canvas ref={canvas} class={`waveform ${className}`} aria-hidden="true" />;
}
