export const Row = () => 'row';
