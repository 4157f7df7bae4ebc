import { Row } from '../list';
import { shout } from '../lib/text';
export const App = () => shout(Row());
