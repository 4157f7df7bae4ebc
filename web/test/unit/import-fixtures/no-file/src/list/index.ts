export { Row } from './Rows';
