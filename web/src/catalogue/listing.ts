/** "1 sample", "14 samples", or "1000+ samples" when the service stopped counting. */
export function formatSampleCount(total: number, exact: boolean): string {
  return `${total}${exact ? '' : '+'} sample${total === 1 && exact ? '' : 's'}`;
}

/** Whether another page follows one of `got` rows asked for at `offset`; past a count the service
 *  stopped, a short page is the end. */
export function morePagesAfter(offset: number, got: number, pageSize: number, total: number, exact: boolean): boolean {
  return exact ? offset + got < total : got === pageSize;
}
