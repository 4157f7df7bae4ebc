import { render } from 'preact';
import { parseConnect } from './lib/params';
import { App } from './app';
import './styles.css';

render(<App params={parseConnect(location.search, location.hash)} />, document.getElementById('app')!);
// Read by the budgets script.
performance.mark('vantrel-rendered');
