import data from '../../data.json';
export const shout = (text: string) => text.toUpperCase() + data.mark;
