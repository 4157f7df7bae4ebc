import data from '../../data.json';
export const Row = () => data.mark;
